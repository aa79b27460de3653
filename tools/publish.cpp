// publish: a whole release folder, its archives under their local names
// and halvoran.lc (and halvoran.sig); the checks of everything it is given
// before anything is written.
#include "publish.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/entry_name.h"
#include "archive/local_name.h"
#include "archive/writer.h"
#include "base/pending_file.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "diff.h"
#include "options.h"
#include "pack.h"
#include "run_program.h"
#include "server_spec.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// A file that publish writes and the launcher takes for a local archive:
// "hva", 40 characters, ".hva".
bool IsLocalArchiveFile(const std::string& name) {
  // The length is tested first because the last test counts back from the end: on a name shorter
  // than four characters `name.size() - 4` would wrap and compare would throw. The characters
  // between prefix and suffix are not looked at. Commit deletes by this test, so loosening it
  // widens what is removed from DIR.
  return name.size() == kLocalArchiveNameLength && name.compare(0, 3, "hva") == 0 &&
         name.compare(name.size() - 4, 4, ".hva") == 0;
}

// The client command runs from the game folder: a program that no archive
// installs is one the players must have already. A problem unless
// --run-outside says so. (The first word is the program.)
void RequireInstalled(const std::string& run, const std::vector<std::vector<PackItem>>& contents) {
  // Needs the collected contents of all archives, so the check can run only after the walk over
  // every PATH. It returns at the first entry that matches.
  const std::string program = RunProgramEntry(run);
  for (const std::vector<PackItem>& items : contents) {
    for (const PackItem& item : items) {
      // Letter case is ignored, so "--run Game.exe" is satisfied by an entry "game.exe".
      if (CompareNoCase(item.name.c_str(), program.c_str()) == 0)
        return;
    }
  }
  // Only recorded here: PublishCommand goes on and stops at its EndIfProblems, so that this line
  // is told together with the other problems.
  Problem(
      "--run %s: no archive of the release installs %s (give the path of a file the release "
      "installs, or --run-outside if the players have it from elsewhere)",
      run.c_str(), program.c_str());
}

}  // namespace

void RemoveSignature(const std::string& folder) {
  const fs::path signature = fs::path(folder) / "halvoran.sig";
  std::error_code error;
  // fs::remove returns false both when it fails and when there was no such file; only the error
  // code tells the two apart. A missing signature is therefore no failure.
  if (!fs::remove(signature, error) && error)
    Fail("cannot remove %s: %s", signature.string().c_str(), error.message().c_str());
  if (!error)
    Say("removed %s (the release is unsigned)\n", signature.string().c_str());
}

