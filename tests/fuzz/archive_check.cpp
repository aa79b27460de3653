// Blowfish comes from OpenSSL's low-level interface, which OpenSSL 3 marks
// deprecated; the archive format needs exactly these functions.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "archive_check.h"

#include <openssl/blowfish.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/checksum.h"
#include "archive/entry_extraction.h"
#include "archive/entry_name.h"
#include "archive/reader.h"
#include "base/text.h"
#include "fuzz_support.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

// Compared in full with the text of a stop, so the wording must stay exactly as the reader gives
// it, spelling included.
const char kShortFile[] = "Fatal: Invalid Checksum in Ecrypted Archive";
const char kUnableToExtract[] = "Fatal: Unable to extract file: ";
const char kTemporarySuffix[] = ".quorvel-tmp";

// Stands in for an entry's bytes, so that a run need not keep them all in memory. The hash is
// compared within one process and never stored.
struct Content {
  std::uint32_t size = 0;
  std::size_t hash = 0;
  bool operator==(const Content& other) const { return size == other.size && hash == other.hash; }
};

Content ContentOf(const void* data, std::size_t size) {
  return Content{static_cast<std::uint32_t>(size), std::hash<std::string_view>()(std::string_view(
                                                       static_cast<const char*>(data), size))};
}

// Added as soon as the name is known and marked complete after the data has been handled. An
// incomplete record is therefore the last of its run, and its content means nothing.
struct EntryRecord {
  std::string name;
  bool complete = false;
  Content content;
};

// After a fatal stop `error` is still empty, as after a good run, so look at `fatal` first.
struct Run {
  std::vector<EntryRecord> entries;
  std::string error;  // "" when the stream was read to its end
  bool fatal = false;
  std::string fatalText;
};

// The decrypted stream read straight from the plaintext.
class StreamModel {
 public:
  // Keeps a reference, so the plaintext must outlive the model.
  explicit StreamModel(const std::string& plain) : plain_(plain) {}

  Run Walk() {
    Run run;
    if (Field(kArchiveIdSize) != kArchiveId) {
      run.error = "Bad File ID";
      return run;
    }
    for (;;) {
      const std::string name = Field(kEntryNameSize);
      // An empty name ends the stream without an error, whether the bytes ran out or the field
      // starts with a NUL.
      if (name.empty())
        return run;
      run.entries.push_back(EntryRecord{name, false, {}});
      const char* error = ReadEntry(&run.entries.back());
      if (error != nullptr) {
        run.error = error;
        return run;
      }
      run.entries.back().complete = true;
    }
  }

 private:
  // The next n bytes as a text: shorter at the end, ended by a NUL.
  std::string Field(std::size_t n) {
    // `position_` never passes the end, so this subtraction cannot wrap.
    const std::size_t take = std::min(n, plain_.size() - position_);
    std::string field = plain_.substr(position_, take);
    position_ += take;
    // Going through a C string cuts the field at its first NUL, while the position has moved by
    // the full width: "ab" padded to 4 bytes reads as "ab" and takes 4.
    return field.c_str();
  }

  // Returns null on success, otherwise the first error in stream order. The order of the checks
  // matters: an entry with both a stored size over the limit and an unknown method must report the
  // size.
  const char* ReadEntry(EntryRecord* entry) {
    const std::uint32_t stored = ParseHex8(Field(kSizeFieldSize).c_str());
    if (stored > kMaxEntrySize)
      return "Bad file size";
    const std::string method = Field(kMethodFieldSize);
    // "raw " must match exactly, with its space, while "zlib" matches in any case. A method cut to
    // "raw" by the stream's end falls through to the compression error.
    if (method == "raw ") {
      if (plain_.size() - position_ < stored)
        return "Unexpected EOF";
      entry->content = ContentOf(plain_.data() + position_, stored);
      position_ += stored;
      return nullptr;
    }
    if (CompareNoCase(method.c_str(), "zlib") != 0)
      return "Bad Compression Type";
    const std::uint32_t unpacked = ParseHex8(Field(kSizeFieldSize).c_str());
    if (unpacked > kMaxEntrySize)
      return "Bad file size";
    if (plain_.size() - position_ < stored)
      return "Unexpected EOF";
    std::unique_ptr<unsigned char[]> output(new unsigned char[unpacked]);
    // Goes in as the room available and comes back as the bytes produced. If 256 are declared and
    // 200 come out, the content is 200 bytes long; a stream that needs more than 256 fails.
    uLongf length = unpacked;
    const int status =
        uncompress(output.get(), &length,
                   reinterpret_cast<const unsigned char*>(plain_.data()) + position_, stored);
    position_ += stored;
    if (status != Z_OK)
      return "Invalid compressed data";
    entry->content = ContentOf(output.get(), length);
    return nullptr;
  }

