// The signed manifest's reader on any bytes: never a fault, and a text whose
// fields read is the one text of those fields (what ManifestBody writes,
// then a signature line), so no second form of a release can pass. With the
// tests' public key, a text accepted as signed reads the same fields.
#include <cstdint>
#include <string>

#include "archive/manifest.h"
#include "fuzz_support.h"

namespace {

// The public half of tests/data/release-test-key.pem; the seeds are signed
// with it.
const char kTestPublicKey[] = "08238604d3f868b4538b626b5ee6375d481de07569ba640261d8a6f39586e280";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetUpHarness(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReleaseManifest fields;
  std::string why;
  const bool read = ParseManifestFields(text, fields, &why);
  FuzzCheck(read || !why.empty(), "a refused manifest without a reason");
  if (read) {
    const std::string body = ManifestBody(fields);
    FuzzCheck(text.compare(0, body.size(), body) == 0 &&
                  text.size() == body.size() + 10 + 128 + 1 &&
                  text.compare(body.size(), 10, "signature ") == 0,
              "a manifest read in a form other than the one written");
  }
  unsigned char key[kPublicKeySize];
  FuzzCheck(ParsePublicKeyHex(kTestPublicKey, key), "the test key does not read");
  ReleaseManifest signedFields;
  if (ParseSignedManifest(text, key, signedFields, nullptr)) {
    FuzzCheck(read && ManifestBody(signedFields) == ManifestBody(fields),
              "signed and unsigned readings differ");
  }
  return 0;
}
