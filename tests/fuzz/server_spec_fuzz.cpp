// AddServerSpec: each line of the input is one server specification
// host[:port][/path], added to the ServerTable in turn (so the input can also
// fill the table past its 20 entries). Every entry that goes in is checked
// against a model of the server specification's pieces: the host before the first
// ":" or "/", the leading (signed, wrapping) decimal number after a ":", and
// the path prefix that begins and ends with "/", all taken from the first
// 1023 characters. A dotted address other than 0.0.0.0 is always added while
// there is room.
//
// Names that are not dotted addresses are looked up: scripts/fuzz runs this
// harness in a private network namespace, where a look-up fails at once
// without leaving the machine.
#include <cstdint>
#include <string>

#include "download/server_table.h"
#include "fuzz_support.h"
#include "platform/net.h"

namespace {

constexpr std::size_t kSpecMax = 1023;

struct Pieces {
  std::string host;
  std::int32_t port = 80;
  std::string prefix = "/";
};

Pieces Model(std::string spec) {
  if (spec.size() > kSpecMax)
    spec.resize(kSpecMax);
  Pieces pieces;
  std::size_t end = spec.find_first_of(":/");
  pieces.host = spec.substr(0, end);
  if (end != std::string::npos && spec[end] == ':') {
    std::size_t i = end + 1;
    bool negative = false;
    if (i < spec.size() && (spec[i] == '+' || spec[i] == '-'))
      negative = spec[i++] == '-';
    std::uint64_t value = 0;
    for (; i < spec.size() && spec[i] >= '0' && spec[i] <= '9'; ++i)
      value = (value * 10 + static_cast<std::uint64_t>(spec[i] - '0')) & 0xFFFFFFFFu;
    if (negative)
      value = (0x100000000u - value) & 0xFFFFFFFFu;
    pieces.port = static_cast<std::int32_t>(static_cast<std::int64_t>(value) -
                                            (value >= 0x80000000u ? 0x100000000LL : 0));
    end = spec.find('/', end + 1);
  }
  if (end != std::string::npos) {
    pieces.prefix = spec.substr(end);
    if (pieces.prefix.back() != '/') {
      // No room for the closing "/" in 1024 characters: the last one gives way.
      if (pieces.prefix.size() == kSpecMax)
        pieces.prefix.pop_back();
      pieces.prefix.push_back('/');
    }
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetUpHarness(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Panel().Reset();
  ClearServers();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos)
      end = input.size();
    // A specification is a text: it ends at its first NUL.
    const std::string spec = std::string(input.c_str() + start, end - start).c_str();
    start = end + 1;

    const int before = ServerTable.count;
    AddServerSpec(spec.c_str());
    const Pieces expected = Model(spec);
    const std::uint32_t dotted = platform::InetAddr(expected.host.c_str());
    if (before < kMaxServers && dotted != platform::kInaddrNone && dotted != 0) {
      FuzzCheck(ServerTable.count == before + 1, "a dotted address was not added");
    }
    if (ServerTable.count == before)
      continue;
    FuzzCheck(ServerTable.count == before + 1 && before < kMaxServers, "the count went wrong");
    const int slot = before;
    FuzzCheck(expected.host == ServerTable.hostNames[slot], "host differs: " + spec);
    FuzzCheck(expected.port == ServerTable.ports[slot], "port differs: " + spec);
    FuzzCheck(expected.prefix == ServerTable.pathPrefixes[slot], "path prefix differs: " + spec);
    FuzzCheck(ServerTable.addresses[slot] != 0, "an entry with the address 0");
    if (dotted != platform::kInaddrNone)
      FuzzCheck(ServerTable.addresses[slot] == dotted, "a dotted address was changed");
  }
  ClearServers();
  return 0;
}
