// DeferredArchive: an archive download that is complete but whose check is
// still running beside the next downloads (DownloadCheck::defer). It holds
// the temporary file "TMP<name>", closed and pending, and its follower
// (archive_follower.h); the local copy is untouched until Finish. Dropping
// one unfinished removes the temporary file, so an unchecked download never
// takes the local copy's place. Worker thread only.
#pragma once

#include <memory>
#include <string>

#include "download/http.h"

#include "archive/checksum.h"

class ArchiveFollower;
class PendingFile;

// True when the check of a complete archive download passed; otherwise the
// try's warning, "Warning: downloaded file %s has bad checksum" or "Warning:
// downloaded file %s is not signed by this game's publisher", and false.
bool DownloadCheckPassed(ArchiveCheck verdict, const char* fileName);

class DeferredArchive {
 public:
  DeferredArchive();
  ~DeferredArchive();
  DeferredArchive(DeferredArchive&&) noexcept;
  DeferredArchive& operator=(DeferredArchive&&) noexcept;

  // True when a download is held.
  bool Held() const { return file_ != nullptr; }
  // True when a download is held whose check has not yet passed: still
  // running, or failed (Finish would fetch nothing, but warn and give false).
  bool Pending() const;
  // Waits for the check of the held download. When it verifies (and is the
  // signed copy), puts it in place of the local copy ("Fatal: Could not move
  // file %s" when that fails) and gives true. Otherwise warns as a try does
  // ("Warning: downloaded file %s has bad checksum", or "... is not signed by
  // this game's publisher"), removes it and gives false: the archive is to be
  // fetched again, its passes going on after the try that sent it
  // (Position, DownloadWithRetry's `after`).
  bool Finish();
  // Removes the held download unchecked (before a fatal stop, which runs no
  // destructor).
  void Discard();
  // Where the passes of the download stood when its try succeeded.
  const PassPosition& Position() const { return position_; }

  // For the download: takes the complete, closed temporary file of
  // `fileName` and its follower (told of the end already).
  void Hold(std::unique_ptr<PendingFile> file, std::unique_ptr<ArchiveFollower> follower,
            const char* fileName);
  void SetPosition(const PassPosition& position) { position_ = position; }

 private:
  std::unique_ptr<PendingFile> file_;
  // After the file: destroyed first, so its stream is closed before the
  // file is removed.
  std::unique_ptr<ArchiveFollower> follower_;
  std::string fileName_;
  PassPosition position_;
};
