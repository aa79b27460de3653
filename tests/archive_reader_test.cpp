// Blowfish comes from OpenSSL's low-level interface, which OpenSSL 3 marks
// deprecated; the vectors' segments are deciphered with it below.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "archive/reader.h"

#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "archive/entry_name.h"
#include "archive/secure_file.h"
#include "archive/writer.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "support/archive_stream.h"
#include "support/name_cases.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// The identifier that begins every deciphered archive stream.
const std::string kId = "Halvora2";

// The letters run from 'a' to 'w' and start again after 23, so a shorter text is a prefix of a
// longer one and any size gives the same bytes on each run. Text(10) is "abcdefghij"; index 23 is
// 'a' again. The short period also makes long texts compress well, which the zlib cases rely on.
std::string Text(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>('a' + i % 23);
  return text;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Records what the reader hands to its operations.
class RecordingReader final : public ArchiveReader {
 public:
  using ArchiveReader::ArchiveReader;

  // Filled before a refusal is answered, so a refused name is in here as well. The last element
  // names the entry that the next EntryData and EndEntry belong to.
  std::vector<std::string> begun;  // every name given to BeginEntry
  Entries entries;                 // entries that reached EndEntry, with their content
  // Filled before a short count is returned, so the indexes agree with `entries` as long as no
  // entry fails.
  std::vector<EntryInfo> infos;    // Entry() at each EntryData
  bool refuse = false;             // BeginEntry gives false
  std::int32_t shortBy = 0;        // EntryData takes this many bytes less

 protected:
  // The name is copied into a std::string at once, so the record does not depend on the reader's
  // own buffer.
  bool BeginEntry(const char* name) override {
    begun.push_back(name);
    return !refuse;
  }
  // The content is assigned, not appended, so an entry has to arrive whole in one call; a
  // 3000-byte entry handed over in parts would be compared with its last part alone. An entry of
  // size 0 needs the call too, or content_ would still hold the entry before it and `infos` would
  // fall out of step with `entries`.
  std::int32_t EntryData(const unsigned char* data, std::int32_t size) override {
    content_.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    infos.push_back(Entry());
    return size - shortBy;
  }
  // Pairs the latest begun name with the latest content, which is right only while the calls come
  // in the order BeginEntry, EntryData, EndEntry.
  void EndEntry() override { entries.emplace_back(begun.back(), content_); }

 private:
  std::string content_;
};

// GoogleTest builds a new fixture object for each test, so these members never carry over from one
// test to the next. `scratch` is declared first, so it is built before the panel and destroyed
// after it.
class ArchiveReaderTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  RecordingPanel panel;
};

// The key text folds letters only: the backslash and the folder part stay in it, so the same file
// name in another folder gives another key.
TEST(ArchiveKeyTextTest, LowerCasedWholeName) {
  char key[256];
  EXPECT_STREQ(MakeArchiveKeyText(key, "Data\\Mixed.PAK"), "data\\mixed.pak");
  EXPECT_STREQ(MakeArchiveKeyText(key, "DATA\\MIXED.pak"), "data\\mixed.pak");
  // A name of 300 characters is cut to 255, which together with the closing NUL exactly fills the
  // 256-byte buffer.
  EXPECT_EQ(std::string(MakeArchiveKeyText(key, std::string(300, 'A').c_str())),
            std::string(255, 'a'));
}

