// Install benchmark helper for scripts/bench: makes the data of a benchmark
// release, and measures the parts of an installation on a published release
// so that a launcher run can be set beside the sum of its parts.
//
//   install_bench generate DIR ARCHIVES MEGABYTES SEED [SMALL-FILES]
//       Writes ARCHIVES source directories DIR/a00, DIR/a01, ... holding
//       MEGABYTES (10^6 bytes) of files in all, the same bytes for the same
//       arguments, and DIR/manifest.txt ("ENTRY SIZE" per file, entry names
//       being the files' names: the directories are flat). SMALL-FILES
//       (default 0) of them, shared out among the archives, are small text
//       and table files of 256 bytes to 4 KiB (a game's scripts and
//       configuration), so that a release has thousands of entries. The files mix
//       64 KiB blocks of noise (media that is already compressed), word text
//       (scripts, maps) and binary records (tables), in proportions that
//       depend on the file's kind, so that zlib has real work and some
//       entries stay raw. The largest file is 16 MiB. MEGABYTES 0 makes the
//       SMALL-FILES and nothing else.
//
//   install_bench archive OUT ARCHIVE-NAME MEGABYTES SEED
//       Writes one archive file OUT, published as ARCHIVE-NAME, of about
//       MEGABYTES of the same kinds of content with every entry stored raw
//       (for the download benchmark, which measures bytes on the wire).
//
//   install_bench change SOURCES NEW PERMILLE SEED
//       Writes the sources of the next release into NEW: those of SOURCES
//       (a generated DIR) with PERMILLE per thousand of the files (at least
//       one), spread evenly over the manifest, made anew with the same kind
//       and size;
//       the others are hard links to SOURCES' files (nothing is copied).
//       Prints "changed NAME SIZE" per changed file, then "changed_files",
//       "changed_bytes" and "files".
//
//   install_bench fetch HOST:PORT FILE [RECEIVE-SIZE]
//       The download loop of the launcher's design and nothing else, through
//       the same socket layer: one GET for /FILE, the header block read one
//       byte per wait and receive, then the body in receives of RECEIVE-SIZE
//       bytes (default 1024), each after a wait of up to 45 seconds, written
//       with stdio to "TMP" FILE, which is then renamed to FILE in the
//       current directory. No progress, no reports, no checks but the status
//       line. Prints "bytes N" and "seconds S" (connection to rename).
//
//   install_bench scan FOLDER MANIFEST HOST:PORT
//       The least a launch can do that checks an installed game: one fetch
//       of /halvoran.lc (as fetch does it, with 64 KiB receives) and a file
//       status query of every file MANIFEST lists in FOLDER. Prints "files N"
//       and "seconds S".
//
//   install_bench parts RELEASE SCRATCH [REPEATS]
//       Reads RELEASE/halvoran.lc, takes every "win32-x86-update" archive
//       under its local archive name and times, over all archives, the
//       reference form of each part of an installation on the same bytes:
//         checksum  the bare checksum loop (bare_checksum.h, a plain loop
//                   of the benchmark's own) over each body in memory;
//         decipher  BF_cfb64_encrypt over each body in memory, one call per
//                   1024-byte segment from a zero vector;
//         inflate   zlib's uncompress of every zlib entry in memory;
//         write     C stdio for every entry's content: create a temporary
//                   file, one write, close, rename (std::rename) over the
//                   file's name in SCRATCH (the launcher's way of writing an
//                   entry).
//       What is timed is library calls and plain loops alone, none of the
//       launcher's code.
//       Each part's figure is the lowest total of REPEATS passes (default 2);
//       from the second pass on the writes replace existing files, as a warm
//       launch does. Prints "KEY VALUE" lines: the sizes of the release, the
//       largest entry's buffers (stored plus unpacked size for zlib, stored
//       size for raw: what extraction holds at once) and the seconds of each
//       part. Files in SCRATCH are left for the caller to remove.
//
//   install_bench floor RELEASE OUT THREADS
//       The parallel floor of an installation, on THREADS threads taking
//       RELEASE's queued archives largest first: each archive read whole,
//       checked (the bare checksum loop), deciphered with BF_cfb64_encrypt,
//       its zlib entries inflated (uncompress) and every entry written under
//       OUT in its folders (made as entries need them), as the launcher
//       writes one (temporary file, one write, rename). Prints "archives N",
//       "entries N" and "seconds S"; the caller times the whole process.
//
//   install_bench entry ARCHIVE-FILE ARCHIVE-NAME ENTRY OUT
//       The extraction of the one entry ENTRY (backslash separators) alone:
//       the entry table walked by deciphering only the segments that hold
//       its headers, then the entry's bytes deciphered, inflated and written
//       to OUT. Prints "bytes N" and "seconds S".
//
// Plain C++ (floor's threads are std::thread) and the project's core (its
// socket layer for fetch), no platform headers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/blowfish.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive/checksum.h"
#include "archive/entry_extraction.h"
#include "archive/local_name.h"
#include "archive/reader.h"
#include "archive/secure_file.h"
#include "archive/writer.h"
#include "bare_checksum.h"
#include "base/stdio_file.h"
#include "platform/files.h"
#include "platform/net.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------ generation

constexpr std::size_t kBlock = 64 * 1024;

// xorshift64*: fast, and the same sequence on every system.
class Random {
 public:
  explicit Random(std::uint64_t seed)
      : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {
    if (state_ == 0)
      state_ = 1;
  }
  std::uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // 0 .. bound-1
  std::uint32_t Below(std::uint32_t bound) {
    return static_cast<std::uint32_t>(((Next() >> 32) * bound) >> 32);
  }

