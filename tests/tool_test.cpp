// The operator's tool, run as a program.
#if defined(QUORVEL_TOOL) && !defined(_WIN32)

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/entry_name.h"
#include "archive/local_name.h"
#include "archive/writer.h"
#include "support/archive_stream.h"
#include "support/name_cases.h"
#include "support/run_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// These tests start the tool as its own process and judge it by exit code, standard output,
// standard error and the files it leaves. The ToolTest fixture lays out a small source tree under
// relative paths. Most tests pack or publish from it through this helper, then read the result
// back with a second command or with the library's own helpers. Much of the expected text is
// compared word for word, so rewording a message in the tool means changing it here too. Tests
// that must wrap the tool in another program call RunProgram themselves.
ProgramResult Tool(const std::vector<std::string>& arguments) {
  return RunProgram(QUORVEL_TOOL, arguments);
}

// Gives the file name under which a publish stores the archive of this name. The buffer has one
// char beyond kLocalArchiveNameLength for the terminating zero, at which the conversion to a
// string stops.
std::string LocalName(const std::string& archive) {
  char local[kLocalArchiveNameLength + 1];
  LocalArchiveName(archive.c_str(), local);
  return local;
}

// A linear congruential generator with a fixed seed, so a given size gives the same bytes in every
// run and a shorter result is a prefix of a longer one. The product wraps as unsigned arithmetic,
// which is well defined. From state 3 the first step gives 3310558080; shifted right by 16 that is
// 50515, whose low byte 0x53 is the first byte. The tests rely on these bytes not shrinking under
// compression.
std::string Noise(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 3;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

// A source tree to pack, below "src".
class ToolTest : public ::testing::Test {
 protected:
  // The four files cover different ways of storing an entry: one.map repeats itself and gets
  // compressed, noise.bin does not shrink and stays raw, readme.txt is tiny, and empty.txt has no
  // content. Sizes such as 9 and 5000 and the count of four files are expected in the tests below,
  // so a change here reaches them.
  ToolTest() {
    fs::create_directories("src/data/maps");
    fs::create_directories("src/bin");
    WriteFileBytes("src/readme.txt", "Read me.\n");
    // Seventeen different lines repeated over 2000 rows come to 14820 bytes, regular enough that
    // the pack chooses zlib for this entry.
    for (int i = 0; i < 2000; ++i)
      map_ += "tile " + std::to_string(i % 17) + "\n";
    WriteFileBytes("src/data/maps/one.map", map_);
    WriteFileBytes("src/bin/noise.bin", Noise(5000));
    WriteFileBytes("src/empty.txt", "");
  }

  // As a member it is constructed before the constructor body creates the first folder, and it is
  // destroyed only after the test body has run. Moving it into the constructor would end its life
  // before the test begins.
  ScratchDir scratch;
  std::string map_;
};

// Takes one archive through the four commands in turn, each working on the game.hva that the pack
// made. The pack and the extraction are asserted, since the checks after them would mean nothing
// without their files.
TEST_F(ToolTest, PackVerifyListExtract) {
  ProgramResult pack =
      Tool({"pack", "--name", "Data\\Game.PAK", "--out", "game.hva", "-C", "src", "."});
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
  // The archive is written under this temporary name beside its target, so a finished pack must
  // not leave it there.
  EXPECT_FALSE(PathIsThere("game.hva.quorvel-tmp"));
  EXPECT_TRUE(VerifyArchiveFile("game.hva"));

  ProgramResult verify = Tool({"verify", "game.hva"});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.out, "game.hva: checksum ok\n");

  // The key ignores letter case, as the launcher's does.
  ProgramResult list = Tool({"list", "game.hva", "data\\game.pak"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // Pack prints the same lines that list later reads out of the archive, so the pack's own output
  // can be used to see what went in.
  EXPECT_EQ(list.out, pack.out);
  // Entries come in sorted order, with backslashes between folders, then the method and two sizes
  // that are equal for raw entries. The zlib line stops after the method because the compressed
  // size depends on the zlib library in use.
  const std::vector<std::string> expectedStarts = {
      "bin\\noise.bin\traw\t5000\t5000\n",
      "data\\maps\\one.map\tzlib\t",
      "empty.txt\traw\t0\t0\n",
      "readme.txt\traw\t9\t9\n",
  };
  std::size_t at = 0;
  // Compares the start of each line, then moves to the character after its line break: the first
  // line is 28 characters long, so the second comparison starts at 28. If a line were missing,
  // find would give npos and adding 1 would wrap to 0, so the final check against the size fails.
  // That check also catches extra lines.
  for (const std::string& start : expectedStarts) {
    EXPECT_EQ(list.out.compare(at, start.size(), start), 0) << list.out;
    at = list.out.find('\n', at) + 1;
  }
  EXPECT_EQ(at, list.out.size());

  // The folders of the tree are made by the extraction.
  fs::create_directory("out");
  // The older file is 32 bytes and the packed one 9, so overwriting without shortening would leave
  // a tail that the comparison below finds.
  WriteFileBytes("out/readme.txt", "an older readme that is replaced");
  ProgramResult extract = Tool({"extract", "game.hva", "Data\\Game.PAK", "-C", "out"});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_NE(extract.out.find("Extracting - data\\maps\\one.map\n"), std::string::npos);
  for (const char* file : {"readme.txt", "data/maps/one.map", "bin/noise.bin", "empty.txt"}) {
    EXPECT_TRUE(PathIsThere(std::string("out/") + file)) << file;
    // Compared inside EXPECT_TRUE so that a mismatch prints the file name and not thousands of raw
    // bytes.
    EXPECT_TRUE(ReadFileBytes(std::string("out/") + file) ==
                ReadFileBytes(std::string("src/") + file))
        << file;
  }
}

// With -C the paths are looked up in src and the entry names start below it, so no name begins
// with "src". Naming "data" twice must not store its file twice.
TEST_F(ToolTest, PackChosenPathsWithNamesRelativeToTheDirectory) {
  ProgramResult pack = Tool(
      {"pack", "--name", "A.dat", "--out", "a.hva", "-C", "src", "data", "readme.txt", "data"});
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
  ProgramResult list = Tool({"list", "a.hva", "A.dat"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out.substr(0, list.out.find('\t')), "data\\maps\\one.map");
  // The leading line break shows that readme.txt comes after the first entry, although it was not
  // the last path given: the order follows the names, not the command line.
  EXPECT_NE(list.out.find("\nreadme.txt\traw\t9\t9\n"), std::string::npos);
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << "each file once";
}

// Unpacks the stored test archive and packs its file again; the result must match byte for byte,
// which fixes the format, the choice of method and the checksum all at once. The archive name must
// be Small.dat in both commands, because the name gives the key.
TEST_F(ToolTest, PackReproducesAnIndependentArchive) {
  ASSERT_TRUE(VectorIsThere("small.hva"));
  const std::string vector = VectorPath("small.hva");
  fs::create_directory("small");
  ProgramResult extract = Tool({"extract", vector, "Small.dat", "-C", "small"});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  ProgramResult pack =
      Tool({"pack", "--name", "Small.dat", "--out", "small.hva", "-C", "small", "hello.txt"});
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
  EXPECT_TRUE(ReadFileBytes("small.hva") == ReadFileBytes(vector));
}

TEST_F(ToolTest, OutputInsideThePackedTreeIsLeftOut) {
  // Twice each: the second run finds the first one's output in the tree.
  for (int run = 0; run < 2; ++run) {
    ProgramResult pack =
        Tool({"pack", "--name", "A.dat", "--out", "src/self.hva", "-C", "src", "."});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    // Pack prints one line for each entry, so the output's own name would show up here had it been
    // packed.
    EXPECT_EQ(pack.out.find("self.hva"), std::string::npos) << pack.out;
  }
  // Otherwise the archive left by the loop above would be an ordinary file of src and be published
  // with the rest.
  fs::remove("src/self.hva");
  for (int run = 0; run < 2; ++run) {
    ProgramResult publish =
        Tool({"publish", "--server", "dl.example.net", "--out", "src/release", "A.dat=src"});
    ASSERT_EQ(publish.exitCode, 0) << publish.err;
    // Entry names use backslashes while the paths of written files use slashes. Searching for
    // "release\" therefore finds only entries packed from the output folder, not a mention of
    // src/release itself.
    EXPECT_EQ(publish.out.find("release\\"), std::string::npos) << publish.out;
  }
}

// Fixed values for the two derivations that other programs must agree on. The checksum is 24
// characters, the same length as the header that verify expects at the start of an archive.
TEST_F(ToolTest, NameAndChecksum) {
  ProgramResult name = Tool({"name", "Data\\ABC.dat"});
  EXPECT_EQ(name.exitCode, 0);
  EXPECT_EQ(name.out, "hvaa9993e364706816aba3e25717850c26c9cd0d89d.hva\n");
  WriteFileBytes("abc", "abc");
  ProgramResult checksum = Tool({"checksum", "abc"});
  EXPECT_EQ(checksum.exitCode, 0);
  EXPECT_EQ(checksum.out, "0A6080EEF5FE082B2AF27B72\n");
}

// Publishes a folder and a single file to two servers and compares the whole command file. Servers
// and archives keep the order of the command line, and --run-outside leaves its trace as a comment
// line.
TEST_F(ToolTest, Publish) {
  ProgramResult publish =
      Tool({"publish", "--out", "release", "--server", "127.0.0.1:8080/game", "--server",
            "dl.example.net", "--run", "zandric.exe", "--run-outside", "Data\\Game.pak=src",
            "Single.dat=src/readme.txt"});
  ASSERT_EQ(publish.exitCode, 0) << publish.err;
  char game[kLocalArchiveNameLength + 1];
  char single[kLocalArchiveNameLength + 1];
  LocalArchiveName("Data\\Game.pak", game);
  LocalArchiveName("Single.dat", single);
  EXPECT_EQ(ReadFileBytes("release/halvoran.lc"),
            "; written by quorvel-tool publish\n"
            "; run-outside\n"
            "server 127.0.0.1:8080/game\n"
            "server dl.example.net\n"
            "win32-x86-update Data\\Game.pak\n"
            "win32-x86-update Single.dat\n"
            "run zandric.exe\n");
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator("release")) {
    files.push_back(entry.path().filename().string());
  }
  // A directory iterator gives names in no fixed order, so both lists are sorted. Comparing the
  // whole lists also shows that no temporary or other extra file is in the folder.
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected = {"halvoran.lc", game, single};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);

  ProgramResult listGame = Tool({"list", std::string("release/") + game, "Data\\Game.pak"});
  EXPECT_EQ(listGame.exitCode, 0) << listGame.err;
  EXPECT_EQ(std::count(listGame.out.begin(), listGame.out.end(), '\n'), 4);
  ProgramResult listSingle = Tool({"list", std::string("release/") + single, "Single.dat"});
  EXPECT_EQ(listSingle.exitCode, 0) << listSingle.err;
  // A path to a single file gives an entry with just the file's own name: "src/readme.txt" is
  // stored as "readme.txt".
  EXPECT_EQ(listSingle.out, "readme.txt\traw\t9\t9\n");
}

TEST_F(ToolTest, HelpForEveryCommand) {
  ProgramResult top = Tool({"--help"});
  EXPECT_EQ(top.exitCode, 0);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix without scanning the rest of the text. The same form is used for the other prefix
  // checks in these tests.
  EXPECT_EQ(top.out.rfind("usage: quorvel-tool COMMAND", 0), 0u) << top.out;
  for (const char* command :
       {"pack", "publish", "diff", "list", "verify", "extract", "name", "checksum"}) {
    ProgramResult help = Tool({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_EQ(help.out.rfind(std::string("usage: quorvel-tool ") + command, 0), 0u) << help.out;
    EXPECT_TRUE(help.err.empty()) << help.err;
  }
}

// Prepares one file for each kind of failure, then runs a table of commands whose standard error
// must be exactly one known line. The commands share one folder, so the checks after the loop
// cover what the whole series left behind.
TEST_F(ToolTest, ErrorsAreOneLineWithTheirExitCode) {
  ASSERT_EQ(
      Tool({"pack", "--name", "Data\\Game.PAK", "--out", "game.hva", "-C", "src", "."}).exitCode,
      0);
  std::string broken = ReadFileBytes("game.hva");
  // Flips one bit beyond the 24-character header, so the header stays readable and only the
  // content no longer agrees with it.
  broken[100] = static_cast<char>(broken[100] ^ 1);
  WriteFileBytes("broken.hva", broken);
  // Eight characters, the beginning of a checksum, so the file ends before the 24-character header
  // is complete.
  WriteFileBytes("short.hva", "0A6080EE");
  WriteFileBytes("outside.txt", "not inside src");
  fs::create_directory("bare");
  // A folder of the archive's tree that is a file in the way.
  WriteFileBytes("bare/bin", "a file");
  {
    // An archive with a name the launcher refuses (the writer would not
    // make one).
    SecureFileWriter writer;
    ASSERT_TRUE(writer.Open("evil.hva", "evil.dat"));
    std::string stream = "Halvora2";
    // One entry built by hand after the stream's opening mark: a name field of 128 bytes padded
    // with zeros, eight hexadecimal digits of size, a method of four characters ("raw" and a
    // space), then the single byte "x". The size and method are valid, so the name alone is the
    // reason for the refusal.
    std::string name = "..\\escaped";
    name.resize(128, '\0');
    stream += name + "00000001raw x";
    writer.Write(stream.data(), stream.size());
    // The entry has to be a complete archive, since the commands below must get past the checksum
    // and the key and fail on the entry name.
    ASSERT_TRUE(writer.Finish());
  }
  // 2: a command line the command cannot take; 1: a failure.
  constexpr int kUsage = 2;
  constexpr int kFailed = 1;
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;  // the whole line on standard error
  };
  // Each row is a full argument list, its exit code and its message without the final line break.
  // Arguments echoed in a message are escaped: the byte 7 after "bell" is expected as the four
  // visible characters \x07. The last row shows how local names can clash: A.dat and data\a.bin
  // differ in folder, extension and letter case, yet give one file name, so they cannot stand in
  // the same release.
  const Case cases[] = {
      {{}, kUsage, "quorvel-tool: no command given (try 'quorvel-tool --help')"},
      {{"frobnicate"},
       kUsage,
       "quorvel-tool: unknown command 'frobnicate' (try 'quorvel-tool --help')"},
      {{"pack", "--out", "x.hva", "src"},
       kUsage,
       "quorvel-tool: pack: needs --name ARCHIVE-NAME (try --help)"},
      {{"pack", "--name", "X.dat", "src"},
       kUsage,
       "quorvel-tool: pack: needs --out FILE (try --help)"},
      {{"pack", "--name", "X.dat", "--out", "x.hva"},
       kUsage,
       "quorvel-tool: pack: needs at least one PATH to pack (try --help)"},
      {{"pack", "--name", "X.dat", "--out", "x.hva", "--level", "9", "src"},
       kUsage,
       "quorvel-tool: pack: unknown option --level (try --help)"},
      {{"pack", "--name", "X.dat", "--out", "x.hva", "-C", "src", "../outside.txt"},
       kFailed,
       "quorvel-tool: pack: ../outside.txt is not inside src"},
      {{"pack", "--name", "X.dat", "--out", "x.hva", "-C", "src", "missing"},
       kFailed,
       "quorvel-tool: pack: missing: No such file or directory"},
      {{"verify", "missing.hva"},
       kFailed,
       "quorvel-tool: verify: missing.hva: No such file or directory"},
      {{"verify", "short.hva"},
       kFailed,
       "quorvel-tool: verify: short.hva: shorter than the 24-character checksum header"},
      {{"verify"}, kUsage, "quorvel-tool: verify: needs FILE (try --help)"},
      {{"list", "game.hva"},
       kUsage,
       "quorvel-tool: list: needs FILE and ARCHIVE-NAME (try --help)"},
      {{"list", "game.hva", "Wrong.dat"},
       kFailed,
       "quorvel-tool: list: game.hva: does not read as the archive 'Wrong.dat': the name gives the "
       "key, so it must be the name the archive was packed or published as (letter case aside)"},
      {{"list", "evil.hva", "Evil.dat"},
       kFailed,
       "quorvel-tool: list: evil.hva: entry ..\\escaped: Unsafe file name"},
      {{"extract", "evil.hva", "Evil.dat", "-C", "bare"},
       kFailed,
       "quorvel-tool: extract: evil.hva: entry ..\\escaped: Unsafe file name"},
      {{"extract", "game.hva", "Data\\Game.PAK", "-C", "bare"},
       kFailed,
       "quorvel-tool: extract: Fatal: Unable to extract file: bin\\noise.bin"},
      {{"extract", "game.hva", "Data\\Game.PAK", "-C", "nowhere"},
       kFailed,
       "quorvel-tool: extract: cannot enter nowhere: No such file or directory"},
      {{"name"}, kUsage, "quorvel-tool: name: needs ARCHIVE-NAME (try --help)"},
      {{"checksum", "missing"},
       kFailed,
       "quorvel-tool: checksum: missing: No such file or directory"},
      {{"publish", "--server", "dl.example.net", "--out", "rel", "Data.pak=build/data"},
       kFailed,
       "quorvel-tool: publish: build/data: No such file or directory"},
      {{"publish", "--server", "dl.example.net", "--out", "rel", "Data.pak=src/data/none"},
       kFailed,
       "quorvel-tool: publish: src/data/none: No such file or directory"},
      {{"publish", "--server", "dl.example.net", "--out", "rel", "A.dat"},
       kUsage,
       "quorvel-tool: publish: 'A.dat' is not ARCHIVE-NAME=PATH"},
      {{"publish", "--server", "dl.example.net", "--out", "rel", "--run", "zandric.exe -window",
        "A.dat=src"},
       kFailed,
       "quorvel-tool: publish: run command 'zandric.exe -window' holds white space, which "
       "halvoran.lc cannot carry"},
      {{"publish", "--server", "dl.example.net", "--out", "rel", "--message", "Servers are up",
        "A.dat=src"},
       kFailed,
       "quorvel-tool: publish: message 'Servers are up' holds white space, which halvoran.lc "
       "cannot carry"},
      {{"publish", "--server", "dl.example.net", "--out", "rel", "--message", "bell\x07",
        "A.dat=src"},
       kFailed,
       "quorvel-tool: publish: message 'bell\\x07' holds a control character, which halvoran.lc "
       "cannot carry"},
      {{"publish", "--server", "dl.example.net", "--out", "rel", "My Archive.dat=src"},
       kFailed,
       "quorvel-tool: publish: archive name 'My Archive.dat' holds white space, which "
       "halvoran.lc cannot carry"},
      {{"publish", "--server", "dl.example.net", "--out", "rel", "A.dat=src", "data\\a.bin=src"},
       kFailed,
       "quorvel-tool: publish: A.dat and data\\a.bin share the local archive name "
       "hva86f7e437faa5a7fce15d1ddcb9eaeaea377667b8.hva"},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& argument : c.arguments)
      command += " " + argument;
    // Puts the joined command line into failure messages, which otherwise could not tell the rows
    // apart.
    SCOPED_TRACE(command);
    ProgramResult result = Tool(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, c.message + "\n");
  }
  // Kept out of the table because the rest of this message depends on the archive's content; only
  // its fixed beginning is compared.
  ProgramResult bad = Tool({"verify", "broken.hva"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err.rfind("quorvel-tool: verify: broken.hva: bad checksum: the header says ", 0),
            0u)
      << bad.err;
  // Failed commands leave nothing behind.
  EXPECT_FALSE(PathIsThere("x.hva"));
  EXPECT_FALSE(PathIsThere("rel"));
  // The default iterator marks the end, so the distance is the number of entries in the folder. It
  // stays 1 because bin\noise.bin sorts first and fails on the file named "bin", before another
  // entry is written.
  EXPECT_EQ(std::distance(fs::directory_iterator("bare"), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadFileBytes("bare/bin"), "a file");
  EXPECT_FALSE(PathIsThere("../escaped"));
}

// The regular files below `root` with their contents, by path relative to it.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // Taking the path relative to root with slashes turns "out/keep.dat" into "keep.dat", so
      // tests can compare against plain literals. The map sorts by name, which makes the order of
      // the directory walk irrelevant. Folders are left out, so an empty one goes unnoticed.
      files[entry.path().lexically_relative(root).generic_string()] =
          ReadFileBytes(entry.path().string());
    }
  }
  return files;
}

