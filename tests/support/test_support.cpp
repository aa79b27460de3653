/*
 * Puts test doubles and temporary state in place of what the launcher's code uses, and takes them
 * away again when the object ends. The fixtures change things that belong to the whole process:
 * the active panel, the current directory, LogFile and the file size limit. Each constructor that
 * replaces a directory, log or limit keeps the old value for its destructor, so nested objects
 * must end in reverse order.
 */
#include "support/test_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "report/report.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

RecordingPanel::RecordingPanel() {
  platform::SetActivePanel(this);
}
RecordingPanel::~RecordingPanel() {
  platform::SetActivePanel(nullptr);
}

void RecordingPanel::SetText(int controlId, const char* text) {
  texts_[controlId] = text;
}

void RecordingPanel::SetProgressPos(int position) {
  progress = position;
  progressHistory.push_back(position);
}

void RecordingPanel::ShowNoticeBox(const char* text) {
  notices.push_back(text);
}
void RecordingPanel::Echo(platform::ReportKind kind, const char* text) {
  echoes.push_back(text);
  // A warning lands in both lists, so echoes keeps the order across kinds.
  if (kind == platform::ReportKind::kWarning)
    warnings.push_back(text);
}

void RecordingPanel::EndAfterFatal(const char* text) {
  if (onFatal)
    onFatal(text);
  // The throw keeps the promise of [[noreturn]]: control leaves by the exception even when onFatal
  // returns.
  throw FatalStop{text};
}

std::string RecordingPanel::Text(int controlId) const {
  auto it = texts_.find(controlId);
  return it == texts_.end() ? std::string() : it->second;
}

namespace {

// A new, unused path in the temporary directory (portable: no mkdtemp on
// Windows).
std::string FreshTempPath(const char* stem) {
  // Seeded once per process, so later calls go on with the same number sequence and do not start
  // it again.
  static std::mt19937_64 generator{std::random_device{}()};
  for (;;) {
    auto candidate =
        std::filesystem::temp_directory_path() / (std::string(stem) + std::to_string(generator()));
    if (!std::filesystem::exists(candidate))
      return candidate.string();
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  path_ = FreshTempPath("quorvel-test-");
  if (!std::filesystem::create_directory(path_))
    throw std::runtime_error("no scratch dir");
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  // The error_code overloads keep the destructor from throwing. The current directory is moved
  // away first, because Windows does not remove a directory that a process is working in.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

LogCapture::LogCapture() : previous_(LogFile) {
  path_ = FreshTempPath("quorvel-log-");
  LogFile = std::fopen(path_.c_str(), "w");
  if (LogFile == nullptr)
    throw std::runtime_error("no log file");
}

LogCapture::~LogCapture() {
  std::fclose(LogFile);
  LogFile = static_cast<std::FILE*>(previous_);
  std::remove(path_.c_str());
}

std::string LogCapture::Text() const {
  // The log is a text-mode stream: read it back in text mode, so that the
  // line ends are "\n" on Windows too, where the file holds "\r\n".
  std::ifstream in(path_);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool PathIsThere(const std::string& path) {
  return std::filesystem::exists(path);
}

::testing::AssertionResult VectorIsThere(const std::string& file) {
  std::error_code error;
  if (std::filesystem::is_regular_file(VectorPath(file), error))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the vector archive " << VectorPath(file) << " is missing"
                                       << (error ? ": " + error.message() : std::string());
}

std::string VectorPath(const std::string& file) {
  return std::string(QUORVEL_VECTORS_DIR) + "/" + file;
}
#ifndef _WIN32
FileSizeLimit::FileSizeLimit(unsigned long bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  savedCurrent_ = limit.rlim_cur;
  // By default SIGXFSZ ends the process, so it is ignored before the limit goes down. Only the
  // soft limit changes, which lets the destructor raise it again without privileges.
  previousHandler_ = signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = savedCurrent_;
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, previousHandler_);
}
#endif

std::string CaseName(std::size_t index, const std::string& text) {
  std::string name = std::to_string(index) + "_";
  bool gap = false;
  for (char c : text.substr(0, 40)) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!word) {
      gap = true;
      continue;
    }
    if (gap && name.back() != '_')
      name += '_';
    gap = false;
    name += c;
  }
  return name.back() == '_' ? name + "empty" : name;
}