 private:
  std::uint64_t state_;
};

enum class Fill { kNoise, kText, kRecords };

// A file kind and the chance, in percent, of each fill for its blocks.
struct Kind {
  const char* name;
  int noise;
  int text;  // the rest is records
};

const Kind kKinds[] = {
    {"tex", 85, 0},   // textures: compressed images with a few tables
    {"map", 0, 75},   // maps: text with tables
    {"snd", 100, 0},  // sounds: incompressible, stored raw
    {"dat", 20, 10},  // data tables
    {"txt", 0, 100},  // scripts and configuration
};

struct FileSpec {
  int kind;  // index into kKinds
  std::size_t kib;
};

// One archive's files follow this cycle, from a start that differs between
// archives, until its share of the release is used up.
const FileSpec kCycle[] = {{0, 16384}, {1, 6144}, {2, 8192}, {3, 4096}, {4, 1024}, {0, 12288},
                           {3, 2048},  {1, 3072}, {2, 768},  {4, 256},  {0, 4096}, {3, 512}};
constexpr int kCycleLength = sizeof kCycle / sizeof kCycle[0];

// Words made of syllables; earlier words come up more often.
std::vector<std::string> Vocabulary() {
  static const char* const kSyllables[] = {
      "ka",  "ro", "mi",  "tor", "an", "el",  "dur", "is",   "ven", "ga",  "lo", "th",  "ar", "un",
      "sel", "qu", "or",  "ya",  "ne", "bal", "zan", "dric", "hal", "vor", "em", "ith", "os", "ur",
      "ma",  "le", "sto", "ne",  "gr", "im",  "fa",  "lk",   "op",  "ter", "wy", "nd"};
  Random random(7);
  std::vector<std::string> words;
  for (int i = 0; i < 512; ++i) {
    std::string word;
    int syllables = 1 + static_cast<int>(random.Below(3));
    for (int s = 0; s < syllables; ++s)
      word += kSyllables[random.Below(40)];
    words.push_back(word);
  }
  return words;
}

void FillNoise(Random& random, unsigned char* out, std::size_t size) {
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t value = random.Next();
    std::memcpy(out + at, &value, 8);
  }
  for (; at < size; ++at)
    out[at] = static_cast<unsigned char>(random.Next() >> 56);
}

void FillText(Random& random, const std::vector<std::string>& words, unsigned char* out,
              std::size_t size) {
  std::size_t at = 0;
  int onLine = 0;
  while (at < size) {
    std::uint64_t r = random.Next();
    // The product of two uniform numbers leans towards small indices.
    std::uint32_t index = static_cast<std::uint32_t>(((r & 0xFFFF) * ((r >> 16) & 0xFFFF)) >> 23);
    std::string piece = words[index];
    switch ((r >> 40) % 16) {
      case 0:
        piece += " = " + std::to_string((r >> 44) % 1000);
        break;
      case 1:
        piece += ",";
        break;
      default:
        break;
    }
    piece += ++onLine >= 10 ? "\n" : " ";
    if (onLine >= 10)
      onLine = 0;
    std::size_t n = std::min(piece.size(), size - at);
    std::memcpy(out + at, piece.data(), n);
    at += n;
  }
}

// 32-byte records of a table: an id that counts up, a few types and flags,
// coordinates that wander slowly, a colour from a small palette.
void FillRecords(Random& random, std::uint32_t& id, unsigned char* out, std::size_t size) {
  float x = static_cast<float>(random.Below(4096));
  float y = static_cast<float>(random.Below(4096));
  std::size_t at = 0;
  while (at < size) {
    unsigned char record[32] = {};
    std::uint64_t r = random.Next();
    std::uint16_t type = static_cast<std::uint16_t>(r % 12);
    std::uint16_t flags = static_cast<std::uint16_t>((r >> 8) % 4 == 0 ? 1 : 0);
    x += static_cast<float>((r >> 16) % 5) - 2.0f;
    y += static_cast<float>((r >> 24) % 5) - 2.0f;
    float z = static_cast<float>((r >> 32) % 64) * 0.25f;
    std::uint32_t colour = 0xFF000000u | static_cast<std::uint32_t>((r >> 40) % 16) * 0x111111u;
    ++id;
    std::memcpy(record + 0, &id, 4);
    std::memcpy(record + 4, &type, 2);
    std::memcpy(record + 6, &flags, 2);
    std::memcpy(record + 8, &x, 4);
    std::memcpy(record + 12, &y, 4);
    std::memcpy(record + 16, &z, 4);
    std::memcpy(record + 20, &colour, 4);
    std::size_t n = std::min<std::size_t>(sizeof record, size - at);
    std::memcpy(out + at, record, n);
    at += n;
  }
}

// Makes file contents, block by block, from one random sequence.
class ContentMaker {
 public:
  explicit ContentMaker(std::uint64_t seed) : words_(Vocabulary()), random_(seed) {}

  std::uint32_t Below(std::uint32_t bound) { return random_.Below(bound); }

  void Make(const Kind& kind, std::size_t size, std::vector<unsigned char>& bytes) {
    bytes.resize(size);
    for (std::size_t at = 0; at < size; at += kBlock) {
      const std::size_t n = std::min(kBlock, size - at);
      const int pick = static_cast<int>(random_.Below(100));
      const Fill fill = pick < kind.noise               ? Fill::kNoise
                        : pick < kind.noise + kind.text ? Fill::kText
                                                        : Fill::kRecords;
      if (fill == Fill::kNoise)
        FillNoise(random_, bytes.data() + at, n);
      else if (fill == Fill::kText)
        FillText(random_, words_, bytes.data() + at, n);
      else
        FillRecords(random_, recordId_, bytes.data() + at, n);
    }
  }

