/*
 * Runs command files through ProcessCommandFile and checks what they leave in global state: the
 * update queue, the server table, the client command line and the fallback server, along with the
 * log, the notices and the files on disk. A first pass acts on the platform's keywords; a second,
 * for plain update and noupdate lines, runs when the queue is still empty after it. The fixture
 * clears that state before each test, because it would otherwise carry over. The last tests cover
 * the keyword builders and the checks that tell a command file from a web page or a cut copy.
 */
#include "update/command_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "archive/entry_name.h"
#include "base/pending_file.h"
#include "download/http_fetch.h"
#include "download/server_table.h"
#include "platform/files.h"
#include "report/report.h"
#include "support/name_cases.h"
#include "support/test_support.h"
#include "update/update_list.h"

namespace {

// The log's opening for a file named "test.lc". The name is part of the text, so a test that
// compares the whole log has to keep Process's default name.
const char kListing[] =
    "Processing Command File: test.lc\n"
    "\n"
    "Searching for the following keywords:\n"
    "    win32-x86-fatal\n"
    "    win32-fatal\n"
    "    fatal\n"
    "    win32-x86-message\n"
    "    win32-message\n"
    "    message\n"
    "    win32-x86-update\n"
    "    win32-x86-noupdate\n"
    "    server\n"
    "    server-fallback\n"
    "    run\n"
    "    win32-x86-delete\n"
    "\n"
    "Fallback if no downloads detected:\n"
    "    update\n"
    "    noupdate\n"
    "\n";
const char kFallbackNote[] = "\nNo primary download strings found.  Trying Fallbacks.\n\n";

// Copies the names out of the global queue in order, so that a test can compare the whole list at
// once.
std::vector<std::string> Queued() {
  std::vector<std::string> names;
  for (int i = 0; i < UpdateList.count; ++i)
    names.emplace_back(UpdateList.names[i]);
  return names;
}

// True when every character from `from` to the end of the buffer is NUL.
bool NulFrom(const char* buffer, std::size_t size, std::size_t from) {
  for (std::size_t i = from; i < size; ++i) {
    if (buffer[i] != '\0')
      return false;
  }
  return true;
}

class CommandFileTest : public ::testing::Test {
 protected:
  // The queue, the server table, the problems and both text buffers are globals that outlive a
  // test. A queue left filled would also keep the fallback pass from running in the next one.
  void SetUp() override {
    ClearUpdates();
    ClearServers();
    ClearProblems();
    std::memset(ClientCommandLine, 0, kClientCommandLineSize);
    std::memset(FallbackServerSpec, 0, kFallbackServerSpecSize);
  }
  void TearDown() override {
    ClearUpdates();
    ClearServers();
  }

  // Writes the bytes to "test.lc" and processes that file.
  bool Process(const std::string& bytes, const char* name = "test.lc") {
    // Replaces an earlier file of the same name, so one test can call this repeatedly with new
    // contents.
    WriteFileBytes(name, bytes);
    return ProcessCommandFile(name);
  }

  // Members are destroyed in reverse order, so the panel and the log capture are gone before the
  // scratch folder is.
  ScratchDir dir_;
  LogCapture log_;
  RecordingPanel panel_;
};

using CommandFileDeathTest = CommandFileTest;

// ---------------------------------------------------------------------------
// Line reading and splitting.

struct LineCase {
  // Also becomes the test's name in GoogleTest, so it may hold only letters, digits and
  // underscores and must differ from the other titles.
  const char* title;
  std::string file;
  std::vector<std::string> queued;
  std::vector<std::string> notices;
};

// A 1500-character line: the first 1023 characters are one line, the rest
// another.
std::string LongLineOfTwoCommands() {
  // The second command has 23 characters, so 1500 - 1023 - 23 = 454 blanks go before it. The cut
  // after 1023 characters then falls exactly between the two commands, and both are acted on.
  std::string first = "win32-x86-update first";
  first.resize(1023, ' ');
  std::string second = "win32-x86-update second";
  second.insert(0, 1500 - 1023 - second.size(), ' ');
  return first + second + "\n";
}

// A 1483-character name: the first piece keeps 1006 characters of it; the
// rest is a keyword of its own that matches nothing.
std::string LongNameLine() {
  // The keyword and its blank take 17 characters of the first piece, which leaves 1023 - 17 = 1006
  // for the name. The other 477 start the next piece.
  return "win32-x86-update " + std::string(1483, 'x') + "\n";
}

// GoogleTest finds this by argument-dependent lookup and prints the title in place of the object's
// raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.title;
}