// The files below `root` whose names end in ".quorvel-tmp".
std::vector<std::string> TemporaryFilesBelow(const std::string& root) {
  const std::string suffix = ".quorvel-tmp";
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().generic_string();
    // The length test must come first: for a name shorter than the suffix the subtraction would
    // wrap around and compare would throw. For "x.hva.quorvel-tmp", 17 characters against 12, the
    // comparison starts at position 5.
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name);
    }
  }
  return names;
}

TEST_F(ToolTest, FailuresLeaveNoTemporaryFile) {
  // The tool ends a failure through exit(), which unwinds no stack: the file
  // being written beside its target must still go.
  const std::string content = Noise(3000);
  struct Case {
    const char* what;
    std::string entry;  // after an entry "before" that extracts
    const char* error;
  };
  // Each entry goes wrong at a different stage. FFFFFFFF is 4294967295, far above the 100000000
  // bytes an entry may hold. The "lzma" entry has a correct size of 4, so only its method is
  // refused. 00001000 is hexadecimal for 4096, but just 100 bytes follow.
  const Case cases[] = {
      {"bad size", NameField("keep.dat") + "FFFFFFFFraw " + content, "Bad file size"},
      {"bad method", NameField("keep.dat") + "00000004lzma" + "data", "Bad Compression Type"},
      {"unexpected end", NameField("keep.dat") + "00001000raw " + content.substr(0, 100),
       "Unexpected EOF"},
      {"bad compressed data", Zlib("keep.dat", content, 100), "Invalid compressed data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directory("out");
    WriteFileBytes("out/keep.dat", "the old file");
    WriteStream("bad.hva", "bad.dat", "Halvora2" + Raw("before", "done") + c.entry);
    ProgramResult extract = Tool({"extract", "bad.hva", "Bad.dat", "-C", "out"});
    EXPECT_EQ(extract.exitCode, 1);
    EXPECT_EQ(extract.err,
              std::string("quorvel-tool: extract: bad.hva: entry keep.dat: ") + c.error + "\n");
    // Extraction is not all or nothing: "before" was complete when the next entry failed, so it
    // stays. The failed entry must leave the old keep.dat as it was, which holds only if new
    // content replaces the target after it has been read in full. A leftover temporary file would
    // show up as a third item in the map.
    EXPECT_EQ(FilesBelow("out"), (std::map<std::string, std::string>{
                                     {"before", "done"}, {"keep.dat", "the old file"}}));
    fs::remove_all("out");
  }

  // A file too big for an entry (sparse: it takes no room) stops the pack
  // and the publish after their archive files were begun.
  fs::create_directory("huge");
  WriteFileBytes("huge/a.txt", "packed first");
  WriteFileBytes("huge/z.bin", "");
  // One byte above the limit, the smallest size that must be refused. The name z.bin sorts after
  // a.txt, so an entry has already been packed when the error comes.
  fs::resize_file("huge/z.bin", 100000001);
  // A failed pack must not touch an archive that already stands at its output path; the content is
  // compared after both commands.
  WriteFileBytes("x.hva", "the old archive");
  const std::vector<std::string> commands[] = {
      {"pack", "--name", "X.dat", "--out", "x.hva", "-C", "huge", "."},
      {"publish", "--server", "dl.example.net", "--out", "rel", "X.dat=huge"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    ProgramResult result = Tool(command);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("z.bin: larger than the 100000000 bytes an entry may hold\n"),
              std::string::npos)
        << result.err;
  }
  EXPECT_EQ(ReadFileBytes("x.hva"), "the old archive");
  // Searching from the current folder covers the pack's target and the publish's output folder in
  // one go.
  EXPECT_EQ(TemporaryFilesBelow("."), std::vector<std::string>{});
}

// Makes one of two files unreadable and expects the system's own wording in the error. The
// readable a.txt sorts first, so the pack has work to do before it meets b.txt.
TEST_F(ToolTest, ErrorsGiveTheSystemsReason) {
  fs::create_directories("locked");
  WriteFileBytes("locked/a.txt", "a");
  WriteFileBytes("locked/b.txt", "b");
  fs::permissions("locked/b.txt", fs::perms::none);
  fs::create_directory("out");
  // Open to everyone, so that creating the output cannot be what is denied; the only refusal left
  // is reading b.txt.
  fs::permissions("out", fs::perms::all);
  const std::vector<std::string> pack = {"pack",      "--name", "L.dat",  "--out",
                                         "out/l.hva", "-C",     "locked", "."};
  ProgramResult result;
  if (geteuid() == 0) {
    // Root reads every file: the tool runs without the capabilities that
    // pass over file permissions. (Not as another user: that one may not
    // reach a checkout in a private folder.)
    std::vector<std::string> limited = {"--bounding-set=-dac_override,-dac_read_search", "--",
                                        QUORVEL_TOOL};
    // Everything after "--" is the command for setpriv to start, so the pack's arguments follow
    // the tool's path. The bounding set caps the capabilities root regains when a program is
    // started, so the tool meets the file permissions like an ordinary owner.
    limited.insert(limited.end(), pack.begin(), pack.end());
    result = RunProgram("/usr/bin/setpriv", limited);
  } else {
    result = Tool(pack);
  }
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "quorvel-tool: pack: locked/b.txt: Permission denied\n");
  EXPECT_FALSE(PathIsThere("out/l.hva"));
  EXPECT_TRUE(fs::is_empty("out")) << "a temporary file stayed";
}