bool HasWhiteSpace(const std::string& text) {
  // The cast matters: isspace is undefined for a negative value other than EOF, which a byte from
  // 0x80 up is where char is signed.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// Records at most one problem per word, the first that applies, and returns true only for a word
// that passes all the tests. A false result lets the caller skip checks that make sense only for a
// well-formed word; it does not end the run.
bool CheckCommandWord(const char* what, const std::string& word, std::size_t maxLength) {
  const std::string shown = EscapedName(word.c_str());
  const bool control = std::any_of(word.begin(), word.end(), [](char c) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and would count
    // as a control character.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  // The order decides which problem is told. A tab is both white space and a control character and
  // is reported as white space. The length is counted in bytes and the limit itself is allowed:
  // with 255, a word of 255 passes and one of 256 does not.
  if (word.empty())
    Problem("%s is empty", what);
  else if (HasWhiteSpace(word))
    Problem("%s '%s' holds white space, which halvoran.lc cannot carry", what, shown.c_str());
  else if (control)
    Problem("%s '%s' holds a control character, which halvoran.lc cannot carry", what,
            shown.c_str());
  else if (word.size() > maxLength)
    Problem("%s '%s' is longer than %u characters", what, shown.c_str(),
            static_cast<unsigned>(maxLength));
  else
    return true;
  return false;
}

// Builds the text of halvoran.lc in a fixed order: comments, messages, servers, deletes, updates,
// then run. Within each group the caller's order is kept, and for updates that order means
// something, since a later archive's content wins. Words are written as they are, without quoting,
// so white space or a line break in one would change the meaning of its line; they have to be
// checked before they get here.
std::string CommandFileText(const CommandLines& lines) {
  std::string commands = "; written by quorvel-tool publish\n";
  // Unlike the other groups, a comment is added without a line end, so each string must bring its
  // own "; " and newline. One without a newline would swallow the line that follows it.
  for (const std::string& comment : lines.comments)
    commands += comment;
  for (const std::string& message : lines.messages)
    commands += "message " + message + "\n";
  for (const std::string& server : lines.servers)
    commands += "server " + server + "\n";
  for (const std::string& name : lines.deletes)
    commands += "win32-x86-delete " + name + "\n";
  for (const std::string& name : lines.updates)
    commands += "win32-x86-update " + name + "\n";
  // A flag of its own, not a test for an empty `run`, says whether the line is wanted.
  if (lines.haveRun)
    commands += "run " + lines.run + "\n";
  return commands;
}

namespace {

// True when both files can be read and hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  // The sizes are compared first, so that a missing file or one of another length is settled
  // without reading any content. Every failure gives false, which the callers take as "different":
  // a file is then written again or given a new name, not wrongly kept.
  std::error_code error;
  const std::uintmax_t size = fs::file_size(a, error);
  if (error || fs::file_size(b, error) != size || error)
    return false;
  StdioFile first(std::fopen(a.c_str(), "rb"));
  StdioFile second(std::fopen(b.c_str(), "rb"));
  if (first == nullptr || second == nullptr)
    return false;
  // The buffers hold 1 MiB each and live on the heap, as two of them could overflow a thread's
  // stack.
  std::vector<char> one(1 << 20), two(1 << 20);
  for (;;) {
    // Files of 2.5 MiB take two full reads and a third of 524288 bytes, which ends the loop. Files
    // of exactly 1 MiB take a second read that gets 0 bytes from both, and comparing 0 bytes finds
    // them equal; so do two empty files at the first read.
    const std::size_t got = std::fread(one.data(), 1, one.size(), first.get());
    if (std::fread(two.data(), 1, two.size(), second.get()) != got ||
        std::memcmp(one.data(), two.data(), got) != 0)
      return false;
    // A short read means the end or a read error, and only ferror tells which. Without it, two
    // files that fail at the same place would pass as equal.
    if (got < one.size())
      return !std::ferror(first.get()) && !std::ferror(second.get());
  }
}

}  // namespace

// Prepares DIR and learns what it serves now, which Write, Copy and Commit rely on.
// create_directories does not fail for a folder that is there already. Without a halvoran.lc there
// is no served release: nothing is reserved and the numbers keep their initial values.
ReleaseWriter::ReleaseWriter(std::string out) : out_(std::move(out)) {
  std::error_code error;
  fs::create_directories(out_, error);
  if (error)
    Fail("cannot create %s: %s", out_.c_str(), error.message().c_str());
  if (!fs::exists(fs::path(out_) / "halvoran.lc", error))
    return;
  const Release live = ReadCommandFileOf(out_);
  liveNumber_ = live.number;
  number_ = live.number + 1;
  // The served release is remembered in three ways: its local names are reserved, so that Write
  // and Copy do not put other bytes under them; `liveLocals_` keeps its files from the cleanup in
  // Commit; `liveNames_` lets Write try the name an archive has now.
  Reserve(live);
  for (const ReleaseArchive& archive : live.archives) {
    liveLocals_.insert(archive.local);
    liveNames_.push_back(archive.name);
  }
}

void ReleaseWriter::Reserve(const Release& release) {
  // Calls add up: a local name that several releases use gets one folder for each, and
  // DiffersFromReserved compares with all of them.
  for (const ReleaseArchive& archive : release.archives)
    reserved_[archive.local].push_back(release.folder);
}

// Tells whether `file`, still pending, would put other bytes under a local name that a reserved
// release uses. A name nobody reserved cannot conflict, and a folder where the file does not exist
// is passed over. A file that exists but cannot be read counts as different, since SameBytes gives
// false for it.
bool ReleaseWriter::DiffersFromReserved(const std::string& local, const std::string& file) const {
  auto reserved = reserved_.find(local);
  if (reserved == reserved_.end())
    return false;
  for (const fs::path& folder : reserved->second) {
    const std::string path = (folder / local).string();
    std::error_code error;
    if (fs::exists(path, error) && !SameBytes(file, path))
      return true;
  }
  return false;
}

// Writes the archive under the name it has in the served release, if there is one, and compares
// the bytes; only when they differ is it written a second time under a new name. Nothing is put in
// place before Commit. The result is the name actually used, and the command file must carry that
// one, not `name`. Example: release 4 serves "Maps-r3.pak" and "Maps.pak" is published. With equal
// bytes the result is "Maps-r3.pak"; otherwise it is a name made with release number 5.
std::string ReleaseWriter::Write(const std::string& name, const std::vector<PackItem>& items) {
  const bool list = RunVerbosity() == Verbosity::kVerbose && !JsonOutput();
  // The version that DIR serves is kept when the archive comes out the same.
  std::string chosen = name;
  for (const std::string& live : liveNames_) {
    // The first served version in the command file's order is taken.
    if (IsVersionOf(live, name)) {
      chosen = live;
      break;
    }
  }
  std::string local = LocalNameOf(chosen);
  std::string target = (fs::path(out_) / local).string();
  std::unique_ptr<ArchiveWriter> writer = WriteArchive(target, chosen, items, list);
  // Provisional: if the comparison that follows finds other bytes, the text is replaced further
  // down.
  std::string what = reserved_.count(local) != 0 ? "unchanged, kept" : "new archive";
  if (DiffersFromReserved(local, target + kTemporaryFileSuffix)) {
    // Other bytes under a name that a served release names: a launch that
    // began with that release, or a cache, could get them. A new name.
    writer.reset();
    // Tries names until one is neither reserved nor taken by another archive of this run. The loop
    // ends only because a higher `attempt` gives another name.
    for (int attempt = 0;; ++attempt) {
      chosen = RenamedArchive(name, number_, attempt);
      local = LocalNameOf(chosen);
      if (reserved_.count(local) == 0 && locals_.count(local) == 0)
        break;
    }
    // The name given was checked, but the new one is longer: 254 characters plus "-r3" are 257,
    // over the limit of 255. Stopping here is still early enough, as no archive has been put in
    // place yet.
    CheckCommandWord("archive name", chosen, 255);
    EndIfProblems();
    target = (fs::path(out_) / local).string();
    // The archive is written again in full, not renamed, because its bytes depend on its name.
    // Listing is off, since the first pass has printed the entries already.
    writer = WriteArchive(target, chosen, items, false);
    what = "changed: a new name";
  }
  what_[chosen] = what;
  // The writer is kept alive here because the archive stays pending until it is committed; Commit
  // walks this list. `locals_` records the name, both against reuse in this run and against the
  // cleanup.
  written_.emplace_back(target, std::move(writer));
  locals_.insert(local);
  return chosen;
}

// Copies a finished archive byte for byte, with its time, and leaves it pending for Commit, as
// Write does. Unlike Write it cannot turn to another name when the bytes conflict with a reserved
// release, so it fails then.
void ReleaseWriter::Copy(const fs::path& from, const std::string& name) {
  const std::string local = LocalNameOf(name);
  errno = 0;
  StdioFile source(std::fopen(from.string().c_str(), "rb"));
  if (source == nullptr)
    Fail("%s: %s", from.string().c_str(), std::strerror(errno));
  const std::string to = (fs::path(out_) / local).string();
  auto target = std::make_unique<PendingFile>();
  if (!target->Open(to, to + kTemporaryFileSuffix))
    Fail("cannot create %s", target->Error().c_str());
  std::vector<unsigned char> chunk(1 << 20);
  std::size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), source.get())) > 0) {
    // Cleared so that the message cannot show the error of an earlier call; a short write that
    // sets no errno is reported as EIO.
    errno = 0;
    if (std::fwrite(chunk.data(), 1, got, target->file()) != got) {
      Fail("cannot write %s: %s", target->TemporaryName().c_str(),
           std::strerror(errno != 0 ? errno : EIO));
    }
  }
  // fread returns 0 at the end and on an error alike. Without this test a source that breaks off
  // would be taken for a complete, shorter archive.
  if (std::ferror(source.get()))
    Fail("%s: %s", from.string().c_str(), std::strerror(errno));
  // Closed before the time is set: bytes still buffered would be written on closing and give the
  // file a new time. Closing can also be the first moment at which a full disk shows.
  if (!target->Close())
    Fail("cannot write %s", target->Error().c_str());
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(from, error);
  if (!error)
    fs::last_write_time(target->TemporaryName(), time, error);
  // Covers both steps: if reading the time failed, setting it was skipped and `error` still holds
  // the reason.
  if (error)
    Fail("cannot set the time of %s: %s", target->TemporaryName().c_str(), error.message().c_str());
  // The bytes of an archive are its name's: another copy cannot be renamed.
  if (DiffersFromReserved(local, target->TemporaryName())) {
    Fail("%s: the release in %s names %s with other bytes (publish into a folder of its own)",
         from.string().c_str(), out_.c_str(), name.c_str());
  }
  copied_.emplace_back(to, std::move(target));
  locals_.insert(local);
}

