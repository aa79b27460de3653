// The operator's tool, run as a program.
#if defined(QUORVEL_TOOL) && !defined(_WIN32)

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/local_name.h"
#include "archive/writer.h"
#include "support/archive_stream.h"
#include "support/run_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

ProgramResult Tool(const std::vector<std::string>& arguments) {
  return RunProgram(QUORVEL_TOOL, arguments);
}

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
  ToolTest() {
    fs::create_directories("src/data/maps");
    fs::create_directories("src/bin");
    WriteFileBytes("src/readme.txt", "Read me.\n");
    for (int i = 0; i < 2000; ++i)
      map_ += "tile " + std::to_string(i % 17) + "\n";
    WriteFileBytes("src/data/maps/one.map", map_);
    WriteFileBytes("src/bin/noise.bin", Noise(5000));
    WriteFileBytes("src/empty.txt", "");
  }

  // Creates the directories of the source tree below `root`, which the
  // extraction does not create itself.
  static void MakeTargetDirectories(const std::string& root) {
    fs::create_directories(root + "/data/maps");
    fs::create_directories(root + "/bin");
  }

  ScratchDir scratch;
  std::string map_;
};

TEST_F(ToolTest, PackVerifyListExtract) {
  ProgramResult pack =
      Tool({"pack", "--name", "Data\\Game.PAK", "--out", "game.hva", "-C", "src", "."});
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
  EXPECT_FALSE(PathIsThere("game.hva.quorvel-tmp"));
  EXPECT_TRUE(VerifyArchiveFile("game.hva"));

  ProgramResult verify = Tool({"verify", "game.hva"});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.out, "game.hva: checksum ok\n");

  // The key ignores letter case, as the launcher's does.
  ProgramResult list = Tool({"list", "game.hva", "data\\game.pak"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out, pack.out);
  const std::vector<std::string> expectedStarts = {
      "bin\\noise.bin\traw\t5000\t5000\n",
      "data\\maps\\one.map\tzlib\t",
      "empty.txt\traw\t0\t0\n",
      "readme.txt\traw\t9\t9\n",
  };
  std::size_t at = 0;
  for (const std::string& start : expectedStarts) {
    EXPECT_EQ(list.out.compare(at, start.size(), start), 0) << list.out;
    at = list.out.find('\n', at) + 1;
  }
  EXPECT_EQ(at, list.out.size());

  MakeTargetDirectories("out");
  WriteFileBytes("out/readme.txt", "an older readme that is replaced");
  ProgramResult extract = Tool({"extract", "game.hva", "Data\\Game.PAK", "-C", "out"});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_NE(extract.out.find("Extracting - data\\maps\\one.map\n"), std::string::npos);
  for (const char* file : {"readme.txt", "data/maps/one.map", "bin/noise.bin", "empty.txt"}) {
    EXPECT_TRUE(PathIsThere(std::string("out/") + file)) << file;
    EXPECT_TRUE(ReadFileBytes(std::string("out/") + file) ==
                ReadFileBytes(std::string("src/") + file))
        << file;
  }
}

TEST_F(ToolTest, PackChosenPathsWithNamesRelativeToTheDirectory) {
  ProgramResult pack = Tool(
      {"pack", "--name", "A.dat", "--out", "a.hva", "-C", "src", "data", "readme.txt", "data"});
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
  ProgramResult list = Tool({"list", "a.hva", "A.dat"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out.substr(0, list.out.find('\t')), "data\\maps\\one.map");
  EXPECT_NE(list.out.find("\nreadme.txt\traw\t9\t9\n"), std::string::npos);
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << "each file once";
}

TEST_F(ToolTest, PackReproducesAnIndependentArchive) {
  ASSERT_TRUE(VectorFolderIsThere());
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
    EXPECT_EQ(pack.out.find("self.hva"), std::string::npos) << pack.out;
  }
  fs::remove("src/self.hva");
  for (int run = 0; run < 2; ++run) {
    ProgramResult publish = Tool({"publish", "--out", "src/release", "A.dat=src"});
    ASSERT_EQ(publish.exitCode, 0) << publish.err;
    EXPECT_EQ(publish.out.find("release\\"), std::string::npos) << publish.out;
  }
}

