#include "update/install.h"
#include "archive/local_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/checksum.h"
#include "archive/reader.h"
#include "base/launcher_files.h"
#include "download/server_table.h"
#include "report/report.h"
#include "support/archive_stream.h"
#include "support/loopback_server.h"
#include "support/test_support.h"
#include "support/watchdog.h"
#include "update/install_state.h"
#include "update/update_list.h"

namespace {

// A loopback download server that offers archives under their local names.
// An archive published twice under one local name is served in turn.
class InstallUpdatesTest : public ::testing::Test {
 protected:
  InstallUpdatesTest() : server_([this](LoopbackConnection& connection) { Serve(connection); }) {
    ClearServers();
    ClearUpdates();
    ClearProblems();
    AddServer("127.0.0.1", server_.port(), "/");
    ServerTable.currentIndex = 0;
  }
  ~InstallUpdatesTest() override {
    ClearServers();
    ClearUpdates();
    ClearProblems();
  }

  // Makes the archive file `archiveName` from a decrypted stream and offers
  // it under its local name; gives the local name.
  std::string Publish(const char* archiveName, const std::string& stream) {
    char key[256];
    WriteStream("published.tmp", MakeArchiveKeyText(key, archiveName), stream);
    char local[kLocalArchiveNameLength + 1];
    LocalArchiveName(archiveName, local);
    std::lock_guard<std::mutex> lock(mutex_);
    published_[local].push_back(ReadFileBytes("published.tmp"));
    std::remove("published.tmp");
    return local;
  }

  // Stops offering what was published under `local`.
  void Withdraw(const std::string& local) {
    std::lock_guard<std::mutex> lock(mutex_);
    published_.erase(local);
  }

  int Count(const std::string& echo) const {
    return static_cast<int>(std::count(panel_.echoes.begin(), panel_.echoes.end(), echo));
  }

  Watchdog watchdog_{60};
  ScratchDir scratch_;
  RecordingPanel panel_;

 private:
  void Serve(LoopbackConnection& connection) {
    // "GET /NAME?CLOCK HTTP/1.1"
    const std::string request = server_.requests().back();
    const std::size_t start = request.find('/') + 1;
    const std::string name = request.substr(start, request.find('?') - start);
    std::string body;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = published_.find(name);
      if (found == published_.end()) {
        connection.Send("HTTP/1.1 404 Not Found\r\n\r\n");
        return;
      }
      body = found->second.front();
      if (found->second.size() > 1)
        found->second.pop_front();
    }
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
  }

  std::mutex mutex_;
  std::map<std::string, std::deque<std::string>> published_;
  LoopbackServer server_;  // last: its thread stops before the rest goes

 protected:
  const LoopbackServer& server() const { return server_; }
};

TEST_F(InstallUpdatesTest, EmptyListFetchesNothing) {
  InstallUpdates();
  EXPECT_EQ(server().connections(), 0);
  EXPECT_TRUE(panel_.echoes.empty());
}

TEST_F(InstallUpdatesTest, InstallsEveryArchiveInListOrder) {
  const std::string base = Publish("Base.dat", "Halvora2" + Raw("a", "1") + Raw("b", "2"));
  const std::string patch = Publish("Patch.dat", "Halvora2" + Raw("b", "patched"));
  AddUpdate("Base.dat");
  AddUpdate("Patch.dat");
  InstallUpdates();
  EXPECT_EQ(ReadFileBytes("a"), "1");
  EXPECT_EQ(ReadFileBytes("b"), "patched");
  // The local copies stay for the next run's skip check.
  EXPECT_TRUE(VerifyArchiveFile(base.c_str()));
  EXPECT_TRUE(VerifyArchiveFile(patch.c_str()));
  EXPECT_EQ(ProblemText(1), nullptr);
}