// An argument is a single word, so a sentence after "message" shows only its first one, while
// "message" alone still gives a notice, an empty one. In WordOfAWholePiece the 1023 letters fill a
// piece, so the line end is left over and read as a blank line.
const LineCase kLineCases[] = {
    {"LongLineIsReadInPieces", LongLineOfTwoCommands(), {"first", "second"}, {}},
    {"LongWordIsCutAtThePiece", LongNameLine(), {std::string(1006, 'x')}, {}},
    {"WordOfAWholePiece", std::string(1023, 'k') + "\nwin32-x86-update after\n", {"after"}, {}},
    {"CommentInFirstColumn", ";win32-x86-update a\n;update b\n", {}, {}},
    {"SemicolonAfterBlanksIsNoComment", "  ;win32-x86-update a\n  win32-x86-update b\n", {"b"}, {}},
    {"TabsAndOtherWhiteSpace",
     "\twin32-x86-update\ta\tignored words\n\v\fmessage\v\fhello\f\n",
     {"a"},
     {"hello"}},
    {"CrLfEndings", "win32-x86-update a\r\nwin32-x86-update b\r\n", {"a", "b"}, {}},
    {"TextAfterCarriageReturnIsIgnored",
     "win32-x86-update a\rwin32-x86-update b\nwin32-x86-update c\n",
     {"a", "c"},
     {}},
    {"LastLineWithoutLineEnd", "message one\nwin32-x86-update a", {"a"}, {"one"}},
    {"BlankLinesMatchNothing", "\n   \n\t\r\nwin32-x86-update a\n\n", {"a"}, {}},
    {"SentenceKeepsItsFirstWord", "message Servers are down tonight\n", {}, {"Servers"}},
    {"MessageWithoutArgument", "message\n", {}, {""}},
    {"MessageForms",
     "win32-x86-message a\nwin32-message b\nmessage c\nlinux-message d\nx86-message e\n",
     {},
     {"a", "b", "c"}},
    {"KeywordsIgnoreCase",
     "WIN32-X86-UPDATE Big.qv\nWin32-X86-Update small.qv\nMESSAGE Hi\nWin32-Message There\n",
     {"Big.qv", "small.qv"},
     {"Hi", "There"}},
    {"UnknownKeywordIsIgnored", "win32-x86-updates a\nupdate-win32-x86 b\nmessages c\n", {}, {}},
};

class CommandFileLineTest : public CommandFileTest,
                            public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommandFileLineTest, ActsOnTheExpectedLines) {
  ASSERT_TRUE(Process(GetParam().file));
  EXPECT_EQ(Queued(), GetParam().queued);
  EXPECT_EQ(panel_.notices, GetParam().notices);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandFileLineTest, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.title);
                         });

// ---------------------------------------------------------------------------
// Opening, the keyword listing and the fallback pass.

TEST_F(CommandFileTest, MissingFileGivesFalseAndLogsNothing) {
  // The empty log shows that the keyword listing is written only once the file has been opened.
  EXPECT_FALSE(ProcessCommandFile("absent.lc"));
  EXPECT_EQ(log_.Text(), "");
  EXPECT_TRUE(panel_.notices.empty());
}

TEST_F(CommandFileTest, EmptyFileLogsTheListingAndTheFallbackNote) {
  ASSERT_TRUE(Process(""));
  EXPECT_EQ(log_.Text(), std::string(kListing) + kFallbackNote);
  EXPECT_EQ(UpdateList.count, 0);
}