 private:
  const std::vector<std::string> words_;
  Random random_;
  std::uint32_t recordId_ = 0;
};

bool WriteFile(const fs::path& path, const std::vector<unsigned char>& bytes) {
  StdioFile file(std::fopen(path.string().c_str(), "wb"));
  if (file == nullptr)
    return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  return CloseStdioFile(file) && written;
}

int Generate(const fs::path& dir, int archives, double megabytes, std::uint64_t seed,
             int smallFiles) {
  const double total = megabytes * 1e6;
  // Shares of 0.8 to 1.2 of the mean, so that the archives differ in size.
  std::vector<double> shares(static_cast<std::size_t>(archives));
  double sum = 0;
  for (int a = 0; a < archives; ++a) {
    shares[a] = 0.8 + 0.4 * ((a * 7) % 20) / 19.0;
    sum += shares[a];
  }
  std::error_code error;
  fs::create_directories(dir, error);
  StdioFile manifest(std::fopen((dir / "manifest.txt").string().c_str(), "w"));
  if (error || manifest == nullptr) {
    std::fprintf(stderr, "cannot create %s\n", dir.string().c_str());
    return 1;
  }
  ContentMaker maker(seed);
  std::vector<unsigned char> bytes;
  std::size_t files = 0, largest = 0, written = 0;
  for (int a = 0; a < archives; ++a) {
    char archiveDir[16];
    std::snprintf(archiveDir, sizeof archiveDir, "a%02d", a);
    fs::create_directories(dir / archiveDir, error);
    if (error) {
      std::fprintf(stderr, "cannot create %s\n", (dir / archiveDir).string().c_str());
      return 1;
    }
    auto budget = static_cast<std::size_t>(total * shares[a] / sum);
    // The small files first, each archive its share of them.
    const int small = smallFiles / archives + (a < smallFiles % archives ? 1 : 0);
    // With no megabytes given, all the small files and nothing else.
    const bool smallOnly = megabytes == 0;
    for (int f = 0; f < small && (smallOnly || budget > 0); ++f) {
      const Kind& kind = kKinds[f % 2 == 0 ? 4 : 3];
      std::size_t size = 256 + maker.Below(3841);
      if (!smallOnly) {
        size = std::min(size, budget);
        budget -= size;
      }
      maker.Make(kind, size, bytes);
      char name[64];
      std::snprintf(name, sizeof name, "%s-small%04d.%s", archiveDir, f, kind.name);
      if (!WriteFile(dir / archiveDir / name, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", name);
        return 1;
      }
      std::fprintf(manifest.get(), "%s %zu\n", name, size);
      ++files;
      written += size;
    }
    for (int f = 0; budget > 0; ++f) {
      const FileSpec& spec = kCycle[(a * 5 + f) % kCycleLength];
      const Kind& kind = kKinds[spec.kind];
      const std::size_t size = std::min(spec.kib * 1024, budget);
      budget -= size;
      maker.Make(kind, size, bytes);
      char name[64];
      std::snprintf(name, sizeof name, "%s-%s%02d.bin", archiveDir, kind.name, f);
      if (!WriteFile(dir / archiveDir / name, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", name);
        return 1;
      }
      std::fprintf(manifest.get(), "%s %zu\n", name, size);
      ++files;
      largest = std::max(largest, size);
      written += size;
    }
  }
  if (!CloseStdioFile(manifest)) {
    std::fprintf(stderr, "cannot write the manifest\n");
    return 1;
  }
  std::printf("archives %d\nfiles %zu\ncontent_bytes %zu\nlargest_file_bytes %zu\n", archives,
              files, written, largest);
  return 0;
}

// The next release of a generated one: NEW is SOURCES with PERMILLE per
// thousand of the manifest's files (at least one), at even distances from
// the middle of the first one's share, made anew (same kind and size, other
// bytes). The other files are hard links, so that only the changed bytes are
// written; the changed ones are new files, so SOURCES keeps its own.
int Change(const fs::path& sources, const fs::path& next, int permille, std::uint64_t seed) {
  std::vector<std::pair<std::string, std::size_t>> files;
  {
    StdioFile manifest(std::fopen((sources / "manifest.txt").string().c_str(), "r"));
    if (manifest == nullptr) {
      std::fprintf(stderr, "cannot read %s\n", (sources / "manifest.txt").string().c_str());
      return 1;
    }
    char name[128];
    std::size_t size = 0;
    while (std::fscanf(manifest.get(), "%127s %zu", name, &size) == 2)
      files.emplace_back(name, size);
  }
  std::error_code error;
  fs::remove_all(next, error);
  fs::create_directories(next, error);
  if (error || files.empty() ||
      !fs::copy_file(sources / "manifest.txt", next / "manifest.txt", error)) {
    std::fprintf(stderr, "cannot make %s from %s\n", next.string().c_str(),
                 sources.string().c_str());
    return 1;
  }
  const std::size_t count =
      std::max<std::size_t>(1, (files.size() * static_cast<std::size_t>(permille) + 500) / 1000);
  std::vector<bool> change(files.size(), false);
  for (std::size_t k = 0; k < count; ++k)
    change[(2 * k + 1) * files.size() / (2 * count)] = true;
  ContentMaker maker(seed);
  std::vector<unsigned char> bytes;
  std::size_t changedBytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Names are "aNN-KINDff.bin", or "aNN-smallFFFF.KIND" for the small
    // files: the directory and the kind come from it.
    const std::string& entry = files[i].first;
    const fs::path directory = next / entry.substr(0, 3);
    fs::create_directories(directory, error);
    if (!change[i]) {
      fs::create_hard_link(sources / entry.substr(0, 3) / entry, directory / entry, error);
      if (error) {
        std::fprintf(stderr, "cannot link %s: %s\n", entry.c_str(), error.message().c_str());
        return 1;
      }
      continue;
    }
    const Kind* kind = nullptr;
    for (const Kind& candidate : kKinds) {
      const bool small = entry.compare(4, 5, "small") == 0;
      if (small ? entry.compare(entry.size() - 3, 3, candidate.name) == 0
                : entry.compare(4, 3, candidate.name) == 0) {
        kind = &candidate;
      }
    }
    if (kind == nullptr) {
      std::fprintf(stderr, "%s is no generated file\n", entry.c_str());
      return 1;
    }
    maker.Make(*kind, files[i].second, bytes);
    if (!WriteFile(directory / entry, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", entry.c_str());
      return 1;
    }
    std::printf("changed %s %zu\n", entry.c_str(), files[i].second);
    changedBytes += files[i].second;
  }
  std::printf("changed_files %zu\nchanged_bytes %zu\nfiles %zu\n", count, changedBytes,
              files.size());
  return 0;
}

// One archive of about `megabytes` of the same kinds of content, every entry
// stored raw: what the download measures is bytes on the wire, and packing
// them raw takes seconds where zlib's best compression takes a minute.
int MakeArchive(const char* out, const char* archiveName, double megabytes, std::uint64_t seed) {
  ArchiveWriter writer;
  if (!writer.Open(out, archiveName)) {
    std::fprintf(stderr, "%s\n", writer.Error().c_str());
    return 1;
  }
  ContentMaker maker(seed);
  std::vector<unsigned char> bytes;
  auto budget = static_cast<std::size_t>(megabytes * 1e6);
  for (int f = 0; budget > 0; ++f) {
    const FileSpec& spec = kCycle[f % kCycleLength];
    const std::size_t size = std::min(spec.kib * 1024, budget);
    budget -= size;
    maker.Make(kKinds[spec.kind], size, bytes);
    char name[64];
    std::snprintf(name, sizeof name, "%s%03d.bin", kKinds[spec.kind].name, f);
    if (!writer.AddEntry(name, bytes.data(), bytes.size(), EntryMethod::kRaw)) {
      std::fprintf(stderr, "%s\n", writer.Error().c_str());
      return 1;
    }
  }
  if (!writer.Finish()) {
    std::fprintf(stderr, "%s\n", writer.Error().c_str());
    return 1;
  }
  return 0;
}

// ----------------------------------------------------------------- parts

struct Totals {
  double checksum = 0, decipher = 0, inflate = 0, write = 0;
};

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The archive names that halvoran.lc queues, in order.
std::vector<std::string> QueuedArchives(const fs::path& commandFile) {
  std::vector<std::string> names;
  StdioFile file(std::fopen(commandFile.string().c_str(), "r"));
  if (file == nullptr)
    return names;
  char line[1024];
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    char keyword[64], name[512];
    if (std::sscanf(line, "%63s %511s", keyword, name) == 2 &&
        std::strcmp(keyword, "win32-x86-update") == 0) {
      names.push_back(name);
    }
  }
  return names;
}

bool ReadWhole(const fs::path& path, std::vector<unsigned char>& bytes) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error)
    return false;
  bytes.resize(static_cast<std::size_t>(size));
  StdioFile file(std::fopen(path.string().c_str(), "rb"));
  return file != nullptr && std::fread(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

// The 8 characters of a size field at `at`, decoded as the reader does.
std::uint32_t SizeField(const unsigned char* at) {
  char text[kSizeFieldSize + 1] = {};
  std::memcpy(text, at, kSizeFieldSize);
  return ParseHex8(text);
}

// The key schedule of the archive published as `name`.
BF_KEY KeySchedule(const std::string& name) {
  char key[256];
  MakeArchiveKeyText(key, name.c_str());
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(std::strlen(key)),
             reinterpret_cast<const unsigned char*>(key));
  return schedule;
}

