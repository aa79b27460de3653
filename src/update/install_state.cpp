#include "update/install_state.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "archive/manifest.h"
#include "base/pending_file.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "platform/files.h"

namespace {

// Format 2 records the change time and the file's identity beside size and
// time; a state file of format 1 holds stamps that cannot be compared with
// them, so it is read as no state (every archive verified and extracted once).
// Format 3 adds the release line and each archive's signed digest; a file of
// format 2 keeps its records, with no release known complete.
const char kFirstLine[] = "quorvel install state 3";
const char kFormerFirstLine[] = "quorvel install state 2";
// A state file larger than this is no state file: it is not read into memory.
constexpr long kMaxStateSize = 64L * 1024 * 1024;

// A text as one word: bytes outside "!" to "~", and "%", as "%" and two
// hexadecimal digits (an entry name may hold any byte but NUL).
void AppendWord(std::string& text, const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (c > ' ' && c < 0x7F && c != '%') {
      text += static_cast<char>(c);
    } else {
      text += '%';
      text += kDigits[c >> 4];
      text += kDigits[c & 15];
    }
  }
}

bool ParseWord(const std::string& word, std::string* bytes) {
  bytes->clear();
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      *bytes += word[i];
      continue;
    }
    // Two upper-case digits, as AppendWord writes them.
    unsigned char byte = 0;
    if (i + 2 >= word.size() || !DecodeHex(&word[i + 1], 1, &byte, HexLetters::kUpper))
      return false;
    *bytes += static_cast<char>(byte);
    i += 2;
  }
  return true;
}

// A decimal of the 64-bit signed range, "-" before it for a negative one.
bool Number(const std::string& text, std::int64_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  const DecimalRun run = ReadDecimalRun(text.c_str() + (negative ? 1 : 0));
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : INT64_MAX;
  if (run.digits == 0 || run.end != text.c_str() + text.size() || run.overflow || run.value > limit)
    return false;
  if (!negative)
    *value = static_cast<std::int64_t>(run.value);
  else  // -2^63 has no positive counterpart: negated one below it
    *value = run.value == 0 ? 0 : -static_cast<std::int64_t>(run.value - 1) - 1;
  return true;
}

// A stamp as four words: size, time, change time, identity.
constexpr std::size_t kStampWords = 4;

void AppendStamp(std::string& text, const platform::FileStamp& stamp) {
  text += std::to_string(stamp.size);
  text += ' ';
  text += std::to_string(stamp.time);
  text += ' ';
  text += std::to_string(stamp.change);
  text += ' ';
  text += std::to_string(stamp.id);
}

// The stamp in the four words from `words[at]` on.
bool ParseStamp(const std::vector<std::string>& words, std::size_t at, platform::FileStamp* stamp) {
  return Number(words[at], &stamp->size) && stamp->size >= 0 &&
         Number(words[at + 1], &stamp->time) && Number(words[at + 2], &stamp->change) &&
         Number(words[at + 3], &stamp->id);
}

// The CRC-32 of the text as eight hexadecimal digits: it finds a damaged
// file, and it is fast enough to be taken on every start.
std::string Crc(const char* text, std::size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // In pieces: zlib takes a 32-bit length.
  for (std::size_t at = 0; at < size; at += 1u << 30) {
    const std::size_t piece = size - at < (1u << 30) ? size - at : (1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text + at), static_cast<uInt>(piece));
  }
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08lX", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
  return digits;
}

// The words of one line, separated by single blanks.
void SplitWords(const std::string& text, std::size_t begin, std::size_t end,
                std::vector<std::string>* words) {
  words->clear();
  while (begin <= end) {
    std::size_t blank = text.find(' ', begin);
    if (blank == std::string::npos || blank > end)
      blank = end;
    words->push_back(text.substr(begin, blank - begin));
    begin = blank + 1;
  }
}

// A SHA-256 as 64 lower-case digits, "-" for none.
void AppendDigest(std::string& text, const std::string& digest) {
  text += digest.empty()
              ? std::string("-")
              : HexText(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}

bool ParseDigest(const std::string& word, std::string* digest) {
  digest->clear();
  if (word == "-")
    return true;
  unsigned char bytes[kSha256Size];
  if (word.size() != 2 * kSha256Size ||
      !DecodeHex(word.data(), kSha256Size, bytes, HexLetters::kLower))
    return false;
  digest->assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
  return true;
}

}  // namespace

