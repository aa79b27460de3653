#include "archive/parallel_extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/reader.h"
#include "archive/writer.h"
#include "platform/threads.h"
#include "support/archive_stream.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Everything an extraction leaves behind: its result, what it reported and
// every file of the folder it ran in.
struct Outcome {
  std::string result;  // the error text, "none", or "fatal: " and the stop's text
  std::string entryName;
  std::vector<std::string> echoes;
  std::map<std::string, std::string> files;  // path in the folder, content
};

// Runs `extract` in a fresh folder that `prepare` has filled.
Outcome RunIn(const std::function<void()>& prepare,
              const std::function<const char*(std::string*)>& extract) {
  ScratchDir folder;
  prepare();
  RecordingPanel panel;
  Outcome outcome;
  try {
    const char* error = extract(&outcome.entryName);
    outcome.result = error == nullptr ? "none" : error;
  } catch (const FatalStop& stop) {
    outcome.result = "fatal: " + stop.text;
  }
  outcome.echoes = panel.echoes;
  for (const auto& item : fs::recursive_directory_iterator(".")) {
    if (item.is_regular_file())
      outcome.files[item.path().generic_string()] = ReadFileBytes(item.path().string());
  }
  return outcome;
}

// Thread counts the parallel extractor runs with: one, three and as many as
// the machine gives (0). Under Wine, where every file costs milliseconds,
// only the last.
#ifdef _WIN32
const int kThreadCounts[] = {0};
#else
const int kThreadCounts[] = {1, 3, 0};
#endif

// The parallel extractor must leave what the single-threaded one leaves,
// whether it runs to its end at once or is advanced a step at a time by a
// caller that does other work in between (the next download). Returns the
// single-threaded run's outcome, for a caller that knows what it must be.
Outcome ExpectSameAsSingle(
    const std::string& archive, const char* archiveName,
    const std::function<void()>& prepare = [] {}) {
  const Outcome single = RunIn(prepare, [&](std::string* entryName) {
    ArchiveExtractor extractor(archive.c_str(), archiveName);
    const char* error = extractor.Extract();
    *entryName = extractor.EntryName();
    return error;
  });
  for (int threads : kThreadCounts) {
    for (bool stepped : {false, true}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + (stepped ? ", stepped" : ""));
      const Outcome parallel = RunIn(prepare, [&](std::string* entryName) {
        ParallelExtractor extractor(archive.c_str(), archiveName, threads);
        const char* error;
        if (stepped) {
          while (!extractor.Advance(false))
            std::this_thread::yield();
          error = extractor.Result();
        } else {
          error = extractor.Extract();
        }
        *entryName = extractor.EntryName();
        return error;
      });
      EXPECT_EQ(parallel.result, single.result);
      EXPECT_EQ(parallel.entryName, single.entryName);
      EXPECT_EQ(parallel.echoes, single.echoes);
      EXPECT_EQ(parallel.files.size(), single.files.size());
      EXPECT_TRUE(parallel.files == single.files);
    }
  }
  return single;
}

std::string Absolute(const std::string& path) {
  return fs::absolute(path).string();
}

TEST(ParallelExtractorTest, SharedVectors) {
  // A comparison with a failed serial run would prove nothing: each vector
  // must extract in full (its entries' files, the folder made beforehand).
  const struct {
    const char* file;
    const char* archiveName;
    std::size_t files;
  } vectors[] = {
      {"small.hva", "Small.dat", 1},
      {"mixed.hva", "Data\\Mixed.PAK", 4},
      {"longkey.hva",
       "Content\\VeryLongArchiveNameThatRunsPastTheSeventyTwoByteBlowfishKeyLimit_abcdefghij.dat",
       1},
  };
  for (const auto& vector : vectors) {
    SCOPED_TRACE(vector.file);
    ASSERT_TRUE(VectorIsThere(vector.file));
    const Outcome single = ExpectSameAsSingle(VectorPath(vector.file), vector.archiveName,
                                              [] { fs::create_directories("data/maps"); });
    EXPECT_EQ(single.result, "none");
    EXPECT_EQ(single.files.size(), vector.files);
  }
}

