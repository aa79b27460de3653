#include "download/server_table.h"

#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "base/wrap.h"
#include "platform/net.h"
#include "report/report.h"

ServerTableState ServerTable;

namespace {

// Room of the host part and of the path prefix while a server specification is
// taken apart.
constexpr std::size_t kSpecBufferSize = 1024;

// The decimal number a port text begins with, an optional sign allowed; 0
// when it begins with no digit. There is no range test: the value wraps
// modulo 2^32 instead of overflowing, and the connection uses its low 16 bits.
std::int32_t LeadingPortNumber(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Modulo 2^64 read, so modulo 2^32 kept.
  std::uint32_t value = static_cast<std::uint32_t>(ReadDecimalRun(text).value);
  if (negative)
    value = 0u - value;
  return WrapToInt32(value);
}

}  // namespace

bool AddServer(const char* hostName, std::int32_t port, const char* pathPrefix) {
  if (ServerTable.count >= kMaxServers)
    return false;

  std::uint32_t address = platform::InetAddr(hostName);
  if (address == platform::kInaddrNone) {
    ReportStatus("Lookup up host: %s", hostName);
    address = platform::LookupHost(hostName);
  }
  if (address == 0) {
    ReportWarning("Warning: Cannot find host: %s", hostName);
    return false;
  }

  const int slot = ServerTable.count;
  char* hostCopy = DuplicateText(hostName);
  char* prefixCopy = DuplicateText(pathPrefix);
  if (hostCopy == nullptr || prefixCopy == nullptr) {
    // Out of memory: the entry is lost like one that does not fit.
    std::free(hostCopy);
    std::free(prefixCopy);
    return false;
  }
  ServerTable.hostNames[slot] = hostCopy;
  ServerTable.pathPrefixes[slot] = prefixCopy;
  ServerTable.addresses[slot] = address;
  ServerTable.ports[slot] = port;
  ++ServerTable.count;
  return true;
}

void AddServerSpec(const char* specification) {
  // A server specification longer than the host buffer is cut to its first 1023
  // characters; the pieces are taken from what remains.
  char host[kSpecBufferSize];
  CopyBounded(host, specification, sizeof host);
  char pathPrefix[kSpecBufferSize] = "/";
  std::int32_t port = 80;

  char* scan = host;
  while (*scan != '\0' && *scan != ':' && *scan != '/')
    ++scan;

  if (*scan == ':') {
    *scan = '\0';
    ++scan;
    port = LeadingPortNumber(scan);
    while (*scan != '\0' && *scan != '/')
      ++scan;
  }

  if (*scan == '/') {
    // The path is at most 1023 characters (it lies inside the host buffer).
    // When there is no room for the closing "/", its last character gives way
    // to it, so the prefix always ends with "/".
    std::size_t length = std::strlen(scan);
    if (scan[length - 1] != '/' && length + 1 >= sizeof pathPrefix)
      length = sizeof pathPrefix - 2;
    std::memcpy(pathPrefix, scan, length);
    if (scan[length - 1] != '/')
      pathPrefix[length++] = '/';
    pathPrefix[length] = '\0';
    *scan = '\0';
  }

  AddServer(host, port, pathPrefix);
}

void ClearServers() {
  while (ServerTable.count != 0) {
    --ServerTable.count;
    std::free(ServerTable.hostNames[ServerTable.count]);
    std::free(ServerTable.pathPrefixes[ServerTable.count]);
    ServerTable.hostNames[ServerTable.count] = nullptr;
    ServerTable.pathPrefixes[ServerTable.count] = nullptr;
  }
}

void PickRandomServer() {
  if (ServerTable.count <= 0)
    return;
  ServerTable.currentIndex = std::rand() % ServerTable.count;
}