// Table of whole deciphered streams. Each one is enciphered into a file and read back, and the
// outcome is checked in four ways: the error text, the completed entries, the names begun, and the
// entry name left in the reader.
TEST_F(ArchiveReaderTest, Streams) {
  const std::string big = Text(3000);
  struct Case {
    const char* what;
    std::string stream;
    const char* error;         // nullptr: read to its end
    Entries entries;           // completed, in order
    const char* failingEntry;  // begun but not completed, or nullptr
  };
  // Size fields are eight digits to base 16. "0000000A" is 10 and "00000100" is 256, but a
  // lower-case 'a' counts as its distance from '0', 97 - 48 = 49. The bound is 05F5E100, which is
  // 100000000: that value passes and then runs out of data, while one more is "Bad file size". An
  // unpacked size may be larger than the real content but not smaller. A name field of 128 NUL
  // bytes ends the archive even when more entries follow.
  const Case cases[] = {
      {"identifier only", kId, nullptr, {}, nullptr},
      {"first name all NUL", kId + std::string(128, '\0') + Raw("x", "y"), nullptr, {}, nullptr},
      {"identifier in capitals", "HALVORA2" + Raw("a", "b"), "Bad File ID", {}, nullptr},
      {"identifier with a NUL",
       std::string("Halv\0ra2", 8) + Raw("a", "b"),
       "Bad File ID",
       {},
       nullptr},
      {"shorter than the identifier", "Halvor", "Bad File ID", {}, nullptr},
      {"empty body", "", "Bad File ID", {}, nullptr},
      {"raw entry of size 0", kId + Raw("e", ""), nullptr, {{"e", ""}}, nullptr},
      {"raw and zlib, with an end field",
       kId + Raw("a", "alpha") + Zlib("b", big) + std::string(128, '\0'),
       nullptr,
       {{"a", "alpha"}, {"b", big}},
       nullptr},
      {"RAW in capitals", kId + NameField("a") + "00000001RAW x", "Bad Compression Type", {}, "a"},
      {"raw with a NUL for its space",
       kId + NameField("a") + "00000001raw" + std::string(1, '\0') + "x",
       "Bad Compression Type",
       {},
       "a"},
      {"ZLIB in capitals",
       kId + Zlib("z", big, big.size(), "ZLIB"),
       nullptr,
       {{"z", big}},
       nullptr},
      {"size 0000000A",
       kId + NameField("a") + "0000000Araw " + Text(10),
       nullptr,
       {{"a", Text(10)}},
       nullptr},
      {"size 00000100",
       kId + NameField("a") + "00000100raw " + Text(256),
       nullptr,
       {{"a", Text(256)}},
       nullptr},
      {"size 0000000a counts 49",
       kId + NameField("a") + "0000000araw " + Text(49),
       nullptr,
       {{"a", Text(49)}},
       nullptr},
      {"size beginning 0x counts 0",
       kId + NameField("a") + "0x000010raw ",
       nullptr,
       {{"a", ""}},
       nullptr},
      {"size 05F5E100 passes the bound",
       kId + NameField("a") + "05F5E100raw " + Text(10),
       "Unexpected EOF",
       {},
       "a"},
      {"size 05F5E101", kId + NameField("a") + "05F5E101raw " + Text(10), "Bad file size", {}, "a"},
      {"size FFFFFFFF", kId + NameField("a") + "FFFFFFFFraw " + Text(10), "Bad file size", {}, "a"},
      {"unpacked size 05F5E101",
       kId + NameField("z") + "00000010zlib05F5E101" + Text(16),
       "Bad file size",
       {},
       "z"},
      {"unpacked size larger than the content",
       kId + Zlib("z", big, big.size() + 5000),
       nullptr,
       {{"z", big}},
       nullptr},
      {"unpacked size smaller than the content",
       kId + Zlib("z", big, big.size() - 1),
       "Invalid compressed data",
       {},
       "z"},
      {"data that is no zlib stream",
       kId + NameField("z") + "00000010zlib00000100" + Text(16),
       "Invalid compressed data",
       {},
       "z"},
      {"stored size past the end",
       kId + NameField("a") + "00000020raw " + Text(10),
       "Unexpected EOF",
       {},
       "a"},
      {"zlib stored size past the end",
       kId + NameField("z") + "00000020zlib00000100" + Text(10),
       "Unexpected EOF",
       {},
       "z"},
      {"ends right after a name",
       kId + Raw("a", "1") + NameField("b"),
       "Bad Compression Type",
       {{"a", "1"}},
       "b"},
      {"ends without an end field",
       kId + Raw("a", "1") + Raw("b", "2"),
       nullptr,
       {{"a", "1"}, {"b", "2"}},
       nullptr},
      {"same name twice",
       kId + Raw("a", "first") + Raw("a", "second"),
       nullptr,
       {{"a", "first"}, {"a", "second"}},
       nullptr},
      {"name of 128 bytes without NUL",
       kId + Raw(std::string(128, 'n'), "x"),
       nullptr,
       {{std::string(128, 'n'), "x"}},
       nullptr},
      {"entries after an error are not read",
       kId + Raw("a", "1") + NameField("b") + "00000001bad!x" + Raw("c", "3"),
       "Bad Compression Type",
       {{"a", "1"}},
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is made with "key" and read with "KEY", so each case also depends on the reader
    // folding the letter case of the archive name.
    WriteStream("a.hva", "key", c.stream);
    RecordingReader reader("a.hva", "KEY");
    const char* error = reader.Extract();
    if (c.error == nullptr) {
      // The message is evaluated only when the check fails, and then `error` is not null.
      EXPECT_EQ(error, nullptr) << error;
    } else {
      // ASSERT leaves the test function, so a missing error here also skips the cases that follow
      // in the table.
      ASSERT_NE(error, nullptr);
      EXPECT_STREQ(error, c.error);
    }
    EXPECT_EQ(reader.entries, c.entries);
    // The names expected in `begun` are those of the completed entries, then the failing one.
    // Comparing the whole list also shows that no entry is begun after the error.
    std::vector<std::string> begun;
    for (const auto& entry : c.entries)
      begun.push_back(entry.first);
    if (c.failingEntry != nullptr)
      begun.push_back(c.failingEntry);
    EXPECT_EQ(reader.begun, begun);
    // After a full read the reader's entry name is empty again; after a failure it still names the
    // entry that failed. An error in the identifier comes before any entry, so it leaves the name
    // empty too.
    EXPECT_STREQ(reader.EntryName(), c.failingEntry != nullptr ? c.failingEntry : "");
  }
}

// The size field of "b" claims 3010 bytes for a content of 3000. Entry() has to report 3000 by the
// time EntryData is called, since the recorder takes its copy there.
TEST_F(ArchiveReaderTest, EntryFieldsAsStored) {
  const std::string big = Text(3000);
  WriteStream("a.hva", "k", kId + Raw("a", "alpha") + Zlib("b", big, big.size() + 10));
  RecordingReader reader("a.hva", "k");
  ASSERT_EQ(reader.Extract(), nullptr);
  ASSERT_EQ(reader.infos.size(), 2u);
  EXPECT_FALSE(reader.infos[0].zlib);
  EXPECT_EQ(reader.infos[0].storedSize, 5u);
  EXPECT_EQ(reader.infos[0].size, 5u);
  EXPECT_TRUE(reader.infos[1].zlib);
  // The stored size is that of the compressed bytes, so it is compared with what Deflate gives for
  // the same text.
  EXPECT_EQ(reader.infos[1].storedSize, Deflate(big).size());
  EXPECT_EQ(reader.infos[1].size, big.size());  // the real content, not the field
}

// Two good entries, with a failure caused by the receiving side in the first one. Extract must
// give the matching constant, keep "a" as the entry name and not go on to "b".
TEST_F(ArchiveReaderTest, OperationsThatFailStopTheArchive) {
  const std::string stream = kId + Raw("a", "alpha") + Raw("b", "beta");
  WriteStream("a.hva", "k", stream);
  {
    RecordingReader reader("a.hva", "k");
    reader.refuse = true;
    EXPECT_STREQ(reader.Extract(), ArchiveReader::kRefusedName);
    EXPECT_STREQ(reader.EntryName(), "a");
    // The list holds "a" alone: a refused name ends the archive, it does not skip to the next
    // entry.
    EXPECT_EQ(reader.begun, std::vector<std::string>{"a"});
  }
  {
    RecordingReader reader("a.hva", "k");
    // EntryData answers 4 for the 5 bytes of "alpha". Any count below the size means a failed
    // write, and EndEntry must then not be called, so `entries` stays empty.
    reader.shortBy = 1;
    EXPECT_STREQ(reader.Extract(), ArchiveReader::kWriteFailed);
    EXPECT_STREQ(reader.EntryName(), "a");
    EXPECT_TRUE(reader.entries.empty());
  }
}

// Three spellings of one name must open the same file, because the key comes from the lower-cased
// text.
TEST_F(ArchiveReaderTest, KeyTextIgnoresLetterCase) {
  WriteStream("a.hva", "data\\mixed.pak", kId + Raw("a", "alpha"));
  for (const char* name : {"Data\\Mixed.PAK", "DATA\\MIXED.PAK", "data\\mixed.pak"}) {
    RecordingReader reader("a.hva", name);
    EXPECT_STREQ(reader.KeyText(), "data\\mixed.pak");
    EXPECT_EQ(reader.Extract(), nullptr) << name;
    EXPECT_EQ(reader.entries, (Entries{{"a", "alpha"}})) << name;
  }
  // One letter less is a different key. The stream then deciphers to other bytes, and the
  // identifier check is what notices it, before any entry is begun.
  RecordingReader other("a.hva", "data\\mixed.pa");
  EXPECT_STREQ(other.Extract(), "Bad File ID");
}

// --- the archives of an independent implementation ---------------------

struct VectorEntry {
  // As stored in the archive, with backslashes between folders.
  const char* name;
  bool zlib;
  // Size of the unpacked content, also for a zlib entry.
  std::size_t size;
  // Taken over the unpacked content, in lower-case hex as Sha256() below writes it.
  const char* sha256;
};

// One archive file with what it must contain. The entries are listed in archive order, since the
// tests compare them by index.
struct VectorArchive {
  const char* file;
  // The name the key is made from. It is not the file's name on disk, and its letter case is mixed
  // on purpose of the key rule: the reader has to fold it.
  const char* archiveName;
  std::vector<VectorEntry> entries;
};

// The vectors cover a raw-only archive, one that mixes raw, zlib and empty entries, and one with a
// long key. The long name has 87 characters; Blowfish takes 72 key bytes at most, so its key ends
// with "Limit" and the remaining 15 characters have no effect.
const VectorArchive kVectors[] = {
    {"small.hva",
     "Small.dat",
     {{"hello.txt", false, 15,
       "66b01763ad80316783341083c02317e7fdda4391e58cbf02f26f2a92257c5b92"}}},
    {"mixed.hva",
     "Data\\Mixed.PAK",
     {{"readme.txt", false, 1500,
       "fb8ecfb48c6d1917c00c544067225eefd727ef6e61850315d1166b4abf4d3400"},
      {"data\\maps\\one.map", true, 9000,
       "59fbfe5659b101d2d2297fbb49925bf81bed8d9967eb4146aa4102794e193866"},
      {"empty.bin", false, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"noise.bin", true, 2100,
       "f399f97f061276bda3b4d212fca81979018ce417b8cbe6e8a17bb5f7cd3ab0c6"}}},
    {"longkey.hva",
     "Content\\VeryLongArchiveNameThatRunsPastTheSeventyTwoByteBlowfishKeyLimit_abcdefghij.dat",
     {{"k.txt", true, 3000, "82cce44c7e096baca37b319523c577f2fce77687ff484ec32b1135166d9865d5"}}},
};

// Gives 64 lower-case hex digits for the 32 digest bytes, the form used in kVectors.
std::string Sha256(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits and the NUL that snprintf writes after them.
  char two[3];
  for (unsigned i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// The archives of an independent implementation: every segment of their
// bodies deciphers as the library's CFB64 loop deciphers it.
TEST(DecipherSegmentTest, DeciphersTheVectorsAsTheLibrary) {
  // ASSERT on the file's presence stops the test here, so a vector that cannot be found is a
  // failure and not a silent pass.
  for (const VectorArchive& vector : kVectors) {
    SCOPED_TRACE(vector.file);
    ASSERT_TRUE(VectorIsThere(vector.file));
    char key[256];
    MakeArchiveKeyText(key, vector.archiveName);
    BF_KEY schedule;
    // The key length is that of the text without its closing NUL; counting the NUL would give
    // another key schedule.
    BF_set_key(&schedule, static_cast<int>(std::strlen(key)),
               reinterpret_cast<const unsigned char*>(key));
    const std::string file = ReadFileBytes(VectorPath(vector.file));
    ASSERT_GT(file.size(), static_cast<std::size_t>(kArchiveHeaderSize));
    // The header in front is left out, because segments are counted from the start of the body and
    // not of the file.
    const std::string body = file.substr(kArchiveHeaderSize);
    // The last segment is usually shorter than kSegmentSize, hence the minimum; DecipherSegment
    // has to handle such a tail as well.
    for (std::size_t at = 0; at < body.size(); at += kSegmentSize) {
      const std::size_t size = std::min<std::size_t>(kSegmentSize, body.size() - at);
      // DecipherSegment works in place, so it gets a copy and `body` keeps the enciphered bytes
      // for the library call below.
      std::string ours = body.substr(at, size);
      DecipherSegment(schedule, reinterpret_cast<unsigned char*>(&ours[0]), size);
      std::string library(size, '\0');
      // BF_cfb64_encrypt changes both the vector and the feedback position. They are set to zero
      // inside the loop because each segment is enciphered on its own; values carried over from
      // the segment before would decipher this one wrongly.
      unsigned char iv[8] = {};
      int feedback = 0;
      BF_cfb64_encrypt(reinterpret_cast<const unsigned char*>(body.data()) + at,
                       reinterpret_cast<unsigned char*>(&library[0]), static_cast<long>(size),
                       &schedule, iv, &feedback, BF_DECRYPT);
      // The strings are compared outside the macro, so a failure reports the segment's offset
      // instead of printing two binary strings.
      ASSERT_TRUE(ours == library) << "segment at " << at;
    }
  }
}

// Reads the same archives through the whole reader: the names, the methods, the unpacked sizes and
// the content digests must agree with the table.
TEST_F(ArchiveReaderTest, ReadsEveryVector) {
  for (const VectorArchive& vector : kVectors) {
    SCOPED_TRACE(vector.file);
    ASSERT_TRUE(VectorIsThere(vector.file));
    RecordingReader reader(VectorPath(vector.file).c_str(), vector.archiveName);
    ASSERT_EQ(reader.Extract(), nullptr);
    // Must stop the test when the counts differ, since the loop below indexes the recorded lists
    // by the table's length.
    ASSERT_EQ(reader.entries.size(), vector.entries.size());
    for (std::size_t i = 0; i < vector.entries.size(); ++i) {
      EXPECT_EQ(reader.entries[i].first, vector.entries[i].name);
      EXPECT_EQ(reader.infos[i].zlib, vector.entries[i].zlib);
      EXPECT_EQ(reader.entries[i].second.size(), vector.entries[i].size);
      EXPECT_EQ(Sha256(reader.entries[i].second), vector.entries[i].sha256);
    }
  }
}

// Packs what a vector holds with the same names and methods.
Entries RepackVector(const VectorArchive& vector, const std::string& path) {
  // The names, contents and methods are taken from a read of the vector, so the repacked archive
  // is built from what the reader gave and not from the table.
  RecordingReader original(VectorPath(vector.file).c_str(), vector.archiveName);
  EXPECT_EQ(original.Extract(), nullptr);
  ArchiveWriter writer;
  EXPECT_TRUE(writer.Open(path.c_str(), vector.archiveName)) << writer.Error();
  // EXPECT is used in this function because GoogleTest's ASSERT macros can only stand in functions
  // that return void.
  for (std::size_t i = 0; i < original.entries.size(); ++i) {
    const std::string& content = original.entries[i].second;
    // The method is given explicitly. With kSmaller the writer could choose differently from the
    // vector, and the layouts could no longer be compared.
    EXPECT_TRUE(writer.AddEntry(
        original.entries[i].first.c_str(), reinterpret_cast<const unsigned char*>(content.data()),
        content.size(), original.infos[i].zlib ? EntryMethod::kZlib : EntryMethod::kRaw))
        << writer.Error();
  }
  // The archive appears under its own name only with Finish, so the caller may open it after this
  // call and not before.
  EXPECT_TRUE(writer.Finish()) << writer.Error();
  return original.entries;
}

// Checks the writer from two sides: its output must read back to the same entries, and its bytes
// must agree with the independent archive as far as the compressor has no influence.
TEST_F(ArchiveReaderTest, WriterMatchesTheVectors) {
  for (const VectorArchive& vector : kVectors) {
    SCOPED_TRACE(vector.file);
    ASSERT_TRUE(VectorIsThere(vector.file));
    Entries contents = RepackVector(vector, "repacked.hva");
    EXPECT_TRUE(VerifyArchiveFile("repacked.hva"));
    RecordingReader reader("repacked.hva", vector.archiveName);
    ASSERT_EQ(reader.Extract(), nullptr);
    EXPECT_EQ(reader.entries, contents);
    for (std::size_t i = 0; i < reader.infos.size(); ++i) {
      EXPECT_EQ(reader.infos[i].zlib, vector.entries[i].zlib);
    }
    // The stream layout is the same: identical up to the first zlib data,
    // whose bytes depend on the compressor's settings.
    const std::string mine = ReadFileBytes("repacked.hva");
    const std::string theirs = ReadFileBytes(VectorPath(vector.file));
    // True for small.hva alone; the other two vectors hold at least one zlib entry.
    bool allRaw = true;
    for (const VectorEntry& entry : vector.entries)
      allRaw = allRaw && !entry.zlib;
    if (allRaw) {
      EXPECT_TRUE(mine == theirs) << "a raw-only archive is the same file byte for byte";
    } else {
      // Counts how many leading bytes of the file must agree: the header, the identifier, then for
      // each raw entry its name, 8 size digits, 4 method letters and the content. In mixed.hva the
      // stream part is 8 + (128 + 8 + 4 + 1500) + 128 = 1776 bytes, ending after the name of the
      // first zlib entry. In longkey.hva it is 8 + 128 = 136.
      std::size_t rawPrefix = kArchiveHeaderSize + kArchiveIdSize;
      for (const VectorEntry& entry : vector.entries) {
        if (entry.zlib) {
          rawPrefix += kEntryNameSize;  // its stored size depends on the compressor
          break;
        }
        rawPrefix += kEntryNameSize + 8 + 4 + entry.size;
      }
      // The comparison begins after the header, whose checksum covers the body and so changes with
      // the compressed data. Enciphered bytes can be compared directly because in CFB mode a byte
      // depends on the plain text up to it and never on what follows.
      EXPECT_TRUE(mine.compare(kArchiveHeaderSize, rawPrefix - kArchiveHeaderSize, theirs,
                               kArchiveHeaderSize, rawPrefix - kArchiveHeaderSize) == 0)
          << "enciphered streams differ within their first " << rawPrefix << " bytes";
    }
  }
}

// Also shows that a refused AddEntry does no harm to the archive: after the bad names the same
// writer still finishes, and the reader finds just the three accepted entries.
TEST_F(ArchiveReaderTest, WriterChoosesTheSmallerMethodAndChecksNames) {
  const std::string text = Text(5000);
  std::string noise(5000, '\0');
  // A fixed seed gives the same noise on each run. The unsigned arithmetic wraps by definition,
  // and bits 16 to 23 are used because the low bits of such a generator repeat after short
  // periods.
  unsigned state = 7;
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  ArchiveWriter writer;
  ASSERT_TRUE(writer.Open("w.hva", "W.dat"));
  EntryInfo info;
  // The repeating letters shrink under zlib, so kSmaller must choose it and report a stored size
  // below 5000.
  ASSERT_TRUE(writer.AddEntry("text", reinterpret_cast<const unsigned char*>(text.data()),
                              text.size(), EntryMethod::kSmaller, &info));
  EXPECT_TRUE(info.zlib);
  EXPECT_LT(info.storedSize, text.size());
  // Noise does not shrink, so the entry must be stored raw, with the stored size equal to the
  // content's.
  ASSERT_TRUE(writer.AddEntry("noise", reinterpret_cast<const unsigned char*>(noise.data()),
                              noise.size(), EntryMethod::kSmaller, &info));
  EXPECT_FALSE(info.zlib);
  EXPECT_EQ(info.storedSize, noise.size());
  // 128 characters fill the name field with no room for a NUL and are still allowed. With size 0
  // the data pointer may be null.
  ASSERT_TRUE(writer.AddEntry(std::string(128, 'n').c_str(), nullptr, 0, EntryMethod::kRaw));
  // The writer refuses names that the launcher would not extract. The last one shows that the
  // temporary suffix is recognised in capitals and with a dot after it.
  for (const char* bad : {"..\\up", "/abs", "C:\\x", "", "a.QUORVEL-TMP."}) {
    EXPECT_FALSE(writer.AddEntry(bad, nullptr, 0, EntryMethod::kRaw)) << bad;
  }
  // One character more than the name field holds.
  EXPECT_FALSE(writer.AddEntry(std::string(129, 'n').c_str(), nullptr, 0, EntryMethod::kRaw));
  EXPECT_FALSE(PathIsThere("w.hva")) << "in place before it is complete";
  ASSERT_TRUE(writer.Finish()) << writer.Error();
  EXPECT_FALSE(PathIsThere("w.hva.quorvel-tmp"));

  // The archive was opened for writing as "W.dat"; the other spelling reads it because both give
  // the same key text.
  RecordingReader reader("w.hva", "w.DAT");
  ASSERT_EQ(reader.Extract(), nullptr);
  EXPECT_EQ(reader.entries,
            (Entries{{"text", text}, {"noise", noise}, {std::string(128, 'n'), ""}}));
}

// The inner block destroys the writer without Finish. The check has to come after the block, since
// it is the destructor that must remove the temporary file.
TEST_F(ArchiveReaderTest, UnfinishedWriterLeavesNothing) {
  {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.Open("w.hva", "W.dat"));
    ASSERT_TRUE(
        writer.AddEntry("a", reinterpret_cast<const unsigned char*>("x"), 1, EntryMethod::kRaw));
  }
  EXPECT_TRUE(fs::is_empty("."));
}

// --- extraction into files ---------------------------------------------

// The files below the current directory, with their contents.
std::vector<std::pair<std::string, std::string>> Tree() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    // Folders are not listed, so an empty folder left behind does not show in the result.
    if (entry.is_regular_file()) {
      // Paths are relative and use '/' on each system, so the expected lists need no variants.
      files.emplace_back(entry.path().lexically_relative(".").generic_string(),
                         ReadFileBytes(entry.path().string()));
    }
  }
  // Directory iteration has no defined order; sorting makes the result comparable with a list
  // written in order.
  std::sort(files.begin(), files.end());
  return files;
}

