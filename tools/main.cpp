// quorvel-tool entry: command dispatch and the panel through which the
// archive code reports.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "base/settings.h"
#include "json.h"
#include "options.h"
#include "platform/ui.h"
#include "tool.h"

namespace {

// Null until Run has found the command, so earlier errors carry no command name. Only the pointer
// is kept: the string must last for the whole run, as the literals in kCommands do.
const char* CommandName = nullptr;

const char kUsage[] =
    "usage: quorvel-tool COMMAND [ARGUMENTS]\n"
    "\n"
    "Makes and checks the archives that the launcher installs.\n"
    "\n"
    "commands:\n"
    "  pack      write an archive file from files and directories\n"
    "  publish   write a whole release: archives, halvoran.lc (and halvoran.sig)\n"
    "  diff      what players download when one release replaces another\n"
    "  list      list the entries of an archive\n"
    "  verify    check an archive file's checksum header\n"
    "  extract   extract an archive as the launcher does\n"
    "  name      print the local archive name of an archive name\n"
    "  checksum  print the checksum text of a file's bytes\n"
    "  keygen    write a new release signing key, print its public key\n"
    "  sign      write the signed manifest halvoran.sig of a release folder\n"
    "  check-release  check a release folder as a launcher with a key would\n"
    "\n"
    "'quorvel-tool COMMAND --help' describes each command. Options take\n"
    "their value as '--opt VALUE' or '--opt=VALUE'; '--' ends the options.\n"
    "Every command takes -q (errors only) and -v (each file as it goes);\n"
    "publish, diff, list, check-release and keygen take --json (one JSON\n"
    "document on standard output).\n"
    "\n"
    "Exit codes: 0 success, 1 failure (one line per problem on standard\n"
    "error), 2 usage error. diff: 0 the same for players, 1 different,\n"
    "2 trouble.\n"
    "check-release: 0 the folder verifies, 1 it does not.\n"
    "\n"
    "quorvel-tool --version prints the tool's version and the launcher\n"
    "version it publishes for.\n";

// Status texts ("Extracting - NAME") go to standard output (not with -q); a fatal stop of
// the archive code ends the tool with its text as the error line.
class ToolPanel final : public platform::Panel {
 public:
  // Window text and progress positions have no place in a command line's output, so both are
  // dropped.
  void SetText(int, const char*) override {}
  void SetProgressPos(int) override {}
  // Status texts are what the tool shows of the archive code's work.
  // Warnings are errors of the tool's own, which the commands say; the fatal
  // text comes with EndAfterFatal.
  void Echo(platform::ReportKind kind, const char* text) override {
    if (kind == platform::ReportKind::kStatus)
      Say("%s\n", text);
  }
  void ShowNoticeBox(const char* text) override { Say("Notice: %s\n", text); }
  // The archive code counts on this never returning. Fail keeps that promise by leaving through
  // std::exit.
  [[noreturn]] void EndAfterFatal(const char* text) override { Fail("%s", text); }
};

ToolPanel Panel;

// Filled by Problem and reported together by EndIfProblems, so that one run can name every
// problem.
std::vector<std::string> Problems;
std::vector<std::string> Warnings;
// The exit code shared by Fail, EndIfProblems and Finish. A command changes it when 1 already has
// a meaning of its own, as for `diff`, where 1 says "different" and 2 "trouble".
int FailureExitCode = kExitFailure;

// Standard output is flushed first, so that where both streams go to one terminal or file the
// error stands after the output that preceded it.
void PrintError(const char* format, std::va_list args) {
  std::fflush(stdout);
  std::fputs("quorvel-tool: ", stderr);
  if (CommandName != nullptr)
    std::fprintf(stderr, "%s: ", CommandName);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

// std::exit does not unwind the stack: the destructors of locals in the calling functions do not
// run, so nothing that must happen on failure may depend on them.
[[noreturn]] void End(int code) {
  std::fflush(stdout);
  std::exit(code);
}

// What is left to write on standard output must reach it: a pipe closed
// early or a full disk is a failure, not a success.
int Finish(int code) {
  errno = 0;
  // Both tests are needed. The flush reports a failure of what was still buffered, while ferror
  // remembers an earlier write that failed, after which the flush may well succeed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    std::fprintf(stderr, "quorvel-tool: %s%sstandard output: %s\n",
                 CommandName != nullptr ? CommandName : "", CommandName != nullptr ? ": " : "",
                 std::strerror(error != 0 ? error : EIO));
    // Replaces the command's own code: output that did not arrive whole must not look like success
    // to a script.
    return FailureExitCode;
  }
  return code;
}

// `run` gets the arguments after the command name and returns the exit code, which still passes
// through Finish.
struct Command {
  const char* name;
  int (*run)(const Arguments&);
};