// Content that compresses a little or a lot, by seed.
std::string Content(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    content[i] = seed % 3 == 0 ? static_cast<char>(state >> 24) : "halvoran "[(state >> 20) % 9];
  }
  return content;
}

// A release of thousands of entries of every size, raw and zlib, some of
// them written twice, some over files that are already there.
TEST(ParallelExtractorTest, ThousandsOfEntries) {
  ScratchDir scratch;
  const std::string archive = Absolute("big.hva");
  ArchiveWriter writer;
  ASSERT_TRUE(writer.Open(archive.c_str(), "Data\\Big.pak")) << writer.Error();
  const std::size_t sizes[] = {0, 1, 100, 1023, 1024, 1025, 5000, 20000};
  for (unsigned i = 0; i < 2000; ++i) {
    const std::string content = Content(i % 600 == 0 ? 300000 : sizes[i % 8] + i % 7, i);
    // Every 500th entry writes over an earlier one's file.
    const std::string name = i % 500 == 499 ? "dir\\f" + std::to_string(i - 250) + ".bin"
                                            : "dir\\f" + std::to_string(i) + ".bin";
    ASSERT_TRUE(writer.AddEntry(name.c_str(),
                                reinterpret_cast<const unsigned char*>(content.data()),
                                content.size(), i % 2 ? EntryMethod::kZlib : EntryMethod::kRaw))
        << writer.Error();
  }
  ASSERT_TRUE(writer.Finish()) << writer.Error();
  ExpectSameAsSingle(archive, "Data\\Big.pak", [] {
    fs::create_directories("dir");
    WriteFileBytes("dir/f7.bin", "old");
  });
}