TEST_F(ToolTest, NameAndChecksum) {
  ProgramResult name = Tool({"name", "Data\\ABC.dat"});
  EXPECT_EQ(name.exitCode, 0);
  EXPECT_EQ(name.out, "hvaa9993e364706816aba3e25717850c26c9cd0d89d.hva\n");
  WriteFileBytes("abc", "abc");
  ProgramResult checksum = Tool({"checksum", "abc"});
  EXPECT_EQ(checksum.exitCode, 0);
  EXPECT_EQ(checksum.out, "0A6080EEF5FE082B2AF27B72\n");
}

TEST_F(ToolTest, Publish) {
  ProgramResult publish = Tool({"publish", "--out", "release", "--server", "127.0.0.1:8080/game",
                                "--server", "dl.example.net", "--run", "zandric.exe",
                                "Data\\Game.pak=src", "Single.dat=src/readme.txt"});
  ASSERT_EQ(publish.exitCode, 0) << publish.err;
  char game[kLocalArchiveNameLength + 1];
  char single[kLocalArchiveNameLength + 1];
  LocalArchiveName("Data\\Game.pak", game);
  LocalArchiveName("Single.dat", single);
  EXPECT_EQ(ReadFileBytes("release/halvoran.lc"),
            "; written by quorvel-tool publish\n"
            "server 127.0.0.1:8080/game\n"
            "server dl.example.net\n"
            "win32-x86-update Data\\Game.pak\n"
            "win32-x86-update Single.dat\n"
            "run zandric.exe\n");
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator("release")) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected = {"halvoran.lc", game, single};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);

  ProgramResult listGame = Tool({"list", std::string("release/") + game, "Data\\Game.pak"});
  EXPECT_EQ(listGame.exitCode, 0) << listGame.err;
  EXPECT_EQ(std::count(listGame.out.begin(), listGame.out.end(), '\n'), 4);
  ProgramResult listSingle = Tool({"list", std::string("release/") + single, "Single.dat"});
  EXPECT_EQ(listSingle.exitCode, 0) << listSingle.err;
  EXPECT_EQ(listSingle.out, "readme.txt\traw\t9\t9\n");
}

