// The launcher's configuration: its version text and the built-in settings
// of one launcher program.
//
// Each program links the definitions of its own settings: a small object
// library that quorvel_settings() in CMakeLists.txt generates from
// settings.cpp.in, so a test or demo launcher can be pointed at local servers
// without any file, variable or argument at run time. Every layer may read
// them; none defines them.
#pragma once

// The launcher's version text: in the banner, every launcher tag and the
// User-Agent of every request.
inline constexpr const char* LauncherVersion = "20150923";

// Three download hosts in their fixed order, each "[https://]host[:port]"
// (port 80, or 443 for https). The path prefix is always "/".
extern const char* const BuiltInDownloadHosts[3];
// A dotted IPv4 address, optionally with ":port", used when none of the
// built-in hosts resolves.
extern const char* const FallbackDownloadHost;
// The game server's dotted IPv4 address, passed to the client by the fallback
// command together with port 2100.
extern const char* const GameServerAddress;
// How long every receive of a download waits for data.
extern const int ReceiveTimeoutSeconds;
// The Ed25519 public key of the game's publisher as 64 hex digits, or "" for
// a launcher that takes releases unsigned. With a key, halvoran.lc and every
// archive are taken only as a signed manifest (halvoran.sig) describes them.
extern const char* const ReleasePublicKey;
// PEM certificates of the certificate authorities trusted beside the
// system's (TRUSTED_CA_FILE, for a private CDN and the tests), or "".
extern const char* const TrustedCaPem;
