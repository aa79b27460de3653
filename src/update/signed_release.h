// Signed releases: the launcher built with a release key takes halvoran.lc
// only together with a halvoran.sig that the publisher's key signed, and
// installs only archives that the accepted manifest describes. Without a
// key (ReleasePublicKey empty) nothing here is used. Worker thread only.
//
// The local pair "halvoran.lc" + "halvoran.sig" is replaced only by a pair
// that was accepted, the signature first: a process that ends between the
// two renames leaves a new signature beside the old command file, which no
// longer matches, and since the local pair is checked on every start such a
// half-replaced pair is never read; the new signature's serial still keeps
// an older release out.
#pragma once

struct FileDigest;
struct ReleaseManifest;

// True when this launcher was built with a release key.
bool HasReleaseKey();

// Fetches halvoran.lc and then halvoran.sig from the same server, in the
// passes of DownloadWithRetry with the limit 5 (one pass with `onePass`),
// and accepts a pair only
// when the signature verifies, the command file's size and SHA-256 match,
// the serial is not below the local halvoran.sig's (and, when equal, the
// manifest is the local one) and the expiry has not passed. A refused pair fails the try with a
// warning saying why. True when a pair was accepted and is now the local pair.
bool FetchSignedCommandFile(bool onePass);

// After no server gave an accepted pair: accepts the local pair when its
// signature and command file verify (its expiry is not checked, so a player
// without a network can still play). False, with a warning when a local
// halvoran.lc is there, when it does not verify.
bool AcceptLocalCommandFile();

// The accepted manifest, or nullptr when none was accepted.
const ReleaseManifest* AcceptedRelease();

// For InstallUpdates: nullptr without a release key; otherwise the size and
// SHA-256 that the accepted manifest gives the archive's local copy, or a
// fatal stop naming the archive when no accepted manifest covers it.
const FileDigest* RequiredArchiveDigest(const char* archiveName, const char* localName);