// An archive stops at its first error: the entries before it are in place,
// it and those after it leave their files as they were, whichever worker
// was busy with them.
TEST(ParallelExtractorTest, ErrorsAmongManyEntries) {
  std::string before;
  std::string after;
  for (int i = 0; i < 150; ++i) {
    before += i % 2 ? Raw("b" + std::to_string(i), Content(3000 + i, i))
                    : Zlib("b" + std::to_string(i), Content(3000 + i, i), 3000 + i);
    after += Raw("a" + std::to_string(i), Content(2000, i));
  }
  const struct {
    const char* what;
    std::string bad;
    bool endsThere;  // nothing may follow the bad entry in the stream
  } cases[] = {
      {"good to the end", Raw("good", "fine"), false},
      {"bad size", NameField("bad") + "FFFFFFFF" + "raw ", false},
      {"bad method", NameField("bad") + "00000001RAW x", false},
      {"invalid compressed data", Zlib("bad", Content(5000, 9), 100), false},
      // A zlib entry is inflated into its file a piece at a time: these
      // cross the pieces, or end in one.
      {"zlib content of several pieces", Zlib("bad", Content(700000, 5)), false},
      {"unpacked size short by one, past a piece", Zlib("bad", Content(700000, 5), 699999), false},
      {"unpacked size larger than the content", Zlib("bad", Content(5000, 9), 9000), false},
      // A small entry is inflated into a piece of its own size and one byte.
      {"unpacked size short by one, in one piece", Zlib("bad", Content(5000, 9), 4999), false},
      {"an empty zlib entry", Zlib("bad", ""), false},
      {"content stated as empty", Zlib("bad", Content(10, 9), 0), false},
      {"zlib stream cut short",
       NameField("bad") + Hex8(2000) + "zlib" + Hex8(700000) +
           Deflate(Content(700000, 5)).substr(0, 2000),
       false},
      {"bytes after the zlib stream",
       NameField("bad") + Hex8(Deflate("tail").size() + 3) + "zlib" + Hex8(4) + Deflate("tail") +
           "xyz",
       false},
      {"refused name", Raw("..\\outside", "x"), false},
      {"a folder to make", Raw("newdir\\x", "x"), false},
      {"a folder that is a file", Raw("blocked\\x", "x"), false},
      // Entries still in flight are to be files where a later entry needs
      // folders: those wait for them.
      {"a folder where an entry before it writes a file",
       Raw("late", "a file") + Raw("late\\x", "x"), false},
      {"a deeper folder where an entry before it writes a file",
       Raw("deep\\late", "a file") + Raw("deep\\late\\x\\y", "x"), false},
      // Written by a worker, refused by the system when put in place.
      {"a target that cannot be replaced", Raw("taken", "x"), false},
      {"cut short", NameField("bad") + "00100000raw " + Content(5000, 4), true},
      {"bad identifier", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    const std::string archive = Absolute("case.hva");
    char key[256];
    SecureFileWriter writer;
    ASSERT_TRUE(writer.Open(archive.c_str(), MakeArchiveKeyText(key, "Case.dat")));
    const std::string stream = c.bad.empty()
                                   ? "Halvora3" + before
                                   : kArchiveId + before + c.bad + (c.endsThere ? "" : after);
    writer.Write(stream.data(), stream.size());
    ASSERT_TRUE(writer.Finish());
    ExpectSameAsSingle(archive, "Case.dat", [] {
      WriteFileBytes("b7", "old");
      WriteFileBytes("bad", "old");
      WriteFileBytes("a3", "old");
      WriteFileBytes("blocked", "a file");
      fs::create_directories("taken/inside");
    });
  }
}

// The folders of an entry's path are made as soon as the walk reads it,
// while the entries before it are still with the workers: here the only
// worker is held until the folders are seen.
TEST(ParallelExtractorTest, FoldersAreMadeWithoutWaitingForEntriesInFlight) {
  ScratchDir scratch;
  const std::string archive = Absolute("nested.hva");
  char key[256];
  SecureFileWriter writer;
  ASSERT_TRUE(writer.Open(archive.c_str(), MakeArchiveKeyText(key, "Nested.dat")));
  const std::string stream =
      kArchiveId + Raw("first", Content(3000, 1)) + Zlib("maps\\one\\a.map", Content(5000, 2)) +
      Raw("maps\\two\\b.map", Content(100, 3)) + Raw("maps\\one\\c.map", Content(100, 4));
  writer.Write(stream.data(), stream.size());
  ASSERT_TRUE(writer.Finish());

  platform::WorkerPool workers(1);
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  workers.Submit([&] {
    std::unique_lock<std::mutex> lock(mutex);
    opened.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
  });
  const auto release = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    opened.notify_all();
  };
  {
    ExtractionBounds bounds;
    ParallelExtractor extractor(archive.c_str(), "Nested.dat", 0, &bounds, &workers);
    // Every entry is read, none can be written.
    for (int step = 0; step < 100 && !extractor.Walked(); ++step)
      extractor.Advance(false);
    EXPECT_TRUE(extractor.Walked());
    EXPECT_TRUE(fs::is_directory("maps/one"));
    EXPECT_TRUE(fs::is_directory("maps/two"));
    EXPECT_FALSE(fs::exists("first"));
    release();
    EXPECT_EQ(extractor.Extract(), nullptr);
  }
  release();
  EXPECT_EQ(ReadFileBytes("first"), Content(3000, 1));
  EXPECT_EQ(ReadFileBytes("maps/one/a.map"), Content(5000, 2));
  EXPECT_EQ(ReadFileBytes("maps/two/b.map"), Content(100, 3));
  EXPECT_EQ(ReadFileBytes("maps/one/c.map"), Content(100, 4));
}