TEST_F(InstallUpdatesTest, ArchiveListedTwiceIsInstalledTwice) {
  Publish("A.dat", "Halvora2" + Raw("x", "content"));
  AddUpdate("A.dat");
  AddUpdate("A.dat");
  InstallUpdates();
  EXPECT_EQ(server().connections(), 2);
  EXPECT_EQ(Count("Extracting - x"), 2);
  // The second time the local copy is current: no download, but extracted.
  EXPECT_EQ(Count("Existing file matches download.  Skipping A.dat"), 1);
  EXPECT_EQ(ReadFileBytes("x"), "content");
}

TEST_F(InstallUpdatesTest, NamesSharingALocalNameAreHandledInTurn) {
  const std::string first = Publish("data\\Pack.dat", "Halvora2" + Raw("one", "1"));
  const std::string second = Publish("PACK.bin", "Halvora2" + Raw("two", "2"));
  ASSERT_EQ(first, second);
  AddUpdate("data\\Pack.dat");
  AddUpdate("PACK.bin");
  InstallUpdates();
  EXPECT_EQ(ReadFileBytes("one"), "1");
  EXPECT_EQ(ReadFileBytes("two"), "2");
  EXPECT_EQ(ProblemText(1), nullptr);
}

TEST_F(InstallUpdatesTest, ArchiveErrorsAreWarningsTheRestInstallsAndTheUpdateIsIncomplete) {
  Publish("Broken.dat", "Halvora9");
  Publish("Evil.dat", "Halvora2" + Raw("..\\outside", "x") + Raw("later", "y"));
  Publish("Cut.dat", "Halvora2" + Raw("first", "1") + Raw("keep", "new").substr(0, 140));
  Publish("Good.dat", "Halvora2" + Raw("good", "yes"));
  WriteFileBytes("keep", "old");
  for (const char* name : {"Broken.dat", "Evil.dat", "Cut.dat", "Good.dat"})
    AddUpdate(name);
  try {
    InstallUpdates();
    FAIL() << "an incomplete update ended as if complete";
  } catch (const FatalStop& stop) {
    // The first failure is named: here an archive that failed outside an
    // entry.
    EXPECT_EQ(stop.text, "Fatal: Update incomplete: could not install Broken.dat");
  }
  EXPECT_STREQ(ProblemText(1), "Warning: Could not extract Broken.dat: Bad File ID");
  EXPECT_STREQ(ProblemText(2),
               "Warning: Could not extract ..\\outside from Evil.dat: Unsafe file name");
  EXPECT_STREQ(ProblemText(3), "Warning: Could not extract keep from Cut.dat: Unexpected EOF");
  EXPECT_STREQ(ProblemText(4), "Fatal: Update incomplete: could not install Broken.dat");
  EXPECT_EQ(Count("Extracting - good"), 1) << "the archives after a failure install";
  EXPECT_FALSE(PathIsThere("../outside"));
  EXPECT_FALSE(PathIsThere("later"));
  EXPECT_EQ(ReadFileBytes("first"), "1");
  EXPECT_EQ(ReadFileBytes("keep"), "old");
  EXPECT_EQ(ReadFileBytes("good"), "yes");
}

TEST_F(InstallUpdatesTest, IncompleteUpdateNamesTheFirstFailedEntryEscaped) {
  Publish("Maps.pak", "Halvora2" + Raw("maps\\level1.dat", "1") + Raw("maps\\bad\x01name", "x"));
  Publish("Names.pak", "Halvora2" + Raw("CON", "device"));
  Publish("More.pak", "Halvora2" + Raw("maps\\level2.dat", "2"));
  for (const char* name : {"Maps.pak", "Names.pak", "More.pak"})
    AddUpdate(name);
  try {
    InstallUpdates();
    FAIL() << "an incomplete update ended as if complete";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text,
              "Fatal: Update incomplete: could not install maps\\bad\\x01name from "
              "Maps.pak");
  }
  EXPECT_EQ(Count("Warning: Could not extract maps\\bad\\x01name from Maps.pak: Unsafe file name: "
                  "a control character"),
            1);
  EXPECT_EQ(Count("Warning: Could not extract CON from Names.pak: Unsafe file name: a Windows "
                  "device name"),
            1);
  for (const std::string& echo : panel_.echoes)
    EXPECT_EQ(echo.find('\x01'), std::string::npos) << "shown raw: " << echo;
  EXPECT_EQ(ReadFileBytes("maps/level1.dat"), "1");
  EXPECT_EQ(ReadFileBytes("maps/level2.dat"), "2");
  EXPECT_FALSE(PathIsThere("CON"));
}

