// The update's two loops against a loopback server: where the downloads
// wait for the extractions, and what a fatal stop leaves while extractions
// overlap. Each case runs InstallUpdates as the launcher does.
#include "update/install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/local_name.h"
#include "archive/reader.h"
#include "base/pending_file.h"
#include "download/server_table.h"
#include "report/report.h"
#include "support/archive_stream.h"
#include "support/loopback_server.h"
#include "support/test_support.h"
#include "support/watchdog.h"
#include "update/update_list.h"

namespace {

// The numbered entry names of an archive: "<prefix>0000", "<prefix>0001"...
std::string EntryName(const std::string& prefix, int n) {
  char number[8];
  std::snprintf(number, sizeof number, "%04d", n);
  return prefix + number;
}

// A stream of `count` raw entries named by EntryName, each holding `tag`
// and its number, padded to `size` bytes.
std::string NumberedStream(const std::string& prefix, int count, const std::string& tag,
                           std::size_t size = 64) {
  std::string stream = "Halvora2";
  for (int n = 0; n < count; ++n) {
    std::string content = tag + EntryName(prefix, n);
    content.resize(size, '.');
    stream += Raw(EntryName(prefix, n), content);
  }
  return stream;
}

// Every regular file under the current folder, by its path from there.
std::set<std::string> FilesHere() {
  std::set<std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(".")) {
    if (item.is_regular_file())
      files.insert(std::filesystem::relative(item.path(), ".").generic_string());
  }
  return files;
}

// A loopback server that offers archives under their local names and
// answers every request with the whole file (200), as a server that
// ignores ranges does. An archive published twice under one local name is
// served in turn; a hook may run before a name is served.
class InstallPipelineTest : public ::testing::Test {
 protected:
  InstallPipelineTest() : server_([this](LoopbackConnection& connection) { Serve(connection); }) {
    ClearServers();
    ClearUpdates();
    ClearProblems();
    AddServer("127.0.0.1", server_.port(), "/");
    ServerTable.currentIndex = 0;
  }
  ~InstallPipelineTest() override {
    ClearServers();
    ClearUpdates();
    ClearProblems();
  }

  // The archive file of `archiveName` whose deciphered body is `stream`.
  static std::string ArchiveFile(const char* archiveName, const std::string& stream) {
    char key[256];
    WriteStream("published.tmp", MakeArchiveKeyText(key, archiveName), stream);
    const std::string bytes = ReadFileBytes("published.tmp");
    std::remove("published.tmp");
    return bytes;
  }
  static std::string LocalName(const char* archiveName) {
    char local[kLocalArchiveNameLength + 1];
    LocalArchiveName(archiveName, local);
    return local;
  }
  // Offers `bytes` under the local name of `archiveName` (after what is
  // offered there already).
  void Offer(const char* archiveName, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    offered_[LocalName(archiveName)].push_back(bytes);
  }
  // Replaces what is offered under the local name of `archiveName`.
  void OfferOnly(const char* archiveName, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    offered_[LocalName(archiveName)].clear();
    offered_[LocalName(archiveName)].push_back(bytes);
  }
  // Runs `hook` on the server's thread before each answer for `archiveName`.
  void BeforeServing(const char* archiveName, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hooks_[LocalName(archiveName)] = std::move(hook);
  }
  // The local names asked for, in order.
  std::vector<std::string> Asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  int Count(const std::string& echo) const {
    int count = 0;
    for (const std::string& line : panel_.echoes)
      count += line == echo ? 1 : 0;
    return count;
  }

  Watchdog watchdog_{120};
  ScratchDir scratch_;
  RecordingPanel panel_;

