// The pause between passes over the servers when a download has no pass
// limit: 1 s after the first failed pass, doubling after each further one up
// to 60 s, each spread by a random ±20 % so that many launchers that lost
// the same server do not come back to it in step. Worker thread only.
#pragma once

#include <cstdint>

// The pause in milliseconds after `failedPasses` (1 or more) failed passes.
// `unit` is a random number in [0, 1] (0 gives the shortest pause, 1 the
// longest); values outside are taken as the nearest end.
std::uint32_t PassPauseMs(std::int64_t failedPasses, double unit);

// A random number in [0, 1] from the C library's generator (which
// ProcessCommandFile seeds from the clock on every run).
double RandomUnit();

// Shows "Retrying in N s..." (N the pause rounded to whole seconds, at
// least 1) on the status line, counting N down each second (logged once),
// and sleeps for the pause. Cancel ends the
// process from the user-interface thread, so the pause never holds it up.
void PauseBeforeNextPass(std::uint32_t milliseconds);