// Adds a helper that packs a stream and extracts it in one call. The archive lies in the folder
// "in", so tests that compare the whole tree remove it first.
class ArchiveExtractorTest : public ArchiveReaderTest {
 protected:
  // Extracts a stream from "in/a.hva" into the current directory.
  const char* ExtractStream(const std::string& stream, const char* archiveName = "A.dat") {
    // Does nothing when the folder is already there, so a test may call the helper repeatedly.
    fs::create_directory("in");
    WriteStream("in/a.hva", "a.dat", stream);
    ArchiveExtractor extractor("in/a.hva", archiveName);
    // The error text is read by the caller after the extractor is gone, so it must not be kept
    // inside the extractor object.
    const char* error = extractor.Extract();
    // Copied, because the name belongs to the extractor. When Extract ends with a FatalStop this
    // line is not reached and the value from an earlier call remains.
    failingEntry = extractor.EntryName();
    return error;
  }
  std::string failingEntry;
};

TEST_F(ArchiveExtractorTest, ExtractsEveryVector) {
  for (const VectorArchive& vector : kVectors) {
    SCOPED_TRACE(vector.file);
    ASSERT_TRUE(VectorIsThere(vector.file));
    fs::create_directories("data/maps");
    ArchiveExtractor extractor(VectorPath(vector.file).c_str(), vector.archiveName);
    ASSERT_EQ(extractor.Extract(), nullptr);
    for (const VectorEntry& entry : vector.entries) {
      // Backslashes separate directories on every system.
      std::string path = platform::NativePath(entry.name);
      EXPECT_EQ(Sha256(ReadFileBytes(path)), entry.sha256) << entry.name;
      // The panel shows the name as it is stored in the archive, with backslashes, not the native
      // path.
      EXPECT_NE(std::find(panel.echoes.begin(), panel.echoes.end(),
                          std::string("Extracting - ") + entry.name),
                panel.echoes.end());
    }
  }
}

