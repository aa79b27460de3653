#include "update/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/manifest.h"
#include "base/pending_file.h"
#include "base/settings.h"
#include "base/text.h"
#include "download/http_fetch.h"
#include "download/server_passes.h"
#include "download/server_table.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "report/report.h"
#include "update/command_file.h"
#include "update/install.h"
#include "update/signed_release.h"
#include "update/update_list.h"

namespace {

constexpr std::size_t kReferrerSize = 33;
char Referrer[kReferrerSize];
char RawReferrer[kReferrerSize];

const char* const kDefaultClient = "zandric.exe";
const char* const kDeveloperTag = " -launcher=Dev-QV-20150923 ";
const char* const kAlteredTag = " -launcher=Alt-QV-20150923 ";
const char* const kPlainTag = " -launcher=Lch-QV-20150923 ";
const char* const kFallbackTag = " -launcher=FALLBACK-QV-20150923 ";

// Appends to the ClientCommandLine. A command line that would not fit could
// not be started either (CreateProcessA takes 32767 characters), so it ends
// the same way as a launch that failed.
void AppendToCommandLine(const char* text) {
  std::size_t used = std::strlen(ClientCommandLine);
  std::size_t length = std::strlen(text);
  if (used + length >= kClientCommandLineSize)
    ReportFatal("Fatal: Launch of Zandric failed");
  std::memcpy(ClientCommandLine + used, text, length + 1);
}

// Appends the referrer (when "ref.txt" was read) and the launcher's own
// arguments. The arguments are set off by a blank unless one is there
// already, so that they never run into the referrer or the fallback
// arguments.
void AppendReferrerAndArgs(const char* referrer, const char* launcherArgs) {
  if (referrer != nullptr) {
    AppendToCommandLine(" -ref=");
    AppendToCommandLine(referrer);
  }
  if (launcherArgs != nullptr && launcherArgs[0] != '\0') {
    std::size_t used = std::strlen(ClientCommandLine);
    if (used > 0 && ClientCommandLine[used - 1] != ' ')
      AppendToCommandLine(" ");
    AppendToCommandLine(launcherArgs);
  }
}

// A keyed launcher runs, installs and deletes only what the signed pair
// says: a local command file beside it, which no signature covers, is not
// read, and the player is told so once.
void IgnoreUnsignedCommandFile(bool signedRelease, const char* path) {
  if (signedRelease && FileExists(path))
    ReportWarning("Warning: Ignoring %s: this launcher takes only signed commands", path);
}

// One try for halvoran.lc from ServerTable entry `entry`, put in place only
// when it is a command file: a captive portal's page, an error page or a
// cut copy must not take the place of the last good one.
bool FetchCommandFileFrom(int entry) {
  static const char kName[] = "halvoran.lc";
  DownloadCheck check;
  check.maxBodyBytes = kCommandFileMaxBytes;
  FetchResult got = FetchFromServer(entry, kName, kName, 0, check);
  if (got.kind == FetchResult::Kind::kComplete &&
      !IsFetchedCommandFile(got, kName, ServerTable.hostNames[entry])) {
    return false;
  }
  return PlaceDownload(got, kName);
}

// The release that the command files read make: the SHA-256 of their bytes
// (halvoran.lc, then alteredclient.lc when it was read) and the signed
// serial. An empty digest when a file cannot be read again: no release is
// then recorded, and none is taken as installed.
InstalledRelease ReleaseInUse(bool altered) {
  InstalledRelease release;
  std::string bytes;
  if (!ReadSmallFile("halvoran.lc", kCommandFileMaxBytes, bytes))
    return release;
  if (altered) {
    std::string more;
    if (!ReadSmallFile("alteredclient.lc", kCommandFileMaxBytes, more))
      return release;
    // The NUL sets the two apart: no command file holds one.
    bytes += '\0';
    bytes += more;
  }
  FileDigest digest;
  if (!DigestOfBytes(bytes, digest))
    return release;
  release.commandFile.assign(reinterpret_cast<const char*>(digest.sha256), sizeof digest.sha256);
  const ReleaseManifest* manifest = AcceptedRelease();
  release.serial = manifest != nullptr ? manifest->serial : 0;
  return release;
}

[[noreturn]] void RunFallbackCommand(const char* referrer, const char* launcherArgs) {
  ReportStatus("%s", "Cound not load halvoran.lc.  Attempting Fallback Command");
  if (ClientCommandLine[0] == '\0')
    AppendToCommandLine(kDefaultClient);
  if (!FileExists(ClientCommandLine)) {
    ReportFatal("%s", "Could not load halvoran.lc and fallback command not available");
  }
  AppendToCommandLine(kFallbackTag);
  AppendToCommandLine(" -server=");
  AppendToCommandLine(GameServerAddress);
  AppendToCommandLine(":2100 -cache=nemarc -udp -noprefetch -ats");
  AppendReferrerAndArgs(referrer, launcherArgs);
  LaunchClient(ClientCommandLine);
  platform::ExitProcessNow(0);
}

}  // namespace

