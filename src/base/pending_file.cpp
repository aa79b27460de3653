#include "base/pending_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/files.h"

namespace {

// Every pending file of the process, for the exit handler. A process that
// ends through exit() unwinds no stack, so no destructor would remove them.
std::mutex RegistryLock;
std::set<PendingFile*>* Registry = nullptr;

void DiscardAllAtExit() {
  std::set<PendingFile*> pending;
  {
    std::lock_guard<std::mutex> lock(RegistryLock);
    if (Registry != nullptr)
      pending.swap(*Registry);
  }
  for (PendingFile* file : pending)
    file->Discard();
}

void Register(PendingFile* pending) {
  std::lock_guard<std::mutex> lock(RegistryLock);
  if (Registry == nullptr) {
    Registry = new std::set<PendingFile*>();  // lives until the process ends
    std::atexit(DiscardAllAtExit);
  }
  Registry->insert(pending);
}

void Unregister(PendingFile* pending) {
  std::lock_guard<std::mutex> lock(RegistryLock);
  if (Registry != nullptr)
    Registry->erase(pending);
}

}  // namespace

PendingFile::~PendingFile() {
  Discard();
}

void PendingFile::Fail(const std::string& name) {
  error_ = name + ": " + std::strerror(errno);
}

bool PendingFile::Open(const std::string& target, const std::string& temporary) {
  Discard();
  errno = 0;
  file_ = platform::CreateNewFile(temporary.c_str());
  if (file_ == nullptr) {
    Fail(temporary);
    return false;
  }
  target_ = target;
  temporary_ = temporary;
  executable_ = false;
  Register(this);
  return true;
}

bool PendingFile::Reopen(const std::string& target, const std::string& temporary,
                         std::int64_t* size) {
  Discard();
  errno = 0;
  file_ = platform::OpenForAppend(temporary.c_str(), size);
  if (file_ == nullptr) {
    Fail(temporary);
    return false;
  }
  target_ = target;
  temporary_ = temporary;
  Register(this);
  return true;
}

bool PendingFile::Close() {
  if (file_ == nullptr)
    return true;
  std::FILE* file = file_;
  file_ = nullptr;
  platform::SettleFileMode(file, target_.c_str(), executable_);
  errno = 0;
  // A full disk often shows only when the last buffered bytes are written.
  const bool flushed = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !flushed) {
    if (errno == 0)
      errno = EIO;
    Fail(temporary_);
    return false;
  }
  return true;
}

bool PendingFile::Commit() {
  if (temporary_.empty())
    return false;
  if (!Close())
    return false;
  errno = 0;
  if (!platform::ReplaceExistingFile(temporary_.c_str(), target_.c_str())) {
    Fail(target_);
    return false;
  }
  Unregister(this);
  temporary_.clear();
  return true;
}

void PendingFile::Discard() {
  const std::string temporary = temporary_;
  Abandon();
  if (!temporary.empty())
    platform::RemoveFile(temporary.c_str());
}

void PendingFile::Abandon() {
  if (file_ != nullptr) {
    // A file left on disk gets the bits of a file, not those it was made
    // with (see CreateNewFile).
    platform::SettleFileMode(file_, target_.c_str(), executable_);
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    Unregister(this);
    temporary_.clear();
  }
}