 private:
  void Serve(LoopbackConnection& connection) {
    // "GET /NAME?CLOCK HTTP/1.1"
    const std::string request = server_.requests().back();
    const std::size_t start = request.find('/') + 1;
    const std::string name = request.substr(start, request.find('?') - start);
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(name);
      auto found = hooks_.find(name);
      if (found != hooks_.end())
        hook = found->second;
    }
    if (hook)
      hook();
    std::string body;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = offered_.find(name);
      if (found == offered_.end() || found->second.empty()) {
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

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<std::string>> offered_;
  std::map<std::string, std::function<void()>> hooks_;
  std::vector<std::string> asked_;
  LoopbackServer server_;  // last: its thread stops before the rest goes
};

// Archive A's new copy comes damaged first, while B (unchanged, and kept
// by the install state) is next in the list. A is fetched again before B is
// asked for at all: B's skip check waits for A's extraction, and A's
// extraction waits for its good copy, which no download of B's may fetch
// from inside its own.
TEST_F(InstallPipelineTest, CopyThatFailsItsCheckIsFetchedAgainBeforeTheNextArchive) {
  Offer("A.dat", ArchiveFile("A.dat", "Halvora2" + Raw("a", "old a")));
  Offer("B.dat", ArchiveFile("B.dat", "Halvora2" + Raw("b", "b")));
  AddUpdate("A.dat");
  AddUpdate("B.dat");
  InstallUpdates();
  ASSERT_EQ(ReadFileBytes("a"), "old a");
  ASSERT_EQ(ReadFileBytes("b"), "b");

  const std::string good = ArchiveFile("A.dat", "Halvora2" + Raw("a", "new a"));
  std::string damaged = good;
  damaged[damaged.size() - 1] ^= 0x55;
  OfferOnly("A.dat", damaged);
  Offer("A.dat", good);
  const std::size_t before = Asked().size();
  panel_.ClearEchoes();
  InstallUpdates();

  EXPECT_EQ(ReadFileBytes("a"), "new a");
  EXPECT_EQ(ReadFileBytes("b"), "b");
  const std::vector<std::string> asked = Asked();
  const std::vector<std::string> run(asked.begin() + static_cast<long>(before), asked.end());
  EXPECT_EQ(run,
            (std::vector<std::string>{LocalName("A.dat"), LocalName("A.dat"), LocalName("B.dat")}));
  EXPECT_EQ(Count("Warning: downloaded file " + LocalName("A.dat") + " has bad checksum"), 1);
  EXPECT_EQ(Count("Installed files match.  Skipping extraction of B.dat"), 1);
  EXPECT_FALSE(PathIsThere("TMP" + LocalName("A.dat")));
}

// B is unchanged and kept by the install state, but the server answers its
// skip check with the whole file. The state's answer counts the files that
// A's extraction writes, so it is asked once that extraction is over, and
// before B's connection is made: the server sees B's request only then,
// and no connection stays open, half read, while the extraction goes on.
TEST_F(InstallPipelineTest, SkipCheckAgainstAServerThatIgnoresRangesHoldsNoConnection) {
  constexpr int kEntries = 1500;
  Offer("A.dat", ArchiveFile("A.dat", NumberedStream("a", kEntries, "old ")));
  Offer("B.dat", ArchiveFile("B.dat", "Halvora2" + Raw("b", "b")));
  AddUpdate("A.dat");
  AddUpdate("B.dat");
  InstallUpdates();
  ASSERT_EQ(ReadFileBytes("b"), "b");

  OfferOnly("A.dat", ArchiveFile("A.dat", NumberedStream("a", kEntries, "new ")));
  // What of A's new copy is in place when B is asked for.
  int placedWhenAsked = -1;
  BeforeServing("B.dat", [&] {
    placedWhenAsked = 0;
    for (int n = 0; n < kEntries; ++n)
      placedWhenAsked += ReadFileBytes(EntryName("a", n)).compare(0, 4, "new ") == 0 ? 1 : 0;
  });
  panel_.ClearEchoes();
  InstallUpdates();

  EXPECT_EQ(placedWhenAsked, kEntries);
  EXPECT_EQ(ReadFileBytes(EntryName("a", kEntries - 1)).substr(0, 4), "new ");
  EXPECT_EQ(Count("Installed files match.  Skipping extraction of B.dat"), 1);
  EXPECT_EQ(Count("Existing file matches download.  Skipping B.dat"), 1);
}

// With room for no download beside its local copy, each archive is asked
// for only once the copy before it has been checked and put in place: no
// "TMP" file stands beside any local copy when the server is asked for the
// next, whatever the count of downloads that could otherwise wait.
TEST_F(InstallPipelineTest, HeldDownloadsStayWithinTheirBytes) {
  const char* const names[] = {"A.dat", "B.dat", "C.dat"};
  std::vector<std::string> heldWhenAsked;
  std::mutex heldMutex;
  for (const char* name : names) {
    Offer(name, ArchiveFile(name, "Halvora2" + Raw(name, std::string(1u << 20, name[0]))));
    AddUpdate(name);
    BeforeServing(name, [&] {
      std::lock_guard<std::mutex> lock(heldMutex);
      for (const std::string& file : FilesHere()) {
        if (file.compare(0, 3, "TMP") == 0)
          heldWhenAsked.push_back(file);
      }
    });
  }
  InstallUpdates(InstalledRelease(), false, 1);
  for (const char* name : names)
    EXPECT_EQ(ReadFileBytes(name), std::string(1u << 20, name[0]));
  EXPECT_EQ(Asked().size(), 3u);
  EXPECT_EQ(heldWhenAsked, std::vector<std::string>{});
}

#ifndef _WIN32
// A full disk stops the update fatally while the download of the third
// archive runs and the first two are being extracted. By the time "Fatal:"
// is shown, every thread of the update has stopped: nothing is placed after
// it, each archive's placed entries are a beginning of it, and no temporary
// file is left (neither an entry's nor the download's).
TEST_F(InstallPipelineTest, FatalStopDuringOverlappingExtractionsPlacesNothingAfterIt) {
  constexpr int kEntries = 2000;
  Offer("First.dat", ArchiveFile("First.dat", NumberedStream("f", kEntries, "first ", 256)));
  Offer("Second.dat", ArchiveFile("Second.dat", NumberedStream("s", kEntries, "second ", 256)));
  Offer("Third.dat",
        ArchiveFile("Third.dat", "Halvora2" + Raw("third", std::string(2u << 20, 't'))));
  // The third archive comes once the first one's extraction has begun.
  BeforeServing("Third.dat", [] {
    for (int i = 0; i < 1000 && !PathIsThere(EntryName("f", 0)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  AddUpdate("First.dat");
  AddUpdate("Second.dat");
  AddUpdate("Third.dat");
  std::set<std::string> atTheStop;
  std::set<std::string> aLittleLater;
  panel_.onFatal = [&](const std::string&) {
    atTheStop = FilesHere();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    aLittleLater = FilesHere();
  };
  std::string fatal;
  {
    // The archives of the first two fit; the third does not.
    FileSizeLimit full(1u << 20);
    try {
      InstallUpdates();
    } catch (const FatalStop&) {
      fatal = panel_.echoes.empty() ? "" : panel_.echoes.back();
    }
  }
  ASSERT_EQ(fatal, "Fatal: Cannot write to " + LocalName("Third.dat"));
  EXPECT_EQ(aLittleLater, atTheStop);
  EXPECT_EQ(FilesHere(), atTheStop);
  for (const std::string& file : atTheStop) {
    EXPECT_EQ(file.find(kTemporaryFileSuffix), std::string::npos) << file;
    EXPECT_NE(file.compare(0, 3, "TMP"), 0) << file;
  }
  for (const char* prefix : {"f", "s"}) {
    int placed = 0;
    while (placed < kEntries && atTheStop.count(EntryName(prefix, placed)) != 0)
      ++placed;
    for (int n = placed; n < kEntries; ++n)
      EXPECT_EQ(atTheStop.count(EntryName(prefix, n)), 0u) << "placed out of order";
  }
}
#endif

}  // namespace
