// Archive files as they lie on disk: the input is the whole file, the
// 24-character checksum header and the enciphered body. VerifyArchiveFile
// must agree with the checksum of the input's body, and both readers run
// over the file (see archive_check.h) with the key of each of the archive
// names of the seed archives, so that mutations of any seed decipher to
// mutated streams. The checksum is not required to verify: SecureFile never
// looks at it, and anyone can make a header that verifies.
#include <cstdint>
#include <string>

#include "archive/checksum.h"
#include "archive_check.h"
#include "fuzz_support.h"

namespace {

const char* const kArchiveNames[] = {
    "Small.dat",
    "Data\\Mixed.PAK",
    "Content\\VeryLongArchiveNameThatRunsPastTheSeventyTwoByteBlowfishKeyLimit_abcdefghij.dat",
};
const char kArchivePath[] = "archive.hva";

bool Verifies(const std::string& file) {
  if (file.size() < static_cast<std::size_t>(kArchiveHeaderSize))
    return false;
  ArchiveChecksum checksum;
  checksum.AddBytes(reinterpret_cast<const unsigned char*>(file.data()) + kArchiveHeaderSize,
                    file.size() - kArchiveHeaderSize);
  return file.compare(0, kArchiveHeaderSize, ChecksumText(checksum)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetUpHarness(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Panel().Reset();
  const std::string file(reinterpret_cast<const char*>(data), size);
  // Each key from a fresh file in an empty directory: an extraction may
  // replace the archive file itself.
  for (const char* archiveName : kArchiveNames) {
    ScratchTurn turn;
    WriteWholeFile(kArchivePath, file.data(), file.size());
    FuzzCheck(VerifyArchiveFile(kArchivePath) == Verifies(file),
              "VerifyArchiveFile disagrees with the header");
    CheckArchive(kArchivePath, archiveName, file);
  }
  return 0;
}