// Every name of the shared table, as a file of a source tree: the tool lets
// out what every player's launcher writes as the same file, and nothing else.
TEST_F(ToolTest, PackFollowsTheNameRule) {
  // The verdict comes from the shared table, so a name added there is tested here too. Names that
  // cannot exist as a file below a folder on this system are passed over.
  for (const NameCase& c : kNameCases) {
    if (!CanBeAFileBelow(c.name))
      continue;
    SCOPED_TRACE(EscapedName(c.name.c_str()));
    fs::remove_all("tree");
    std::string path = "tree/" + c.name;
    // The table separates folders with backslashes, which are ordinary characters in file names
    // here. Turning them into slashes creates real folders, and the pack turns them back into the
    // name under test.
    std::replace(path.begin(), path.end(), '\\', '/');
    fs::create_directories(fs::path(path).parent_path());
    WriteFileBytes(path, "content");
    ProgramResult pack = Tool({"pack", "--name", "T.dat", "--out", "t.hva", "-C", "tree", "."});
    if (c.verdict == NameVerdict::kAccepted) {
      EXPECT_EQ(pack.exitCode, 0) << pack.err;
    } else {
      EXPECT_EQ(pack.exitCode, 1);
      // The error names the file, escaped, and why.
      const std::string shown = EscapedName(path.c_str());
      EXPECT_EQ(pack.err.rfind("quorvel-tool: pack: " + shown + ": ", 0), 0u) << pack.err;
      EXPECT_NE(pack.err.find("Unsafe file name"), std::string::npos) << pack.err;
      // A message must show control characters in escaped form. The line break is not in this set
      // because it properly ends the message.
      EXPECT_EQ(pack.err.find_first_of("\x01\x07\x7f\t"), std::string::npos) << "shown raw";
      EXPECT_FALSE(PathIsThere("t.hva"));
    }
    // An archive from an accepted name would otherwise still be there for the next refused one and
    // fail its check that none was written.
    fs::remove("t.hva");
  }
}