TEST_F(ArchiveExtractorTest, EntriesReplaceFilesAndTheLastOfTwoWins) {
  // Longer than the new content, so a file that was overwritten without being shortened would show
  // its old tail.
  WriteFileBytes("a.txt", "old contents that are longer");
  fs::create_directory("sub");
  EXPECT_EQ(ExtractStream(kId + Raw("a.txt", "new") + Raw("sub\\b", "first") +
                          Raw("sub\\b", "second") + Raw("e", "")),
            nullptr);
  EXPECT_EQ(ReadFileBytes("a.txt"), "new");
  EXPECT_EQ(ReadFileBytes("sub/b"), "second");
  // An entry of size 0 still creates its file. ReadFileBytes alone might not tell an empty file
  // from a missing one, so its presence is checked separately.
  EXPECT_TRUE(PathIsThere("e"));
  EXPECT_EQ(ReadFileBytes("e"), "");
}

// Covers parent steps with both separators, absolute paths, drive letters with and without a
// separator, and names that end like a temporary file.
TEST_F(ArchiveExtractorTest, RefusedNamesWriteNothing) {
  fs::create_directories("inner/deep");
  // Built from the scratch folder's own name, so a file found outside under it comes from this
  // test and not from something already there.
  const std::string outside = fs::path(scratch.path()).filename().string() + "-escaped";
  const std::string names[] = {
      "..\\" + outside,
      "../" + outside,
      "inner\\..\\..\\" + outside,
      "inner/deep/../../../" + outside,
      "..",
      "\\" + outside,
      "/tmp/" + outside,
      "C:\\" + outside,
      "C:" + outside,
      // Another entry's temporary file.
      "a.txt.quorvel-tmp",
      "sub\\B.QUORVEL-TMP. ",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const char* error = ExtractStream(kId + Raw(name, "evil") + Raw("after", "x"));
    ASSERT_NE(error, nullptr);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the phrase; the reason after it differs from name to name.
    EXPECT_EQ(std::string(error).rfind("Unsafe file name", 0), 0u) << error;
    EXPECT_EQ(failingEntry, name);
    EXPECT_FALSE(PathIsThere("../" + outside));
    EXPECT_FALSE(PathIsThere("/tmp/" + outside));
    EXPECT_FALSE(PathIsThere("after")) << "the archive stops at the refused entry";
  }
  // The "Extracting" line belongs to accepted names, so a refused entry must not have announced
  // itself.
  for (const std::string& echo : panel.echoes) {
    EXPECT_EQ(echo.find("Extracting"), std::string::npos) << echo;
  }
}

