/*
 * Signs a text with the private key in a PEM file and hashes bytes with SHA-256, both through
 * libcrypto's EVP calls. Each result passes through Hex, so it leaves as lower-case text. A failed
 * libcrypto call is reported as a gtest expectation, which does not stop the calling test.
 */
#include "support/release_signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

namespace {

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0xAF gives 'a', then 'f'.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

std::string SignWithTestKey(const std::string& body) {
  std::FILE* file = std::fopen(QUORVEL_TEST_RELEASE_KEY_FILE, "rb");
  EVP_PKEY* key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
  if (file != nullptr)
    std::fclose(file);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  // The chain stops at the first failure, so a null key or context never reaches the signing
  // calls.
  const bool ok =
      key != nullptr && context != nullptr &&
      EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestSign(context, signature, &length,
                     reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  EXPECT_TRUE(ok) << "cannot sign with " << QUORVEL_TEST_RELEASE_KEY_FILE;
  return body + "signature " + Hex(signature, ok ? length : 0) + "\n";
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  return Hex(digest, length);
}