TEST_F(CommandFileTest, OsCpuUpdateKeepsThePlainUpdateFromActing) {
  // The plain line comes first in the file, yet the first pass goes past it. That pass queues
  // cpu.qv, so the queue is not empty and neither the fallback note nor plain.qv turns up.
  ASSERT_TRUE(Process("update plain.qv\nwin32-x86-update cpu.qv\n"));
  EXPECT_EQ(Queued(), std::vector<std::string>{"cpu.qv"});
  EXPECT_EQ(log_.Text(), std::string(kListing) + "Adding file: cpu.qv\n");
}

TEST_F(CommandFileTest, PlainUpdatesOnlyAreQueuedByTheFallbackPass) {
  // The fallback pass queues a.qv and b.qv, takes a.qv out and adds c.qv. "noupdate C.qv" leaves
  // c.qv in place: keywords ignore case, file names do not. Taking a name out logs nothing, so
  // a.qv's line stays.
  ASSERT_TRUE(Process("update a.qv\nupdate b.qv\nnoupdate a.qv\nUPDATE c.qv\nnoupdate C.qv\n"));
  EXPECT_EQ(Queued(), (std::vector<std::string>{"b.qv", "c.qv"}));
  EXPECT_EQ(log_.Text(), std::string(kListing) + kFallbackNote +
                             "Adding file: a.qv\nAdding file: b.qv\nAdding file: c.qv\n");
}

TEST_F(CommandFileTest, FallbackPassRunsWhenTheFirstPassRemovedEverything) {
  // What counts is the queue's length after the first pass, not whether a platform line was seen:
  // a.qv is added and removed again, which leaves 0 names. Removing x.qv, which was never queued,
  // changes nothing.
  ASSERT_TRUE(Process(
      "win32-x86-update a.qv\nupdate b.qv\nwin32-x86-noupdate a.qv\nwin32-x86-noupdate x.qv\n"));
  EXPECT_EQ(Queued(), std::vector<std::string>{"b.qv"});
  EXPECT_NE(log_.Text().find(kFallbackNote), std::string::npos);
}

TEST_F(CommandFileTest, FallbackPassActsOnUpdateLinesOnly) {
  ASSERT_TRUE(Process("message hello\nserver 127.0.0.1\nupdate a.qv\nupdate b.qv\n"));
  EXPECT_EQ(Queued(), (std::vector<std::string>{"a.qv", "b.qv"}));
  // Each of the other lines acted once, in the first pass.
  EXPECT_EQ(panel_.notices, std::vector<std::string>{"hello"});
  // A second server here would mean that the fallback pass had acted on the server line again.
  EXPECT_EQ(ServerTable.count, 1);
}

TEST_F(CommandFileTest, NamesQueuedByAnEarlierFileKeepTheFallbackPassAway) {
  // Processing a file does not empty the queue, so first.qv is still there when two.lc is read.
  // Its plain update line is therefore not acted on.
  ASSERT_TRUE(Process("win32-x86-update first.qv\n", "one.lc"));
  ASSERT_TRUE(Process("update second.qv\n", "two.lc"));
  EXPECT_EQ(Queued(), std::vector<std::string>{"first.qv"});
  EXPECT_EQ(log_.Text().find(kFallbackNote), std::string::npos);
}

// ---------------------------------------------------------------------------
// Notices and the fatal line.

TEST_F(CommandFileTest, NoticeTextWithPercentSignsIsVerbatim) {
  // The text must not be used as a printf format: %d and %s would read arguments that are not
  // there, and %n would write through one.
  ASSERT_TRUE(Process("message 100%d%s%n%%\nwin32-message %s\n"));
  EXPECT_EQ(panel_.notices, (std::vector<std::string>{"100%d%s%n%%", "%s"}));
  // ShowNotice logs the text with no line end; the listing follows it.
  EXPECT_NE(log_.Text().find("100%d%s%n%%%s\nNo primary"), std::string::npos);
}

