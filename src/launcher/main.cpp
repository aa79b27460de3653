// The program entry of every launcher (the shipped one, the test and
// benchmark launchers): the same on both systems. The platform layer gives
// the argument string as Windows gives a windowed program its command line.
#include "launcher/entry.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::PrepareLauncherProcess();
  return LauncherMain(platform::ProgramArgumentString(argc, argv).c_str());
}
