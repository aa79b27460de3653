// The Windows program entry of every launcher: the argument string comes as
// the system hands it to a windowed program (without the program's name and
// the blanks before the first argument) and goes to the launcher unchanged.
#include <windows.h>

#include "shell/entry.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR argumentString, int) {
  return LauncherMain(argumentString);
}
