// The launcher's process entry, shared by the Windows and POSIX programs.
#pragma once

// A heap copy of the launcher's own argument string (without the program name
// and the blanks in front of the first argument); empty without arguments,
// nullptr only when the copy failed. Never changed or freed.
extern char* LauncherArgs;

// Opens the log, keeps the arguments, clears the FallbackServerSpec, then runs
// the dialog (platform::RunDialog), whose initialisation calls OnDialogInit.
// `argumentString` is what the system gives a windowed program's entry.
int LauncherMain(const char* argumentString);

// Empties the status line, the label and the four problem lines.
void ResetPanel();
