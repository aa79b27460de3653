// Names of the files that the launcher itself keeps in the installation
// folder beside the game's: no archive entry and no delete line may name
// them (see archive/entry_name.h), so they are listed in this one place.
#pragma once

// What a download writes while it runs: "TMP" + the file name, and beside an
// interrupted one the record that lets the next try resume it.
constexpr char kDownloadTemporaryPrefix[] = "TMP";
constexpr char kResumeRecordSuffix[] = ".resume";

// The record of what the last update installed (update/install_state.h).
// Deleting it makes the next start verify and extract every archive.
constexpr char kInstallStateFileName[] = "quorvel.state";