// Each case fails after the name was accepted, at a different point: the size, the method, the
// stored data or the unpacking. The existing file must survive each of them.
TEST_F(ArchiveExtractorTest, FailingEntryKeepsTheOldFile) {
  const std::string big = Text(3000);
  struct Case {
    const char* what;
    std::string entry;
    const char* error;
  };
  // "00001000" announces 4096 bytes but 100 follow. The last case gives 100 as the unpacked size
  // of 3000 bytes.
  const Case cases[] = {
      {"bad size", NameField("keep.dat") + "FFFFFFFFraw " + big, "Bad file size"},
      {"bad method", NameField("keep.dat") + "00000004lzma" + "data", "Bad Compression Type"},
      {"unexpected end", NameField("keep.dat") + "00001000raw " + big.substr(0, 100),
       "Unexpected EOF"},
      {"bad compressed data", Zlib("keep.dat", big, 100), "Invalid compressed data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes("keep.dat", "the old file");
    // The entry before the failing one stays in place: extraction is undone for the failing entry,
    // not for the archive.
    EXPECT_STREQ(ExtractStream(kId + Raw("before", "done") + c.entry), c.error);
    EXPECT_EQ(failingEntry, "keep.dat");
    // Removed so that the tree below lists only what extraction left. ExtractStream writes it
    // again in the next round.
    fs::remove("in/a.hva");
    EXPECT_EQ(Tree(), (decltype(Tree()){{"before", "done"}, {"keep.dat", "the old file"}}))
        << "old file changed or a temporary file left behind";
  }
}

// Runs the shared name table through a real extraction, so the rule and its effect on the disk are
// checked together. The entry "after" shows whether the archive went on.
TEST_F(ArchiveExtractorTest, NameRuleTable) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(EscapedName(c.name.c_str()));
    const char* error = ExtractStream(kId + Raw(c.name, "content") + Raw("after", "x"));
    fs::remove("in/a.hva");
    if (LauncherRefuses(c)) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(std::string(error).rfind("Unsafe file name", 0), 0u) << error;
      // The count that follows allows one item in the folder, which is "in", left empty by the
      // removal above.
      EXPECT_EQ(failingEntry, c.name);
      // Refused before anything is created: no file, no folder.
      EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
    } else {
      EXPECT_EQ(error, nullptr) << error;
      EXPECT_EQ(ReadFileBytes(platform::NativePath(c.name.c_str())), "content");
      EXPECT_EQ(ReadFileBytes("after"), "x");
    }
    // Each name starts from an empty folder; otherwise a file made for one name could stand where
    // the next one needs a folder.
    for (const fs::path& left : fs::directory_iterator(".")) {
      if (left.filename() != "in")
        fs::remove_all(left);
    }
  }
}