TEST_F(ToolTest, HelpForEveryCommand) {
  ProgramResult top = Tool({"--help"});
  EXPECT_EQ(top.exitCode, 0);
  EXPECT_EQ(top.out.rfind("usage: quorvel-tool COMMAND", 0), 0u) << top.out;
  for (const char* command : {"pack", "publish", "list", "verify", "extract", "name", "checksum"}) {
    ProgramResult help = Tool({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_EQ(help.out.rfind(std::string("usage: quorvel-tool ") + command, 0), 0u) << help.out;
    EXPECT_TRUE(help.err.empty()) << help.err;
  }
}

TEST_F(ToolTest, ErrorsAreOneLineAndExitCodeOne) {
  ASSERT_EQ(
      Tool({"pack", "--name", "Data\\Game.PAK", "--out", "game.hva", "-C", "src", "."}).exitCode,
      0);
  std::string broken = ReadFileBytes("game.hva");
  broken[100] = static_cast<char>(broken[100] ^ 1);
  WriteFileBytes("broken.hva", broken);
  WriteFileBytes("short.hva", "0A6080EE");
  WriteFileBytes("outside.txt", "not inside src");
  fs::create_directory("bare");
  {
    // An archive with a name the launcher refuses (the writer would not
    // make one).
    SecureFileWriter writer;
    ASSERT_TRUE(writer.Open("evil.hva", "evil.dat"));
    std::string stream = "Halvora2";
    std::string name = "..\\escaped";
    name.resize(128, '\0');
    stream += name + "00000001raw x";
    writer.Write(stream.data(), stream.size());
    ASSERT_TRUE(writer.Finish());
  }
  struct Case {
    std::vector<std::string> arguments;
    std::string message;  // the whole line on standard error
  };
  const Case cases[] = {
      {{}, "quorvel-tool: no command given (try 'quorvel-tool --help')"},
      {{"frobnicate"}, "quorvel-tool: unknown command 'frobnicate' (try 'quorvel-tool --help')"},
      {{"pack", "--out", "x.hva", "src"},
       "quorvel-tool: pack: needs --name ARCHIVE-NAME (try --help)"},
      {{"pack", "--name", "X.dat", "src"}, "quorvel-tool: pack: needs --out FILE (try --help)"},
      {{"pack", "--name", "X.dat", "--out", "x.hva"},
       "quorvel-tool: pack: needs at least one PATH to pack (try --help)"},
      {{"pack", "--name", "X.dat", "--out", "x.hva", "--level", "9", "src"},
       "quorvel-tool: pack: unknown option --level (try --help)"},
      {{"pack", "--name", "X.dat", "--out", "x.hva", "-C", "src", "../outside.txt"},
       "quorvel-tool: pack: ../outside.txt is not inside src"},
      {{"pack", "--name", "X.dat", "--out", "x.hva", "-C", "src", "missing"},
       "quorvel-tool: pack: missing: No such file or directory"},
      {{"verify", "missing.hva"}, "quorvel-tool: verify: missing.hva: cannot open the file"},
      {{"verify", "short.hva"},
       "quorvel-tool: verify: short.hva: shorter than the 24-character checksum header"},
      {{"verify"}, "quorvel-tool: verify: needs FILE (try --help)"},
      {{"list", "game.hva"}, "quorvel-tool: list: needs FILE and ARCHIVE-NAME (try --help)"},
      {{"list", "game.hva", "Wrong.dat"}, "quorvel-tool: list: game.hva: Bad File ID"},
      {{"list", "evil.hva", "Evil.dat"},
       "quorvel-tool: list: evil.hva: entry ..\\escaped: Unsafe file name"},
      {{"extract", "evil.hva", "Evil.dat", "-C", "bare"},
       "quorvel-tool: extract: evil.hva: entry ..\\escaped: Unsafe file name"},
      {{"extract", "game.hva", "Data\\Game.PAK", "-C", "bare"},
       "quorvel-tool: extract: Fatal: Unable to extract file: bin\\noise.bin"},
      {{"extract", "game.hva", "Data\\Game.PAK", "-C", "nowhere"},
       "quorvel-tool: extract: cannot enter nowhere: No such file or directory"},
      {{"name"}, "quorvel-tool: name: needs ARCHIVE-NAME (try --help)"},
      {{"checksum", "missing"}, "quorvel-tool: checksum: missing: cannot open the file"},
      {{"publish", "--out", "rel", "A.dat"},
       "quorvel-tool: publish: 'A.dat' is not ARCHIVE-NAME=PATH"},
      {{"publish", "--out", "rel", "--run", "zandric.exe -window", "A.dat=src"},
       "quorvel-tool: publish: run command 'zandric.exe -window' holds white space, which "
       "halvoran.lc cannot carry"},
      {{"publish", "--out", "rel", "My Archive.dat=src"},
       "quorvel-tool: publish: archive name 'My Archive.dat' holds white space, which "
       "halvoran.lc cannot carry"},
      {{"publish", "--out", "rel", "A.dat=src", "data\\a.bin=src"},
       "quorvel-tool: publish: A.dat and data\\a.bin share the local archive name "
       "hva86f7e437faa5a7fce15d1ddcb9eaeaea377667b8.hva"},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& argument : c.arguments)
      command += " " + argument;
    SCOPED_TRACE(command);
    ProgramResult result = Tool(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.message + "\n");
  }
  ProgramResult bad = Tool({"verify", "broken.hva"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err.rfind("quorvel-tool: verify: broken.hva: bad checksum: the header says ", 0),
            0u)
      << bad.err;
  // Failed commands leave nothing behind.
  EXPECT_FALSE(PathIsThere("x.hva"));
  EXPECT_FALSE(PathIsThere("rel"));
  EXPECT_TRUE(fs::is_empty("bare"));
  EXPECT_FALSE(PathIsThere("../escaped"));
}

// The regular files below `root` with their contents, by path relative to it.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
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
    EXPECT_EQ(FilesBelow("out"), (std::map<std::string, std::string>{
                                     {"before", "done"}, {"keep.dat", "the old file"}}));
    fs::remove_all("out");
  }

  // A file too big for an entry (sparse: it takes no room) stops the pack
  // and the publish after their archive files were begun.
  fs::create_directory("huge");
  WriteFileBytes("huge/a.txt", "packed first");
  WriteFileBytes("huge/z.bin", "");
  fs::resize_file("huge/z.bin", 100000001);
  WriteFileBytes("x.hva", "the old archive");
  const std::vector<std::string> commands[] = {
      {"pack", "--name", "X.dat", "--out", "x.hva", "-C", "huge", "."},
      {"publish", "--out", "rel", "X.dat=huge"},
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
  EXPECT_EQ(TemporaryFilesBelow("."), std::vector<std::string>{});
}

}  // namespace

#endif
