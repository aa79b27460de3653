// Archive benchmark: throughput and peak memory of the archive code on one
// archive of about 256 MB, each figure beside a reference.
//
//   archive_bench DIR [MEGABYTES [REPEATS]]
//
// Writes its data below DIR (the archive, the extracted files, the files of
// the write reference) and removes it at the end. Each timing is the best of
// REPEATS runs (default 2). Output: comment lines beginning with "#", then
// one line per figure, tab-separated:
//
//   figure  launcher  reference  ratio  target
//
// Figures:
//   verify_MBps          VerifyArchiveFile on the file / the bare checksum
//                        loop over the same bytes in memory (a plain loop of
//                        the benchmark's own, bare_checksum.h); target ratio
//                        >= 0.90.
//   securefile_MBps      SecureFile::Read of the whole body in 64 KiB reads /
//                        BF_cfb64_encrypt over the same bytes in memory, one
//                        call per 1024-byte segment from a zero vector.
//   decipher_MBps        DecipherSegment of every 1024-byte segment of the
//                        body in memory (copied out, deciphered in place) /
//                        BF_cfb64_encrypt over the same bytes, one call per
//                        segment from a zero vector; one core, the two run in
//                        turn. Target ratio >= 2.50.
//   extract_MBps         ArchiveExtractor::Extract / the combined rate of its
//                        parts over the same archive, each made of library
//                        calls alone: read and decipher (C stdio reads of the
//                        file in 64 KiB pieces, BF_cfb64_encrypt of each
//                        1024-byte segment from a zero vector), inflate
//                        (zlib's uncompress of every zlib entry in memory)
//                        and write (C stdio: create, one write, close,
//                        rename, for every entry's content); the combined
//                        time is the sum of the three. Target ratio >= 0.80.
//                        Rates count archive bytes.
//   securefile_heap_allocations  operator new calls during all the reads (0).
//   securefile_rss_delta_KiB     peak resident memory during the reads less
//                        that before them, against one segment (1 KiB); the
//                        resolution is a page, and the stdio buffer counts.
//   extract_heap_peak_KiB        most heap bytes (operator new) held at once
//                        during Extract less before it, against the bound of
//                        the largest entry's stored plus unpacked size.
//   extract_rss_delta_KiB        the same for resident memory; zlib's own
//                        inflate state (about 40 KiB, malloc) counts here.
//
// Peak resident memory is getrusage's ru_maxrss after the high-water mark
// was reset through /proc/self/clear_refs (Linux); the heap is counted by the
// replaced global operator new below. Large blocks are kept out of the
// malloc heap (M_MMAP_THRESHOLD) so that freed memory is given back and the
// resident figures show what each phase itself holds; this is set only after
// the timings, which run with malloc's own settings as the launcher does.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/blowfish.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "archive/checksum.h"
#include "archive/reader.h"
#include "archive/secure_file.h"
#include "archive/writer.h"
#include "bare_checksum.h"
#include "peak_rss.h"

// --- heap accounting: every operator new and delete of the program -------

namespace {

std::size_t HeapNow = 0;
std::size_t HeapPeak = 0;
std::size_t HeapCalls = 0;

// Each block carries its size in front, in a header that keeps the block
// aligned for any type.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) noexcept {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr)
    return nullptr;
  *static_cast<std::size_t*>(block) = size;
  HeapNow += size;
  HeapPeak = std::max(HeapPeak, HeapNow);
  ++HeapCalls;
  return static_cast<char*>(block) + kHeader;
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr)
    return;
  void* block = static_cast<char*>(pointer) - kHeader;
  HeapNow -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size))
    return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Release(p);
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEntrySize = 16u << 20;  // content of each entry
constexpr int kReadPiece = 64 * 1024;

// Makes the peak resident set the present one (Linux: "5" to clear_refs).
void ResetPeakRss() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// Entry i's content: even entries text-like (zlib shrinks them), odd ones
// noise (stored raw). The same bytes every time.
std::vector<unsigned char> Content(int i) {
  std::vector<unsigned char> bytes(kEntrySize);
  unsigned state = 2166136261u ^ static_cast<unsigned>(i);
  if (i % 2 == 0) {
    static const char* const kWords[] = {"tile ",  "wall ", "door\n", "torch ", "gold ",
                                         "stair ", "orc ",  "map\n",  "12 ",    "7 "};
    std::size_t at = 0;
    while (at < bytes.size()) {
      state = state * 1103515245u + 12345u;
      const char* word = kWords[(state >> 16) % 10];
      for (const char* c = word; *c != '\0' && at < bytes.size(); ++c)
        bytes[at++] = *c;
    }
  } else {
    for (unsigned char& b : bytes) {
      state = state * 1103515245u + 12345u;
      b = static_cast<unsigned char>(state >> 23);
    }
  }
  return bytes;
}