// Puts the release in place; every Write and Copy must have been done, and `commands` must name
// the archives as Write returned them. The command file is first completed beside its place, so
// that a full disk shows before any archive is moved. Then come the archives, then the command
// file, and only after that are old archives removed.
void ReleaseWriter::Commit(const std::string& commands) {
  std::string commandFile = (fs::path(out_) / "halvoran.lc").string();
  PendingFile file;
  if (!file.Open(commandFile, commandFile + kTemporaryFileSuffix))
    Fail("cannot create %s", file.Error().c_str());
  if (std::fwrite(commands.data(), 1, commands.size(), file.file()) != commands.size() ||
      !file.Close())
    Fail("cannot write %s", file.Error().c_str());

  // The command file goes last: until it is in place, the servers offer
  // the previous one, whose archives a launcher fetches by their headers.
  // An archive already in place byte for byte stays, its time with it; the
  // pending copy goes with its writer.
  for (const auto& writer : written_) {
    // The order of the two tests matters: Commit is called only when the bytes differ or there is
    // no file in place.
    if (!SameBytes(writer.first + kTemporaryFileSuffix, writer.first) && !writer.second->Commit())
      Fail("%s", writer.second->Error().c_str());
  }
  for (const auto& copy : copied_) {
    // A copy equal to the file in place is discarded explicitly, so the file that is served keeps
    // its own time.
    if (SameBytes(copy.second->TemporaryName(), copy.first))
      copy.second->Discard();
    else if (!copy.second->Commit())
      Fail("cannot write %s", copy.second->Error().c_str());
  }
  if (!file.Commit())
    Fail("cannot write %s", file.Error().c_str());
  Say("wrote %s\n", commandFile.c_str());

  std::error_code error;
  // Collected first and removed afterwards, because removing entries during the walk leaves it
  // unspecified what the iterator still visits. Example: when release 3 replaces release 2, the
  // files of 3 are in `locals_` and those of 2 in `liveLocals_`; an archive that only release 1
  // named is in neither and goes.
  std::vector<fs::path> stale;
  for (fs::directory_iterator walk(out_, error), end; !error && walk != end;
       walk.increment(error)) {
    const std::string name = walk->path().filename().string();
    // The files of the release just replaced stay for the launches that
    // began with it; those of the one before it go.
    if (IsLocalArchiveFile(name) && locals_.count(name) == 0 && liveLocals_.count(name) == 0 &&
        walk->is_regular_file())
      stale.push_back(walk->path());
  }
  // A failing increment ends the loop as the end of the folder does, so the error has to be asked
  // for here, before anything is removed from an incomplete list.
  if (error)
    Fail("%s: %s", out_.c_str(), error.message().c_str());
  // The order of a directory walk is not specified; sorting makes the printed lines the same on
  // every machine.
  std::sort(stale.begin(), stale.end());
  for (const fs::path& path : stale) {
    fs::remove(path, error);
    if (error)
      Fail("cannot remove %s: %s", path.string().c_str(), error.message().c_str());
    Say("removed %s (in neither this release nor the one before)\n", path.string().c_str());
  }
}

