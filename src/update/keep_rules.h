// KeepRules: the keep-or-redo rules of one update over the install state:
// which archives may be kept as they are, what this update wrote, when a
// kept archive must be done again, and the records for the next start.
//
// An archive of the UpdateList is current when the last update's record for
// it (the same name, the same occurrence in the list) names the same local
// archive, the local copy still has the recorded header and stamp (and, with a
// signed digest for it, the record holds that digest as verified), every file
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
// the update left them. The update's threads, one at a time (the install
// loop records what it extracted under the update's lock; IsCurrent is
// asked once every earlier archive is done, and may use a pool).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "archive/manifest.h"
#include "platform/threads.h"
#include "update/install_state.h"

class KeepRules {
 public:
  // `previous`: the last update's records; `names`: the UpdateList.
  KeepRules(std::vector<ArchiveRecord> previous, std::vector<std::string> names);

  // True when archive `index`, kept under `localName`, is current (above).
  // Its files' stamps are looked at on the caller's thread and the pool's
  // free ones, as a status query costs a system call each.
  // `signedDigest`: the signed manifest's size and SHA-256 for the copy, or
  // nullptr without a release key.
  bool IsCurrent(int index, const char* localName, const FileDigest* signedDigest,
                 platform::WorkerPool& pool) const;
  // The part of IsCurrent that no other archive's files change: the record
  // names `localName` (and `signedDigest`), and the local copy has its header
  // and stamp. False tells that IsCurrent would be false; it reads the copy's
  // header only.
  bool MayBeCurrent(int index, const char* localName, const FileDigest* signedDigest) const;
  // Archive `index` was found current and not extracted.
  void Kept(int index);
  // Archive `index` was extracted from `localName`: `written` are the
  // entries put in place, `complete` tells whether it was read to its end,
  // `verified` is the signed digest that the copy was checked against
  // (nullptr without a key). An archive that stopped early gets no record.
  void Extracted(int index, const char* localName, const FileDigest* verified,
                 const std::vector<std::string>& written, bool complete);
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
