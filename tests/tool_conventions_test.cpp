// The tool's command-line conventions, run as a program: the option forms,
// the exit codes, -q and -v, --json read by Python's json and held against
// the text output, every problem of a run told at once, errors of the
// system (no access, a read-only folder, a full disk) as one line each, and
// the release pipeline that README.md shows, run as written there.
#if defined(QUORVEL_TOOL) && !defined(_WIN32)

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/local_name.h"
#include "base/settings.h"
#include "support/run_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The private key is named by its path, while the public key goes to check-release as an argument
// just as it stands.
const std::string kKey = QUORVEL_TEST_RELEASE_KEY_FILE;
const std::string kPublicKey = QUORVEL_TEST_RELEASE_PUBLIC_KEY;

// With the default options the child works in the test's own current directory, which the fixture
// has moved to a scratch folder, so relative paths mean the same to both. A run that goes past the
// 20 second limit comes back with exit code -1 and fails the comparisons with real exit codes.
ProgramResult Tool(const std::vector<std::string>& arguments) {
  return RunProgram(QUORVEL_TOOL, arguments);
}

// The name comes from the function in archive/local_name.h, so the expectations follow its rule
// without repeating it. The buffer has one place more than the name's length, for the NUL that
// ends it.
std::string LocalName(const std::string& archive) {
  char local[kLocalArchiveNameLength + 1];
  LocalArchiveName(archive.c_str(), local);
  return local;
}

// Counts line ends and not lines: "a\nb" gives 1. A message that lacks its final newline therefore
// fails an expectation of one line.
std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Holds a --json document against the text output of the same command:
// Python's json must read it, and every fact it gives must be in the text.
// Prints what differs and exits 1 when something does.
const char kJsonCheck[] = R"PY(
import json, re, sys
kind, document, text = sys.argv[1], sys.argv[2], sys.argv[3]
expected_warnings = sys.argv[4:]
doc = json.load(open(document))
lines = open(text, encoding="latin-1").read().splitlines()
problems = []
def need(line):
    if line not in lines:
        problems.append("not in the text: %r" % line)
UNITS = {"byte": 1, "bytes": 1, "KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30}
def same_size(shown, size):
    number, unit = shown.split(" ")
    value = float(number) * UNITS[unit]
    return abs(value - size) <= max(size * 0.01, 0.5)
if kind in ("publish", "diff"):
    for a in doc["archives"]:
        state = "already held" if doc["previous_release"] is not None and not a["changed"] \
            else "downloaded"
        prefix = "archive %s (%s): %s, " % (a["name"], a["local"], a["what"])
        found = [l for l in lines if l.startswith(prefix) and l.endswith(", " + state)]
        if len(found) != 1:
            problems.append("no one line for %r, %s" % (prefix, state))
        elif not same_size(found[0][len(prefix):-len(", " + state)], a["size"]):
            problems.append("size %d is not %r" % (a["size"], found[0]))
    for name in doc["files"]["added"]:
        need("added   " + name)
    for name in doc["files"]["changed"]:
        need("changed " + name)
    for name in doc["files"]["removed"]:
        need("removed " + name)
    for name in doc["files"]["kept"]:
        need("removed %s (no delete line: players keep it)" % name)
    if doc["previous_release"] is not None:
        need("a player with release %d downloads %d bytes"
             % (doc["previous_release"], doc["download"]["previous_player"]))
    need("a new player downloads %d bytes" % doc["download"]["new_player"])
    if not any(l.startswith("release %d " % doc["release"]) for l in lines):
        problems.append("no summary of release %d" % doc["release"])
    if doc["signed"] and not any(l.endswith("signed, serial %d" % doc["serial"]) for l in lines):
        problems.append("serial %d not in the summary" % doc["serial"])
    for warning in doc["problems"]:
        need("quorvel-tool: warning: " + warning)
    if kind == "publish" and doc["written"] and not doc["problems"] == expected_warnings:
        problems.append("warnings %r, not %r" % (doc["problems"], expected_warnings))
elif kind == "list":
    shown = ["%s\t%s\t%d\t%d" % (e["name"], e["method"], e["stored"], e["size"])
             for e in doc["entries"]]
    if shown != lines:
        problems.append("entries %r, text %r" % (shown, lines))
    if doc["count"] != len(lines) or doc["bytes"] != sum(e["size"] for e in doc["entries"]):
        problems.append("count or bytes")
elif kind == "check-release":
    if doc["verifies"]:
        if not any(l.startswith("%s: signed, serial %d, expires " % (doc["folder"], doc["serial"]))
                   for l in lines):
            problems.append("no verdict with serial %d" % doc["serial"])
    for problem in doc["problems"]:
        if not any(problem in l for l in lines):
            problems.append("problem not in the text: %r" % problem)
elif kind == "keygen":
    # Each run makes a key of its own: the two outputs agree in form.
    for key in (lines[0], doc["public_key"]):
        if not re.fullmatch("[0-9a-f]{64}", key):
            problems.append("public key %r" % key)
    if doc["cmake_option"] != "-DRELEASE_PUBLIC_KEY=" + doc["public_key"]:
        problems.append("cmake option %r" % doc["cmake_option"])
    if not any(l.endswith(" -DRELEASE_PUBLIC_KEY=" + lines[0]) for l in lines):
        problems.append("cmake option not in the text")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
)PY";