  const std::string& plain_;
  std::size_t position_ = 0;
};

// Records every entry and writes nothing.
class RecordingReader : public ArchiveReader {
 public:
  RecordingReader(const char* path, const char* name, Run* run)
      : ArchiveReader(path, name), run_(run) {}

 protected:
  // Accepts any name, so this run covers entries that the extractor would refuse.
  bool BeginEntry(const char* name) override {
    run_->entries.push_back(EntryRecord{name, false, {}});
    return true;
  }
  std::int32_t EntryData(const unsigned char* data, std::int32_t size) override {
    // The sign is tested first, because the cast would turn a negative size into a large positive
    // one.
    FuzzCheck(size >= 0 && static_cast<std::uint32_t>(size) == Entry().size,
              "EntryData's size is not the entry's");
    run_->entries.back().content = ContentOf(data, static_cast<std::size_t>(size));
    return size;
  }
  void EndEntry() override { run_->entries.back().complete = true; }

 private:
  Run* run_;
};

// The extractor, recording what it was handed.
class RecordingExtractor : public ArchiveExtractor {
 public:
  RecordingExtractor(const char* path, const char* name, Run* run)
      : ArchiveExtractor(path, name), run_(run) {}

 protected:
  bool BeginEntry(const char* name) override {
    // Recorded before the base class acts, since it may refuse the name or stop fatally;
    // CheckArchive then finds that name as the last, incomplete record.
    run_->entries.push_back(EntryRecord{name, false, {}});
    return ArchiveExtractor::BeginEntry(name);
  }
  std::int32_t EntryData(const unsigned char* data, std::int32_t size) override {
    run_->entries.back().content = ContentOf(data, static_cast<std::size_t>(size));
    return ArchiveExtractor::EntryData(data, size);
  }
  void EndEntry() override {
    // The base goes first: if it throws, the entry stays incomplete.
    ArchiveExtractor::EndEntry();
    run_->entries.back().complete = true;
  }

 private:
  Run* run_;
};

template <typename Reader>
Run RunReader(const char* path, const char* archiveName) {
  // Declared outside the try block, so the entries recorded before a fatal stop survive it.
  Run run;
  try {
    Reader reader(path, archiveName, &run);
    const char* error = reader.Extract();
    run.error = error != nullptr ? error : "";
  } catch (const FuzzStop& stop) {
    run.fatal = true;
    run.fatalText = stop.text;
  }
  return run;
}

bool SameEntries(const std::vector<EntryRecord>& a, const std::vector<EntryRecord>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].complete != b[i].complete)
      return false;
    // Content of incomplete entries is skipped, because the extractor's record may already hold
    // data where the model's holds none.
    if (a[i].complete && !(a[i].content == b[i].content))
      return false;
  }
  return true;
}

// What the extractor must give: the model, stopped at the first name that the
// name rule refuses (links cannot occur in the fuzzer's fresh folder; the
// folder's path is short enough for every name).
Run ExtractorModel(const Run& model) {
  Run expected;
  for (const EntryRecord& entry : model.entries) {
    // A refused name hides any error the model met later, even in the same entry, because the name
    // is checked before the fields after it are read.
    if (const char* refusal = CheckEntryName(entry.name.c_str(), platform::kFileNamesIgnoreCase)) {
      expected.entries.push_back(EntryRecord{entry.name, false, {}});
      expected.error = refusal;
      return expected;
    }
    expected.entries.push_back(entry);
  }
  expected.error = model.error;
  return expected;
}

// The file an entry name names, as the directory listing spells it.
std::string FileKey(const std::string& name) {
  // Spellings such as a/./b and a/b give one key, so a later entry replaces an earlier one here as
  // it does on disk.
  return fs::path(platform::NativePath(name.c_str())).lexically_normal().string();
}

