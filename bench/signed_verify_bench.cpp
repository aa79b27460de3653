// Signed-release benchmark: the check of one archive of about 512 MB by a
// launcher with a release key (checksum, size and SHA-256 in one read,
// VerifyArchiveFile with the signed digest) against one without (the
// checksum alone), run in turn on the same file in the page cache.
//
//   signed_verify_bench DIR [MEGABYTES [REPEATS]]
//
// Writes the archive below DIR and removes it at the end. Each time is the
// best of REPEATS runs of each (default 3). Output: comment lines beginning
// with "#", then the table
//
//   figure  launcher  reference  ratio  target
//   signed_verify_s  <seconds with a key>  <seconds without>  <ratio>  <=1.10
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/manifest.h"

namespace {

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An archive file of `size` body bytes that do not compress, with its
// checksum header.
bool WriteArchive(const std::string& path, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  std::vector<unsigned char> chunk(1 << 20);
  ArchiveChecksum checksum;
  std::uint32_t state = 7;
  bool ok = std::fwrite("000000000000000000000000", 1, kArchiveHeaderSize, file) ==
            static_cast<std::size_t>(kArchiveHeaderSize);
  for (std::size_t done = 0; ok && done < size;) {
    const std::size_t n = std::min(chunk.size(), size - done);
    for (std::size_t i = 0; i < n; ++i) {
      state = state * 1103515245u + 12345u;
      chunk[i] = static_cast<unsigned char>(state >> 16);
    }
    checksum.AddBytes(chunk.data(), n);
    ok = std::fwrite(chunk.data(), 1, n, file) == n;
    done += n;
  }
  ok = ok && std::fseek(file, 0, SEEK_SET) == 0 &&
       std::fwrite(ChecksumText(checksum).data(), 1, kArchiveHeaderSize, file) ==
           static_cast<std::size_t>(kArchiveHeaderSize);
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s DIR [MEGABYTES [REPEATS]]\n", argv[0]);
    return 2;
  }
  const double megabytes = argc > 2 ? std::atof(argv[2]) : 512;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  if (megabytes <= 0 || repeats < 1) {
    std::fprintf(stderr, "MEGABYTES and REPEATS must be positive\n");
    return 2;
  }
  const std::filesystem::path dir = std::filesystem::path(argv[1]) / "signed-verify";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s: %s\n", dir.string().c_str(), error.message().c_str());
    return 1;
  }
  const std::string archive = (dir / "archive.hva").string();
  const std::size_t size = static_cast<std::size_t>(megabytes * 1e6);
  if (!WriteArchive(archive, size)) {
    std::fprintf(stderr, "cannot write %s\n", archive.c_str());
    return 1;
  }
  FileDigest digest;
  if (!DigestOfFile(archive.c_str(), digest)) {
    std::fprintf(stderr, "cannot read back %s\n", archive.c_str());
    return 1;
  }
  std::printf("# archive: %.1f MB; best of %d runs each, in turn\n", size / 1e6, repeats);

  double withKey = 1e30;
  double withoutKey = 1e30;
  bool verified = true;
  for (int run = 0; run < repeats; ++run) {
    withoutKey = std::min(
        withoutKey, Seconds([&] { verified = VerifyArchiveFile(archive.c_str()) && verified; }));
    withKey = std::min(withKey, Seconds([&] {
                         verified = VerifyArchiveFile(archive.c_str(), &digest) && verified;
                       }));
  }
  std::filesystem::remove_all(dir, error);
  if (!verified) {
    std::fprintf(stderr, "the archive does not verify\n");
    return 1;
  }
  std::printf("figure\tlauncher\treference\tratio\ttarget\n");
  std::printf("signed_verify_s\t%.3f\t%.3f\t%.3f\t<=1.10\n", withKey, withoutKey,
              withKey / withoutKey);
  return 0;
}