// Gives each test a scratch folder with two source trees and a published release r1 of the first.
// From one to two, maps/town.map changes its content but not its size, maps/cave.map is new,
// -dash.txt is gone and readme.txt stays the same. Comparing the two therefore gives a diff
// something to report for additions, changes and files that went away.
class ToolConventionsTest : public ::testing::Test {
 protected:
  ToolConventionsTest() {
    fs::create_directories("one/maps");
    // 5000 equal bytes pack well, so this file is listed as zlib, while the nine bytes of
    // readme.txt are listed as raw.
    WriteFileBytes("one/maps/town.map", std::string(5000, 't'));
    WriteFileBytes("one/readme.txt", "Read me.\n");
    WriteFileBytes("one/-dash.txt", "a name that looks like an option");
    fs::create_directories("two/maps");
    WriteFileBytes("two/maps/town.map", std::string(5000, 'T'));
    WriteFileBytes("two/maps/cave.map", "a new cave");
    WriteFileBytes("two/readme.txt", "Read me.\n");
    // The tests' key, as the owner's alone: no warning about it.
    WriteFileBytes("private.pem", ReadFileBytes(kKey));
    fs::permissions("private.pem", fs::perms::owner_read | fs::perms::owner_write);
    // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor. If this publish fails, the tests that build on r1 fail after it.
    EXPECT_EQ(Tool({"publish", "--server", "dl.example.net", "-q", "--out", "r1", "Maps.pak=one"})
                  .exitCode,
              0);
  }

  // Checks a --json run against the text run of the same arguments (the
  // text run's standard output and error together).
  void ExpectJsonMatchesText(const std::string& kind, const ProgramResult& json,
                             const std::string& text, const std::vector<std::string>& warnings) {
    // The check opens both texts by name, so they are written to the scratch folder first. With
    // -c, Python puts "-c" in sys.argv[0]; the kind is then argv[1], the two files are argv[2] and
    // argv[3], and the expected warnings start at argv[4].
    WriteFileBytes("document.json", json.out);
    WriteFileBytes("text.txt", text);
    std::vector<std::string> arguments = {"-c", kJsonCheck, kind, "document.json", "text.txt"};
    arguments.insert(arguments.end(), warnings.begin(), warnings.end());
    ProgramResult check = RunProgram("/usr/bin/python3", arguments);
    EXPECT_EQ(check.exitCode, 0) << kind << ":\n"
                                 << check.out << check.err << "\n"
                                 << json.out << "\n"
                                 << text;
  }

  // As a member it is built before the constructor's body runs, so the relative paths there
  // already land in the scratch folder. It also removes everything when the test ends.
  ScratchDir scratch_;
};