// A release as the driver names it: the digest of its command file.
InstalledRelease Release(char which) {
  InstalledRelease release;
  release.commandFile = std::string(32, which);
  return release;
}

TEST_F(InstallUpdatesTest, NoServerReachableUsesTheInstalledCopyOfTheCompleteRelease) {
  Publish("Kept.dat", "Halvora2" + Raw("kept", "installed"));
  AddUpdate("Kept.dat");
  InstallUpdates(Release('1'));
  ASSERT_EQ(ReadFileBytes("kept"), "installed");
  EXPECT_TRUE(LoadInstallState(kInstallStateFileName).release.complete);
  std::remove("kept");
  ClosedPort closed;
  ClearServers();
  AddServer("127.0.0.1", closed.port(), "/");
  ServerTable.currentIndex = 0;
  panel_.ClearEchoes();

  InstallUpdates(Release('1'));
  EXPECT_EQ(ReadFileBytes("kept"), "installed");
  EXPECT_EQ(Count("Warning: No server could be reached; using the installed copy of Kept.dat"), 1);
  EXPECT_EQ(Count("Warning: Could not download Kept.dat, retrying..."), 0);
}

// An archive missing on every server, the release in use installed whole:
// its installed copy stands in, and the later archives are not asked for.
TEST_F(InstallUpdatesTest, AMissingArchiveOfTheCompleteReleaseIsTakenAsInstalled) {
  const std::string missing = Publish("A.dat", "Halvora2" + Raw("a", "alpha"));
  Publish("B.dat", "Halvora2" + Raw("b", "beta"));
  AddUpdate("A.dat");
  AddUpdate("B.dat");
  InstallUpdates(Release('1'));
  Withdraw(missing);
  const int before = server().connections();
  panel_.ClearEchoes();

  InstallUpdates(Release('1'));
  EXPECT_EQ(server().connections() - before, 1);
  for (const char* name : {"A.dat", "B.dat"}) {
    EXPECT_EQ(
        Count(std::string("Warning: No server could be reached; using the installed copy of ") +
              name),
        1);
    EXPECT_EQ(Count(std::string("Installed files match.  Skipping extraction of ") + name), 1);
  }
  EXPECT_EQ(ReadFileBytes("a"), "alpha");
  EXPECT_EQ(ReadFileBytes("b"), "beta");
}