TEST_F(ToolTest, PackRefusals) {
  fs::create_directories("outside");
  // This file must exist before the table below is built, because fs::canonical throws for a
  // missing path.
  WriteFileBytes("outside/secret.txt", "not for the release");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // path below "tree", content
    std::vector<std::pair<std::string, std::string>> links;  // link below "tree", target
    std::string error;                                       // "" when packed
  };
  // Link targets are relative to the folder of the link, so "../outside/secret.txt" leads out of
  // "tree". The letter case row needs a file system that keeps Data and data apart. The row that
  // packs stands last: its t.hva is not removed, and a refused row after it would find that file
  // and fail.
  const Case cases[] = {
      {"a link to a file outside",
       {{"a.txt", "a"}},
       {{"leak.txt", "../outside/secret.txt"}},
       "quorvel-tool: pack: tree/leak.txt: a symbolic link to " +
           fs::canonical("outside/secret.txt").string() + ", outside tree"},
      {"a link to a folder",
       {{"sub/a.txt", "a"}},
       {{"data", "sub"}},
       "quorvel-tool: pack: tree/data: a symbolic link to a folder (pack the folder itself)"},
      {"a link to nothing",
       {{"a.txt", "a"}},
       {{"gone.txt", "missing.txt"}},
       "quorvel-tool: pack: tree/gone.txt: No such file or directory"},
      {"names that differ only in letter case",
       {{"Data/Readme.txt", "1"}, {"data/README.txt", "2"}},
       {},
       "quorvel-tool: pack: tree/Data/Readme.txt and tree/data/README.txt differ only in "
       "letter case: on Windows they are one file"},
      {"a backslash in a file name",
       {{"a\\b.txt", "x"}},
       {},
       "quorvel-tool: pack: tree/a\\b.txt: a backslash in a file name, which the launcher reads "
       "as a folder separator"},
      {"a link to a file inside", {{"real.txt", "real"}}, {{"alias.txt", "real.txt"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the tree deletes the links themselves and not what they point to, so
    // outside/secret.txt survives from row to row.
    fs::remove_all("tree");
    fs::create_directory("tree");
    for (const auto& file : c.files) {
      fs::create_directories(fs::path("tree/" + file.first).parent_path());
      WriteFileBytes("tree/" + file.first, file.second);
    }
    // A link is stored as plain text and its target need not exist, which is what the row with
    // gone.txt relies on.
    for (const auto& link : c.links)
      fs::create_symlink(link.second, "tree/" + link.first);
    ProgramResult pack = Tool({"pack", "--name", "T.dat", "--out", "t.hva", "-C", "tree", "."});
    if (c.error.empty()) {
      ASSERT_EQ(pack.exitCode, 0) << pack.err;
      fs::create_directory("x");
      ProgramResult extract = Tool({"extract", "t.hva", "T.dat", "-C", "x"});
      ASSERT_EQ(extract.exitCode, 0) << extract.err;
      EXPECT_EQ(ReadFileBytes("x/alias.txt"), "real");
      // The link was followed when packing, so the extraction gives an ordinary file with the
      // target's content. symlink_status looks at the path itself; plain status would follow a
      // link and hide it.
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status("x/alias.txt")));
    } else {
      EXPECT_EQ(pack.exitCode, 1);
      EXPECT_EQ(pack.err, c.error + "\n");
      EXPECT_FALSE(PathIsThere("t.hva"));
    }
  }
}