TEST_F(ToolConventionsTest, OptionFormsExitCodesAndVerbosity) {
  // The later diff rows read r2 and r1again, so the test stops here if either cannot be made.
  ASSERT_EQ(Tool({"publish", "--server", "dl.example.net", "-q", "--out", "r2", "--previous", "r1",
                  "Maps.pak=two"})
                .exitCode,
            0);
  // A release that no player would see a change in: its archive copied.
  ASSERT_EQ(Tool({"publish", "--server", "dl.example.net", "-q", "--out", "r1again", "--previous",
                  "r1", "Maps.pak=one"})
                .exitCode,
            0);
  // An empty out accepts any output, because finding "" succeeds in every string; "-" is the mark
  // for demanding none. The err text has no such freedom and must match to the last byte.
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;  // a line that standard output holds ("" none; "-" nothing at all)
    std::string err;  // standard error, whole
  };
  const std::string key = kPublicKey;
  // The rows run in order in one folder and leave their files behind: a.hva and b.hva are compared
  // after the loop, and the other runs that write pick output names of their own. The listed sizes
  // follow from the fixture: "Read me.\n" is 9 bytes and the text of -dash.txt is 32. Without
  // "--", the argument -dash.txt is read as short options, so the error names just -d.
  const Case cases[] = {
      {"version", {"--version"}, 0, std::string(", for launcher ") + LauncherVersion, ""},
      {"value after the option",
       {"pack", "--name", "A.dat", "--out", "a.hva", "-C", "one", "readme.txt"},
       0,
       "readme.txt\traw\t9\t9",
       ""},
      {"value after =",
       {"pack", "--name=A.dat", "--out=b.hva", "-Cone", "readme.txt"},
       0,
       "readme.txt\traw\t9\t9",
       ""},
      {"-- ends the options",
       {"pack", "--name", "A.dat", "--out", "c.hva", "-C", "one", "--", "-dash.txt"},
       0,
       "-dash.txt\traw\t32\t32",
       ""},
      {"without --, a dash is an option",
       {"pack", "--name", "A.dat", "--out", "d.hva", "-C", "one", "-dash.txt"},
       2,
       "-",
       "quorvel-tool: pack: unknown option -d (try --help)\n"},
      {"-q: nothing but errors",
       {"pack", "-q", "--name", "A.dat", "--out", "e.hva", "-C", "one", "."},
       0,
       "-",
       ""},
      {"publish names its archives",
       {"publish", "--server", "dl.example.net", "--out", "p1", "Maps.pak=one"},
       0,
       "Maps.pak -> " + LocalName("Maps.pak"),
       ""},
      {"publish -v: each file as well",
       {"publish", "--server", "dl.example.net", "-v", "--out", "p2", "Maps.pak=one"},
       0,
       "maps\\town.map\tzlib\t",
       ""},
      {"an option without its value",
       {"publish", "--server", "dl.example.net", "Maps.pak=one", "--out"},
       2,
       "-",
       "quorvel-tool: publish: --out needs a value\n"},
      {"a value for an option that takes none",
       {"publish", "--server", "dl.example.net", "--dry-run=yes", "--out", "p3", "Maps.pak=one"},
       2,
       "-",
       "quorvel-tool: publish: --dry-run takes no value\n"},
      {"--json where there is none",
       {"verify", "--json", "a.hva"},
       2,
       "-",
       "quorvel-tool: verify: unknown option --json (try --help)\n"},
      {"diff: the same for players", {"diff", "r1", "r1again"}, 0, "", ""},
      {"diff: different", {"diff", "r1", "r2"}, 1, "added   maps\\cave.map", ""},
      {"diff: trouble",
       {"diff", "r1", "nowhere"},
       2,
       "-",
       "quorvel-tool: diff: nowhere/halvoran.lc: No such file or directory\n"},
      {"check-release: does not verify",
       {"check-release", key, "r1"},
       1,
       "-",
       "quorvel-tool: check-release: r1/halvoran.sig: missing: the release is not signed (publish "
       "it with --sign KEY-FILE, or run 'quorvel-tool sign KEY-FILE r1')\n"},
      {"a failure",
       {"verify", "absent.hva"},
       1,
       "-",
       "quorvel-tool: verify: absent.hva: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult result = Tool(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // Comparing the whole of standard error also catches a stray warning or a progress line in a
    // run that otherwise succeeds.
    EXPECT_EQ(result.err, c.err);
    if (c.out == "-") {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    }
  }
  // Both forms of a value make the same archive.
  EXPECT_TRUE(ReadFileBytes("a.hva") == ReadFileBytes("b.hva"));
  // The usage text says the exit codes.
  ProgramResult help = Tool({"--help"});
  // The second text holds the line break of the usage text itself, between "different," and "2
  // trouble", so wrapping that paragraph anew means changing it here as well.
  EXPECT_NE(help.out.find("Exit codes: 0 success, 1 failure"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("diff: 0 the same for players, 1 different,\n2 trouble"),
            std::string::npos)
      << help.out;
}

TEST_F(ToolConventionsTest, JsonHoldsWhatTheTextSays) {
  // The arguments are given once and run in both forms, so a row cannot compare two different
  // commands. The kind picks the branch of the Python check. The warnings are compared with the
  // document's problems only for a publish that wrote its release.
  struct Case {
    const char* kind;
    std::vector<std::string> arguments;  // run twice: as given, and with --json
    std::vector<std::string> before;     // run once before each of the two
    std::vector<std::string> warnings;   // of a publish
  };
  // The rows cover a signed first release, a signed one with a predecessor, a dry run and a
  // publish that warns. The name of 201 letters is one past the 200 that the warning speaks of.
  // The expected warning has no "quorvel-tool: warning: " in front: the document holds the bare
  // text, and the check adds the prefix when it looks for it in the text output.
  const Case cases[] = {
      {"publish",
       {"publish", "--server", "dl.example.net", "--out", "p", "--sign", "private.pem", "--serial",
        "7", "Maps.pak=one"},
       {},
       {}},
      {"publish",
       {"publish", "--server", "dl.example.net", "--out", "p", "--previous", "r1", "--sign",
        "private.pem", "--serial=8", "Maps.pak=two"},
       {},
       {}},
      {"publish",
       {"publish", "--server", "dl.example.net", "--dry-run", "--out", "p", "--previous", "r1",
        "Maps.pak=two"},
       {},
       {}},
      {"publish",
       {"publish", "--server", "dl.example.net", "--out", "p", std::string(201, 'M') + "=one"},
       {},
       {"archive name '" + std::string(201, 'M') + "' is longer than 200 characters"}},
      {"list", {"list", "r1/" + LocalName("Maps.pak"), "Maps.pak"}, {}, {}},
      {"diff",
       {"diff", "r1", "p"},
       {"publish", "--server", "dl.example.net", "-q", "--out", "p", "--previous", "r1",
        "Maps.pak=two"},
       {}},
      {"check-release",
       {"check-release", kPublicKey, "p"},
       {"publish", "--server", "dl.example.net", "-q", "--out", "p", "--sign", "private.pem",
        "--serial", "9", "Maps.pak=one"},
       {}},
      {"check-release", {"check-release", kPublicKey, "r1"}, {}, {}},
      {"keygen", {"keygen", "k.key"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    ProgramResult results[2];
    for (int json = 0; json < 2; ++json) {
      // Both runs must start from the same state. Without this, the second one would find the
      // release or the key file that the first one wrote, and the two outputs could differ for
      // that reason alone.
      fs::remove_all("p");
      fs::remove("k.key");
      if (!c.before.empty()) {
        ASSERT_EQ(Tool(c.before).exitCode, 0);
      }
      std::vector<std::string> arguments = c.arguments;
      // The option goes right behind the command name: "diff r1 p" becomes "diff --json r1 p".
      if (json == 1)
        arguments.insert(arguments.begin() + 1, "--json");
      results[json] = Tool(arguments);
    }
    // The two codes are held against each other and not against 0, since some rows are meant to
    // fail: r1 is unsigned, so check-release refuses it in both forms.
    EXPECT_EQ(results[1].exitCode, results[0].exitCode) << results[1].err;
    // One document and nothing else on standard output.
    EXPECT_EQ(LineCount(results[1].out), 1u) << results[1].out;
    // Standard error is joined to the text because warnings and problems are told there, while the
    // document carries them in its own list.
    ExpectJsonMatchesText(c.kind, results[1], results[0].out + results[0].err, c.warnings);
  }
}

TEST_F(ToolConventionsTest, EveryProblemOfARunIsToldAtOnce) {
  fs::create_directories("bad");
  // The names run from "cona?.txt" to "cony?.txt", 25 in all, and each holds a '?', which Windows
  // does not allow in a file name. The pair below, equal but for letter case, counts as one
  // problem more, which makes 26.
  for (int i = 0; i < 25; ++i)
    WriteFileBytes("bad/con" + std::string(1, static_cast<char>('a' + i)) + "?.txt", "x");
  // The pair needs a file system that tells letter case apart; on another one the second write
  // would replace the first file and the count would come out lower.
  WriteFileBytes("bad/Twin.txt", "1");
  WriteFileBytes("bad/twin.TXT", "2");
  ProgramResult many =
      Tool({"publish", "--server", "dl.example.net", "--out", "rel", "Bad.pak=bad"});
  EXPECT_EQ(many.exitCode, 1);
  // The first 20, then how many more: 26 in all.
  EXPECT_EQ(LineCount(many.err), 21u) << many.err;
  // 26 problems less the 20 that are printed leave 6, and this closing line is the 21st.
  EXPECT_NE(many.err.find("quorvel-tool: publish: and 6 more problem(s); 26 in all\n"),
            std::string::npos)
      << many.err;
  // A refused publish must not leave an output folder behind.
  EXPECT_FALSE(PathIsThere("rel"));

  // Problems of different kinds, each named, in one run; --json lists them
  // too.
  ProgramResult mixed = Tool({"publish", "--server", "dl.example.net", "--json", "--out", "rel",
                              "--message", "two words", "--run", "a\tb", "My Maps.pak=one",
                              "Bad.pak=bad/Twin.txt", "Other.pak=bad/twin.TXT"});
  EXPECT_EQ(mixed.exitCode, 1);
  // The comparison is of the whole text, so it fixes the order as well: the message, the run
  // command, the archive name, then the pair of files. The tab in the run command is shown as
  // \x09, which keeps the raw character out of the error line.
  EXPECT_EQ(mixed.err,
            "quorvel-tool: publish: message 'two words' holds white space, which halvoran.lc "
            "cannot carry\n"
            "quorvel-tool: publish: run command 'a\\x09b' holds white space, which halvoran.lc "
            "cannot carry\n"
            "quorvel-tool: publish: archive name 'My Maps.pak' holds white space, which "
            "halvoran.lc cannot carry\n"
            "quorvel-tool: publish: bad/Twin.txt and bad/twin.TXT differ only in letter case: on "
            "Windows they are one file\n");
  WriteFileBytes("document.json", mixed.out);
  // Python counts the entries, which shows that a failed run still prints a document that can be
  // read. The four problems must match the four lines above.
  ProgramResult parsed =
      RunProgram("/usr/bin/python3",
                 {"-c", "import json; print(len(json.load(open('document.json'))['problems']))"});
  EXPECT_EQ(parsed.out, "4\n") << mixed.out << parsed.err;
  EXPECT_FALSE(PathIsThere("rel"));
}

// On a terminal (script(1) gives the tool one) long work shows a progress
// line, redrawn in place and blanked at the end; -q shows none. Without a
// terminal there is none either (the cases above see an empty standard
// error).
TEST_F(ToolConventionsTest, OnATerminalAProgressLineShowsTheWork) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "");
    fs::remove_all("p");
    const std::string command = std::string(QUORVEL_TOOL) + " publish " + (quiet ? "-q " : "") +
                                "--server dl.example.net --out p Maps.pak=one";
    // -q drops the start and end messages of script, -e passes on the exit code of the command,
    // without which a failed publish would look like success, and -c gives the command. The
    // session record goes to /dev/null; the terminal's output still arrives on standard output.
    ProgramResult run = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // 3/3 stands for the three files of the tree one. The leading \r shows that the line is drawn
    // from the first column.
    const bool shown = run.out.find("\rpacking Maps.pak: 3/3 files, ") != std::string::npos;
    EXPECT_EQ(shown, !quiet) << run.out;
    if (!quiet) {
      EXPECT_NE(run.out.find("/s   \r"), std::string::npos) << "not redrawn in place: " << run.out;
    }
  }
}

