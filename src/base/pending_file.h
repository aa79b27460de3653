// PendingFile: the one way a file is written beside its target and put in
// its place. The target is replaced in one rename only once the whole file
// has been written and closed without error; until then the target stays as
// it was, and a pending file that is not committed is removed: by its
// destructor, by Discard, or, when the process ends through the C library's
// exit (a tool's error line, a command file's "fatal"), by an exit handler.
// A process that is killed can leave the temporary file; the next writer of
// the same name removes it before it creates its own.
//
// The temporary name is the caller's ("TMP" + name for a download, the
// target and ".quorvel-tmp" for an entry). Names may use backslashes as
// separators (see platform::NativePath).
//
// Threads: a PendingFile has no lock of its own. One thread at a time uses
// it, and it may be handed to another when the hand-over orders the two
// (a lock both take, a thread's start or its join): the parallel extractor
// opens an entry's file on one thread and writes and commits it on a
// worker, under its own lock; a download's stream (file()) is written by
// its background writer between the download's Write and Drain, while the
// object stays the download thread's. The exit handler's registry is
// shared and locked, but the handler discards every file still pending on
// the thread that calls exit, unordered with any other user: exit is for
// moments when no other thread writes one (the launcher calls it only for
// a command file's "fatal", before any download or extraction starts).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Suffix of an entry or archive being written beside its target
// ("<target>.quorvel-tmp").
constexpr char kTemporaryFileSuffix[] = ".quorvel-tmp";

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file exclusively (platform::CreateNewFile) for
  // writing, to replace `target` later. False when it cannot be created;
  // Error() then says why.
  bool Open(const std::string& target, const std::string& temporary);
  // Takes up a temporary file that an earlier writer left (Abandon, or a
  // process that was killed) and opens it for appending; `size` is its
  // length. From here on it is pending as after Open. False when there is
  // no such regular file; Error() then says why.
  bool Reopen(const std::string& target, const std::string& temporary, std::int64_t* size);
  // The open stream, or nullptr once closed.
  std::FILE* file() const { return file_; }
  bool IsPending() const { return !temporary_.empty(); }
  const std::string& TemporaryName() const { return temporary_; }

  // A new target is to be executable (POSIX: mode 0777 less the umask
  // instead of 0666 less the umask). A target that exists keeps its own
  // permission bits either way. Before Close.
  void SetExecutable(bool executable) { executable_ = executable; }

  // Closes the stream, checking that everything buffered reached the file,
  // and gives it the permission bits it will have as the target (see
  // platform::SettleFileMode). The temporary file stays pending (for a check
  // before Commit).
  bool Close();
  // Close, then the temporary file replaces the target in one step. False
  // when either failed: the target is as it was, and the temporary file is
  // still pending (removed by Discard or the destructor, or kept by Abandon).
  bool Commit();
  // Closes and removes the temporary file; the target is untouched.
  void Discard();
  // Closes the stream and leaves the temporary file on disk, no longer
  // owned (a partial download that the next try truncates).
  void Abandon();

  // Why the last Open, Close or Commit failed: the system's text, with the
  // name it concerns ("TMPx: No space left on device").
  const std::string& Error() const { return error_; }

 private:
  void Fail(const std::string& name);
  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;  // empty when nothing is pending
  std::string error_;
  bool executable_ = false;
};