// The check for letter case spans the whole release, since players unpack its archives into one
// folder. The refusal must come before the output folder is created.
TEST_F(ToolTest, PublishRefusesNamesThatDifferOnlyInCaseAcrossArchivesAndWarnsOfLongNames) {
  fs::create_directories("one");
  fs::create_directories("two");
  WriteFileBytes("one/Readme.txt", "1");
  WriteFileBytes("two/readme.TXT", "2");
  ProgramResult clash =
      Tool({"publish", "--server", "dl.example.net", "--out", "rel", "One.dat=one", "Two.dat=two"});
  EXPECT_EQ(clash.exitCode, 1);
  EXPECT_EQ(clash.err,
            "quorvel-tool: publish: one/Readme.txt and two/readme.TXT differ only in letter "
            "case: on Windows they are one file\n");
  EXPECT_FALSE(PathIsThere("rel"));

  // The same name in two archives is one file everywhere: the later wins.
  WriteFileBytes("two/Readme.txt", "2");
  fs::remove("two/readme.TXT");
  // The name is five characters over the limit in total, one from the repeated letter and four
  // from ".dat". Being too long brings a warning only: the exit code stays 0 and the release is
  // written.
  const std::string longName = std::string(kLongNameWarning + 1, 'n') + ".dat";
  ProgramResult ok = Tool(
      {"publish", "--server", "dl.example.net", "--out", "rel", "One.dat=one", longName + "=two"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.err, "quorvel-tool: warning: archive name '" + longName + "' is longer than " +
                        std::to_string(kLongNameWarning) + " characters\n");
}

// A republish never changes a file that the served halvoran.lc names: a
// changed archive takes a new name, and the files of the release it
// replaces stay until the next publish, which removes those that neither
// it nor the release before it names (and only archive files).
TEST_F(ToolTest, RepublishingKeepsTheServedReleaseAndRemovesTheOneBefore) {
  ASSERT_EQ(Tool({"publish", "--server", "dl.example.net", "--out", "rel", "A.dat=src/readme.txt",
                  "B.dat=src/bin"})
                .exitCode,
            0);
  // Two files that the tool did not write. hva-notes.txt begins like an archive file, so a cleanup
  // that looked only at the first letters would delete it.
  WriteFileBytes("rel/index.html", "the operator's own");
  WriteFileBytes("rel/hva-notes.txt", "not an archive name");
  const std::string a = LocalName("A.dat");
  const std::string b = LocalName("B.dat");
  const std::string servedA = ReadFileBytes("rel/" + a);
  // Against the first release this adds C.dat, gives A.dat other content and drops B.dat. The same
  // command runs twice below: first everything differs from what is served, then nothing does.
  const std::vector<std::string> republish = {"publish",
                                              "--server",
                                              "dl.example.net",
                                              "--out",
                                              "rel",
                                              "--message",
                                              "Welcome",
                                              "C.dat=src/readme.txt",
                                              "A.dat=src/empty.txt"};
  ProgramResult again = Tool(republish);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("A.dat as A-r2.dat -> " + LocalName("A-r2.dat") + "\n"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("archive A-r2.dat (" + LocalName("A-r2.dat") + "): changed: a new name"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.out.find("removed "), std::string::npos) << again.out;
  // Players may still be following the old command file, so the bytes under the old name must not
  // change; the new content went to A-r2.dat instead.
  EXPECT_EQ(ReadFileBytes("rel/" + a), servedA);
  // The release line appears from the second publish on; a first publish writes none. The renamed
  // archive keeps its place in the order of the command line, after C.dat.
  EXPECT_EQ(ReadFileBytes("rel/halvoran.lc"),
            "; written by quorvel-tool publish\n"
            "; release 2\n"
            "message Welcome\n"
            "server dl.example.net\n"
            "win32-x86-update C.dat\n"
            "win32-x86-update A-r2.dat\n");
  // Reads the folder anew on each call, so the same lambda serves after both the second and the
  // third publish.
  auto files = [] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("rel"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(files(), sorted({a, b, LocalName("C.dat"), LocalName("A-r2.dat"), "halvoran.lc",
                             "hva-notes.txt", "index.html"}));

  // The same again: every archive kept under its served name; release 1's
  // own files go.
  ProgramResult third = Tool(republish);
  ASSERT_EQ(third.exitCode, 0) << third.err;
  for (const std::string& gone : {a, b}) {
    EXPECT_NE(third.out.find("removed " + (fs::path("rel") / gone).string() +
                             " (in neither this release nor the one before)\n"),
              std::string::npos)
        << third.out;
  }
  EXPECT_NE(third.out.find("archive A-r2.dat (" + LocalName("A-r2.dat") + "): unchanged, kept"),
            std::string::npos)
      << third.out;
  // The command still says A.dat, but its content matches what is served as A-r2.dat, so that name
  // is kept and no third one is made.
  EXPECT_NE(ReadFileBytes("rel/halvoran.lc").find("\nwin32-x86-update A-r2.dat\n"),
            std::string::npos);
  EXPECT_EQ(files(), sorted({LocalName("C.dat"), LocalName("A-r2.dat"), "halvoran.lc",
                             "hva-notes.txt", "index.html"}));
  // The number counts publishes, not changes: it rises to 3 although both archives were kept.
  EXPECT_NE(ReadFileBytes("rel/halvoran.lc").find("; release 3\n"), std::string::npos);
}

// What would strand every player is refused, with what to give instead;
// a program the players have from elsewhere is said so with --run-outside.
TEST_F(ToolTest, PublishRefusesWhatWouldStrandPlayers) {
  struct Case {
    std::vector<std::string> arguments;  // after "publish --out rel"
    int exitCode;
    std::string err;  // the whole of standard error
  };
  // Rows with an empty message must succeed without a warning. Ports must be numbers from 1 to
  // 65535, so both "http" and 70000 are refused. The --run rows show that a program is looked up
  // among the installed files without regard to letter case or the kind of slash: BIN/Noise.bin
  // finds bin\noise.bin.
  const Case cases[] = {
      {{"--server", "http://cdn.example.net/game", "A.dat=src"},
       1,
       "quorvel-tool: publish: server 'http://cdn.example.net/game': give it without the "
       "scheme, as host[:port][/path] (cdn.example.net/game), or as https://host[:port][/path]: "
       "launchers read 'http' as the host name\n"},
      {{"--server", "https://:8443/game", "A.dat=src"},
       1,
       "quorvel-tool: publish: server 'https://:8443/game': no host name before ':' "
       "(host[:port][/path])\n"},
      {{"--server", "https://https://cdn.example.net", "A.dat=src"},
       1,
       "quorvel-tool: publish: server 'https://https://cdn.example.net': give it without the "
       "scheme, as host[:port][/path] (cdn.example.net), or as https://host[:port][/path]: "
       "launchers read 'https' as the host name\n"},
      {{"--server", ":8080", "A.dat=src"},
       1,
       "quorvel-tool: publish: server ':8080': no host name before ':' (host[:port][/path])\n"},
      {{"--server", "dl.example.net:http/game", "A.dat=src"},
       1,
       "quorvel-tool: publish: server 'dl.example.net:http/game': the port 'http' is not a "
       "number from 1 to 65535\n"},
      {{"--server", "dl.example.net:70000", "A.dat=src"},
       1,
       "quorvel-tool: publish: server 'dl.example.net:70000': the port '70000' is not a number "
       "from 1 to 65535\n"},
      {{"--server", "dl.example.net\\game", "A.dat=src"},
       1,
       "quorvel-tool: publish: server 'dl.example.net\\game': a path prefix is separated by '/', "
       "not '\\'\n"},
      {{"A.dat=src"},
       1,
       "quorvel-tool: publish: no --server: players' launchers would find no server to download "
       "from (give --server host[:port][/path], once per download server)\n"},
      {{"--server", "dl.example.net:8080/a/b/", "--server", "10.0.0.1", "A.dat=src"}, 0, ""},
      {{"--server", "dl.example.net", "--run", "zandric.exe", "A.dat=src"},
       1,
       "quorvel-tool: publish: --run zandric.exe: no archive of the release installs "
       "zandric.exe (give the path of a file the release installs, or --run-outside if the "
       "players have it from elsewhere)\n"},
      {{"--server", "dl.example.net", "--run", "bin\\noise.bin", "A.dat=src"}, 0, ""},
      {{"--server", "dl.example.net", "--run", "BIN/Noise.bin", "A.dat=src"}, 0, ""},
      {{"--server", "dl.example.net", "--run", "zandric.exe", "--run-outside", "A.dat=src"}, 0, ""},
      {{"--server", "dl.example.net", "--run", "bin/noise.bin", "A.dat=src"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"publish", "--out", "rel"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // Three fixed arguments come first, so index 3 is the first one of the row itself; every row
    // has at least one.
    SCOPED_TRACE(arguments[3]);
    ProgramResult result = Tool(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(PathIsThere("rel"), c.exitCode == 0);
    // A folder left by a successful row would turn the next publish into a republish and break the
    // check that a refused one creates nothing.
    fs::remove_all("rel");
  }
}

// An unsigned publish into a signed folder would leave the old signature
// beside the new command file: every launcher with the key takes neither.
TEST_F(ToolTest, AnUnsignedPublishIntoASignedFolderRemovesTheSignatureOnlyWhenAsked) {
  const std::string key = QUORVEL_TEST_RELEASE_KEY_FILE;
  ASSERT_EQ(Tool({"publish", "-q", "--out", "rel", "--server", "dl.example.net", "--sign", key,
                  "A.dat=src"})
                .exitCode,
            0);
  // The refused publish asks for a new message, which would alter this file. Finding the same
  // bytes afterwards shows that it stopped before writing.
  const std::string before = ReadFileBytes("rel/halvoran.lc");
  ProgramResult refused = Tool(
      {"publish", "--out", "rel", "--server", "dl.example.net", "--message", "new", "A.dat=src"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "quorvel-tool: publish: rel is signed (halvoran.sig): publish with --sign KEY-FILE, "
            "or with --unsigned to remove the signature\n");
  EXPECT_EQ(ReadFileBytes("rel/halvoran.lc"), before);
  // Repeats the refused command with --unsigned added, so that option alone makes the difference.
  // The signature must be gone and the new message in place.
  ProgramResult unsigned_ = Tool({"publish", "--out", "rel", "--server", "dl.example.net",
                                  "--unsigned", "--message", "new", "A.dat=src"});
  EXPECT_EQ(unsigned_.exitCode, 0) << unsigned_.err;
  EXPECT_NE(unsigned_.out.find("removed rel/halvoran.sig (the release is unsigned)\n"),
            std::string::npos)
      << unsigned_.out;
  EXPECT_FALSE(PathIsThere("rel/halvoran.sig"));
  EXPECT_NE(ReadFileBytes("rel/halvoran.lc").find("message new\n"), std::string::npos);
}

// With -C, an archive's files keep their place below the game root, and
// an archive named twice takes both paths: loose files at the root go into
// one archive.
TEST_F(ToolTest, PublishWithAGameRoot) {
  // Root.pak is given twice and becomes one archive with one line in the command file. With -C
  // src, Maps.pak=data keeps the folder in its entry names, giving data\maps\one.map.
  ProgramResult publish =
      Tool({"publish", "--out", "rel", "--server", "dl.example.net", "-C", "src", "Maps.pak=data",
            "Root.pak=readme.txt", "Root.pak=empty.txt"});
  ASSERT_EQ(publish.exitCode, 0) << publish.err;
  EXPECT_EQ(ReadFileBytes("rel/halvoran.lc"),
            "; written by quorvel-tool publish\n"
            "server dl.example.net\n"
            "win32-x86-update Maps.pak\n"
            "win32-x86-update Root.pak\n");
  ProgramResult maps = Tool({"list", "rel/" + LocalName("Maps.pak"), "Maps.pak"});
  EXPECT_EQ(maps.out.substr(0, maps.out.find('\t')), "data\\maps\\one.map") << maps.out;
  ProgramResult root = Tool({"list", "rel/" + LocalName("Root.pak"), "Root.pak"});
  EXPECT_EQ(root.out, "empty.txt\traw\t0\t0\nreadme.txt\traw\t9\t9\n");
  // A path that leaves the game root is refused.
  ProgramResult outside = Tool({"publish", "--out", "rel2", "--server", "dl.example.net", "-C",
                                "src/data", "Read.pak=../readme.txt"});
  EXPECT_EQ(outside.exitCode, 1);
  EXPECT_EQ(outside.err, "quorvel-tool: publish: ../readme.txt is not inside src/data\n");
}

// A publish that runs out of room on a small tmpfs (in a mount namespace of
// its own) leaves the previous release whole and no temporary file.
TEST_F(ToolTest, PublishOnAFullDiskLeavesThePreviousRelease) {
  // Tries the namespace with a command that does nothing, so that a system which forbids it skips
  // the test and does not fail it.
  if (RunProgram("/usr/bin/unshare", {"--mount", "true"}).exitCode != 0)
    GTEST_SKIP() << "needs root for a private mount namespace (unshare --mount)";
  fs::create_directories("big");
  // 1228800 bytes that do not compress, against a disk of 1048576, so C.dat cannot fit whatever
  // else is stored there.
  WriteFileBytes("big/noise.bin", Noise(1200 * 1024));
  fs::create_directories("disk");
  const std::string tool = QUORVEL_TOOL;
  // The first release fits; the second, with the same first archive and a
  // large second one, does not.
  const std::string script = "mount -t tmpfs -o size=1m tmpfs disk && " + tool +
                             " publish --server dl.example.net --out disk/rel A.dat=src/readme.txt "
                             "B.dat=src/bin >first.out 2>&1 && "
                             "cp -a disk/rel before && (" +
                             tool +
                             " publish --server dl.example.net --out disk/rel A.dat=src/data "
                             "C.dat=big >second.out 2>second.err; "
                             "echo $? >second.code) && cp -a disk/rel after";
  ProgramResult run = RunProgram("/usr/bin/unshare", {"--mount", "/bin/sh", "-c", script});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err << ReadFileBytes("first.out");
  EXPECT_EQ(ReadFileBytes("second.code"), "1\n");
  EXPECT_NE(ReadFileBytes("second.err").find("No space left on device"), std::string::npos)
      << ReadFileBytes("second.err");
  std::vector<std::string> before;
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator("before"))
    before.push_back(entry.path().filename().string());
  // Compares the content of each file that is there after the failure; the sorted name lists below
  // then show whether a file was added or lost.
  for (const auto& entry : fs::directory_iterator("after")) {
    const std::string name = entry.path().filename().string();
    after.push_back(name);
    EXPECT_TRUE(ReadFileBytes("after/" + name) == ReadFileBytes("before/" + name)) << name;
  }
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before) << "a file added or removed, or a temporary file left";
}

}  // namespace

#endif
