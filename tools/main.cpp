// quorvel-tool entry: command dispatch and the panel through which the
// archive code reports.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ui.h"
#include "tool.h"

namespace {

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
    "'quorvel-tool COMMAND --help' describes each command.\n";

// Status texts ("Extracting - NAME") go to standard output; a fatal stop of
// the archive code ends the tool with its text as the error line.
class ToolPanel final : public platform::Panel {
 public:
  void SetText(int, const char*) override {}
  void SetProgressPos(int) override {}
  // Status texts are what the tool shows of the archive code's work.
  // Warnings are errors of the tool's own, which the commands say; the fatal
  // text comes with EndAfterFatal.
  void Echo(platform::ReportKind kind, const char* text) override {
    if (kind == platform::ReportKind::kStatus)
      std::printf("%s\n", text);
  }
  void ShowNoticeBox(const char* text) override { std::printf("Notice: %s\n", text); }
  [[noreturn]] void EndAfterFatal(const char* text) override { Fail("%s", text); }
};

ToolPanel Panel;

struct Command {
  const char* name;
  int (*run)(const Arguments&);
};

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

void Fail(const char* format, ...) {
  std::fflush(stdout);
  std::fputs("quorvel-tool: ", stderr);
  if (CommandName != nullptr)
    std::fprintf(stderr, "%s: ", CommandName);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::exit(1);
}

bool WantsHelp(const Arguments& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h")
      return true;
  }
  return false;
}

int main(int argc, char** argv) {
  platform::SetActivePanel(&Panel);
  if (argc < 2)
    Fail("no command given (try 'quorvel-tool --help')");
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Arguments arguments(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (name == command.name) {
      SetCommandName(command.name);
      return command.run(arguments);
    }
  }
  Fail("unknown command '%s' (try 'quorvel-tool --help')", name.c_str());
}