// Three starting points: a folder that exists with one missing below it, a deeper path written
// with forward slashes, and a path whose first folder is missing.
TEST_F(ArchiveExtractorTest, MissingFoldersAreCreated) {
  fs::create_directory("data");
  EXPECT_EQ(ExtractStream(kId + Raw("data\\maps\\level1.dat", "1") + Raw("data/maps/deep/x", "2") +
                          Raw("new\\y", "3")),
            nullptr);
  fs::remove("in/a.hva");
  EXPECT_EQ(Tree(), (decltype(Tree()){
                        {"data/maps/deep/x", "2"}, {"data/maps/level1.dat", "1"}, {"new/y", "3"}}));
}

// A folder component that is an ordinary file cannot be created or entered. This is a fatal stop
// and not an error returned by Extract, so it arrives here as an exception.
TEST_F(ArchiveExtractorTest, FolderThatIsAFileIsFatal) {
  WriteFileBytes("taken.dat", "a file");
  try {
    ExtractStream(kId + Raw("taken.dat\\file.txt", "x"));
    FAIL() << "extracted below a file";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, "Fatal: Unable to extract file: taken.dat\\file.txt");
  }
  fs::remove("in/a.hva");
  // The file that stood in the way is unchanged.
  EXPECT_EQ(Tree(), (decltype(Tree()){{"taken.dat", "a file"}}));
}