// Searched from the top for an exact match. A new command needs a line here and one in kUsage.
const Command kCommands[] = {
    {"pack", PackCommand},
    {"publish", PublishCommand},
    {"diff", DiffCommand},
    {"list", ListCommand},
    {"verify", VerifyCommand},
    {"extract", ExtractCommand},
    {"name", NameCommand},
    {"checksum", ChecksumCommand},
    {"keygen", KeygenCommand},
    {"sign", SignCommand},
    {"check-release", CheckReleaseCommand},
};

}  // namespace

void SetCommandName(const char* name) {
  CommandName = name;
}

const char kToolVersion[] = "2.0";

// Does not return. It prints one line and ends the run with FailureExitCode.
void Fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintError(format, args);
  va_end(args);
  End(FailureExitCode);
}

void SetFailureExitCode(int code) {
  FailureExitCode = code;
}

// Ends with kExitUsage whatever SetFailureExitCode has set.
void UsageError(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintError(format, args);
  va_end(args);
  End(kExitUsage);
}

// Shows the warning at once and also keeps it for WarningsGiven. The run goes on and the exit code
// is not touched.
void Warn(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer text to 4095 characters and still terminates it.
  char text[4096];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Warnings.push_back(text);
  std::fflush(stdout);
  std::fprintf(stderr, "quorvel-tool: warning: %s\n", text);
}

const std::vector<std::string>& WarningsGiven() {
  return Warnings;
}

// Only records the text, and the caller goes on. EndIfProblems must be called before anything is
// written on the strength of the checks, or the problems go untold.
void Problem(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  char text[4096];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Problems.push_back(text);
}

void EndIfProblems() {
  if (Problems.empty())
    return;
  // The document lists every problem, while standard error below stops at kShownProblems. Were
  // that limit 20, 25 problems would give 20 lines and then "and 5 more problem(s); 25 in all".
  if (JsonOutput()) {
    JsonWriter json;
    json.BeginObject().Key("problems").BeginArray();
    for (const std::string& problem : Problems)
      json.String(problem);
    json.EndArray().EndObject().Print();
  }
  std::fflush(stdout);
  for (std::size_t i = 0; i < Problems.size() && i < kShownProblems; ++i)
    std::fprintf(stderr, "quorvel-tool: %s: %s\n", CommandName, Problems[i].c_str());
  if (Problems.size() > kShownProblems) {
    std::fprintf(stderr, "quorvel-tool: %s: and %u more problem(s); %u in all\n", CommandName,
                 static_cast<unsigned>(Problems.size() - kShownProblems),
                 static_cast<unsigned>(Problems.size()));
  }
  End(FailureExitCode);
}

bool WantsHelp(const Arguments& arguments) {
  for (const std::string& argument : arguments) {
    // After "--" the arguments are positional, so a file named "--help" can still be given.
    if (argument == "--")
      return false;
    if (argument == "--help" || argument == "-h")
      return true;
  }
  return false;
}

// Shows three significant digits in the largest fitting unit: 1023 gives "1023 bytes", 1536 gives
// "1.50 KiB", and 13107200 is divided down to 12800 KiB and then 12.5, so "12.5 MiB".
std::string SizeText(std::uintmax_t bytes) {
  if (bytes < 1024)
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // The second condition stops at the last unit: 2048 TiB stays "2048 TiB" and does not index past
  // the array.
  while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text,
                value < 10    ? "%.2f %s"
                : value < 100 ? "%.1f %s"
                              : "%.0f %s",
                value, units[unit]);
  return text;
}

namespace {

int Run(int argc, char** argv) {
  if (argc < 2)
    UsageError("no command given (try 'quorvel-tool --help')");
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(kUsage, stdout);
    return kExitSuccess;
  }
  if (name == "--version") {
    std::printf("quorvel-tool %s, for launcher %s\n", kToolVersion, LauncherVersion);
    return kExitSuccess;
  }
  Arguments arguments(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (name == command.name) {
      // Set before the command runs, so that its errors, including usage errors, carry its name.
      SetCommandName(command.name);
      return command.run(arguments);
    }
  }
  UsageError("unknown command '%s' (try 'quorvel-tool --help')", name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any command runs, since the archive code reports through the active panel.
  platform::SetActivePanel(&Panel);
  // The commands name the paths they were given in their own errors; what
  // else the library throws ends the run the same way, never as an abort.
  try {
    // Finish lies inside the try and sees only normal returns. Fail and UsageError leave through
    // End and do not pass here.
    return Finish(Run(argc, argv));
  } catch (const std::filesystem::filesystem_error& error) {
    // This handler must stand before the one for std::exception, its base class, which would
    // otherwise catch the error and lose the path.
    if (!error.path1().empty())
      Fail("%s: %s", error.path1().string().c_str(), error.code().message().c_str());
    Fail("%s", error.code().message().c_str());
  } catch (const std::bad_alloc&) {
    Fail("out of memory");
  } catch (const std::exception& error) {
    Fail("%s", error.what());
  }
}