// After a complete update the local copies of archives that the release no
// longer names are removed; after an incomplete one they stay until the
// next complete one.
TEST_F(InstallUpdatesTest, RetiredLocalCopiesAreRemovedOnceAnUpdateIsComplete) {
  const std::string kept = Publish("A.dat", "Halvora2" + Raw("a", "alpha"));
  const std::string retired = Publish("B.dat", "Halvora2" + Raw("b", "beta"));
  Publish("Broken.dat", "Halvora9");
  const struct {
    const char* what;
    bool incompleteFirst;
  } cases[] = {{"complete", false}, {"incomplete, then complete", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearUpdates();
    AddUpdate("A.dat");
    AddUpdate("B.dat");
    InstallUpdates(Release('1'));
    ASSERT_TRUE(PathIsThere(retired));
    if (c.incompleteFirst) {
      ClearUpdates();
      AddUpdate("A.dat");
      AddUpdate("Broken.dat");
      EXPECT_THROW(InstallUpdates(Release('2')), FatalStop);
      EXPECT_TRUE(PathIsThere(retired)) << "removed after an incomplete update";
    }
    ClearUpdates();
    AddUpdate("A.dat");
    InstallUpdates(Release('3'));
    EXPECT_FALSE(PathIsThere(retired));
    EXPECT_TRUE(PathIsThere(kept));
    EXPECT_EQ(ReadFileBytes("b"), "beta") << "an installed file is not a local copy";
  }
}

// Installed copies that may be a mix of two releases never stand in: the
// passes go on, and the player is told that the update waits to finish.
// Here the archive comes back during the pause after the first pass.
TEST_F(InstallUpdatesTest, InstalledCopiesOfAnotherOrUnfinishedReleaseWaitForTheServers) {
  const struct {
    const char* what;
    InstalledRelease installed;
    bool cut;  // a later run of the same release ended incomplete
  } cases[] = {
      {"a newer command file", Release('1'), false},
      {"no release recorded", InstalledRelease(), false},
      {"an update that did not finish", Release('2'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(kInstallStateFileName);
    const std::string local = Publish("Kept.dat", "Halvora2" + Raw("kept", "installed"));
    ClearUpdates();
    AddUpdate("Kept.dat");
    InstallUpdates(c.installed);
    if (c.cut) {
      Publish("Broken.dat", "Halvora9");
      AddUpdate("Broken.dat");
      EXPECT_THROW(InstallUpdates(c.installed), FatalStop);
      ClearUpdates();
      AddUpdate("Kept.dat");
    }
    EXPECT_FALSE(c.cut && LoadInstallState(kInstallStateFileName).release.complete);
    std::remove("kept");
    Withdraw(local);
    ClearProblems();
    panel_.ClearEchoes();
    std::thread publisher([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Publish("Kept.dat", "Halvora2" + Raw("kept", "fresh"));
    });
    InstallUpdates(Release('2'));
    publisher.join();
    EXPECT_EQ(ReadFileBytes("kept"), "fresh");
    EXPECT_EQ(Count("Waiting to finish the update: no server gave Kept.dat"), 1);
    EXPECT_EQ(Count("Warning: No server could be reached; using the installed copy of Kept.dat"),
              0);
    EXPECT_TRUE(LoadInstallState(kInstallStateFileName).release.complete);
    Withdraw(local);
  }
}

// The install state: a second start keeps what the first installed, and any
// difference takes the full path, so that the folder ends as a full install
// leaves it.
class InstallStateTest : public InstallUpdatesTest {
 public:
  // For the cases' changes.
  using InstallUpdatesTest::Publish;
  using InstallUpdatesTest::Withdraw;

 protected:
  // Runs InstallUpdates on `names` with fresh reports.
  void Run(std::initializer_list<const char*> names) {
    ClearUpdates();
    ClearProblems();
    panel_.ClearEchoes();
    for (const char* name : names)
      AddUpdate(name);
    InstallUpdates();
    EXPECT_EQ(ProblemText(1), nullptr) << ProblemText(1);
  }
  bool Extracted(const std::string& archive) const {
    return Count("Installed files match.  Skipping extraction of " + archive) == 0;
  }
  static void SetTime(const std::string& path, int secondsAgo) {
    namespace fs = std::filesystem;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  }
};

TEST_F(InstallStateTest, Rules) {
  const std::string stream = "Halvora2" + Raw("a", "alpha") + Raw("b", "beta");
  struct Case {
    const char* what;
    std::function<void(InstallStateTest&, const std::string& local)> change;
    bool extracted;
  };
  const Case cases[] = {
      {"unchanged", [](InstallStateTest&, const std::string&) {}, false},
      {"changed size", [](InstallStateTest&, const std::string&) { WriteFileBytes("a", "al"); },
       true},
      {"changed time",
       [](InstallStateTest&, const std::string&) {
         WriteFileBytes("a", "ALPHA");
         SetTime("a", 3600);
       },
       true},
      // Size and time put back after an edit, as touch -r does.
      {"same-stamp edit",
       [](InstallStateTest&, const std::string&) {
         const auto time = std::filesystem::last_write_time("a");
         WriteFileBytes("a", "ALPHA");
         std::filesystem::last_write_time("a", time);
       },
       true},
      {"deleted file", [](InstallStateTest&, const std::string&) { std::remove("b"); }, true},
      {"state missing",
       [](InstallStateTest&, const std::string&) { std::remove(kInstallStateFileName); }, true},
      {"state damaged",
       [](InstallStateTest&, const std::string&) {
         std::string state = ReadFileBytes(kInstallStateFileName);
         state[state.size() / 2] ^= 1;
         WriteFileBytes(kInstallStateFileName, state);
       },
       true},
      {"local copy replaced by one with the same header",
       [](InstallStateTest&, const std::string& local) {
         WriteFileBytes(local, ReadFileBytes(local));
         SetTime(local, 3600);
       },
       true},
      {"archive re-downloaded",
       [](InstallStateTest& test, const std::string& local) {
         test.Withdraw(local);
         test.Publish("A.dat", "Halvora2" + Raw("a", "alpha") + Raw("b", "beta") + Raw("c", ""));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    const std::string local = Publish("A.dat", stream);
    Run({"A.dat"});
    ASSERT_TRUE(Extracted("A.dat"));
    c.change(*this, local);
    Run({"A.dat"});
    EXPECT_EQ(Extracted("A.dat"), c.extracted);
    EXPECT_EQ(Count("Extracting - a"), c.extracted ? 1 : 0);
    EXPECT_EQ(ReadFileBytes("a"), "alpha");
    EXPECT_EQ(ReadFileBytes("b"), "beta");
    // Whatever the second start did, the third finds everything current.
    Run({"A.dat"});
    EXPECT_FALSE(Extracted("A.dat"));
    Withdraw(local);
  }
}

// The stamps of a large archive's files are looked at in parts, on several
// threads: a file changed in any part, the last one too, is found, and
// with none changed the archive is kept.
TEST_F(InstallStateTest, AChangeInAnyPartOfManyFilesIsFound) {
  constexpr int kFiles = 300;
  std::string stream = "Halvora2";
  for (int i = 0; i < kFiles; ++i)
    stream += Raw("f" + std::to_string(i), "file " + std::to_string(i));
  for (int changed : {-1, 0, 64, 130, kFiles - 1}) {
    SCOPED_TRACE(changed < 0 ? std::string("none changed") : "f" + std::to_string(changed));
    ScratchDir scratch;
    const std::string local = Publish("A.dat", stream);
    Run({"A.dat"});
    ASSERT_TRUE(Extracted("A.dat"));
    if (changed >= 0)
      WriteFileBytes("f" + std::to_string(changed), "changed by the player");
    Run({"A.dat"});
    EXPECT_EQ(Extracted("A.dat"), changed >= 0);
    if (changed >= 0) {
      EXPECT_EQ(ReadFileBytes("f" + std::to_string(changed)), "file " + std::to_string(changed));
    }
    Withdraw(local);
  }
}

TEST_F(InstallStateTest, KeptArchiveIsNotReadAgainUntilItChanges) {
  namespace fs = std::filesystem;
  const std::string local = Publish("A.dat", "Halvora2" + Raw("a", "alpha"));
  Run({"A.dat"});
  // A time in whole seconds, which every file system keeps exactly; the
  // second start records the copy with it.
  const fs::file_time_type time =
      std::chrono::time_point_cast<std::chrono::seconds>(fs::last_write_time(local)) -
      std::chrono::seconds(60);
  fs::last_write_time(local, time);
  Run({"A.dat"});
  // Recorded as it is now: the next start neither reads nor extracts it.
  Run({"A.dat"});
  EXPECT_EQ(Count("Existing file matches download.  Skipping A.dat"), 1);
  EXPECT_FALSE(Extracted("A.dat"));
  // A copy damaged behind the header with its size and time put back: its
  // change time is not the recorded one, so it is verified in full, found
  // damaged and fetched again.
  const std::string published = ReadFileBytes(local);
  std::string bytes = published;
  bytes.back() ^= 1;
  WriteFileBytes(local, bytes);
  fs::last_write_time(local, time);
  Run({"A.dat"});
  EXPECT_TRUE(Extracted("A.dat"));
  EXPECT_EQ(ReadFileBytes(local), published);
}

TEST_F(InstallStateTest, EntrySetChanged) {
  const std::string local = Publish("A.dat", "Halvora2" + Raw("old", "1") + Raw("kept", "2"));
  Run({"A.dat"});
  Withdraw(local);
  Publish("A.dat", "Halvora2" + Raw("kept", "2") + Raw("new", "3"));
  Run({"A.dat"});
  EXPECT_TRUE(Extracted("A.dat"));
  EXPECT_EQ(ReadFileBytes("new"), "3");
  // A file the archive no longer holds is not its business any more.
  std::remove("old");
  Run({"A.dat"});
  EXPECT_FALSE(Extracted("A.dat"));
  std::remove("new");
  Run({"A.dat"});
  EXPECT_TRUE(Extracted("A.dat"));
  EXPECT_EQ(ReadFileBytes("new"), "3");
  EXPECT_FALSE(PathIsThere("old"));
}

// A patch archive queued after its base writes over one of the base's files:
// the file belongs to the patch, and both archives are current next time.
TEST_F(InstallStateTest, FileWrittenOverByALaterArchive) {
  struct Case {
    const char* what;
    std::function<void(InstallStateTest&, const std::string& base, const std::string& patch)>
        change;
    std::vector<const char*> list;
    bool baseExtracted, patchExtracted;
    const char* shared;
  };
  const Case cases[] = {
      {"unchanged",
       [](InstallStateTest&, const std::string&, const std::string&) {},
       {"Base.dat", "Patch.dat"},
       false,
       false,
       "patched"},
      {"shared file changed",
       [](InstallStateTest&, const std::string&, const std::string&) {
         WriteFileBytes("shared", "player's");
       },
       {"Base.dat", "Patch.dat"},
       false,
       true,
       "patched"},
      {"base's own file deleted",
       [](InstallStateTest&, const std::string&, const std::string&) { std::remove("own"); },
       {"Base.dat", "Patch.dat"},
       true,
       true,
       "patched"},
      {"patch no longer queued",
       [](InstallStateTest&, const std::string&, const std::string&) {},
       {"Base.dat"},
       true,
       false,
       "base"},
      {"patch dropped the file",
       [](InstallStateTest& test, const std::string&, const std::string& patch) {
         test.Withdraw(patch);
         test.Publish("Patch.dat", "Halvora2" + Raw("extra", "x"));
       },
       {"Base.dat", "Patch.dat"},
       true,
       true,
       "base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    const std::string base =
        Publish("Base.dat", "Halvora2" + Raw("own", "own") + Raw("shared", "base"));
    const std::string patch = Publish("Patch.dat", "Halvora2" + Raw("shared", "patched"));
    Run({"Base.dat", "Patch.dat"});
    ASSERT_EQ(ReadFileBytes("shared"), "patched");
    c.change(*this, base, patch);
    ClearUpdates();
    ClearProblems();
    panel_.ClearEchoes();
    for (const char* name : c.list)
      AddUpdate(name);
    InstallUpdates();
    EXPECT_EQ(ProblemText(1), nullptr);
    // A skip can be taken back (the patch dropped the file): what counts is
    // whether the entries were written.
    EXPECT_EQ(Count("Extracting - own") > 0, c.baseExtracted);
    if (c.list.size() > 1) {
      EXPECT_EQ(Extracted("Patch.dat"), c.patchExtracted);
    }
    EXPECT_EQ(ReadFileBytes("own"), "own");
    EXPECT_EQ(ReadFileBytes("shared"), c.shared);
    Withdraw(base);
    Withdraw(patch);
  }
}

}  // namespace
