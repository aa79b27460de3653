// ServerTable: the download servers, each resolved to an IPv4 address when
// it is added. Worker thread only.
#pragma once

#include <cstdint>

constexpr int kMaxServers = 20;

struct ServerTableState {
  std::int32_t count = 0;
  char* hostNames[kMaxServers] = {};          // heap copies owned by the table
  std::uint32_t addresses[kMaxServers] = {};  // network byte order, never 0
  std::int32_t ports[kMaxServers] = {};
  char* pathPrefixes[kMaxServers] = {};  // heap copies; begin with "/"
  std::int32_t currentIndex = 0;
};

extern ServerTableState ServerTable;

// Resolves the host (dotted address without a look-up, else a blocking
// look-up with the status "Lookup up host: %s") and appends the entry. False
// when the table is full (silently) or the host gives no address ("Warning:
// Cannot find host: %s").
bool AddServer(const char* hostName, std::int32_t port, const char* pathPrefix);
// Parses host[:port][/path] and calls AddServer.
void AddServerSpec(const char* specification);
// Empties the table, the last entry first; the current index stays.
void ClearServers();
// Sets the current index to rand() modulo the count; does nothing on an
// empty table.
void PickRandomServer();