// The library's CFB64 loop over `size` bytes of a body from its segment
// `body` on, one call per 1024-byte segment from a zero vector.
void LibraryDecipher(const BF_KEY& schedule, const unsigned char* body, std::size_t size,
                     unsigned char* plain) {
  for (std::size_t at = 0; at < size; at += kSegmentSize) {
    unsigned char iv[8] = {};
    int feedback = 0;
    const long length = static_cast<long>(std::min<std::size_t>(kSegmentSize, size - at));
    BF_cfb64_encrypt(body + at, plain + at, length, &schedule, iv, &feedback, BF_DECRYPT);
  }
}

// One entry of a deciphered body.
struct EntryView {
  const char* name;  // backslashes as separators
  const unsigned char* stored;
  std::uint32_t storedSize;
  std::uint32_t unpacked;  // the stored size for a raw entry
  bool zlib;
};

// Calls `each` (giving an error text or nullptr) for every entry of the
// deciphered body `plain`, in order; gives the first error text, or nullptr.
template <typename Each>
const char* ForEachEntry(const std::vector<unsigned char>& plain, Each&& each) {
  const std::size_t bodySize = plain.size();
  if (bodySize < kArchiveIdSize || std::memcmp(plain.data(), kArchiveId, kArchiveIdSize) != 0)
    return "an archive of the release has a bad identifier";
  std::size_t at = kArchiveIdSize;
  while (at + kEntryNameSize <= bodySize && plain[at] != 0) {
    char entryName[kEntryNameSize + 1] = {};
    std::memcpy(entryName, plain.data() + at, kEntryNameSize);
    at += kEntryNameSize;
    if (at + kSizeFieldSize + kMethodFieldSize > bodySize)
      return "an archive of the release ends inside an entry";
    EntryView entry{entryName, nullptr, SizeField(plain.data() + at), 0,
                    std::memcmp(plain.data() + at + kSizeFieldSize, "zlib", 4) == 0};
    at += kSizeFieldSize + kMethodFieldSize;
    entry.unpacked = entry.storedSize;
    if (entry.zlib) {
      entry.unpacked = SizeField(plain.data() + at);
      at += kSizeFieldSize;
    }
    if (at + entry.storedSize > bodySize)
      return "an archive of the release ends inside an entry";
    entry.stored = plain.data() + at;
    at += entry.storedSize;
    if (const char* failure = each(entry))
      return failure;
  }
  return nullptr;
}

