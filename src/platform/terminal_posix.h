// Private to the POSIX platform files: the terminal panel's clean-up, which
// every way out of the process runs (ExitProcessNow, the C library's exit).
#pragma once

namespace platform {

// Puts the terminal back as the launcher found it; does nothing when the
// terminal panel is not in use. Async-signal-safe.
void RestoreTerminal();

}  // namespace platform