// Shows each notice on standard error, so that the parent of a death test
// sees them in order.
class StderrNoticePanel : public RecordingPanel {
 public:
  // A death test matches what its child process writes to standard error. Notices recorded in
  // memory would be lost with the child.
  void ShowNoticeBox(const char* text) override { std::fprintf(stderr, "[notice:%s]", text); }
};

// The fatal line ends the process with code 1, so neither the later message nor the delete line is
// reached. The %s in its text must come out unchanged.
TEST_F(CommandFileDeathTest, FatalShowsItsNoticeAfterTheMessagesAndExitsWithOne) {
  for (const char* keyword : {"win32-x86-fatal", "Win32-Fatal", "FATAL"}) {
    SCOPED_TRACE(keyword);
    WriteFileBytes("fatal.lc", std::string("message first\nwin32-message second\n") + keyword +
                                   " Closed%s\nmessage after\nwin32-x86-delete keep.txt\n");
    WriteFileBytes("keep.txt", "x");
    // The statement runs in a child process, so the panel is made inside it, where the notices are
    // shown.
    EXPECT_EXIT(
        {
          StderrNoticePanel panel;
          ProcessCommandFile("fatal.lc");
        },
        // Anchored: nothing follows the fatal notice.
        ::testing::ExitedWithCode(1),
        "^\\[notice:first\\]\\[notice:second\\]\\[notice:Closed%s\\]$");
    // Parent and child share the folder, so a delete done by the child would be seen here.
    EXPECT_TRUE(PathIsThere("keep.txt"));
  }
}

// ---------------------------------------------------------------------------
// "run" and "server-fallback".

struct ValueCase {
  const char* title;
  std::string file;
  std::string run;
  std::string fallback;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.title;
}

// The two buffers have different limits: 300 characters for "run" are cut to 255, while 1000 for
// "server-fallback" still fit. A line without an argument empties the value that an earlier line
// set.
const ValueCase kValueCases[] = {
    {"LaterLineWins", "run a.exe\nrun b.exe\nserver-fallback h1\nserver-fallback h2:81/x\n",
     "b.exe", "h2:81/x"},
    {"NoArgumentEmpties", "run a.exe\nrun\nserver-fallback h1\nserver-fallback\n", "", ""},
    {"RunKeepsAtMost255Characters",
     "run " + std::string(300, 'r') + "\nserver-fallback " + std::string(1000, 'f') + "\n",
     std::string(255, 'r'), std::string(1000, 'f')},
    {"FurtherWordsAreIgnored", "RUN zandric.exe -window\nServer-Fallback 127.0.0.1:80/p q\n",
     "zandric.exe", "127.0.0.1:80/p"},
};

class CommandFileValueTest : public CommandFileTest,
                             public ::testing::WithParamInterface<ValueCase> {};