// The launcher's way of writing an entry with C stdio: a temporary file
// beside the target, one write, close, rename over the target.
bool WriteInPlace(const fs::path& target, const unsigned char* content, std::size_t size) {
  const std::string temporary = target.string() + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  const bool written = out != nullptr && std::fwrite(content, 1, size, out) == size;
  const bool closed = out != nullptr && std::fclose(out) == 0;
  return written && closed && std::rename(temporary.c_str(), target.string().c_str()) == 0;
}

struct Release {
  std::size_t archives = 0, archiveBytes = 0, bodyBytes = 0, entries = 0, zlibEntries = 0;
  std::size_t zlibStoredBytes = 0, contentBytes = 0, largestBuffers = 0;
  std::string largestName;
};

// One pass over every archive; adds the part timings to `totals`. Gives an
// error text, or nullptr.
const char* Pass(const fs::path& release, const std::vector<std::string>& names,
                 const fs::path& scratch, Totals& totals, Release& facts) {
  std::vector<unsigned char> file, plain, output;
  facts = Release();
  for (const std::string& name : names) {
    char local[kLocalArchiveNameLength + 1];
    LocalArchiveName(name.c_str(), local);
    if (!ReadWhole(release / local, file) || file.size() < kArchiveHeaderSize)
      return "cannot read an archive of the release";
    const unsigned char* body = file.data() + kArchiveHeaderSize;
    const std::size_t bodySize = file.size() - kArchiveHeaderSize;
    ++facts.archives;
    facts.archiveBytes += file.size();
    facts.bodyBytes += bodySize;

    auto start = Clock::now();
    const std::string checksum = BareChecksumText(body, bodySize);
    totals.checksum += Since(start);
    if (checksum.compare(0, kArchiveHeaderSize, reinterpret_cast<const char*>(file.data()),
                         kArchiveHeaderSize) != 0)
      return "an archive of the release does not verify";

    const BF_KEY schedule = KeySchedule(name);
    plain.resize(bodySize);
    start = Clock::now();
    LibraryDecipher(schedule, body, bodySize, plain.data());
    totals.decipher += Since(start);

    const char* failure = ForEachEntry(plain, [&](const EntryView& entry) -> const char* {
      const unsigned char* content = entry.stored;
      std::size_t contentSize = entry.storedSize;
      if (entry.zlib) {
        output.resize(entry.unpacked);
        uLongf length = entry.unpacked;
        start = Clock::now();
        const int result = uncompress(output.data(), &length, entry.stored, entry.storedSize);
        totals.inflate += Since(start);
        if (result != Z_OK)
          return "an entry of the release does not inflate";
        content = output.data();
        contentSize = length;
        ++facts.zlibEntries;
        facts.zlibStoredBytes += entry.storedSize;
      }
      const std::size_t buffers = entry.zlib
                                      ? static_cast<std::size_t>(entry.storedSize) + entry.unpacked
                                      : entry.storedSize;
      if (buffers > facts.largestBuffers) {
        facts.largestBuffers = buffers;
        facts.largestName = entry.name;
      }
      ++facts.entries;
      facts.contentBytes += contentSize;

      std::string flat = entry.name;
      std::replace(flat.begin(), flat.end(), '\\', '_');
      start = Clock::now();
      const bool written = WriteInPlace(scratch / flat, content, contentSize);
      totals.write += Since(start);
      return written ? nullptr : "cannot write into the scratch directory";
    });
    if (failure != nullptr)
      return failure;
  }
  return nullptr;
}