std::string Hex8(std::size_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

struct Bench {
  fs::path dir;
  std::string archive;
  std::string archiveName = "Bench\\Archive.dat";
  int entries = 0;
  std::vector<std::vector<unsigned char>> packed;  // zlib data of even entries
  std::size_t bodySize = 0;
  std::size_t largestEntryBuffers = 0;  // stored + unpacked of one entry
  int repeats = 2;
};

double Seconds(const std::function<void()>& run, int repeats) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

bool Make(Bench& bench, std::size_t targetBytes) {
  char key[256];
  SecureFileWriter writer;
  if (!writer.Open(bench.archive.c_str(), MakeArchiveKeyText(key, bench.archiveName.c_str()))) {
    std::fprintf(stderr, "%s\n", writer.Error().c_str());
    return false;
  }
  writer.Write(kArchiveId, kArchiveIdSize);
  bench.bodySize = kArchiveIdSize;
  for (int i = 0; bench.bodySize < targetBytes; ++i) {
    std::vector<unsigned char> content = Content(i);
    std::string name = "data\\entry" + std::to_string(i) + ".bin";
    name.resize(kEntryNameSize, '\0');
    std::string fields = name;
    if (i % 2 == 0) {
      uLongf size = compressBound(static_cast<uLong>(content.size()));
      std::vector<unsigned char> data(size);
      compress2(data.data(), &size, content.data(), static_cast<uLong>(content.size()), 6);
      data.resize(size);
      fields += Hex8(data.size()) + "zlib" + Hex8(content.size());
      writer.Write(fields.data(), fields.size());
      writer.Write(data.data(), data.size());
      bench.bodySize += fields.size() + data.size();
      bench.largestEntryBuffers = std::max(bench.largestEntryBuffers, data.size() + content.size());
      bench.packed.push_back(std::move(data));
    } else {
      fields += Hex8(content.size()) + "raw ";
      writer.Write(fields.data(), fields.size());
      writer.Write(content.data(), content.size());
      bench.bodySize += fields.size() + content.size();
      bench.largestEntryBuffers = std::max(bench.largestEntryBuffers, content.size());
    }
    bench.entries = i + 1;
  }
  if (!writer.Finish()) {
    std::fprintf(stderr, "%s\n", writer.Error().c_str());
    return false;
  }
  return true;
}

void Row(const char* figure, double launcher, double reference, const char* target) {
  std::printf("%s\t%.1f\t%.1f\t%.3f\t%s\n", figure, launcher, reference,
              reference > 0 ? launcher / reference : 0.0, target);
}

void RowText(const char* figure, double launcher, const char* reference, const char* target) {
  std::printf("%s\t%.1f\t%s\t-\t%s\n", figure, launcher, reference, target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s DIR [MEGABYTES [REPEATS]]\n", argv[0]);
    return 2;
  }
  Bench bench;
  // Absolute: the extraction runs in a directory of its own below it.
  bench.dir = fs::absolute(fs::path(argv[1]) / "quorvel-archive-bench");
  const long megabytes = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 256;
  if (argc == 4)
    bench.repeats = std::max(1, static_cast<int>(std::strtol(argv[3], nullptr, 10)));
  if (megabytes < 1) {
    std::fprintf(stderr, "MEGABYTES must be a positive number\n");
    return 2;
  }
  std::error_code error;
  fs::remove_all(bench.dir, error);
  fs::create_directories(bench.dir / "out" / "data", error);
  fs::create_directories(bench.dir / "parts", error);
  if (error) {
    std::fprintf(stderr, "cannot create %s: %s\n", bench.dir.string().c_str(),
                 error.message().c_str());
    return 1;
  }
  bench.archive = (bench.dir / "archive.hva").string();
  if (!Make(bench, static_cast<std::size_t>(megabytes) << 20))
    return 1;
  const double megabytesOfArchive = static_cast<double>(bench.bodySize + kArchiveHeaderSize) / 1e6;
  std::printf("# archive: %.1f MB, %d entries of %zu bytes (zlib and raw alternating)\n",
              megabytesOfArchive, bench.entries, kEntrySize);

  // The archive's bytes in memory for the references.
  std::vector<unsigned char> file(bench.bodySize + kArchiveHeaderSize);
  {
    std::FILE* in = std::fopen(bench.archive.c_str(), "rb");
    if (in == nullptr || std::fread(file.data(), 1, file.size(), in) != file.size()) {
      std::fprintf(stderr, "cannot read back %s\n", bench.archive.c_str());
      return 1;
    }
    std::fclose(in);
  }
  const unsigned char* body = file.data() + kArchiveHeaderSize;

  // Verify.
  bool verified = true;
  double verify = Seconds([&] { verified = verified && VerifyArchiveFile(bench.archive.c_str()); },
                          bench.repeats);
  std::string bare;
  double bareLoop = Seconds([&] { bare = BareChecksumText(body, bench.bodySize); }, bench.repeats);
  if (!verified || bare.compare(0, kArchiveHeaderSize, reinterpret_cast<const char*>(file.data()),
                                kArchiveHeaderSize) != 0) {
    std::fprintf(stderr, "the archive does not verify\n");
    return 1;
  }

  // SecureFile against the cipher alone.
  char key[256];
  MakeArchiveKeyText(key, bench.archiveName.c_str());
  std::vector<unsigned char> piece(kReadPiece);
  std::size_t readCalls = 0;
  double secureFile = Seconds(
      [&] {
        SecureFile reader(bench.archive.c_str(), key);
        std::size_t allocationsBefore = HeapCalls;
        while (reader.Read(piece.data(), kReadPiece) > 0) {
        }
        readCalls = HeapCalls - allocationsBefore;
      },
      bench.repeats);
  std::vector<unsigned char> plain(bench.bodySize);
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(std::strlen(key)), reinterpret_cast<unsigned char*>(key));
  double cipher = Seconds(
      [&] {
        for (std::size_t at = 0; at < bench.bodySize; at += kSegmentSize) {
          unsigned char iv[8] = {};
          int feedback = 0;
          long size = static_cast<long>(std::min<std::size_t>(kSegmentSize, bench.bodySize - at));
          BF_cfb64_encrypt(body + at, plain.data() + at, size, &schedule, iv, &feedback,
                           BF_DECRYPT);
        }
      },
      bench.repeats);
  // The segment decipher against the library's CFB64 loop over the same
  // bytes in memory, each segment copied out and deciphered in place; the
  // two are run in turn, so that both see the same load, and the best of
  // each taken.
  std::vector<unsigned char> ours(bench.bodySize);
  const auto libraryLoop = [&] {
    for (std::size_t at = 0; at < bench.bodySize; at += kSegmentSize) {
      unsigned char iv[8] = {};
      int feedback = 0;
      long size = static_cast<long>(std::min<std::size_t>(kSegmentSize, bench.bodySize - at));
      BF_cfb64_encrypt(body + at, plain.data() + at, size, &schedule, iv, &feedback, BF_DECRYPT);
    }
  };
  const auto segmentLoop = [&] {
    for (std::size_t at = 0; at < bench.bodySize; at += kSegmentSize) {
      const std::size_t size = std::min<std::size_t>(kSegmentSize, bench.bodySize - at);
      std::memcpy(ours.data() + at, body + at, size);
      DecipherSegment(schedule, ours.data() + at, size);
    }
  };
  double decipherLibrary = 1e30;
  double decipherOurs = 1e30;
  for (int turn = 0; turn < std::max(3, bench.repeats); ++turn) {
    decipherLibrary = std::min(decipherLibrary, Seconds(libraryLoop, 1));
    decipherOurs = std::min(decipherOurs, Seconds(segmentLoop, 1));
  }
  if (ours != plain) {
    std::fprintf(stderr, "DecipherSegment and BF_cfb64_encrypt disagree\n");
    return 1;
  }
  ours = std::vector<unsigned char>();
  plain = std::vector<unsigned char>();
  file = std::vector<unsigned char>();

  // The parts of extraction, each by the library calls alone. Read and
  // decipher: the file in 64 KiB reads after its header, every 1024-byte
  // segment deciphered from a zero vector (a read begins on a segment).
  bool deciphered = true;
  double readDecipher = Seconds(
      [&] {
        std::FILE* in = std::fopen(bench.archive.c_str(), "rb");
        unsigned char header[kArchiveHeaderSize];
        deciphered = in != nullptr && std::fread(header, 1, sizeof header, in) == sizeof header;
        std::vector<unsigned char> clear(kReadPiece);
        bool first = true;
        std::size_t got;
        while (deciphered && (got = std::fread(piece.data(), 1, kReadPiece, in)) > 0) {
          for (std::size_t at = 0; at < got; at += kSegmentSize) {
            unsigned char iv[8] = {};
            int feedback = 0;
            long size = static_cast<long>(std::min<std::size_t>(kSegmentSize, got - at));
            BF_cfb64_encrypt(piece.data() + at, clear.data() + at, size, &schedule, iv, &feedback,
                             BF_DECRYPT);
          }
          if (first)
            deciphered = std::memcmp(clear.data(), kArchiveId, kArchiveIdSize) == 0;
          first = false;
        }
        if (in != nullptr)
          std::fclose(in);
      },
      bench.repeats);
  if (!deciphered) {
    std::fprintf(stderr, "the archive does not decipher\n");
    return 1;
  }

  // Inflate and write.
  std::vector<unsigned char> output(kEntrySize);
  double inflate = Seconds(
      [&] {
        for (const std::vector<unsigned char>& data : bench.packed) {
          uLongf size = static_cast<uLongf>(output.size());
          uncompress(output.data(), &size, data.data(), static_cast<uLong>(data.size()));
        }
      },
      bench.repeats);
  bench.packed.clear();
  bench.packed.shrink_to_fit();
  // Every entry's content is made before the timing; only the writes count.
  std::vector<std::vector<unsigned char>> contents;
  for (int i = 0; i < bench.entries; ++i)
    contents.push_back(Content(i));
  double write = Seconds(
      [&] {
        for (int i = 0; i < bench.entries; ++i) {
          std::string target = (bench.dir / "parts" / ("entry" + std::to_string(i))).string();
          std::string temporary = target + ".tmp";
          std::FILE* out = std::fopen(temporary.c_str(), "wb");
          if (out == nullptr)
            continue;
          std::fwrite(contents[i].data(), 1, contents[i].size(), out);
          std::fclose(out);
          std::rename(temporary.c_str(), target.c_str());
        }
      },
      bench.repeats);
  contents.clear();
  contents.shrink_to_fit();
  output = std::vector<unsigned char>();

  // Extract, and the memory figures, each run from a fresh peak.
  const fs::path home = fs::current_path();
  fs::current_path(bench.dir / "out");
  const std::string archivePath = fs::absolute(bench.archive).string();
  const char* failure = nullptr;
  double extract = Seconds(
      [&] {
        ArchiveExtractor extractor(archivePath.c_str(), bench.archiveName.c_str());
        failure = extractor.Extract();
      },
      bench.repeats);
  if (failure != nullptr) {
    std::fprintf(stderr, "extraction failed: %s\n", failure);
    return 1;
  }

#ifdef __GLIBC__
  // From here on blocks of 64 KiB and more come from the system and go back
  // to it when freed, so the resident figures are not hidden by a warm
  // malloc heap. (Not for the timings: the launcher runs with malloc's own
  // settings.)
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
#endif
  ResetPeakRss();
  long rssBefore = PeakRssKiB();
  {
    SecureFile reader(archivePath.c_str(), key);
    while (reader.Read(piece.data(), kReadPiece) > 0) {
    }
  }
  long secureFileRss = PeakRssKiB() - rssBefore;

  ResetPeakRss();
  rssBefore = PeakRssKiB();
  std::size_t heapBefore = HeapNow;
  HeapPeak = HeapNow;
  {
    ArchiveExtractor extractor(archivePath.c_str(), bench.archiveName.c_str());
    extractor.Extract();
  }
  double extractHeapPeak = static_cast<double>(HeapPeak - heapBefore) / 1024.0;
  long extractRss = PeakRssKiB() - rssBefore;
  fs::current_path(home);

  const double size = static_cast<double>(bench.bodySize) / 1e6;
  const double combined = size / (readDecipher + inflate + write);
  const double bound = static_cast<double>(bench.largestEntryBuffers) / 1024.0;
  std::printf("figure\tlauncher\treference\tratio\ttarget\n");
  Row("verify_MBps", megabytesOfArchive / verify, size / bareLoop, ">=0.90");
  Row("securefile_MBps", size / secureFile, size / cipher, "-");
  Row("decipher_MBps", size / decipherOurs, size / decipherLibrary, ">=2.50");
  Row("extract_MBps", size / extract, combined, ">=0.80");
  RowText("part_read_decipher_MBps", size / readDecipher, "-", "-");
  RowText("part_inflate_MBps", size / inflate, "-", "-");
  RowText("part_write_MBps", size / write, "-", "-");
  RowText("securefile_heap_allocations", static_cast<double>(readCalls), "0", "==0");
  Row("securefile_rss_delta_KiB", static_cast<double>(secureFileRss), 1.0, "one segment");
  Row("extract_heap_peak_KiB", extractHeapPeak, bound, "<=1.00");
  Row("extract_rss_delta_KiB", static_cast<double>(extractRss), bound, "<=1.00 (+zlib state)");

  fs::remove_all(bench.dir, error);
  return 0;
}
