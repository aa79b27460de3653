// Update installation: every queued archive fetched (or found current) under
// its local archive name and extracted. The update's thread; it runs the
// install loop on a thread of its own while it lasts.
#pragma once

#include <cstdint>
#include <string>

#include "update/install_state.h"

// For each name of the UpdateList in order: the passes over the servers
// under the local archive name with the 24-byte header check and no pass
// limit, then a ParallelExtractor over the local copy, in list order. Two
// loops (install.cpp): this thread fetches, in order; the install loop puts
// each new copy in place once its check has passed (one that fails is
// fetched again, its passes going on) and extracts, an archive's extraction
// going on while the next ones download and beginning as the one before it
// ends. Status lines keep their order per archive; those of two archives,
// and an extraction's and a download's, may interleave. An error of an
// archive is shown as a warning naming the archive (and the entry it
// stopped in) and the next archive is taken. When any archive failed, the
// remaining ones installed, the update is incomplete: the fatal stop
// "Fatal: Update incomplete: could not install ENTRY from ARCHIVE" (or
// "... could not install ARCHIVE" when it failed outside an entry) names
// the first failure, and the client is not started. Names are shown with
// control characters escaped. Fatal stops do not return; one on either
// loop stops both, and the workers, before it is shown.
//
// `inUse` is the release the command files read make (its `complete`
// unused; an empty digest for commands that make no release, such as
// developer.lc). With the install state's release being `inUse`, complete,
// an archive that no server gives in a whole pass (refused, hanging or
// missing) is taken from its installed copy when that verifies
// (outage_fallback.h), and so are the later archives, without asking the
// servers again. Otherwise such an archive shows "Waiting to finish the
// update: no server gave %s" and its passes go on: the client never starts
// on a mix of two releases.
//
// The install state (install_state.h, keep_rules.h) lets an archive whose
// local copy has the server's header and whose installed files are as the last
// update left them be kept without a verify or an extraction; it shows
// "Installed files match.  Skipping extraction of %s" instead. Once every
// archive is done (before an incomplete update's stop), the state is recorded
// for the next start, with `inUse` as complete when every archive installed;
// before the first archive that is not kept, a complete release recorded is
// marked not complete. A failure to write is the warning "Warning: Could not
// record the installed files: %s".
//
// Up to ten new copies wait beside their local copies for their check and
// their turn; the next download starts only while those take fewer than
// `heldBytes` bytes, or none waits. So they and the one downloading take at
// most `heldBytes` and one archive more on disk.
//
// With `serversFailed` (no server gave the command file in this run), the
// installed copies of a complete release in use stand in from the first
// archive on, without a pass over the servers.
constexpr std::int64_t kHeldDownloadBytes = std::int64_t{512} << 20;
void InstallUpdates(const InstalledRelease& inUse = InstalledRelease(), bool serversFailed = false,
                    std::int64_t heldBytes = kHeldDownloadBytes);

// True when the install state records the release whose command files have
// the SHA-256 `commandFile` (32 bytes) as installed whole.
bool IsInstalledWhole(const std::string& commandFile);
