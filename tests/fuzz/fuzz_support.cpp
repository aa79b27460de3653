/*
 * Gives the fuzz harnesses their process-wide state: one panel, the start directory and a private
 * directory holding the scratch directory and a sentinel. SetUpHarness must run first, since
 * ScratchTurn changes into paths it stores. Each turn then enters the scratch directory and, on
 * leaving, empties it, looks for the sentinel and goes back. Failed checks and failed set-up steps
 * both end in Die, while the panel turns fatal stops into exceptions.
 */
#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "report/report.h"

namespace fs = std::filesystem;

const char kSentinelFromScratch[] = "../sentinel";

namespace {

FuzzPanel ThePanel;
std::string StartDirectory;
std::string BaseDirectory;     // holds the scratch directory and the sentinel
std::string ScratchDirectory;  // where the inputs are processed

// The error_code overload keeps a failed removal from throwing inside an exit handler. abort()
// runs no exit handlers, so a failed check leaves the directory behind.
void RemoveBaseDirectory() {
  std::error_code ignored;
  fs::remove_all(BaseDirectory, ignored);
}

std::string TemporaryRoot() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] != '\0')
    return tmpdir;
  struct stat status {};
  if (stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return "/tmp";
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "fuzz harness: %s\n", what.c_str());
  std::abort();
}

}  // namespace

void FuzzPanel::ShowNoticeBox(const char* text) {
  notices.emplace_back(text);
  // The notice is stored before the test, so its index is the size less one: exitNotice 0 throws
  // at the first box, and -1 matches none.
  if (static_cast<int>(notices.size()) - 1 == exitNotice)
    throw FuzzStop{text};
}

void FuzzPanel::Echo(platform::ReportKind, const char* text) {
  echoes.emplace_back(text);
}

void FuzzPanel::EndAfterFatal(const char* text) {
  throw FuzzStop{text};
}

void FuzzPanel::Reset() {
  notices.clear();
  echoes.clear();
  exitNotice = -1;
  ClearProblems();
}

FuzzPanel& Panel() {
  return ThePanel;
}

void SetUpHarness(int* argc, char*** argv) {
  platform::SetActivePanel(&ThePanel);
  LogFile = nullptr;

  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr)
    Die("cannot read the current directory");
  StartDirectory = cwd;

  std::string pattern = TemporaryRoot() + "/quorvel-fuzz-XXXXXX";
  // mkdtemp writes the final name over the X characters, so `pattern` is the real path only after
  // this call.
  if (mkdtemp(pattern.data()) == nullptr)
    Die("cannot make a scratch directory from " + pattern);
  BaseDirectory = pattern;
  std::atexit(RemoveBaseDirectory);
  ScratchDirectory = BaseDirectory + "/work";
  if (mkdir(ScratchDirectory.c_str(), 0700) != 0)
    Die("cannot make " + ScratchDirectory);
  WriteWholeFile((BaseDirectory + "/sentinel").c_str(), "keep", 4);

  bool hasPrefix = false;
  for (int i = 1; i < *argc; ++i) {
    // 17 and 21 are the lengths of the two option texts, so only the part through "=" is compared.
    if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0 ||
        std::strncmp((*argv)[i], "-exact_artifact_path=", 21) == 0) {
      hasPrefix = true;
    }
  }
  if (!hasPrefix) {
    // The arguments live for the whole process, as libFuzzer keeps them.
    static std::string prefix = "-artifact_prefix=" + StartDirectory + "/";
    static std::vector<char*> arguments;
    // The copy holds the old arguments, the new one and the closing null pointer: with *argc 2 it
    // has four elements and *argc becomes 3.
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(prefix.data());
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
  }
}

ScratchTurn::ScratchTurn() {
  if (chdir(ScratchDirectory.c_str()) != 0)
    Die("cannot enter " + ScratchDirectory);
}

// Also runs while a FuzzStop unwinds. The sentinel's path is relative, so the check must come
// before the directory changes back.
ScratchTurn::~ScratchTurn() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(".", error)) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
  struct stat status {};
  FuzzCheck(stat(kSentinelFromScratch, &status) == 0,
            "the sentinel beside the scratch directory was removed");
  if (chdir(StartDirectory.c_str()) != 0)
    Die("cannot return to " + StartDirectory);
}

void FuzzCheck(bool condition, const char* what) {
  if (!condition)
    Die(std::string("check failed: ") + what);
}

void FuzzCheck(bool condition, const std::string& what) {
  FuzzCheck(condition, what.c_str());
}

// A missing file also reads as an empty string; only `exists` tells the two apart.
std::string ReadWholeFile(const char* path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  if (exists != nullptr)
    *exists = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const char* path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr)
    Die(std::string("cannot create ") + path);
  const bool written = std::fwrite(data, 1, size, file) == size;
  // fclose comes first so that the file is closed even after a short write, and its result reports
  // errors in flushing buffered data.
  if (std::fclose(file) != 0 || !written)
    Die(std::string("cannot write ") + path);
}

std::string InputText(const std::uint8_t* data, std::size_t size, std::size_t max) {
  std::size_t length = 0;
  while (length < size && length < max && data[length] != 0)
    ++length;
  return std::string(reinterpret_cast<const char*>(data), length);
}
