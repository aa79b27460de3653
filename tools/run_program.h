// The program that a release's run line starts, as the tool checks it: a
// file that one of the release's archives installs, unless publish was told
// that the players have it from elsewhere.
#pragma once

#include <filesystem>
#include <string>

// "; run-outside": the run line names a program that the players have from
// elsewhere (publish --run-outside), which no archive installs. The launcher
// skips it as any comment.
extern const char kRunOutsideLine[];

// The program of a run command as an entry name: its first word, with "\\"
// between folders.
std::string RunProgramEntry(const std::string& run);

// Whether an archive that the halvoran.lc of `folder` queues installs the
// entry `program` (letter case aside, as on a player's machine). Reads the
// release as ReadRelease does, failing as it fails.
bool ReleaseInstalls(const std::filesystem::path& folder, const std::string& program);
