// Built-in settings of one launcher program.
//
// Each program links its own definitions (generated from settings.cpp.in by
// quorvel_add_launcher in CMakeLists.txt), so a test or demo launcher can be
// pointed at local servers without any file, variable or argument at run time.
#pragma once

// Three download hosts in their fixed order; each may carry ":port" (default
// 80). The path prefix is always "/".
extern const char* const BuiltInDownloadHosts[3];
// A dotted IPv4 address, optionally with ":port", used when none of the
// built-in hosts resolves.
extern const char* const FallbackDownloadHost;
// The game server's dotted IPv4 address, passed to the client by the fallback
// command together with port 2100.
extern const char* const GameServerAddress;
// How long every receive of a download waits for data.
extern const int ReceiveTimeoutSeconds;