const char* ReadReferrer() {
  std::memset(Referrer, 0, sizeof Referrer);
  std::memset(RawReferrer, 0, sizeof RawReferrer);
  std::FILE* file = std::fopen("ref.txt", "r");
  if (file == nullptr) {
    LogPrintf(nullptr, "No referer found\n");
    return nullptr;
  }
  std::size_t got = std::fread(RawReferrer, 1, kReferrerSize - 1, file);
  std::fclose(file);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < got && RawReferrer[i] != '\0'; ++i) {
    char c = RawReferrer[i];
    // ASCII letters and digits only; the C library's test would take
    // characters above 127 in some locales.
    if (IsAsciiLetter(c) || IsAsciiDigit(c))
      Referrer[kept++] = c;
  }
  LogPrintf(nullptr, "Found referer: %s\n", Referrer);
  return Referrer;
}

void StartWinsock() {
  ReportStatus("%s", "Initializing Winsock");
  if (!platform::StartSockets()) {
    ReportFatal("%s", "Fatal: WinSock on your computer seems to be broken.");
  }
}

bool FileExists(const char* path) {
  return platform::PathExists(path);
}

void LaunchClient(char* commandLine) {
  std::string failure;
  if (!platform::CreateClientProcess(commandLine, &failure))
    ReportFatal("Fatal: Launch of Zandric failed: %s", failure.c_str());
}

void RunUpdate(void* parameter) {
  const char* launcherArgs = static_cast<const char*>(parameter);
  LogPrintf(nullptr, "%s: Version %s, Compiled at %s on %s\n", "Halvoran Updater", LauncherVersion,
            __TIME__, __DATE__);
  const char* referrer = ReadReferrer();
  SetProgress(0);
  StartWinsock();

  ClearServers();
  // A built-in host is "host" or "host:port", so it reads as a server
  // specification: port 80 unless given, path prefix "/".
  for (const char* host : BuiltInDownloadHosts)
    AddServerSpec(host);
  if (ServerTable.count == 0) {
    ReportStatus("%s", "Warning: Could not find web server.  Using fallback server.");
    AddServerSpec(FallbackDownloadHost);
  }
  ServerTable.currentIndex = 0;

  // With a release key the command file comes only with its signature.
  const bool signedRelease = HasReleaseKey();
  // With the local command files' release installed whole, the game is
  // there to play: one pass over the servers for a newer command file, not
  // seven, when they refuse or hang.
  const bool installedWhole =
      IsInstalledWhole(ReleaseInUse(!signedRelease && FileExists("alteredclient.lc")).commandFile);
  PassOptions passes;
  if (installedWhole)
    passes.stopAfterFirstPass = [] { return true; };
  const bool fetched =
      ServerTable.count != 0 &&
      (signedRelease ? FetchSignedCommandFile(installedWhole)
                     : RetryOverServers("halvoran.lc", 5, FetchCommandFileFrom, passes));
  if (!fetched)
    ReportStatus("%s", "Warning: Unable to fetch halvoran.lc. Giving up...");
  // Only a local pair that verifies stands in for one from a server; without
  // one halvoran.lc is not read at all.
  const bool commandFileTrusted = !signedRelease || fetched || AcceptLocalCommandFile();

  // The archives come only from the servers that the command files name.
  ClearServers();
  ClearUpdates();
  ClientCommandLine[0] = '\0';

  const char* launcherTag = kPlainTag;
  // The installed archives may stand in for the servers only when the
  // command file read is the one an earlier run fetched and that release is
  // installed whole (InstallUpdates): a fresh one may name newer archives.
  InstalledRelease release;  // none for developer.lc
  if (!signedRelease && ProcessCommandFile("developer.lc")) {
    launcherTag = kDeveloperTag;
  } else {
    IgnoreUnsignedCommandFile(signedRelease, "developer.lc");
    if (!commandFileTrusted || !ProcessCommandFile("halvoran.lc"))
      RunFallbackCommand(referrer, launcherArgs);
    IgnoreUnsignedCommandFile(signedRelease, "alteredclient.lc");
    const bool altered = !signedRelease && ProcessCommandFile("alteredclient.lc");
    if (altered)
      launcherTag = kAlteredTag;
    release = ReleaseInUse(altered);
  }

  if (ServerTable.count == 0) {
    if (FallbackServerSpec[0] == '\0')
      ReportFatal("%s", "Fatal: No servers defined in halvoran.lc");
    ReportStatus("%s", "Warning: No download server could be resolved.  Using fallback server.");
    AddServerSpec(FallbackServerSpec);
    if (ServerTable.count == 0)
      ReportFatal("%s", "Fatal: No download server could be resolved.");
  }
  PickRandomServer();
  InstallUpdates(release, !fetched);

  ReportStatus("Downloads Complete.  Running Client = %s", ClientCommandLine);
  AppendToCommandLine(launcherTag);
  AppendReferrerAndArgs(referrer, launcherArgs);
  LaunchClient(ClientCommandLine);
  platform::ExitProcessNow(0);
}
