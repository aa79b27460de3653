// ServerTable: the download servers, each resolved to an IPv4 address when
// it is added, unless the user's proxy settings send its requests through a
// proxy (which then resolves it). Worker thread only.
#pragma once

#include <cstdint>

constexpr int kMaxServers = 20;

struct ServerTableState {
  std::int32_t count = 0;
  char* hostNames[kMaxServers] = {};  // heap copies owned by the table
  // Network byte order; 0 only for a server reached through a proxy.
  std::uint32_t addresses[kMaxServers] = {};
  std::int32_t ports[kMaxServers] = {};
  char* pathPrefixes[kMaxServers] = {};  // heap copies; begin with "/"
  bool secure[kMaxServers] = {};         // HTTPS
  std::int32_t currentIndex = 0;
};

extern ServerTableState ServerTable;

// Resolves the host (dotted address without a look-up, else a blocking
// look-up with the status "Lookup up host: %s"; none when a proxy reaches
// it) and appends the entry. False when the table is full (silently) or
// the host gives no address ("Warning: Cannot find host: %s").
bool AddServer(const char* hostName, std::int32_t port, const char* pathPrefix,
               bool secure = false);
// Parses [scheme://]host[:port][/path] and calls AddServer. The scheme is
// "http" (the default, port 80) or "https" (port 443), in any letter case;
// any other is no host name and is looked up as one.
void AddServerSpec(const char* specification);
// Empties the table, the last entry first; the current index stays.
void ClearServers();
// Sets the current index to rand() modulo the count; does nothing on an
// empty table.
void PickRandomServer();