// Runs in phases: options, checks of words and names, the walk over all PATHs, and only then
// writing. A usage error ends the run at once, while a Problem is recorded and the checks go on up
// to EndIfProblems. A new check of the input belongs before that call, because the steps after it
// change DIR. With --previous or --dry-run the second half is left to PublishDelta.
int PublishCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool publish --out DIR [--server SPEC]... [--message WORD]...\n"
        "                            [-q|-v] [--json] [-C GAME-ROOT]\n"
        "                            [--run COMMAND [--run-outside]]\n"
        "                            [--previous FOLDER [--consolidate PERCENT]]\n"
        "                            [--dry-run] ARCHIVE-NAME=PATH...\n"
        "                            [--sign KEY-FILE [--expires DAYS] [--serial N]\n"
        "                             | --unsigned]\n"
        "\n"
        "Writes a release into DIR (created if missing), ready to be served:\n"
        "  - for each ARCHIVE-NAME=PATH, the archive ARCHIVE-NAME under its local\n"
        "    archive name (see 'quorvel-tool name'). PATH is a directory, whose\n"
        "    files are packed recursively with names relative to it (the tree\n"
        "    it holds, folders included, is what the launcher installs), or a\n"
        "    single file, packed under its own file name. With -C GAME-ROOT, PATH\n"
        "    is a file or folder below GAME-ROOT and keeps its place: entry names\n"
        "    are relative to GAME-ROOT, as 'pack -C' makes them. An ARCHIVE-NAME\n"
        "    given more than once takes every PATH given for it (loose files at\n"
        "    the game root in one archive);\n"
        "  - halvoran.lc with a \"message WORD\" line for each --message (a notice\n"
        "    the launcher shows), a \"server SPEC\" line for each --server\n"
        "    (host[:port][/path]), a \"win32-x86-update\" line for each archive in\n"
        "    the order given, and \"run COMMAND\" when --run is given.\n"
        "\n"
        "What a release can hold:\n"
        "  - at most 20 archives; archive names that share a local name are\n"
        "    refused;\n"
        "  - one word per command-file argument: ARCHIVE-NAME, SPEC, WORD and\n"
        "    COMMAND hold no white space and no control character, COMMAND at\n"
        "    most 255 characters (a notice shows one word only);\n"
        "  - files in folders of any depth; symbolic links only to files inside\n"
        "    PATH; entry names of at most 128 characters;\n"
        "  - only names that every player's machine writes as the same file:\n"
        "    ASCII only; no control characters; no Windows device name (CON,\n"
        "    PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension); no name\n"
        "    ending in a dot or a blank; none of : < > \" | ? * or a backslash;\n"
        "    none of the launcher's own files (quorvel.bug, quorvel.state,\n"
        "    halvoran.lc, developer.lc, alteredclient.lc, ref.txt, TMP...,\n"
        "    hva....hva, ....quorvel-tmp); no two names that differ only in\n"
        "    letter case.\n"
        "  - archive names of at most 255 characters; one longer than 200 is\n"
        "    warned about (most tools on a player's machine handle it badly).\n"
        "\n"
        "Republishing into the folder that is served never changes a file that\n"
        "its halvoran.lc names: an archive that comes out the same is left as it\n"
        "is (bytes and time); one whose bytes change is written under a new name,\n"
        "the release number inserted before its extension (\"Maps-r3.pak\"), so\n"
        "that a launch that began with the served release finishes it. The\n"
        "archives are written first and the command file (then halvoran.sig)\n"
        "last, each beside its place, and put in place only once all are\n"
        "complete: killed or failed at any point, DIR serves the previous\n"
        "release whole, or the new one (a signed publish killed between\n"
        "halvoran.lc and halvoran.sig leaves a pair that launchers with the key\n"
        "refuse, keeping the release they have; publish again to end it).\n"
        "Local archive files that neither the new halvoran.lc nor the\n"
        "one it replaces names are removed (and listed); nothing else in DIR is\n"
        "touched. The release number goes up by one with each publish.\n"
        "\n"
        "What would strand every player is refused: a SPEC that is not\n"
        "host[:port][/path] (a scheme such as http://, a port that is not 1 to\n"
        "65535, a backslash, a query); no --server at all; a --run program that\n"
        "no archive installs (its path in the game tree, as an entry name),\n"
        "unless --run-outside says that the players have it from elsewhere; a\n"
        "signing key that others may read or write.\n"
        "\n"
        "With --sign KEY-FILE [--expires DAYS] [--serial N], halvoran.sig is\n"
        "written last, as 'quorvel-tool sign' writes it; the serial is one past\n"
        "that of DIR's or the --previous folder's halvoran.sig when the clock is\n"
        "not past it. An unsigned publish into\n"
        "a folder that holds a halvoran.sig is refused (launchers with the key\n"
        "would take neither the new command file nor the old signature) unless\n"
        "--unsigned is given, which removes halvoran.sig.\n"
        "\n"
        "With --previous FOLDER (the release published before, left as it is),\n"
        "players who have that release download only what changed:\n"
        "  - an archive whose files did not change is copied byte for byte;\n"
        "  - an archive written anew whose local file the previous release has\n"
        "    takes a new name (\"Maps-r3.pak\", \"Maps.pak-r3.p3\");\n"
        "  - the files changed or added since an archive was last written whole\n"
        "    go into one patch archive queued right behind it, named after it\n"
        "    and the release (\"Maps.pak.p3\"), which holds all of them, so that a\n"
        "    player who skipped releases needs only the newest patch;\n"
        "  - an archive that lost a file is written whole without it, and a\n"
        "    \"win32-x86-delete\" line removes the file from players' folders;\n"
        "  - an archive whose patch would reach PERCENT of its size (default 25),\n"
        "    or that must give up its patch to keep the release within the 20\n"
        "    archives the launcher takes, is written whole with the patch's files.\n"
        "The release number is kept in halvoran.lc as the comment \"; release N\".\n"
        "The output ends with the bytes that a player with the previous release\n"
        "and a new player download. --dry-run prints what the publish would do,\n"
        "as 'quorvel-tool diff' does, and writes nothing.\n"
        "\n"
        "Every name, word and path that breaks a rule is named in one run, one\n"
        "line each on standard error (the first 20, then their count), before\n"
        "anything is written. The output names each archive (\"NAME -> LOCAL\"),\n"
        "and with -v each file packed; on a terminal a progress line shows the\n"
        "files and bytes done. --json prints one JSON document instead: the\n"
        "release and previous release numbers, the signature's serial, each\n"
        "archive with its local name, size and whether players download it, the\n"
        "files added, changed and removed, the download totals and the warnings\n"
        "(field names in the README).\n"
        "\n"
        "Exit code 0 when the release was written, 1 (with one line per problem\n"
        "on standard error) when not, 2 for a usage error.");
    return kExitSuccess;
  }
  const ParsedOptions options = ParseOptions(arguments,
                                             {{"--out", true},
                                              {"--server", true},
                                              {"--message", true},
                                              {"--run", true},
                                              {"--previous", true},
                                              {"--consolidate", true},
                                              {"--dry-run", false},
                                              {"--sign", true},
                                              {"--expires", true},
                                              {"--serial", true},
                                              {"--unsigned", false},
                                              {"--run-outside", false},
                                              {"-C", true}},
                                             true);
  const std::string out = options.Value("--out");
  const bool haveRun = options.Has("--run");
  const std::string run = options.Value("--run");
  const Arguments servers = options.Values("--server");
  const Arguments messages = options.Values("--message");
  DeltaOptions delta;
  delta.previous = options.Value("--previous");
  delta.dryRun = options.Has("--dry-run");
  // Parsed only when given, so that otherwise the default in DeltaOptions stays.
  if (options.Has("--consolidate"))
    delta.consolidatePercent = ParseConsolidatePercent(options.Value("--consolidate"));
  delta.signing = SignOptionsOf(options, true);
  delta.signing.previousFolder = delta.previous;
  // With -C, every PATH is a place in the game tree below DIR, and keeps
  // it: entry names are relative to DIR, as pack makes them.
  const bool gameRoot = options.Has("-C");
  const std::string root = options.Value("-C", ".");
  // (ARCHIVE-NAME, its first PATH), in the order given; an archive named
  // more than once takes every PATH given for it.
  std::vector<std::pair<std::string, std::string>> archives;
  // Runs parallel to `archives`, as `localNames` and `contents` do later: index k means the same
  // archive in all of them, so none may skip or reorder an entry.
  std::vector<Arguments> paths;
  for (const std::string& argument : options.Positional()) {
    // The first '=' separates, so a path may hold more of them but an archive name cannot:
    // "Maps.pak=a=b" is the path "a=b". "=x" and "x=" are refused, which leaves both parts
    // non-empty.
    std::size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size())
      UsageError("'%s' is not ARCHIVE-NAME=PATH", argument.c_str());
    const std::string name = argument.substr(0, equals);
    const std::string path = argument.substr(equals + 1);
    auto given = std::find_if(archives.begin(), archives.end(),
                              [&name](const auto& archive) { return archive.first == name; });
    if (given == archives.end()) {
      archives.emplace_back(name, path);
      paths.push_back({path});
    } else {
      // "A=x B=y A=z" gives the archives A, B with the paths {x, z} and {y}: a repeated name keeps
      // the place of its first mention, and with it its place in the command file.
      paths[static_cast<std::size_t>(given - archives.begin())].push_back(path);
    }
  }
  if (out.empty())
    UsageError("needs --out DIR (try --help)");
  if (archives.empty())
    UsageError("needs at least one ARCHIVE-NAME=PATH (try --help)");
  // Counts different names, not arguments, as repeated names have been merged by now.
  if (archives.size() > 20)
    Problem("the launcher installs at most 20 archives per release");
  for (const std::string& message : messages)
    CheckCommandWord("message", message, 900);

  for (const std::string& server : servers) {
    // The form of the spec is judged only for a sound word, so that one bad argument is not told
    // twice.
    if (!CheckCommandWord("server", server, 1000))
      continue;
    const std::string problem = ServerSpecProblem(server);
    if (!problem.empty())
      Problem("%s", problem.c_str());
  }
  // False also when --run was not given, so that the later check against the archives needs only
  // this one flag.
  const bool runIsAWord = haveRun && CheckCommandWord("run command", run, 255);
  if (options.Has("--run-outside") && !haveRun)
    UsageError("--run-outside needs --run COMMAND");
  CheckSignOptions(delta.signing);
  const bool removeSignature = options.Has("--unsigned");
  delta.unsign = removeSignature;
  if (removeSignature && !delta.signing.keyFile.empty())
    UsageError("--unsigned and --sign exclude each other");
  {
    // An unsigned release beside the signature of an older one traps
    // every launcher built with the key: it takes neither.
    std::error_code error;
    // A dry run is exempt because it writes nothing that could end up beside the old signature.
    if (delta.signing.keyFile.empty() && !removeSignature && !delta.dryRun &&
        fs::exists(fs::path(out) / "halvoran.sig", error)) {
      Problem(
          "%s is signed (halvoran.sig): publish with --sign KEY-FILE, or with --unsigned to "
          "remove the signature",
          out.c_str());
    }
  }

  std::vector<std::string> localNames;
  for (const auto& archive : archives) {
    char local[kLocalArchiveNameLength + 1];
    LocalArchiveName(archive.first.c_str(), local);
    // Added before any `continue`, so that localNames[k] belongs to archives[k] even for a name
    // that is refused. Added later, the message about shared names could blame the wrong archive.
    localNames.push_back(local);
    if (!CheckCommandWord("archive name", archive.first, 255))
      continue;
    if (archive.first[0] == ';') {
      Problem("archive name '%s' begins with ';'", archive.first.c_str());
      continue;
    }
    WarnLongName("archive name", archive.first);
    // Stops before the last element, which is the archive itself. Each pair is told once, by its
    // later member: three archives sharing one local name give three problems.
    for (std::size_t k = 0; k + 1 < localNames.size(); ++k) {
      if (localNames[k] == local) {
        Problem("%s and %s share the local archive name %s", archives[k].first.c_str(),
                archive.first.c_str(), local);
      }
    }
  }

  // Every name of the release is judged before anything is written.
  std::error_code error;
  // weakly_canonical, because DIR need not exist yet. CollectPath leaves out what lies below it,
  // so a DIR inside a packed folder does not end up in its own release.
  const fs::path output = fs::weakly_canonical(out, error);
  std::vector<std::vector<PackItem>> contents;
  CaseCheck cases;
  for (const Arguments& archivePaths : paths) {
    std::vector<PackItem> items;
    for (const std::string& given : archivePaths) {
      const fs::path path = given;
      if (gameRoot) {
        CollectPath(root, given, output, items);
        continue;
      }
      // The path as given is what a problem with it names.
      const fs::file_status status = fs::status(path, error);
      if (error)
        Problem("%s: %s", given.c_str(), error.message().c_str());
      else if (fs::is_directory(status))
        CollectPath(path, ".", output, items);
      else
        CollectPath(path.has_parent_path() ? path.parent_path() : fs::path("."),
                    path.filename().string(), output, items);
    }
    // Sorted once all paths of the archive are collected. The order no longer depends on the walk,
    // without which an archive of unchanged files could come out with other bytes and get a new
    // name.
    SortItems(items);
    for (const PackItem& item : items)
      cases.Add(item);
    contents.push_back(std::move(items));
  }
  // A command file without a server line strands every player.
  if (servers.empty()) {
    Problem(
        "no --server: players' launchers would find no server to download from (give --server "
        "host[:port][/path], once per download server)");
  }
  // Skipped when the command was already refused as a word, which would only add a second message
  // about the same argument.
  if (runIsAWord && !options.Has("--run-outside"))
    RequireInstalled(run, contents);
  // The last point at which nothing has been written: ReleaseWriter creates DIR in its
  // constructor.
  EndIfProblems();

  CommandLines lines;
  lines.messages = messages;
  lines.servers = servers;
  lines.run = run;
  lines.haveRun = haveRun;
  if (options.Has("--run-outside"))
    lines.comments.push_back(kRunOutsideLine);
  // A dry run goes this way even without --previous, so that the code below, which writes, is not
  // reached by it.
  if (!delta.previous.empty() || delta.dryRun)
    return PublishDelta(out, archives, contents, lines, delta);

  // All archives and the command file are complete beside their places
  // before the first is put in place; a failure before then (a full disk)
  // leaves the previous release as it was, and the exit handler removes
  // the pending files.
  ReleaseWriter release(out);
  const int number = release.LiveNumber() + 1;
  // Must be added before CommandFileText is called. If DIR serves release 4, this one is 5 and
  // says so in a comment, which the next publish reads back; a release numbered 1 gets no such
  // line.
  if (number > 1)
    lines.comments.push_back(ReleaseLine(number));
  ReleaseReport report;
  report.folder = out;
  report.number = number;
  report.listFiles = false;
  for (std::size_t k = 0; k < archives.size(); ++k) {
    const std::string written = release.Write(archives[k].first, contents[k]);
    ArchiveRow row;
    row.name = written;
    row.local = LocalNameOf(written);
    row.what = release.What(written);
    if (written == archives[k].first)
      Say("%s -> %s\n", written.c_str(), row.local.c_str());
    else
      Say("%s as %s -> %s\n", archives[k].first.c_str(), written.c_str(), row.local.c_str());
    // The name Write returned, not the one given: after a rename the given name would send
    // launchers to an archive this release does not have.
    lines.updates.push_back(written);
    report.archives.push_back(row);
    for (const PackItem& item : contents[k])
      report.newFiles[item.name] = FileDigest{item.size, ""};
  }
  // Only possible after the loop, when the final name of each archive is known.
  const std::string commands = CommandFileText(lines);
  release.Commit(commands);
  // The signature last: until it is in place, a launcher with the key
  // refuses the new command file beside the old signature and keeps the
  // release it has installed; it takes no half release.
  if (removeSignature)
    RemoveSignature(out);
  report.signature = SignRelease(out, delta.signing);
  report.commandFileSize = commands.size();
  for (ArchiveRow& row : report.archives) {
    const fs::path path = fs::path(out) / row.local;
    // Read after Commit, when each archive is in its place, whether it was just moved there or was
    // kept.
    row.size = fs::file_size(path, error);
    if (error)
      Fail("%s: %s", path.string().c_str(), error.message().c_str());
  }
  PrintReleaseReport(report);
  return kExitSuccess;
}
