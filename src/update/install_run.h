// One update's use of the install state: which archives may be kept as they
// are, what this update wrote, and the records for the next start.
//
// An archive of the UpdateList is current when the last update's record for
// it (the same name, the same occurrence in the list) names the same local
// archive, the local copy still has the recorded header and stamp, every file
// that the record gives it still has its recorded stamp and was not written
// by an earlier archive of this update, and every file that a later archive
// wrote over is owned by an archive that still follows it in the list. The
// caller then neither verifies nor extracts it.
//
// Should a kept archive's file turn out not to be written by its owner this
// time (the later archive changed and dropped it), FirstToRedo names the
// archive from which the update must be done again, in order, to leave the
// folder as a full install would.
//
// The records are taken once the whole update is installed: a file belongs to
// the last archive that wrote it, and the stamps are those of the files as
// the update left them. Worker thread only (IsCurrent may use a pool).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/worker_pool.h"
#include "update/install_state.h"

class InstallRun {
 public:
  // `previous`: the last update's records; `names`: the UpdateList.
  InstallRun(std::vector<ArchiveRecord> previous, std::vector<std::string> names);

  // True when archive `index`, kept under `localName`, is current (above).
  // Its files' stamps are looked at on the caller's thread and the pool's
  // free ones, as a status query costs a system call each.
  bool IsCurrent(int index, const char* localName, platform::WorkerPool& pool) const;
  // The part of IsCurrent that no other archive's files change: the record
  // names `localName`, and the local copy has its header and stamp. False
  // tells that IsCurrent would be false; it reads the copy's header only.
  bool MayBeCurrent(int index, const char* localName) const;
  // Archive `index` was found current and not extracted.
  void Kept(int index);
  // Archive `index` was extracted from `localName`: `written` are the
  // entries put in place, `complete` tells whether it was read to its end.
  // An archive that stopped early gets no record.
  void Extracted(int index, const char* localName, const std::vector<std::string>& written,
                 bool complete);
  // The first kept archive whose file its owner did not write this time, or
  // -1. After the update has been done again from there, the next call gives
  // an earlier archive or -1.
  int FirstToRedo() const;

  // The records for the next start, in list order.
  std::vector<ArchiveRecord> Records() const;
  // True when every archive was kept and the list is the last update's:
  // Records would give the last update's records again.
  bool Unchanged() const;

 private:
  struct Outcome {
    enum Kind { kNone, kKept, kExtracted } kind = kNone;
    bool complete = false;
    ArchiveRecord record;                 // extracted: header and stamp of the local copy
    const ArchiveRecord* kept = nullptr;  // kept: the last update's record, found as it says
    std::vector<std::string> names;       // extracted: the files it wrote
    mutable std::set<std::string> keys;   // the FileNameKeys of its files (KeysOf)
  };

  // The FileNameKeys of the files the outcome's archive wrote or keeps; a
  // kept archive's are made when first asked for.
  const std::set<std::string>& KeysOf(const Outcome& outcome) const;

  const ArchiveRecord* Previous(int index) const;
  // The last index after `index` holding the archive `name`; -1 when none.
  int LaterIndexOf(const std::string& name, int index) const;

  std::vector<ArchiveRecord> previous_;
  std::vector<std::string> names_;
  std::vector<Outcome> outcomes_;
  std::set<std::string> written_;  // FileNameKeys of the files this update wrote
};