int Parts(const fs::path& release, const fs::path& scratch, int repeats) {
  const std::vector<std::string> names = QueuedArchives(release / "halvoran.lc");
  if (names.empty()) {
    std::fprintf(stderr, "no archives queued in %s\n", (release / "halvoran.lc").string().c_str());
    return 1;
  }
  std::error_code error;
  fs::create_directories(scratch, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s\n", scratch.string().c_str());
    return 1;
  }
  Totals best{1e30, 1e30, 1e30, 1e30};
  Release facts;
  for (int r = 0; r < repeats; ++r) {
    Totals pass;
    if (const char* failure = Pass(release, names, scratch, pass, facts)) {
      std::fprintf(stderr, "%s\n", failure);
      return 1;
    }
    best.checksum = std::min(best.checksum, pass.checksum);
    best.decipher = std::min(best.decipher, pass.decipher);
    best.inflate = std::min(best.inflate, pass.inflate);
    best.write = std::min(best.write, pass.write);
  }
  std::printf("archives %zu\narchive_bytes %zu\nbody_bytes %zu\nentries %zu\n", facts.archives,
              facts.archiveBytes, facts.bodyBytes, facts.entries);
  std::printf("zlib_entries %zu\nzlib_stored_bytes %zu\ncontent_bytes %zu\n", facts.zlibEntries,
              facts.zlibStoredBytes, facts.contentBytes);
  std::printf("largest_entry_buffers %zu\nlargest_entry_name %s\n", facts.largestBuffers,
              facts.largestName.c_str());
  std::printf("checksum_s %.6f\ndecipher_s %.6f\ninflate_s %.6f\nwrite_s %.6f\n", best.checksum,
              best.decipher, best.inflate, best.write);
  return 0;
}

// --------------------------------------------------------------- floor

