// Option parsing and the run's output settings.
#include "options.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Set while options are parsed, in the order given, so the later of -q and -v wins. Until then the
// defaults hold.
Verbosity TheVerbosity = Verbosity::kNormal;
bool TheJson = false;

// Matches whole names, with no abbreviations. The result points into the caller's list and is good
// only as long as that list lives.
const OptionSpec* FindSpec(const std::string& name, std::initializer_list<OptionSpec> options) {
  for (const OptionSpec& spec : options) {
    if (name == spec.name)
      return &spec;
  }
  return nullptr;
}

void SayIf(bool shown, const char* format, std::va_list args) {
  if (shown)
    std::vprintf(format, args);
}

}  // namespace

Verbosity RunVerbosity() {
  return TheVerbosity;
}

bool JsonOutput() {
  return TheJson;
}

bool ParsedOptions::Has(const std::string& name) const {
  for (const auto& option : given_) {
    if (option.first == name)
      return true;
  }
  return false;
}

std::string ParsedOptions::Value(const std::string& name, const std::string& fallback) const {
  // Runs through to the end on purpose: with "--out a --out b" the second assignment wins and "b"
  // is returned.
  std::string value = fallback;
  for (const auto& option : given_) {
    if (option.first == name)
      value = option.second;
  }
  return value;
}

Arguments ParsedOptions::Values(const std::string& name) const {
  Arguments values;
  for (const auto& option : given_) {
    if (option.first == name)
      values.push_back(option.second);
  }
  return values;
}

ParsedOptions ParseOptions(const Arguments& arguments, std::initializer_list<OptionSpec> options,
                           bool json) {
  ParsedOptions parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" and an empty argument are shorter than two characters and so count as positional.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      parsed.positional_.push_back(argument);
      continue;
    }
    // Only the first "--" is dropped. A second one is caught by the test above and kept as a
    // positional argument.
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // The common options match only as whole words. "-qv" is not two flags: it is split further
    // down into "-q" with the value "v", and looked up among the command's own options.
    if (argument == "-q" || argument == "--quiet") {
      TheVerbosity = Verbosity::kQuiet;
      continue;
    }
    if (argument == "-v" || argument == "--verbose") {
      TheVerbosity = Verbosity::kVerbose;
      continue;
    }
    // For a command without JSON output this falls through, and --json is refused as an unknown
    // option.
    if (json && argument == "--json") {
      TheJson = true;
      continue;
    }
    // "--name=value", "-Cvalue" or the name alone.
    std::string name = argument;
    bool attached = false;
    std::string value;
    if (argument[1] == '-') {
      // Splits at the first "=", so "--out=a=b" gives the value "a=b". "--out=" gives an empty
      // value that still counts as attached, so the next argument is not taken.
      const std::size_t equals = argument.find('=');
      if (equals != std::string::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        attached = true;
      }
    } else if (argument.size() > 2) {
      // A short option has no "=" form: "-C=DIR" gives the value "=DIR".
      name = argument.substr(0, 2);
      value = argument.substr(2);
      attached = true;
    }
    const OptionSpec* spec = FindSpec(name, options);
    if (spec == nullptr)
      UsageError("unknown option %s (try --help)", name.c_str());
    if (!spec->takesValue) {
      if (attached)
        UsageError("%s takes no value", name.c_str());
      parsed.given_.emplace_back(name, "");
      continue;
    }
    if (!attached) {
      if (i + 1 == arguments.size())
        UsageError("%s needs a value", name.c_str());
      // Takes the next argument whatever it looks like, even one that begins with "-", and moves
      // the index so that it is not parsed again.
      value = arguments[++i];
    }
    parsed.given_.emplace_back(name, value);
  }
  return parsed;
}

void Say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // JSON silences the text as well, because standard output must then hold the document alone.
  SayIf(TheVerbosity != Verbosity::kQuiet && !TheJson, format, args);
  va_end(args);
}

void SayVerbose(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  SayIf(TheVerbosity == Verbosity::kVerbose && !TheJson, format, args);
  va_end(args);
}