TEST_P(CommandFileValueTest, ReplacesTheWholeBuffer) {
  // Stale content everywhere: each line must clear what it does not fill.
  std::memset(ClientCommandLine, 'Z', kClientCommandLineSize - 1);
  // Filling stops one byte short of the end, so the last NUL from SetUp stays and the stale
  // content is still a terminated string.
  std::memset(FallbackServerSpec, 'Z', kFallbackServerSpecSize - 1);
  ASSERT_TRUE(Process(GetParam().file));
  EXPECT_EQ(std::string(ClientCommandLine), GetParam().run);
  // Looks past the end of the value too: a plain string copy would pass the comparison above but
  // leave the Z characters behind its NUL.
  EXPECT_TRUE(NulFrom(ClientCommandLine, kClientCommandLineSize, GetParam().run.size()));
  EXPECT_EQ(std::string(FallbackServerSpec), GetParam().fallback);
  EXPECT_TRUE(NulFrom(FallbackServerSpec, kFallbackServerSpecSize, GetParam().fallback.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandFileValueTest, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& info) {
                           return std::string(info.param.title);
                         });

// ---------------------------------------------------------------------------
// "server".

TEST_F(CommandFileTest, ServerLinesAddServersInFileOrder) {
  // The three lines cover the defaults: no port means 80, no path means "/", and a path without a
  // closing slash gets one, so "/files" becomes "/files/".
  ASSERT_TRUE(Process("server 127.0.0.1\nSERVER 127.0.0.2:8080/files\nserver 127.0.0.3/a/b\n"));
  ASSERT_EQ(ServerTable.count, 3);
  const char* hosts[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  const int ports[] = {80, 8080, 80};
  const char* prefixes[] = {"/", "/files/", "/a/b/"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(ServerTable.hostNames[i], hosts[i]);
    EXPECT_EQ(ServerTable.ports[i], ports[i]);
    EXPECT_STREQ(ServerTable.pathPrefixes[i], prefixes[i]);
    // The address is kept in network byte order, so its bytes in memory read 127, 0, 0 and then i
    // + 1 on a machine of either byte order.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&ServerTable.addresses[i]);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[3], i + 1);
  }
  // Dotted addresses need no look-up.
  EXPECT_FALSE(panel_.WasSet(platform::kStatusLine));
}

// ---------------------------------------------------------------------------
// "win32-x86-delete".

TEST_F(CommandFileTest, DeleteRemovesARelativeFileWithBackslashes) {
  std::filesystem::create_directories("sub/inner");
  WriteFileBytes("sub/inner/old.dll", "x");
  WriteFileBytes("sub/inner/keep.dll", "x");
  WriteFileBytes("top.dat", "x");
  // Both slashes separate folders, and the keyword ignores case. The "delete" and "win32-delete"
  // lines name keep.dll, which must survive because only the form with both system and processor
  // is a keyword.
  ASSERT_TRUE(
      Process("win32-x86-delete sub\\inner\\old.dll\nWIN32-X86-DELETE top.dat\n"
              "win32-x86-delete not-there.dat\ndelete sub/inner/keep.dll\n"
              "win32-delete sub/inner/keep.dll\n"));
  EXPECT_FALSE(PathIsThere("sub/inner/old.dll"));
  EXPECT_FALSE(PathIsThere("top.dat"));
  EXPECT_TRUE(PathIsThere("sub/inner/keep.dll"));
  EXPECT_TRUE(panel_.echoes.empty());  // a failed delete is no problem
}

TEST_F(CommandFileTest, DeleteWithoutArgumentDoesNothing) {
  ASSERT_TRUE(Process("win32-x86-delete\n"));
  EXPECT_TRUE(panel_.echoes.empty());
  // A missing argument is passed over quietly: no problem is recorded either.
  EXPECT_EQ(ProblemText(1), nullptr);
}

TEST_F(CommandFileTest, DeleteRefusesPathsThatLeaveTheFolder) {
  // The victim lies beside the installation folder "game".
  std::filesystem::create_directory("game");
  WriteFileBytes("victim.txt", "x");
  WriteFileBytes("game/inside.txt", "x");
  // Taken before the step into "game", since it is built from the current folder and the victim
  // lies beside "game".
  const std::string absolute = (std::filesystem::current_path() / "victim.txt").string();
  std::filesystem::current_path("game");
  // Covers absolute paths, drive letters, a leading backslash and ".." in several places.
  // "sub\..\..\victim.txt" goes down one folder and up two, so it ends outside although it begins
  // inside.
  const std::vector<std::string> refused = {
      absolute,
      "..\\victim.txt",
      "../victim.txt",
      "sub\\..\\..\\victim.txt",
      "inside.txt/../../victim.txt",
      "\\victim.txt",
      "C:victim.txt",
      "C:\\victim.txt",
  };
  std::string file;
  for (const std::string& path : refused)
    file += "win32-x86-delete " + path + "\n";
  // The result is kept and tested only after the way back out of "game". A failing ASSERT_TRUE
  // returns at once and would leave the process in that folder, and the checks below use paths
  // seen from its parent.
  const bool processed = Process(file);
  std::filesystem::current_path("..");
  ASSERT_TRUE(processed);

  EXPECT_TRUE(PathIsThere("victim.txt"));
  EXPECT_TRUE(PathIsThere("game/inside.txt"));
  std::vector<std::string> warnings;
  for (const std::string& path : refused)
    warnings.push_back("Warning: Refusing to delete " + path);
  // One warning for each line, in file order, with the path as the file spelled it and not in a
  // normalized form.
  EXPECT_EQ(panel_.echoes, warnings);
  for (const std::string& warning : warnings) {
    EXPECT_NE(log_.Text().find(warning + "\n"), std::string::npos) << warning;
  }
}

TEST_F(CommandFileTest, DeleteFollowsTheDeleteRule) {
  for (const NameCase& c : kNameCases) {
    // A command-file argument is one word.
    if (c.name.empty() || std::any_of(c.name.begin(), c.name.end(), [](char ch) {
          // isspace is undefined for negative values other than EOF, so a char with its top bit
          // set has to be made unsigned first.
          return std::isspace(static_cast<unsigned char>(ch)) != 0;
        })) {
      continue;
    }
    SCOPED_TRACE(EscapedName(c.name.c_str()));
    const std::string path = platform::NativePath(c.name.c_str());
    // The expected outcome comes from the shared name table's helper, which ties this command to
    // the same rule as the other users of the table.
    const bool refused = LauncherRefusesToDelete(c);
#ifdef _WIN32
    // Devices and stream names cannot be made as files on Windows.
    const bool make = CanBeAFileBelow(c.name) && !refused;
#else
    // The file is made even when a refusal is expected, so that its survival can be checked as
    // well as the warning.
    const bool make = CanBeAFileBelow(c.name);
#endif
    if (make) {
      // The parent path of a plain name is empty, and there is no folder to make for it.
      const std::filesystem::path folder = std::filesystem::path(path).parent_path();
      if (!folder.empty())
        std::filesystem::create_directories(folder);
      WriteFileBytes(path, "x");
    }
    // Drops the warnings of the name before, so the comparison below sees only those of this one.
    panel_.ClearEchoes();
    ASSERT_TRUE(Process("win32-x86-delete " + c.name + "\n"));
    if (refused) {
      EXPECT_EQ(panel_.echoes, std::vector<std::string>{"Warning: Refusing to delete " +
                                                        EscapedName(c.name.c_str())});
      if (make) {
        EXPECT_TRUE(PathIsThere(path));
      }
    } else {
      EXPECT_TRUE(panel_.echoes.empty());
      EXPECT_FALSE(PathIsThere(path));
    }
    // Clears what this name left behind; otherwise a file from one case could stand where a later
    // case needs a folder. The command file may stay, as the next round overwrites it.
    for (const auto& left : std::filesystem::directory_iterator(".")) {
      if (left.path().filename() != "test.lc")
        std::filesystem::remove_all(left.path());
    }
  }
}

#ifndef _WIN32
// The link is a folder on the way in the first line and the named file itself in the second. Both
// are refused, so neither the target nor the link is removed.
TEST_F(CommandFileTest, DeleteNeverGoesThroughALink) {
  std::filesystem::create_directory("game");
  std::filesystem::create_directory("outside");
  WriteFileBytes("outside/victim.txt", "x");
  std::filesystem::current_path("game");
  std::filesystem::create_directory_symlink("../outside", "linked");
  std::filesystem::create_symlink("../outside/victim.txt", "pointer.txt");
  const bool processed =
      Process("win32-x86-delete linked\\victim.txt\nwin32-x86-delete pointer.txt\n");
  std::filesystem::current_path("..");
  ASSERT_TRUE(processed);
  EXPECT_EQ(panel_.echoes,
            (std::vector<std::string>{"Warning: Refusing to delete linked\\victim.txt",
                                      "Warning: Refusing to delete pointer.txt"}));
  EXPECT_TRUE(PathIsThere("outside/victim.txt"));
  // symlink_status looks at the link itself, where status would follow it to the victim.
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status("game/pointer.txt")));
}
#endif