// The parallel floor of an installation: every archive that RELEASE's
// halvoran.lc queues checked (the bare checksum loop over its body), deciphered
// with the library, its zlib entries inflated and every entry written in its
// folders under OUT (folders made as entries need them), on `threads`
// threads that take the archives largest first. Library calls and plain
// loops alone, none of the launcher's code.
int Floor(const fs::path& release, const fs::path& out, int threads) {
  struct Job {
    std::string name;
    fs::path path;
    std::uintmax_t size;
  };
  std::vector<Job> jobs;
  for (const std::string& name : QueuedArchives(release / "halvoran.lc")) {
    char local[kLocalArchiveNameLength + 1];
    LocalArchiveName(name.c_str(), local);
    std::error_code error;
    const std::uintmax_t size = fs::file_size(release / local, error);
    if (error) {
      std::fprintf(stderr, "cannot read %s\n", (release / local).string().c_str());
      return 1;
    }
    jobs.push_back({name, release / local, size});
  }
  if (jobs.empty()) {
    std::fprintf(stderr, "no archives queued in %s\n", (release / "halvoran.lc").string().c_str());
    return 1;
  }
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.size > b.size; });
  const auto start = Clock::now();
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> entries{0};
  std::atomic<const char*> failure{nullptr};
  auto work = [&] {
    std::vector<unsigned char> file, plain, output;
    for (std::size_t i = next++; i < jobs.size() && failure.load() == nullptr; i = next++) {
      const char* failed = nullptr;
      if (!ReadWhole(jobs[i].path, file) || file.size() < kArchiveHeaderSize)
        failed = "cannot read an archive of the release";
      const std::size_t bodySize = file.size() - kArchiveHeaderSize;
      const unsigned char* body = file.data() + kArchiveHeaderSize;
      if (failed == nullptr &&
          BareChecksumText(body, bodySize)
                  .compare(0, kArchiveHeaderSize, reinterpret_cast<const char*>(file.data()),
                           kArchiveHeaderSize) != 0) {
        failed = "an archive of the release does not verify";
      }
      if (failed == nullptr) {
        plain.resize(bodySize);
        LibraryDecipher(KeySchedule(jobs[i].name), body, bodySize, plain.data());
        fs::path folder;
        failed = ForEachEntry(plain, [&](const EntryView& entry) -> const char* {
          std::string relative = entry.name;
          std::replace(relative.begin(), relative.end(), '\\', '/');
          const fs::path target = out / relative;
          // Entries of a folder come together: its path is made once.
          if (target.parent_path() != folder) {
            folder = target.parent_path();
            std::error_code error;
            fs::create_directories(folder, error);
            if (error)
              return "cannot make a folder under the output";
          }
          const unsigned char* content = entry.stored;
          std::size_t size = entry.storedSize;
          if (entry.zlib) {
            output.resize(entry.unpacked);
            uLongf length = entry.unpacked;
            if (uncompress(output.data(), &length, entry.stored, entry.storedSize) != Z_OK)
              return "an entry of the release does not inflate";
            content = output.data();
            size = length;
          }
          ++entries;
          return WriteInPlace(target, content, size) ? nullptr : "cannot write under the output";
        });
      }
      if (failed != nullptr)
        failure = failed;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back(work);
  work();
  for (std::thread& thread : pool)
    thread.join();
  if (failure.load() != nullptr) {
    std::fprintf(stderr, "%s\n", failure.load());
    return 1;
  }
  std::printf("archives %zu\nentries %zu\nseconds %.6f\n", jobs.size(), entries.load(),
              Since(start));
  return 0;
}

// ---------------------------------------------------------------- entry

// The extraction of one entry alone, the least that restoring one file can
// cost: the entry table walked by deciphering (with the library) only the
// segments that hold its headers, then that entry's bytes deciphered,
// inflated and written to OUT as WriteInPlace does.
int Entry(const fs::path& archive, const std::string& archiveName, const std::string& wanted,
          const fs::path& out) {
  StdioFile file(std::fopen(archive.string().c_str(), "rb"));
  std::error_code error;
  const std::uintmax_t fileSize = fs::file_size(archive, error);
  if (file == nullptr || error || fileSize < kArchiveHeaderSize) {
    std::fprintf(stderr, "cannot read %s\n", archive.string().c_str());
    return 1;
  }
  const std::size_t bodySize = static_cast<std::size_t>(fileSize) - kArchiveHeaderSize;
  const BF_KEY schedule = KeySchedule(archiveName);
  std::vector<unsigned char> cipher, plain;
  // The plaintext of body bytes [from, from + size) into `bytes`.
  auto read = [&](std::size_t from, std::size_t size, std::vector<unsigned char>& bytes) {
    if (from + size > bodySize)
      return false;
    const std::size_t first = from / kSegmentSize * kSegmentSize;
    const std::size_t end =
        std::min(bodySize, (from + size + kSegmentSize - 1) / kSegmentSize * kSegmentSize);
    cipher.resize(end - first);
    plain.resize(end - first);
    if (std::fseek(file.get(), static_cast<long>(kArchiveHeaderSize + first), SEEK_SET) != 0 ||
        std::fread(cipher.data(), 1, cipher.size(), file.get()) != cipher.size()) {
      return false;
    }
    LibraryDecipher(schedule, cipher.data(), cipher.size(), plain.data());
    bytes.assign(plain.begin() + static_cast<std::ptrdiff_t>(from - first),
                 plain.begin() + static_cast<std::ptrdiff_t>(from - first + size));
    return true;
  };
  const auto start = Clock::now();
  std::vector<unsigned char> header, stored, output;
  if (!read(0, kArchiveIdSize, header) || std::memcmp(header.data(), kArchiveId, kArchiveIdSize)) {
    std::fprintf(stderr, "%s has a bad identifier\n", archive.string().c_str());
    return 1;
  }
  std::size_t at = kArchiveIdSize;
  while (read(at, kEntryNameSize + kSizeFieldSize + kMethodFieldSize, header) && header[0] != 0) {
    const std::string name(reinterpret_cast<const char*>(header.data()),
                           strnlen(reinterpret_cast<const char*>(header.data()), kEntryNameSize));
    std::uint32_t storedSize = SizeField(header.data() + kEntryNameSize);
    const bool zlib = std::memcmp(header.data() + kEntryNameSize + kSizeFieldSize, "zlib", 4) == 0;
    at += kEntryNameSize + kSizeFieldSize + kMethodFieldSize;
    std::uint32_t unpacked = storedSize;
    if (zlib) {
      if (!read(at, kSizeFieldSize, header))
        break;
      unpacked = SizeField(header.data());
      at += kSizeFieldSize;
    }
    if (name != wanted) {
      at += storedSize;
      continue;
    }
    if (!read(at, storedSize, stored))
      break;
    const unsigned char* content = stored.data();
    std::size_t size = storedSize;
    if (zlib) {
      output.resize(unpacked);
      uLongf length = unpacked;
      if (uncompress(output.data(), &length, stored.data(), storedSize) != Z_OK) {
        std::fprintf(stderr, "%s does not inflate\n", wanted.c_str());
        return 1;
      }
      content = output.data();
      size = length;
    }
    if (!WriteInPlace(out, content, size)) {
      std::fprintf(stderr, "cannot write %s\n", out.string().c_str());
      return 1;
    }
    std::printf("bytes %zu\nseconds %.6f\n", size, Since(start));
    return 0;
  }
  std::fprintf(stderr, "%s holds no entry %s\n", archive.string().c_str(), wanted.c_str());
  return 1;
}

// ----------------------------------------------------------------- fetch

constexpr int kWaitSeconds = 45;

int FetchFailed(const char* what) {
  std::fprintf(stderr, "fetch: %s (socket error %d)\n", what, platform::LastSocketError());
  return 1;
}

// One wait and one receive; -1 when the wait did not find the socket readable.
int WaitAndReceive(platform::Socket& socket, char* buffer, int size) {
  if (socket.WaitReadable(kWaitSeconds) != platform::WaitResult::kReadable)
    return -1;
  return socket.Recv(buffer, size, 0);
}

int Fetch(const std::string& hostPort, const std::string& file, int receiveSize) {
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos)
    return FetchFailed("HOST:PORT expected");
  const std::string host = hostPort.substr(0, colon);
  const int port = std::atoi(hostPort.c_str() + colon + 1);
  const std::uint32_t address = platform::InetAddr(host.c_str());
  if (address == platform::kInaddrNone || port <= 0 || port > 65535 || !platform::StartSockets())
    return FetchFailed("needs a dotted address and a port");

  const auto start = Clock::now();
  platform::Socket socket = platform::Socket::OpenTcp();
  if (!socket.valid() || !socket.Connect(address, static_cast<std::uint16_t>(port)) ||
      !socket.SetNonBlocking()) {
    return FetchFailed("cannot connect");
  }
  const std::string request =
      "GET /" + file + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  const int requestSize = static_cast<int>(request.size());
  if (socket.Send(request.data(), requestSize) != requestSize)
    return FetchFailed("cannot send the request");

  std::string headers;
  int lineFeeds = 0;
  while (lineFeeds < 2) {
    char byte;
    const int got = WaitAndReceive(socket, &byte, 1);
    if (got != 1) {
      if (got < 0 && platform::IsWouldBlock(platform::LastSocketError()))
        continue;
      return FetchFailed("the header block ended early");
    }
    if (byte == '\r')
      continue;
    if (headers.size() < 2048)
      headers += byte;
    lineFeeds = byte == '\n' ? lineFeeds + 1 : 0;
  }
  if (headers.compare(0, 9, "HTTP/1.1 ") != 0 || headers.compare(9, 3, "200") != 0)
    return FetchFailed("the server did not answer 200");

  const std::string temporary = "TMP" + file;
  StdioFile out(std::fopen(temporary.c_str(), "wb"));
  if (out == nullptr)
    return FetchFailed("cannot create the temporary file");
  std::vector<char> chunk(static_cast<std::size_t>(receiveSize));
  unsigned long long total = 0;
  for (;;) {
    const int got = WaitAndReceive(socket, chunk.data(), receiveSize);
    if (got > 0) {
      if (std::fwrite(chunk.data(), 1, static_cast<std::size_t>(got), out.get()) !=
          static_cast<std::size_t>(got)) {
        return FetchFailed("cannot write the temporary file");
      }
      total += static_cast<unsigned long long>(got);
      continue;
    }
    if (got == 0 || platform::IsWouldBlock(platform::LastSocketError()))
      break;
    return FetchFailed("the body ended in an error");
  }
  socket.Close();
  if (!CloseStdioFile(out) || !platform::ReplaceExistingFile(temporary.c_str(), file.c_str()))
    return FetchFailed("cannot put the file in place");
  std::printf("bytes %llu\nseconds %.6f\n", total, Since(start));
  return 0;
}