// Two archives of one update, the second begun once the walk of the first
// is over and both advanced in turns (as an update runs them), leave what
// extracting one after the other leaves: the second archive's copy of a file
// both write, the folders it makes, an error in either, a folder that meets
// a file the first one writes.
TEST(ParallelExtractorTest, ArchivesThatOverlap) {
  std::string base;
  std::string patch;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "shared\\f" + std::to_string(i);
    base += i % 2 ? Raw(name, Content(4000 + i, i)) : Zlib(name, Content(4000 + i, i));
    if (i % 3 == 0)
      patch += Zlib(name, Content(3000, i + 1000));
    patch += Raw("patch" + std::to_string(i), Content(2000, i));
  }
  // The first archive ends with a large entry, still being inflated when
  // the second begins, and small entries behind it.
  const std::string slow = Zlib("slow", Content(3000000, 4));
  const struct {
    const char* what;
    std::string first;
    std::string second;
  } cases[] = {
      {"a patch over its base", base + slow + Raw("shared\\last", "base"),
       Raw("shared\\last", "patch") + Raw("new\\dir\\x", "x") + patch},
      {"an error in the first",
       base + slow + Zlib("bad", Content(5000, 9), 100) + Raw("after", "1"),
       Raw("after", "2") + patch},
      {"an error in the second", base + slow, patch + NameField("bad") + "FFFFFFFFraw "},
      {"a folder where the first writes a file", base + slow + Raw("maps", "a file"),
       Raw("maps\\x", "x") + patch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    const std::string first = Absolute("first.hva");
    const std::string second = Absolute("second.hva");
    char key[256];
    for (const auto& archive : {std::make_pair(first, c.first), std::make_pair(second, c.second)}) {
      SecureFileWriter writer;
      ASSERT_TRUE(writer.Open(archive.first.c_str(), MakeArchiveKeyText(key, "Case.dat")));
      const std::string stream = kArchiveId + archive.second;
      writer.Write(stream.data(), stream.size());
      ASSERT_TRUE(writer.Finish());
    }
    const auto result = [](const char* error) { return std::string(error ? error : "none"); };
    const Outcome single = RunIn([] {},
                                 [&](std::string* entryName) {
                                   ArchiveExtractor one(first.c_str(), "Case.dat");
                                   std::string results = result(one.Extract());
                                   ArchiveExtractor two(second.c_str(), "Case.dat");
                                   results += ", " + result(two.Extract());
                                   *entryName =
                                       one.EntryName() + std::string(", ") + two.EntryName();
                                   static std::string kept;
                                   kept = results;
                                   return kept.c_str();
                                 });
    const Outcome overlapped = RunIn(
        [] {},
        [&](std::string* entryName) {
          // As an update runs them: one pool for both, so that a
          // stop of one drops only its own tasks.
          ExtractionBounds bounds;
          platform::WorkerPool workers(4);
          ParallelExtractor one(first.c_str(), "Case.dat", 0, &bounds, &workers);
          std::unique_ptr<ParallelExtractor> two;
          while (!one.Advance(false)) {
            if (two == nullptr && one.Walked())
              two.reset(new ParallelExtractor(second.c_str(), "Case.dat", 0, &bounds, &workers));
            if (two != nullptr)
              two->Advance(false);
            std::this_thread::yield();
          }
          std::string results = result(one.Result());
          if (two == nullptr)
            two.reset(new ParallelExtractor(second.c_str(), "Case.dat", 0, &bounds, &workers));
          results += ", " + result(two->Extract());
          *entryName = one.EntryName() + std::string(", ") + two->EntryName();
          static std::string kept;
          kept = results;
          return kept.c_str();
        });
    EXPECT_EQ(overlapped.result, single.result);
    EXPECT_EQ(overlapped.entryName, single.entryName);
    EXPECT_TRUE(overlapped.files == single.files);
    // Each archive's lines keep their order; the two may interleave.
    std::vector<std::string> echoes = overlapped.echoes;
    std::vector<std::string> expected = single.echoes;
    std::sort(echoes.begin(), echoes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(echoes, expected);
  }
}

}  // namespace
