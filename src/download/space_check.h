// The room a download needs, looked at before its body is written: a body
// that cannot fit would fill the game folder's disk for nothing and fail
// with a write error at the end. Update thread.
#pragma once

#include <cstdint>

// A fatal stop ("Fatal: Not enough free space in the game folder: 212 MiB
// needed, 38 MiB free"; needed rounded up, free rounded down) when the
// volume of the game folder has less free than `bodyBytesLeft`, the bytes
// of the body still to come. Nothing when the system cannot say how much
// is free, or the length is not known (negative).
void CheckSpaceForBody(std::int64_t bodyBytesLeft);

// The fatal stop of a write to a download's file that failed: with less
// than a piece's room left on the game folder's volume it says so, with
// the download's own name ("Fatal: Cannot write to Sound.pak: the game
// folder's disk is full"); otherwise "Fatal: Cannot write to FILE" with
// the file's name, as for any other write error.
[[noreturn]] void ReportWriteFailure(const char* downloadName, const char* fileName);