// One fetch of halvoran.lc into the current directory and a status query
// of every file of the manifest in `folder`.
int Scan(const fs::path& folder, const fs::path& manifest, const std::string& hostPort) {
  std::vector<std::string> names;
  {
    StdioFile list(std::fopen(manifest.string().c_str(), "r"));
    if (list == nullptr) {
      std::fprintf(stderr, "cannot read %s\n", manifest.string().c_str());
      return 1;
    }
    char name[256];
    unsigned long long size;
    while (std::fscanf(list.get(), "%255s %llu", name, &size) == 2)
      names.push_back((folder / name).string());
  }
  const auto start = Clock::now();
  if (Fetch(hostPort, "halvoran.lc", 64 * 1024) != 0)
    return 1;
  std::size_t found = 0;
  for (const std::string& name : names) {
    platform::FileStamp stamp;
    found += platform::GetFileStamp(name.c_str(), &stamp) ? 1 : 0;
  }
  const double seconds = Since(start);
  if (found != names.size()) {
    std::fprintf(stderr, "scan: %zu of %zu files missing\n", names.size() - found, names.size());
    return 1;
  }
  std::printf("files %zu\nscan_seconds %.6f\n", found, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc >= 2 ? argv[1] : "";
  if (command == "generate" && (argc == 6 || argc == 7)) {
    const int archives = std::atoi(argv[3]);
    const double megabytes = std::atof(argv[4]);
    const int smallFiles = argc == 7 ? std::atoi(argv[6]) : 0;
    if (archives < 1 || megabytes < 0 || smallFiles < 0) {
      std::fprintf(stderr, "ARCHIVES must be positive, MEGABYTES and SMALL-FILES not negative\n");
      return 2;
    }
    return Generate(argv[2], archives, megabytes, std::strtoull(argv[5], nullptr, 10), smallFiles);
  }
  if (command == "scan" && argc == 5)
    return Scan(argv[2], argv[3], argv[4]);
  if (command == "archive" && argc == 6) {
    const double megabytes = std::atof(argv[4]);
    if (megabytes <= 0) {
      std::fprintf(stderr, "MEGABYTES must be positive\n");
      return 2;
    }
    return MakeArchive(argv[2], argv[3], megabytes, std::strtoull(argv[5], nullptr, 10));
  }
  if (command == "change" && argc == 6) {
    const int permille = std::atoi(argv[4]);
    if (permille < 1 || permille > 1000) {
      std::fprintf(stderr, "PERMILLE must be 1 to 1000\n");
      return 2;
    }
    return Change(argv[2], argv[3], permille, std::strtoull(argv[5], nullptr, 10));
  }
  if (command == "floor" && argc == 5) {
    const int threads = std::atoi(argv[4]);
    if (threads < 1 || threads > 1024) {
      std::fprintf(stderr, "THREADS must be 1 to 1024\n");
      return 2;
    }
    return Floor(argv[2], argv[3], threads);
  }
  if (command == "entry" && argc == 6)
    return Entry(argv[2], argv[3], argv[4], argv[5]);
  if (command == "fetch" && (argc == 4 || argc == 5)) {
    const int receiveSize = argc == 5 ? std::atoi(argv[4]) : 1024;
    if (receiveSize < 1 || receiveSize > (1 << 20)) {
      std::fprintf(stderr, "RECEIVE-SIZE must be 1 to 1048576\n");
      return 2;
    }
    return Fetch(argv[2], argv[3], receiveSize);
  }
  if (command == "parts" && (argc == 4 || argc == 5)) {
    const int repeats = argc == 5 ? std::atoi(argv[4]) : 2;
    if (repeats < 1) {
      std::fprintf(stderr, "REPEATS must be positive\n");
      return 2;
    }
    return Parts(argv[2], argv[3], repeats);
  }
  std::fprintf(stderr,
               "usage: %s generate DIR ARCHIVES MEGABYTES SEED [SMALL-FILES]\n"
               "       %s archive OUT ARCHIVE-NAME MEGABYTES SEED\n"
               "       %s change SOURCES NEW PERMILLE SEED\n"
               "       %s fetch HOST:PORT FILE [RECEIVE-SIZE]\n"
               "       %s scan FOLDER MANIFEST HOST:PORT\n"
               "       %s parts RELEASE SCRATCH [REPEATS]\n"
               "       %s floor RELEASE OUT THREADS\n"
               "       %s entry ARCHIVE-FILE ARCHIVE-NAME ENTRY OUT\n",
               argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0]);
  return 2;
}