// ---------------------------------------------------------------------------
// Keyword builders.

TEST(KeywordBuilders, GiveThisBuildsPlatformKeywords) {
  EXPECT_STREQ(OsName(), "Win32");
  EXPECT_STREQ(CpuName(), "x86");
  EXPECT_STREQ(PlatformPrefix(), "win32-x86");
  // The builders give lower case although OsName returns "Win32", which is the form the listing
  // shows.
  EXPECT_STREQ(OsCpuKeyword("update"), "win32-x86-update");
  EXPECT_STREQ(OsKeyword("message"), "win32-message");
}

TEST(KeywordBuilders, LongBaseIsCutTo255Characters) {
  // The limit of 255 covers the whole keyword. "win32-x86-" takes 10 characters and leaves 245 of
  // the base; "win32-" takes 6 and leaves 249.
  const std::string base(300, 'b');
  const std::string osCpu = OsCpuKeyword(base.c_str());
  EXPECT_EQ(osCpu, "win32-x86-" + std::string(255 - 10, 'b'));
  const std::string os = OsKeyword(base.c_str());
  EXPECT_EQ(os, "win32-" + std::string(255 - 6, 'b'));
  // A short result after a long one leaves nothing of the earlier text.
  EXPECT_STREQ(OsCpuKeyword("run"), "win32-x86-run");
  EXPECT_STREQ(OsKeyword("run"), "win32-run");
}

