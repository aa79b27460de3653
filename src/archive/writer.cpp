// Blowfish comes from OpenSSL's low-level interface, which OpenSSL 3 marks
// deprecated; the archive format needs exactly these functions.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "archive/writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "archive/entry_name.h"
#include "base/text.h"
#include "platform/files.h"

// Builds an enciphered archive in a temporary file and puts it in place at the end. ArchiveWriter
// lays out the identifier, the entries and a closing name field; SecureFileWriter gathers those
// bytes into segments, enciphers and checksums each, and writes it. Open comes first, then the
// writes, then Complete, which fills in the header and closes the file, then Commit. Failed writes
// are only remembered in writeFailed_ and reported by Complete.
SecureFileWriter::~SecureFileWriter() = default;

bool SecureFileWriter::Open(const char* path, const char* key) {
  // Refused before the key, fill_ or checksum_ change, so the file already being written can go
  // on.
  if (file_.IsPending()) {
    error_ = "the file is already open";
    return false;
  }
  BF_set_key(&key_, static_cast<int>(std::strlen(key)),
             reinterpret_cast<const unsigned char*>(key));
  if (!file_.Open(path, std::string(path) + kTemporaryFileSuffix)) {
    error_ = "cannot create " + file_.Error();
    return false;
  }
  // The header's place; its value is known only at the end.
  static const char kPlaceholder[kArchiveHeaderSize + 1] = "000000000000000000000000";
  // Plain assignment also clears a failure left from an earlier file.
  writeFailed_ =
      std::fwrite(kPlaceholder, 1, kArchiveHeaderSize, file_.file()) != kArchiveHeaderSize;
  fill_ = 0;
  checksum_ = ArchiveChecksum();
  return true;
}

void SecureFileWriter::FlushSegment() {
  // Happens in Complete when the body ended exactly on a segment boundary.
  if (fill_ == 0)
    return;
  // Every segment is enciphered on its own from a zero vector.
  unsigned char iv[8] = {};
  int feedback = 0;
  // CFB keeps the length, so a short last segment needs no padding and can be enciphered in place.
  BF_cfb64_encrypt(segment_, segment_, static_cast<long>(fill_), &key_, iv, &feedback, BF_ENCRYPT);
  // The checksum covers the ciphertext, so this must follow the enciphering.
  checksum_.AddBytes(segment_, fill_);
  if (std::fwrite(segment_, 1, fill_, file_.file()) != fill_)
    writeFailed_ = true;
  fill_ = 0;
}

void SecureFileWriter::Write(const void* data, std::size_t size) {
  if (file_.file() == nullptr)
    return;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  while (size > 0) {
    std::size_t take = sizeof segment_ - fill_;
    if (take > size)
      take = size;
    std::memcpy(segment_ + fill_, in, take);
    fill_ += take;
    in += take;
    size -= take;
    // Flushing as soon as the buffer is full keeps room in it, so `take` is never 0 and the loop
    // always advances.
    if (fill_ == sizeof segment_)
      FlushSegment();
  }
}

bool SecureFileWriter::Complete() {
  if (file_.file() == nullptr) {
    error_ = "the file is not open";
    return false;
  }
  // The part segment left over must be in the checksum before its text is made.
  FlushSegment();
  const std::string header = ChecksumText(checksum_);
  if (std::fseek(file_.file(), 0, SEEK_SET) != 0 ||
      std::fwrite(header.data(), 1, kArchiveHeaderSize, file_.file()) != kArchiveHeaderSize) {
    writeFailed_ = true;
  }
  if (writeFailed_) {
    // Saved first, because the calls below may change errno; 0 is reported as EIO.
    const int error = errno;
    const std::string temporary = file_.TemporaryName();
    file_.Discard();
    error_ = "cannot write " + temporary + ": " + std::strerror(error != 0 ? error : EIO);
    return false;
  }
  if (!file_.Close()) {
    error_ = "cannot write " + file_.Error();
    file_.Discard();
    return false;
  }
  return true;
}

bool SecureFileWriter::Commit() {
  if (!file_.IsPending()) {
    error_ = "the file is not complete";
    return false;
  }
  if (!file_.Commit()) {
    error_ = "cannot write " + file_.Error();
    return false;
  }
  return true;
}

bool SecureFileWriter::Finish() {
  return Complete() && Commit();
}