void CheckExtractedFiles(const Run& run, const char* archivePath) {
  std::map<std::string, Content> files;  // the last completed entry of each file
  for (const EntryRecord& entry : run.entries) {
    if (entry.complete)
      files[FileKey(entry.name)] = entry.content;
  }
  for (const auto& [key, content] : files) {
    bool exists = false;
    const std::string bytes = ReadWholeFile(key.c_str(), &exists);
    FuzzCheck(exists && ContentOf(bytes.data(), bytes.size()) == content,
              "an extracted file does not hold its entry: " + key);
  }
  // Looking at the last record is enough, as no earlier one can be incomplete. A file may still be
  // there if a completed entry wrote it or if the name is that of the archive itself.
  if (!run.entries.empty() && !run.entries.back().complete) {
    const std::string key = FileKey(run.entries.back().name);
    std::error_code error;
    FuzzCheck(files.count(key) != 0 || key == archivePath || !fs::is_regular_file(key, error),
              "a failed entry left a file: " + key);
  }
  std::error_code error;
  for (const fs::directory_entry& found : fs::directory_iterator(".", error)) {
    const std::string name = found.path().filename().string();
    const std::size_t suffix = std::strlen(kTemporarySuffix);
    // The length test keeps the subtraction from wrapping. A name with this suffix is accepted
    // when a completed entry bears it. Subfolders are not searched.
    if (name.size() >= suffix && name.compare(name.size() - suffix, suffix, kTemporarySuffix) == 0)
      FuzzCheck(files.count(name) != 0, "a temporary file stayed behind: " + name);
  }
}

}  // namespace

// Works in both directions and keeps the length. Cipher state starts afresh at each segment, so
// segments are independent, and both directions must cut the body at the same offsets. An empty
// body skips the loop.
std::string CipherBody(const std::string& body, const char* archiveName, bool encipher) {
  char keyText[256];
  MakeArchiveKeyText(keyText, archiveName);
  BF_KEY key;
  BF_set_key(&key, static_cast<int>(std::strlen(keyText)),
             reinterpret_cast<const unsigned char*>(keyText));
  std::string out = body;
  for (std::size_t start = 0; start < out.size(); start += kSegmentSize) {
    const std::size_t length = std::min<std::size_t>(kSegmentSize, out.size() - start);
    unsigned char iv[8] = {};
    int feedback = 0;
    auto* segment = reinterpret_cast<unsigned char*>(&out[start]);
    BF_cfb64_encrypt(segment, segment, static_cast<long>(length), &key, iv, &feedback,
                     encipher ? BF_ENCRYPT : BF_DECRYPT);
  }
  return out;
}

void CheckArchive(const char* path, const char* archiveName, const std::string& fileBytes) {
  // The recorder runs before the extractor has written anything to the folder. The model below
  // works from `fileBytes`, so it does not depend on what either run leaves on disk.
  const Run recorded = RunReader<RecordingReader>(path, archiveName);
  const Run extracted = RunReader<RecordingExtractor>(path, archiveName);
  // Too short for a header: both runs must stop before they see a name, and there is no body to
  // model.
  if (fileBytes.size() < static_cast<std::size_t>(kArchiveHeaderSize)) {
    FuzzCheck(recorded.fatal && recorded.fatalText == kShortFile && recorded.entries.empty(),
              "a file shorter than its header was opened");
    FuzzCheck(extracted.fatal && extracted.fatalText == kShortFile && extracted.entries.empty(),
              "a file shorter than its header was opened");
    return;
  }

  const std::string plain = CipherBody(fileBytes.substr(kArchiveHeaderSize), archiveName, false);
  const Run model = StreamModel(plain).Walk();
  // Tested before the results, since a fatal run has an empty error and could pass for a good one.
  FuzzCheck(!recorded.fatal, "the recording reader stopped: " + recorded.fatalText);
  FuzzCheck(recorded.error == model.error, "the reader's result differs: " + recorded.error);
  FuzzCheck(SameEntries(recorded.entries, model.entries), "the reader's entries differ");

  const Run expected = ExtractorModel(model);
  if (extracted.fatal) {
    // The file system refused the last name the extractor was given.
    FuzzCheck(!extracted.entries.empty() && !extracted.entries.back().complete &&
                  extracted.fatalText == kUnableToExtract + extracted.entries.back().name,
              "an unexpected fatal stop: " + extracted.fatalText);
    // Cuts the expected list to where the extractor stopped. With a, b and c expected and a stop
    // at b, this leaves a complete and b incomplete. The minimum keeps the range valid if the
    // extractor recorded more entries than expected; the comparison then fails on the count.
    std::vector<EntryRecord> before(
        expected.entries.begin(),
        expected.entries.begin() + std::min(expected.entries.size(), extracted.entries.size()));
    if (!before.empty())
      before.back().complete = false;
    FuzzCheck(SameEntries(extracted.entries, before), "the extractor's entries differ");
  } else {
    FuzzCheck(extracted.error == expected.error,
              "the extractor's result differs: " + extracted.error);
    FuzzCheck(SameEntries(extracted.entries, expected.entries), "the extractor's entries differ");
  }
  // Runs after a fatal stop too: entries completed before it must still be on disk.
  CheckExtractedFiles(extracted, path);
}