TEST(KeywordBuilders, LowerCaseWorksInPlace) {
  char text[] = "Win32-X86-DELETE \xC4Z";
  // Compares pointers, not text: the function returns the buffer it was given. The next check
  // covers the contents, where the byte 0xC4 stays as it was.
  EXPECT_EQ(LowerCase(text), text);
  EXPECT_STREQ(text, "win32-x86-delete \xC4z");
}

TEST(KeywordBuilders, CutLineEndStopsAtTheFirstCrOrLf) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc\r\n", "abc"}, {"abc\n", "abc"}, {"a\rb\nc", "a"}, {"a\nb\rc", "a"},
      {"\r\n", ""},       {"abc", "abc"},   {"", ""},
  };
  for (const auto& c : cases) {
    char buffer[16];
    // CutLineEnd writes into its argument, so each literal is copied to a buffer first. The
    // longest has 5 characters and its NUL, well within 16.
    std::strcpy(buffer, c.in);
    CutLineEnd(buffer);
    EXPECT_STREQ(buffer, c.out) << "input: " << c.in;
  }
}

TEST(IsCommandFileTest, TellsACommandFileFromWhatServersGiveInstead) {
  ScratchDir dir;
  // Beginning lines with keywords is not enough: a portal page with "Message", "Update", "Run" and
  // "Server" lines is refused, while a sentence after "message" is fine beside proper update and
  // run lines. The strings that hold a NUL are given with their length, as the constructor would
  // otherwise stop at it.
  const struct {
    const char* what;
    std::string bytes;
    bool isCommandFile;
  } cases[] = {
      {"a published command file", "server a.example\nwin32-x86-update x.pak\nrun c.exe\n", true},
      {"one keyword line among others", "hello there\n; comment\n  RUN client.bin\n", true},
      {"only a fallback-pass keyword", "update x.pak\n", true},
      {"a captive portal's page",
       "<html><head><title>Sign in</title></head>\n<body>Please log in</body></html>\n", false},
      {"an empty file", "", false},
      {"only comments and blank lines", ";server a\n\n   \n", false},
      {"a keyword inside a line", "please run client.bin\n", false},
      {"a NUL byte", std::string("run client.bin\n\0\n", 17), false},
      {"random bytes", std::string("\x1f\x8b\x08\x00\x13\x37run", 10), false},
      // Hand-written files as the format allows them.
      {"comments, blank lines and unknown keywords",
       "; release 42\n\nserver a.example:8080/game\nchecksum-mode strict\n"
       "win32-x86-update Data.pak\n\n; client\nrun zandric.exe\n",
       true},
      {"lines for other platforms",
       "server a.example\nwin32-x86-update Data.pak\n"
       "macosx-ppc-update Data-mac.pak\nlinux-x86-delete old.so\n"
       "macosx-message Hello\nrun zandric.exe\n",
       true},
      {"a notice that is a sentence",
       "message Welcome back to the game\nwin32-x86-update Data.pak\nrun zandric.exe\n", true},
      {"CR LF line ends", "server a.example\r\nwin32-x86-update Data.pak\r\nrun c.exe\r\n", true},
      // What portals, proxies and error handlers answer instead.
      {"a page after white space", "\n\n  <!DOCTYPE html>\n<html>\nrun x\nserver y\n", false},
      {"markup that starts with a keyword-like text",
       "<?xml version=\"1.0\"?>\n<update>win32-x86-update x</update>\n", false},
      {"a portal's plain-text page",
       "Message from your network operator\nUpdate your payment details to continue.\n"
       "Visit http://portal.example/pay to do so.\nThank you.\n",
       false},
      {"a portal page whose lines mostly begin with keywords",
       "Message from your network operator\nUpdate your payment details\n"
       "Run the setup assistant from the portal\nServer maintenance tonight\n",
       false},
      {"JSON",
       "{\n  \"message\": \"Unauthorized\",\n  \"update\": \"required\",\n"
       "  \"run\": false\n}\n",
       false},
      {"an error text with one keyword line",
       "Service Unavailable\nThe server is temporarily unable to service your request.\n"
       "Please try again later.\nrun away\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes("fetched.lc", c.bytes);
    EXPECT_EQ(IsCommandFile("fetched.lc"), c.isCommandFile);
  }
  // A file that cannot be opened counts as no command file.
  EXPECT_FALSE(IsCommandFile("missing.lc"));
}

TEST(IsFetchedCommandFileTest, RefusesPagesAndCutCopiesWithOneWarning) {
  ScratchDir dir;
  RecordingPanel panel;
  const std::string good = "server a.example\nwin32-x86-update Data.pak\nrun zandric.exe\n";
  // With endStated false the last line must have its line end, the only sign that the copy is
  // whole. The first 30 characters of the good file stop at "win32-x86-upd", and cutting 4 before
  // "run" stops at "Data.", so both are refused. With the end stated, "; end" without a line end
  // is taken.
  const struct {
    const char* what;
    std::string bytes;
    const char* contentType;
    bool endStated;
    bool taken;
  } cases[] = {
      {"a command file with its length", good, "application/octet-stream", true, true},
      {"no type given", good, "", true, true},
      {"plain text up to the close, its last line ended", good, "text/plain", false, true},
      {"its last line without a line end, with its length", good + "; end", "", true, true},
      {"a command file served as a page", good, "text/html", true, false},
      {"a page type with parameters, in capitals", good, " Text/HTML ; charset=utf-8", true, false},
      {"an XHTML page", good, "application/xhtml+xml", true, false},
      {"cut in the middle of a line", good.substr(0, 30), "text/plain", false, false},
      {"cut before the run line", good.substr(0, good.find("run") - 4), "", false, false},
      {"a portal page as plain text",
       "Message from your network operator\nUpdate your payment details\nThank you.\n",
       "text/plain", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel.ClearEchoes();
    // The result is put together by hand, as a finished download would leave it, so no server is
    // needed.
    FetchResult got;
    got.kind = FetchResult::Kind::kComplete;
    got.file.reset(new PendingFile);
    ASSERT_TRUE(got.file->Open("halvoran.lc", "TMPhalvoran.lc"));
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), got.file->file());
    // Closing writes out what stdio still buffers, so the check reads all the bytes.
    ASSERT_TRUE(got.file->Close());
    got.contentType = c.contentType;
    got.endStated = c.endStated;
    EXPECT_EQ(IsFetchedCommandFile(got, "halvoran.lc", "host.example"), c.taken);
    const std::vector<std::string> refused = {
        "Warning: halvoran.lc from host.example is not a command file"};
    // The whole list is compared, so a second warning for the same file would fail, as would a
    // warning for one that is taken.
    EXPECT_EQ(panel.warnings, c.taken ? std::vector<std::string>{} : refused);
  }
}

}  // namespace