TEST_F(ArchiveExtractorTest, PathTooLongForWindowsIsRefused) {
  // The folder's path, one separator, the name and ".quorvel-tmp" must fit
  // 259 characters: deep enough, an entry name of 128 characters does not.
  const std::string deep(60, 'd');
  const std::size_t suffix = std::strlen(kTemporaryFileSuffix);
  // Goes one folder deeper, 61 characters each time, until a name of 128 no longer fits. With a
  // suffix of 12 characters that is from a current path of 119 on: 119 + 1 + 128 + 12 = 260.
  while (fs::current_path().string().size() + 1 + kEntryNameSize + suffix <= kWindowsPathMax) {
    fs::create_directory(deep);
    fs::current_path(deep);
  }
  // The longest name that still fits. Starting below 119 characters the loop ends between 119 and
  // 179, so this lies between 127 and 67: it cannot wrap below zero, and one character more still
  // fits the 128-byte name field.
  const std::size_t fits = kWindowsPathMax - fs::current_path().string().size() - 1 - suffix;
  const std::string longest(fits, 'n');
  const std::string tooLong(fits + 1, 'n');
  EXPECT_EQ(ExtractStream(kId + Raw(longest, "fits")), nullptr);
  EXPECT_EQ(ReadFileBytes(longest), "fits");
  // The name itself is allowed; it is the sum with the current folder that is one over the limit.
  EXPECT_STREQ(ExtractStream(kId + Raw(tooLong, "too long")), "Path too long for Windows");
  EXPECT_EQ(failingEntry, tooLong);
  EXPECT_FALSE(PathIsThere(tooLong));
}

// The target is a folder with something in it, so the finished temporary file cannot take its
// place. That happens at the last step, after the content was written, which is why the leftover
// check matters.
TEST_F(ArchiveExtractorTest, TargetThatCannotBeReplacedIsFatal) {
  fs::create_directories("taken/inside");
  try {
    ExtractStream(kId + Raw("taken", "x"));
    FAIL() << "replaced a directory";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, "Fatal: Unable to extract file: taken");
  }
  EXPECT_TRUE(fs::is_directory("taken/inside"));
  fs::remove("in/a.hva");
  EXPECT_TRUE(Tree().empty()) << "temporary file left behind";
}