bool ArchiveWriter::Fail(std::string error) {
  error_ = std::move(error);
  return false;
}

bool ArchiveWriter::Open(const char* path, const char* archiveName) {
  char keyText[256];
  // The key comes from archiveName, not path, so a reader must be given the same name, apart from
  // ASCII letter case.
  if (!file_.Open(path, MakeArchiveKeyText(keyText, archiveName)))
    return Fail(file_.Error());
  file_.Write(kArchiveId, kArchiveIdSize);
  return true;
}

void ArchiveWriter::PutSizeField(std::uint32_t value) {
  char field[kSizeFieldSize + 1];
  // 300 becomes "0000012C"; the capitals matter, since ParseHex8 does not take lower-case letters
  // as digits.
  std::snprintf(field, sizeof field, "%08X", static_cast<unsigned>(value));
  file_.Write(field, kSizeFieldSize);
}

// The checks and the compression come before the first Write, so a refused entry leaves the
// archive as it was. True does not yet mean that the bytes were written without error.
bool ArchiveWriter::AddEntry(const char* name, const unsigned char* data, std::size_t size,
                             EntryMethod method, EntryInfo* info) {
  if (!file_.IsOpen())
    return Fail("the archive is not open");
  std::size_t nameLength = std::strlen(name);
  // Exactly 128 characters are allowed: the name then fills its field and has no NUL.
  if (nameLength > static_cast<std::size_t>(kEntryNameSize)) {
    return Fail(std::string("entry name longer than 128 characters: ") + name);
  }
  if (const char* refusal = CheckEntryName(name, true)) {
    return Fail(std::string("entry name the launcher refuses to extract: ") + EscapedName(name) +
                ": " + refusal);
  }
  if (size > kMaxEntrySize) {
    return Fail(std::string("entry larger than 100000000 bytes: ") + name);
  }

  std::vector<unsigned char> packed;
  if (method != EntryMethod::kRaw) {
    uLongf packedSize = compressBound(static_cast<uLong>(size));
    packed.resize(packedSize);
    if (compress2(packed.data(), &packedSize, data, static_cast<uLong>(size), Z_BEST_COMPRESSION) !=
        Z_OK) {
      return Fail(std::string("zlib cannot compress ") + name);
    }
    packed.resize(packedSize);
    // A zlib entry carries the 8-character unpacked size besides its data.
    bool rawIsSmaller = size <= packed.size() + kSizeFieldSize;
    // A tie goes to raw: 1000 bytes packed to 992 cost 1000 with the size field and are stored
    // raw; packed to 991 they stay zlib.
    if (method == EntryMethod::kSmaller && rawIsSmaller) {
      method = EntryMethod::kRaw;
    } else if (packed.size() > kMaxEntrySize) {
      // Data within the limit can still exceed it here, since zlib makes incompressible input
      // slightly larger.
      return Fail(std::string("compressed entry larger than 100000000 bytes: ") + name);
    }
  }

  char nameField[kEntryNameSize] = {};
  std::memcpy(nameField, name, nameLength);
  file_.Write(nameField, sizeof nameField);
  EntryInfo stored;
  stored.size = static_cast<std::uint32_t>(size);
  if (method == EntryMethod::kRaw) {
    stored.storedSize = stored.size;
    PutSizeField(stored.storedSize);
    file_.Write("raw ", kMethodFieldSize);
    file_.Write(data, size);
  } else {
    stored.zlib = true;
    stored.storedSize = static_cast<std::uint32_t>(packed.size());
    PutSizeField(stored.storedSize);
    file_.Write("zlib", kMethodFieldSize);
    PutSizeField(stored.size);
    file_.Write(packed.data(), packed.size());
  }
  if (info != nullptr)
    *info = stored;
  return true;
}

bool ArchiveWriter::Complete() {
  if (!file_.IsOpen())
    return Fail("the archive is not open");
  // A name field that begins with NUL tells the reader that the archive ends here.
  char endField[kEntryNameSize] = {};
  file_.Write(endField, sizeof endField);
  if (!file_.Complete())
    return Fail(file_.Error());
  return true;
}

bool ArchiveWriter::Commit() {
  if (!file_.Commit())
    return Fail(file_.Error());
  return true;
}

bool ArchiveWriter::Finish() {
  // Commit is not tried when Complete fails, so an incomplete archive does not replace the target.
  return Complete() && Commit();
}
