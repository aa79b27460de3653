#include "archive/reader.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "archive/entry_extraction.h"
#include "archive/entry_name.h"
#include "base/text.h"
#include "platform/files.h"
#include "report/report.h"

const char kArchiveId[kArchiveIdSize + 1] = "Halvora2";

const char ArchiveReader::kBadFileId[] = "Bad File ID";
const char ArchiveReader::kBadFileSize[] = "Bad file size";
const char ArchiveReader::kBadCompressionType[] = "Bad Compression Type";
const char ArchiveReader::kUnexpectedEof[] = "Unexpected EOF";
const char ArchiveReader::kInvalidCompressedData[] = "Invalid compressed data";
const char ArchiveReader::kRefusedName[] = "Unsafe file name";
const char ArchiveReader::kWriteFailed[] = "Unable to write file";
const char ArchiveReader::kNoMemory[] = "Out of memory";

namespace {

// An entry's buffer, or none when it cannot be had: an archive error, not a
// crash (an entry may ask for up to 100000000 bytes on a 32-bit system).
std::unique_ptr<unsigned char[]> Allocate(std::uint32_t size) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size]);
}

}  // namespace

std::uint32_t ParseHex8(const char* text) {
  if (text[0] == '0' && text[1] == 'x')
    text += 2;
  if (std::strlen(text) != 8)
    return 0;
  std::uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    int c = static_cast<signed char>(text[i]);
    int digit = c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - '0';
    // Wraps modulo 2^32 like the byte-wise sum it stands for.
    value = value * 16u + static_cast<std::uint32_t>(digit);
  }
  return value;
}

const char* ReadSizeField(const char* field, std::uint32_t* size) {
  *size = ParseHex8(field);
  return *size > kMaxEntrySize ? ArchiveReader::kBadFileSize : nullptr;
}

const char* ReadMethodField(const char* field, bool* zlib) {
  // The field comes terminated: "raw " exactly, its terminator compared too.
  if (std::memcmp(field, "raw ", 5) == 0)
    *zlib = false;
  else if (CompareNoCase(field, "zlib") == 0)
    *zlib = true;
  else
    return ArchiveReader::kBadCompressionType;
  return nullptr;
}

const char* MakeArchiveKeyText(char (&keyText)[256], const char* archiveName) {
  CopyBounded(keyText, archiveName, sizeof keyText);
  LowerAscii(keyText);
  return keyText;
}

ArchiveReader::ArchiveReader(const char* path, const char* name)
    : archive_(path, MakeArchiveKeyText(keyText_, name)) {}

const char* ArchiveReader::ReadField(int n) {
  if (n > 255)
    n = 255;
  std::memset(field_, 0, sizeof field_);
  std::int32_t got = archive_.Read(field_, n);
  field_[got] = '\0';
  return field_;
}

const char* ArchiveReader::Extract() {
  // The field comes back terminated and NUL-filled: all nine bytes count.
  if (std::memcmp(ReadField(kArchiveIdSize), kArchiveId, kArchiveIdSize + 1) != 0)
    return kBadFileId;
  for (;;) {
    const char* name = ReadField(kEntryNameSize);
    if (name[0] == '\0')
      return nullptr;
    CopyBounded(entryName_, name, sizeof entryName_);
    entry_ = EntryInfo();
    if (!BeginEntry(name))
      return RefusalReason();
    if (const char* error = ReadEntry())
      return error;
    EndEntry();
    entryName_[0] = '\0';
  }
}

// Reads the fields and data of the entry that BeginEntry has started and
// hands its content to EntryData. The buffers are released on every way out.
const char* ArchiveReader::ReadEntry() {
  if (const char* error = ReadEntryFields([this](int n) { return ReadField(n); }, &entry_))
    return error;
  const std::uint32_t storedSize = entry_.storedSize;
  const std::uint32_t unpackedSize = entry_.size;

  // Both sizes are checked before anything is allocated.
  std::unique_ptr<unsigned char[]> output;
  if (entry_.zlib) {
    output = Allocate(unpackedSize);
    if (output == nullptr)
      return kNoMemory;
  }
  std::unique_ptr<unsigned char[]> input = Allocate(storedSize);
  if (input == nullptr)
    return kNoMemory;
  const std::int32_t stored = static_cast<std::int32_t>(storedSize);
  if (archive_.Read(input.get(), stored) < stored)
    return kUnexpectedEof;

  const unsigned char* content = input.get();
  uLongf length = storedSize;
  if (entry_.zlib) {
    length = unpackedSize;
    if (uncompress(output.get(), &length, input.get(), storedSize) != Z_OK)
      return kInvalidCompressedData;
    input.reset();
    content = output.get();
  }
  entry_.size = static_cast<std::uint32_t>(length);
  const std::int32_t size = static_cast<std::int32_t>(length);
  if (EntryData(content, size) != size)
    return kWriteFailed;
  return nullptr;
}

ArchiveExtractor::ArchiveExtractor(const char* path, const char* name)
    : ArchiveReader(path, name), folderLength_(platform::CurrentDirectory().size()) {}

ArchiveExtractor::~ArchiveExtractor() = default;

bool ArchiveExtractor::BeginEntry(const char* name) {
  output_.Discard();
  refusal_ = RefuseEntryName(name, folderLength_);
  if (refusal_ == nullptr)
    refusal_ = MakeEntryFolders(name);
  if (refusal_ != nullptr)
    return false;
  if (!OpenEntryFile(output_, name))
    ReportFatal("Fatal: Unable to extract file: %s", name);
  ReportExtraction("Extracting - %s", name);
  return true;
}

std::int32_t ArchiveExtractor::EntryData(const unsigned char* data, std::int32_t size) {
  if (output_.file() == nullptr)
    return 0;
  // The content comes in one piece, so the file is closed with it.
  return WriteEntryFile(output_, data, static_cast<std::size_t>(size)) ? size : 0;
}

void ArchiveExtractor::EndEntry() {
  // Extract ends an entry only after EntryData has written all of it and
  // closed the file, so what is left is the step into place.
  if (!output_.Commit()) {
    output_.Discard();
    ReportFatal("Fatal: Unable to extract file: %s", EntryName());
  }
}
