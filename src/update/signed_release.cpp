#include "update/signed_release.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "archive/manifest.h"
#include "base/pending_file.h"
#include "base/settings.h"
#include "download/http_fetch.h"
#include "download/server_passes.h"
#include "download/server_table.h"
#include "platform/files.h"
#include "report/report.h"
#include "update/command_file.h"

namespace {

constexpr char kCommandFile[] = "halvoran.lc";
constexpr char kSignatureFile[] = "halvoran.sig";

std::optional<ReleaseManifest> Accepted;

// The built-in key; the configuration refuses any other form, so a key
// that does not read is a broken build.
const unsigned char* PublicKey() {
  static unsigned char key[kPublicKeySize];
  static bool read = false;
  if (!read) {
    if (!ParsePublicKeyHex(ReleasePublicKey, key))
      ReportFatal("%s", "Fatal: Launcher bug: the release key is not 64 hex digits");
    read = true;
  }
  return key;
}

// The manifest of `signaturePath` when it is signed by the key and names
// `commandPath` with its size and SHA-256. `signatureValid` (may be
// nullptr) tells whether the signature alone verified, with the manifest
// in `manifest` then.
bool VerifyPair(const char* commandPath, const char* signaturePath, ReleaseManifest& manifest,
                bool* signatureValid) {
  if (signatureValid != nullptr)
    *signatureValid = false;
  std::string text;
  if (!ReadSmallFile(signaturePath, kManifestMaxSize, text) ||
      !ParseSignedManifest(text, PublicKey(), manifest, nullptr)) {
    return false;
  }
  if (signatureValid != nullptr)
    *signatureValid = true;
  FileDigest digest;
  return DigestOfFile(commandPath, digest) && SameDigest(digest, manifest.commandFile);
}

// What a fetched release must not undercut: the local halvoran.sig's
// manifest, when its signature verifies (its command file need not: a pair
// cut between its two renames still holds the newer serial). No release
// below its serial is taken, and one with its serial only when it is the
// same release: every release has one manifest text, so two texts with one
// serial are two releases, one of which would roll the other back.
struct SerialFloor {
  std::int64_t serial = 0;
  std::string body;  // empty without a verified local signature
};

SerialFloor LocalSerialFloor() {
  ReleaseManifest local;
  bool signatureValid;
  VerifyPair(kCommandFile, kSignatureFile, local, &signatureValid);
  if (!signatureValid)
    return SerialFloor();
  return SerialFloor{local.serial, ManifestBody(local)};
}

bool FetchPairFrom(int entry, const SerialFloor& floor) {
  const char* host = ServerTable.hostNames[entry];
  // The pair is a few lines and a signature: the command file's cap. Each
  // stays pending beside its local file until both are taken.
  DownloadCheck check;
  check.maxBodyBytes = kCommandFileMaxBytes;
  FetchResult commandFile = FetchFromServer(entry, kCommandFile, kCommandFile, 0, check);
  if (commandFile.kind != FetchResult::Kind::kComplete ||
      !IsFetchedCommandFile(commandFile, kCommandFile, host))
    return false;
  FetchResult signature = FetchFromServer(entry, kSignatureFile, kSignatureFile, 0, check);
  ReleaseManifest manifest;
  if (signature.kind != FetchResult::Kind::kComplete ||
      !VerifyPair(commandFile.file->TemporaryName().c_str(),
                  signature.file->TemporaryName().c_str(), manifest, nullptr)) {
    ReportWarning("Warning: halvoran.lc from %s is not signed by this game's publisher", host);
    return false;
  }
  if (manifest.serial < floor.serial) {
    ReportWarning("Warning: halvoran.lc from %s is older than the installed release", host);
    return false;
  }
  if (manifest.serial == floor.serial && !floor.body.empty() &&
      ManifestBody(manifest) != floor.body) {
    ReportWarning(
        "Warning: halvoran.lc from %s has the installed release's serial but not its files", host);
    return false;
  }
  if (static_cast<std::int64_t>(std::time(nullptr)) > manifest.expires) {
    ReportWarning("Warning: halvoran.lc from %s has expired", host);
    return false;
  }
  // The signature first: see the header on a process that ends between the
  // two renames.
  PlaceDownload(signature, kSignatureFile);
  PlaceDownload(commandFile, kCommandFile);
  Accepted = manifest;
  return true;
}

}  // namespace

bool HasReleaseKey() {
  return ReleasePublicKey[0] != '\0';
}

bool FetchSignedCommandFile(bool onePass) {
  Accepted.reset();
  const SerialFloor floor = LocalSerialFloor();
  PassOptions passes;
  if (onePass)
    passes.stopAfterFirstPass = [] { return true; };
  return RetryOverServers(
      kCommandFile, 5, [&floor](int entry) { return FetchPairFrom(entry, floor); }, passes);
}

bool AcceptLocalCommandFile() {
  Accepted.reset();
  ReleaseManifest manifest;
  if (VerifyPair(kCommandFile, kSignatureFile, manifest, nullptr)) {
    Accepted = manifest;
    return true;
  }
  if (platform::PathExists(kCommandFile))
    ReportWarning("%s",
                  "Warning: halvoran.lc in the game folder is not signed by this game's publisher");
  return false;
}

const ReleaseManifest* AcceptedRelease() {
  return Accepted ? &*Accepted : nullptr;
}

const FileDigest* RequiredArchiveDigest(const char* archiveName, const char* localName) {
  if (!HasReleaseKey())
    return nullptr;
  const FileDigest* digest = Accepted ? Accepted->FindArchive(localName) : nullptr;
  if (digest == nullptr)
    ReportFatal("Fatal: %s is not in the signed release", archiveName);
  return digest;
}
