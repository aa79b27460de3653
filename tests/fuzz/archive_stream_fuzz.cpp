// The decrypted archive stream: the input is the plaintext. The harness
// enciphers it segment by segment with the key of a fixed archive name, puts
// the checksum header in front, writes the archive file into the scratch
// directory and runs both readers over it through SecureFile (see
// archive_check.h for what is checked).
#include <cstdint>
#include <string>

#include "archive/checksum.h"
#include "archive_check.h"
#include "fuzz_support.h"

namespace {

const char kArchiveName[] = "Fuzz\\Stream.DAT";
const char kArchivePath[] = "stream.hva";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetUpHarness(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Panel().Reset();
  const std::string plain(reinterpret_cast<const char*>(data), size);
  const std::string body = CipherBody(plain, kArchiveName, true);
  ArchiveChecksum checksum;
  checksum.AddBytes(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  const std::string file = ChecksumText(checksum) + body;

  ScratchTurn turn;
  WriteWholeFile(kArchivePath, file.data(), file.size());
  FuzzCheck(VerifyArchiveFile(kArchivePath), "a freshly made archive does not verify");
  CheckArchive(kArchivePath, kArchiveName, file);
  return 0;
}