// Runs the tool without the capabilities that let root pass over file
// permissions, so that a folder of mode 000 or 0555 stops it as it stops
// any other user. (Not as another user: that one may not reach a checkout
// in a private folder.)
ProgramResult Limited(const std::vector<std::string>& arguments) {
  // A user other than root is held by the file modes already, and needs no setpriv.
  if (geteuid() != 0)
    return Tool(arguments);
  // When root executes a program, the capabilities it receives are cut down to the bounding set,
  // so taking the two out there removes them from the tool. The "--" ends setpriv's own options;
  // what follows belongs to the tool.
  std::vector<std::string> limited = {"--bounding-set=-dac_override,-dac_read_search", "--",
                                      QUORVEL_TOOL};
  limited.insert(limited.end(), arguments.begin(), arguments.end());
  return RunProgram("/usr/bin/setpriv", limited);
}

TEST_F(ToolConventionsTest, SystemErrorsAreOneLineEach) {
  // A folder nobody may enter, with a release and a source tree in it; a
  // source tree with such a folder; a folder nobody may write to.
  ASSERT_EQ(
      Tool({"publish", "--server", "dl.example.net", "-q", "--out", "locked/rel", "Maps.pak=one"})
          .exitCode,
      0);
  fs::create_directories("tree/secret");
  WriteFileBytes("tree/a.txt", "a");
  WriteFileBytes("tree/secret/b.txt", "b");
  ASSERT_EQ(
      Tool({"publish", "--server", "dl.example.net", "-q", "--out", "readonly", "Maps.pak=one"})
          .exitCode,
      0);
  // The modes are taken away only now, because the releases and files inside had to be written
  // first. "readonly" can still be listed and entered, so runs on it get as far as their first
  // write, while "locked" stops them at the door.
  fs::permissions("locked", fs::perms::none);
  fs::permissions("tree/secret", fs::perms::none);
  fs::permissions("readonly", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string archive = "locked/rel/" + LocalName("Maps.pak");
  // The path is looked for as the user typed it, so a message with an absolute or shortened path
  // fails. An empty path is found in every text: the row that extracts into readonly checks the
  // reason alone.
  struct Case {
    std::vector<std::string> arguments;
    std::string path;    // as given, in the error
    std::string reason;  // the system's
  };
  // The rows reach the refusal from different sides: reading a source tree, an archive, a manifest
  // or a signature, and writing a key, an archive, a signature or a whole release. Where a folder
  // cannot be searched, the error names the folder; where a file in it was asked for, it names
  // that file.
  const Case cases[] = {
      {{"publish", "--server", "dl.example.net", "--out", "rel", "Tree.pak=tree"},
       "tree/secret",
       "Permission denied"},
      {{"pack", "--name", "T.pak", "--out", "t.hva", "-C", "tree", "."},
       "tree/secret",
       "Permission denied"},
      {{"list", archive, "Maps.pak"}, archive, "Permission denied"},
      {{"diff", "r1", "locked/rel"}, "locked/rel/halvoran.lc", "Permission denied"},
      {{"check-release", kPublicKey, "locked/rel"}, "locked/rel/halvoran.sig", "Permission denied"},
      {{"publish", "--server", "dl.example.net", "--out", "r2", "--previous", "locked/rel",
        "Maps.pak=two"},
       "locked/rel/halvoran.lc",
       "Permission denied"},
      {{"extract", "-C", "locked", "r1/" + LocalName("Maps.pak"), "Maps.pak"},
       "locked",
       "Permission denied"},
      {{"keygen", "locked/k.key"}, "locked/k.key", "Permission denied"},
      {{"keygen", "readonly/k.key"}, "readonly/k.key", "Permission denied"},
      {{"publish", "--server", "dl.example.net", "--out", "readonly", "Maps.pak=two"},
       "readonly",
       "Permission denied"},
      {{"publish", "--server", "dl.example.net", "--out", "readonly/new", "Maps.pak=two"},
       "readonly/new",
       "Permission denied"},
      {{"pack", "--name", "A.dat", "--out", "readonly/a.hva", "-C", "one", "."},
       "readonly/a.hva",
       "Permission denied"},
      {{"sign", "private.pem", "readonly"}, "readonly/halvoran.sig", "Permission denied"},
      {{"extract", "-C", "readonly", "r1/" + LocalName("Maps.pak"), "Maps.pak"},
       "",
       "Unable to extract file"},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& argument : c.arguments)
      command += " " + argument;
    SCOPED_TRACE(command);
    // The checks in this loop are EXPECTs, so a failing row does not leave the test before the
    // modes are given back below.
    ProgramResult result = Limited(c.arguments);
    // diff uses 1 for "different", so its trouble is 2; the other commands report a failure as 1.
    EXPECT_EQ(result.exitCode, c.arguments[0] == "diff" ? 2 : 1) << result.err;
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    // rfind from position 0 can match only at the very start, so this demands that the line begins
    // with the program and the command.
    EXPECT_EQ(result.err.rfind("quorvel-tool: " + c.arguments[0] + ": ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.path), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
  }
  // The owner's rights must be back before the scratch folder is removed. Its destructor ignores
  // errors, so for a user other than root the closed folders would silently stay behind in the
  // temporary directory.
  fs::permissions("locked", fs::perms::owner_all);
  fs::permissions("tree/secret", fs::perms::owner_all);
  fs::permissions("readonly", fs::perms::owner_all);
  // The source tree could not be read in full, so neither the release nor the archive made from it
  // may exist, not even in part.
  EXPECT_FALSE(PathIsThere("rel"));
  EXPECT_FALSE(PathIsThere("t.hva"));

  // A full disk under standard output: what was to be printed is lost, and
  // the tool says so.
  ProgramResult full =
      RunProgram("/bin/sh", {"-c", std::string(QUORVEL_TOOL) + " list r1/" + LocalName("Maps.pak") +
                                       " Maps.pak >/dev/full"});
  // Linux's /dev/full opens normally but fails writes with "no space left". The shell ends with
  // the exit code of its last command, which is the tool's.
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_EQ(full.err, "quorvel-tool: list: standard output: No space left on device\n");
}

// The block of README.md between the two marker lines, run by /bin/sh as an
// operator would paste it, from a checkout with the tool built.
TEST_F(ToolConventionsTest, TheReadmePipelineRunsAsWritten) {
  // Two steps up from this source file lead to the checkout. __FILE__ has to be an absolute path
  // for this, since the fixture has already changed the current directory.
  const fs::path readme = fs::path(__FILE__).parent_path().parent_path() / "README.md";
  const std::string text = ReadFileBytes(readme.string());
  // The marker, the empty line and the opening fence must stand in README.md exactly like this, or
  // the search finds no pipeline and the test fails.
  const std::string begin = "<!-- pipeline: run as a test -->\n\n```sh\n";
  const std::size_t start = text.find(begin);
  ASSERT_NE(start, std::string::npos) << "no pipeline in " << readme;
  const std::size_t end = text.find("```\n", start + begin.size());
  ASSERT_NE(end, std::string::npos);
  // Takes what lies between the two fences. The opening text is 40 characters long, so with start
  // at 100 and end at 200 the script is the 60 characters from 140 on.
  const std::string script = text.substr(start + begin.size(), end - start - begin.size());
  // The link puts the tool at build/quorvel-tool under the scratch folder, so the script can run
  // there as in a checkout, and what it writes goes away with that folder.
  fs::create_directory("build");
  fs::create_symlink(QUORVEL_TOOL, "build/quorvel-tool");
  ProgramOptions options;
  // The script gets its upload target from the environment; the same folder, served, is what the
  // last check reads.
  options.environment = {"UPLOAD=served"};
  // With -e the shell stops at the first command that fails. Without it, only the last command
  // would decide the exit code, and an earlier failure could pass unseen.
  ProgramResult run = RunProgram("/bin/sh", {"-e", "-c", script}, options);
  ASSERT_EQ(run.exitCode, 0) << script << run.out << run.err;
  // What reached the servers verifies with the key the pipeline made.
  ProgramResult check =
      Tool({"check-release", ReadFileBytes("example/release.pub").substr(0, 64), "served"});
  // The first 64 characters of release.pub are the key in hex; cutting there drops a line end,
  // which would otherwise become part of the argument.
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

}  // namespace

#endif