std::string FormatInstallState(const InstallState& state) {
  std::string text = std::string(kFirstLine) + "\n";
  text += "release ";
  AppendDigest(text, state.release.commandFile);
  text += ' ';
  text += std::to_string(state.release.serial);
  text += state.release.complete ? " 1\n" : " 0\n";
  for (const ArchiveRecord& record : state.archives) {
    text += "archive ";
    AppendWord(text, record.archiveName);
    text += ' ';
    AppendWord(text, record.localName);
    text += ' ';
    // An empty header (no record of its own) still makes a word.
    AppendWord(text, record.header.empty() ? std::string("-") : record.header);
    text += ' ';
    AppendDigest(text, record.sha256);
    text += ' ';
    AppendStamp(text, record.archive);
    text += '\n';
    for (const InstalledFile& file : record.files) {
      text += "file ";
      AppendStamp(text, file.stamp);
      text += ' ';
      AppendWord(text, file.name);
      text += '\n';
    }
    for (const ShadowedFile& file : record.shadowed) {
      text += "over ";
      AppendWord(text, file.owner);
      text += ' ';
      AppendWord(text, file.name);
      text += '\n';
    }
  }
  return text + "end " + Crc(text.data(), text.size()) + "\n";
}

bool ParseInstallState(const std::string& text, InstallState* state) {
  *state = InstallState();
  // The last line holds the CRC of everything before it.
  const std::size_t last = text.rfind("\nend ");
  if (last == std::string::npos ||
      text.compare(last + 5, std::string::npos, Crc(text.data(), last + 1) + "\n") != 0) {
    return false;
  }
  const std::size_t firstEnd = text.find('\n');
  const bool former = text.compare(0, firstEnd, kFormerFirstLine) == 0;
  if (!former && text.compare(0, firstEnd, kFirstLine) != 0)
    return false;
  InstallState parsed;
  // The archive line's words: format 2 has no digest word.
  const std::size_t digestWords = former ? 0 : 1;
  std::vector<std::string> w;
  std::size_t line = firstEnd + 1;
  if (!former) {
    const std::size_t end = text.find('\n', line);
    if (line > last)
      return false;
    SplitWords(text, line, end, &w);
    line = end + 1;
    if (w.size() != 4 || w[0] != "release" || !ParseDigest(w[1], &parsed.release.commandFile) ||
        !Number(w[2], &parsed.release.serial) || (w[3] != "0" && w[3] != "1")) {
      return false;
    }
    parsed.release.complete = w[3] == "1" && !parsed.release.commandFile.empty();
  }
  std::vector<ArchiveRecord>& archives = parsed.archives;
  while (line <= last) {
    const std::size_t end = text.find('\n', line);
    SplitWords(text, line, end, &w);
    line = end + 1;
    bool good = false;
    if (w.size() == 4 + digestWords + kStampWords && w[0] == "archive") {
      ArchiveRecord record;
      good = ParseWord(w[1], &record.archiveName) && ParseWord(w[2], &record.localName) &&
             ParseWord(w[3], &record.header) && (former || ParseDigest(w[4], &record.sha256)) &&
             ParseStamp(w, 4 + digestWords, &record.archive);
      if (record.header == "-")
        record.header.clear();
      archives.push_back(std::move(record));
    } else if (w.size() == 2 + kStampWords && w[0] == "file" && !archives.empty()) {
      InstalledFile file;
      good = ParseStamp(w, 1, &file.stamp) && ParseWord(w[1 + kStampWords], &file.name);
      archives.back().files.push_back(std::move(file));
    } else if (w.size() == 3 && w[0] == "over" && !archives.empty()) {
      ShadowedFile file;
      good = ParseWord(w[1], &file.owner) && ParseWord(w[2], &file.name);
      archives.back().shadowed.push_back(std::move(file));
    }
    if (!good)
      return false;
  }
  *state = std::move(parsed);
  return true;
}

InstallState LoadInstallState(const char* path) {
  InstallState state;
  StdioFile file(platform::OpenNativeFile(path, "rb"));
  if (file == nullptr)
    return state;
  std::string text;
  char chunk[65536];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    if (got == 0)
      break;
    if (text.size() + got > static_cast<std::size_t>(kMaxStateSize))
      return state;
    text.append(chunk, got);
  }
  if (std::ferror(file.get()) == 0)
    ParseInstallState(text, &state);
  return state;
}

bool SaveInstallState(const char* path, const InstallState& state, std::string* error) {
  const std::string text = FormatInstallState(state);
  const std::string target = platform::NativePath(path);
  PendingFile pending;
  if (!pending.Open(target, target + kTemporaryFileSuffix)) {
    *error = pending.Error();
    return false;
  }
  // A short write shows in the stream's error flag, which Commit checks.
  std::fwrite(text.data(), 1, text.size(), pending.file());
  if (!pending.Commit()) {
    *error = pending.Error();
    return false;
  }
  return true;
}
