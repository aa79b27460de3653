// The update driver: the worker thread's fixed sequence, and the small
// operations it uses directly (referrer, sockets, file test, client launch).
#pragma once

// The worker thread's procedure; never returns (the process ends, or a fatal
// stop parks the thread). `launcherArgs` is the launcher's own argument
// string (a const char*, see LauncherMain), appended to the client's command
// line; nullptr when there is none to pass on.
void RunUpdate(void* launcherArgs);

// Reads "ref.txt": its ASCII letters and digits among the first 32
// characters, or nullptr when the file cannot be opened. The result lives for
// the whole process.
const char* ReadReferrer();

// Shows "Initializing Winsock" and starts the sockets library; a fatal stop
// when it does not start.
void StartWinsock();

// True when a file-status query on the path succeeds.
bool FileExists(const char* path);

// Creates the client process from the command line and returns; a fatal stop
// ("Fatal: Launch of Zandric failed: " and the program's path and the
// system's reason) when no process started.
void LaunchClient(char* commandLine);
