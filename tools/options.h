// The command line of a tool command: its options, in the forms operators
// type them, and the run's output settings they set.
//
// An option with a value is given as "--out DIR" or "--out=DIR" (a short
// one as "-C DIR" or "-CDIR"); "--" ends the options, so that every later
// argument is a positional one even when it begins with "-". Every command
// takes -q/--quiet (errors only), -v/--verbose (each file as it goes) and,
// where it offers one, --json (one JSON document on standard output, no
// other text there). A usage error exits with code 2. Single thread.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tool.h"

enum class Verbosity { kQuiet, kNormal, kVerbose };

// Set by ParseOptions for the whole run.
Verbosity RunVerbosity();
bool JsonOutput();

// An option that a command takes besides the common ones: its name with its
// dashes ("--out", "-C") and whether it takes a value.
struct OptionSpec {
  const char* name;
  bool takesValue;
};

// What a command line gave: the options in the order given and the
// positional arguments.
class ParsedOptions {
 public:
  bool Has(const std::string& name) const;
  // The last value given, or `fallback`.
  std::string Value(const std::string& name, const std::string& fallback = "") const;
  // Every value given, in order.
  Arguments Values(const std::string& name) const;
  // Every option given, in order, as (name, value).
  const std::vector<std::pair<std::string, std::string>>& Given() const { return given_; }
  const Arguments& Positional() const { return positional_; }

 private:
  friend ParsedOptions ParseOptions(const Arguments&, std::initializer_list<OptionSpec>, bool);
  std::vector<std::pair<std::string, std::string>> given_;
  Arguments positional_;
};

// Parses `arguments` against the command's own `options` and the common
// ones (--json only when `json`). An unknown option or a missing value is a
// usage error.
ParsedOptions ParseOptions(const Arguments& arguments, std::initializer_list<OptionSpec> options,
                           bool json);

// Text for people on standard output: nothing with -q or --json.
void Say(const char* format, ...) QUORVEL_PRINTF(1, 2);
// As Say, only with -v.
void SayVerbose(const char* format, ...) QUORVEL_PRINTF(1, 2);
