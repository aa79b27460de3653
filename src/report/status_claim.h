// Who has the status line: a download's bytes and every status but an
// extraction's claim it for a while, and an extraction's line takes it
// only once no claim is fresh (report.cpp, progress_detail.cpp). Under the
// report lock.
#pragma once

// The status line is in use now.
void ClaimStatusLine();