#ifndef _WIN32
TEST_F(ArchiveExtractorTest, ShortWriteIsAnErrorAndKeepsTheOldFile) {
  const std::string big = Text(200000);
  fs::create_directory("in");
  // Written before the limit is set, because the archive itself is larger than the limit.
  WriteStream("in/a.hva", "a.dat", kId + Raw("small", "fits") + Raw("keep.dat", big));
  WriteFileBytes("keep.dat", "the old file");
  const char* error;
  std::string entry;
  {
    // 64 KiB is 65536 bytes: "small" fits, and the 200000 bytes of "keep.dat" do not. The block
    // keeps the limit away from the checks and the clean-up below.
    FileSizeLimit limit(64 * 1024);
    ArchiveExtractor extractor("in/a.hva", "A.dat");
    error = extractor.Extract();
    // Copied before the block ends and destroys the extractor.
    entry = extractor.EntryName();
  }
  EXPECT_STREQ(error, "Unable to write file");
  EXPECT_EQ(entry, "keep.dat");
  fs::remove("in/a.hva");
  EXPECT_EQ(Tree(), (decltype(Tree()){{"keep.dat", "the old file"}, {"small", "fits"}}));
}

// Links that would lead a write out of the folder: in a folder component, at
// the target itself, and at the temporary name.
TEST_F(ArchiveExtractorTest, NothingIsWrittenThroughALink) {
  // "game" plays the folder being installed into, and "outside" is its neighbour that must stay as
  // it is.
  fs::create_directory("game");
  fs::create_directory("outside");
  WriteFileBytes("outside/victim.txt", "not the game's");
  fs::current_path("game");
  fs::create_directory_symlink("../outside", "linked");
  fs::create_directories("real/inner");
  fs::create_directory_symlink("../../outside", "real/inner/deeper");
  fs::create_symlink("../outside/victim.txt", "target.txt");
  // Besides existing files the list has names that do not exist yet, "linked/new.txt" and
  // "linked\\made\\x.txt": neither a file nor a folder may be created through the link.
  const std::string refused[] = {"linked\\victim.txt", "linked/new.txt",
                                 "real\\inner\\deeper\\victim.txt", "target.txt",
                                 "linked\\made\\x.txt"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(ExtractStream(kId + Raw(name, "evil") + Raw("after", "x")),
                 "Unsafe file name: a link or junction on its path");
    EXPECT_EQ(failingEntry, name);
    EXPECT_FALSE(PathIsThere("after"));
  }
  // A link standing at the temporary name is removed, never written through.
  fs::create_symlink("../outside/victim.txt", "plain.txt.quorvel-tmp");
  EXPECT_EQ(ExtractStream(kId + Raw("plain.txt", "mine")), nullptr);
  EXPECT_EQ(ReadFileBytes("plain.txt"), "mine");
  // symlink_status looks at the link itself; a check that follows links would look at the file
  // behind it.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status("plain.txt.quorvel-tmp")));
  fs::current_path("..");
  EXPECT_EQ(ReadFileBytes("outside/victim.txt"), "not the game's");
  // One item means that victim.txt is still alone there, with no new file or folder beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator("outside"), fs::directory_iterator()), 1);
  // The refused target is still a link, so it was neither replaced nor removed.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status("game/target.txt")));
}

// A replaced file keeps its mode. A new file gets 0755 when its content begins like a script or an
// ELF program, and 0644 otherwise, both under the umask 022.
TEST_F(ArchiveExtractorTest, PermissionsAreKeptAndGiven) {
  // The umask belongs to the whole process. It is fixed here so that the expected modes hold on
  // any machine, and put back before the first check that could leave the test.
  const mode_t saved = umask(022);
  WriteFileBytes("client.bin", "old client");
  chmod("client.bin", 0750);
  WriteFileBytes("private.cfg", "old");
  chmod("private.cfg", 0600);
  // The literal is split after \x7f because a hex escape takes as many hex digits as follow, and
  // the 'E' of "ELF" is one.
  const std::string elf = std::string(
                              "\x7f"
                              "ELF") +
                          "\x01\x01\x01";
  // "notes.txt" begins with '#' but not "#!", while "short" and "empty" are smaller than the mark
  // that is looked for; they must count as ordinary files.
  const char* error =
      ExtractStream(kId + Raw("client.bin", "#!/bin/sh\nnew client\n") + Raw("private.cfg", "new") +
                    Raw("run.sh", "#!/bin/sh\n") + Raw("tool", elf) +
                    Raw("notes.txt", "#not a script") + Raw("short", "#") + Raw("empty", ""));
  umask(saved);
  EXPECT_EQ(error, nullptr);
  const struct {
    const char* file;
    mode_t mode;
  } cases[] = {
      {"client.bin", 0750}, {"private.cfg", 0600}, {"run.sh", 0755}, {"tool", 0755},
      {"notes.txt", 0644},  {"short", 0644},       {"empty", 0644},
  };
  for (const auto& c : cases) {
    struct stat status {};
    ASSERT_EQ(stat(c.file, &status), 0) << c.file;
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, c.mode) << c.file;
  }
  EXPECT_EQ(ReadFileBytes("client.bin"), "#!/bin/sh\nnew client\n");
}
#endif

}  // namespace
