// Command file: the line reader, the keyword dispatch of both passes and the
// actions (notices, the update list, "run", "server-fallback", "server",
// "win32-x86-delete"), on the input written as a file.
//
// Beside finding faults, the harness reads the input with a model of its own
// (pieces of at most 1023 characters, the first CR or LF ends a line, ";" in
// the first column, the first two white-space separated words, keywords
// without regard to ASCII case) and checks the notices, the queued archives,
// the client command and the fallback server against it. The model also tells
// which notice box is the one of a "fatal" line: the panel throws at that box
// instead of letting ShowNoticeAndExit end the process, so every other notice
// lets the file go on and the harness keeps exploring what follows it.
//
// "server" lines resolve names: scripts/fuzz runs this harness in a private
// network namespace, where a look-up fails at once without leaving the
// machine. Deletions stay inside the scratch directory: a sentinel beside it
// must survive every input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "download/server_table.h"
#include "fuzz_support.h"
#include "update/command_file.h"
#include "update/update_list.h"

namespace {

constexpr std::size_t kPieceMax = 1023;
constexpr std::size_t kNoticeMax = 900;
constexpr int kUpdateMax = 20;

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct Line {
  std::string keyword;  // lower-cased
  std::string argument;
};

// The lines as the command file's reader sees them, comments left out.
std::vector<Line> ReadLines(const std::uint8_t* data, std::size_t size) {
  std::vector<Line> lines;
  std::size_t position = 0;
  while (position < size) {
    // One fgets: up to 1023 characters, through a line feed.
    const std::size_t start = position;
    while (position < size && position - start < kPieceMax) {
      if (data[position++] == '\n')
        break;
    }
    std::string piece(reinterpret_cast<const char*>(data + start), position - start);
    piece.resize(std::strlen(piece.c_str()));  // a C text ends at a NUL
    piece.resize(piece.find_first_of("\r\n") == std::string::npos ? piece.size()
                                                                  : piece.find_first_of("\r\n"));
    if (!piece.empty() && piece[0] == ';')
      continue;
    Line line;
    std::size_t i = 0;
    std::string* words[] = {&line.keyword, &line.argument};
    for (std::string* word : words) {
      while (i < piece.size() && IsCSpace(piece[i]))
        ++i;
      while (i < piece.size() && !IsCSpace(piece[i]))
        word->push_back(piece[i++]);
    }
    line.keyword = AsciiLower(line.keyword);
    lines.push_back(line);
  }
  return lines;
}

struct Expected {
  std::vector<std::string> notices;
  bool exitsAtLastNotice = false;
  bool tooManyUpdates = false;
  std::vector<std::string> queued;
  bool runSet = false;
  std::string run;
  bool fallbackSet = false;
  std::string fallback;
};

void Queue(Expected* expected, const std::string& name) {
  if (static_cast<int>(expected->queued.size()) == kUpdateMax) {
    expected->tooManyUpdates = true;
    return;
  }
  expected->queued.push_back(name);
}

void Unqueue(Expected* expected, const std::string& name) {
  std::vector<std::string>& queued = expected->queued;
  for (std::size_t i = 0; i < queued.size(); ++i) {
    if (queued[i] == name) {
      queued[i] = queued.back();
      queued.pop_back();
      return;
    }
  }
}

Expected Model(const std::vector<Line>& lines) {
  Expected expected;
  for (const Line& line : lines) {
    const std::string& k = line.keyword;
    if (k == "win32-x86-fatal" || k == "win32-fatal" || k == "fatal") {
      expected.notices.push_back(line.argument.substr(0, kNoticeMax));
      expected.exitsAtLastNotice = true;
      return expected;
    }
    if (k == "win32-x86-message" || k == "win32-message" || k == "message")
      expected.notices.push_back(line.argument.substr(0, kNoticeMax));
    if (k == "win32-x86-update") {
      Queue(&expected, line.argument);
      if (expected.tooManyUpdates)
        return expected;
    }
    if (k == "win32-x86-noupdate")
      Unqueue(&expected, line.argument);
    if (k == "server-fallback") {
      expected.fallbackSet = true;
      expected.fallback = line.argument;
    }
    if (k == "run") {
      expected.runSet = true;
      expected.run = line.argument.substr(0, kRunValueMax);
    }
  }
  if (expected.queued.empty()) {
    for (const Line& line : lines) {
      if (line.keyword == "update") {
        Queue(&expected, line.argument);
        if (expected.tooManyUpdates)
          return expected;
      }
      if (line.keyword == "noupdate")
        Unqueue(&expected, line.argument);
    }
  }
  return expected;
}

// The buffer holds `text` and NUL characters behind it up to its end.
bool HoldsExactly(const char* buffer, std::size_t size, const std::string& text) {
  if (text.size() >= size || std::memcmp(buffer, text.data(), text.size()) != 0)
    return false;
  for (std::size_t i = text.size(); i < size; ++i) {
    if (buffer[i] != '\0')
      return false;
  }
  return true;
}

bool AllStale(const char* buffer, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (buffer[i] != 'Z')
      return false;
  }
  return buffer[size - 1] == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetUpHarness(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Expected expected = Model(ReadLines(data, size));

  FuzzPanel& panel = Panel();
  panel.Reset();
  if (expected.exitsAtLastNotice)
    panel.exitNotice = static_cast<int>(expected.notices.size()) - 1;
  // Stale content: a line must replace the whole value.
  std::memset(ClientCommandLine, 'Z', kClientCommandLineSize - 1);
  ClientCommandLine[kClientCommandLineSize - 1] = '\0';
  std::memset(FallbackServerSpec, 'Z', kFallbackServerSpecSize - 1);
  FallbackServerSpec[kFallbackServerSpecSize - 1] = '\0';

  bool stopped = false;
  std::string stopText;
  {
    ScratchTurn turn;
    WriteWholeFile("input.lc", data, size);
    try {
      FuzzCheck(ProcessCommandFile("input.lc"), "an existing command file was not processed");
    } catch (const FuzzStop& stop) {
      stopped = true;
      stopText = stop.text;
    }
  }

  FuzzCheck(panel.notices == expected.notices, "the notices differ from the lines");
  if (expected.exitsAtLastNotice) {
    FuzzCheck(stopped && stopText == expected.notices.back(), "a fatal line did not end the file");
  } else if (expected.tooManyUpdates) {
    FuzzCheck(stopped && stopText == "Fatal: Too many lines in config file",
              "the 21st update was not a fatal stop");
  } else {
    FuzzCheck(!stopped, "an unexpected stop: " + stopText);
  }
  std::vector<std::string> queued(UpdateList.names, UpdateList.names + UpdateList.count);
  FuzzCheck(queued == expected.queued, "the update list differs from the lines");
  if (!expected.exitsAtLastNotice && !expected.tooManyUpdates) {
    FuzzCheck(expected.runSet
                  ? HoldsExactly(ClientCommandLine, kClientCommandLineSize, expected.run)
                  : AllStale(ClientCommandLine, kClientCommandLineSize),
              "the client command differs from the last \"run\" line");
    FuzzCheck(expected.fallbackSet
                  ? HoldsExactly(FallbackServerSpec, kFallbackServerSpecSize, expected.fallback)
                  : AllStale(FallbackServerSpec, kFallbackServerSpecSize),
              "the fallback server differs from the last \"server-fallback\" line");
  }
  FuzzCheck(ServerTable.count >= 0 && ServerTable.count <= kMaxServers,
            "server count out of range");

  ClearUpdates();
  ClearServers();
  return 0;
}
