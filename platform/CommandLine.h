#pragma once

#include <string>
#include <vector>

namespace quorvan::platform {

// One option a program takes: "--name" alone, or "--name VALUE" / "--name=VALUE".
struct CommandLineOption {
  std::string name;
  std::string valueName;  // empty: a flag without a value
  std::string help;
};

// What a program accepts on its command line, for the check before anything starts.
struct CommandLineSpec {
  std::string program;                    // "Console"
  std::string synopsis;                   // after the program's name: "[--home DIR] [--no-hotkey]"
  std::vector<CommandLineOption> options;  // besides --help / -h, which every program takes
  bool positional = false;                // plain arguments (not starting with "-") are the program's
  bool qtOptions = false;                 // Qt's own window options (-platform X, -display X, ...) pass
};

enum class CommandLineVerdict {
  Run,       // the arguments are the program's: start
  ShowHelp,  // --help or -h: the usage went to stdout; exit 0
  Refuse,    // an unknown option or a missing value: the reason and the usage went to stderr; exit 2
};

// Checks argv before the program opens a port, a window or a file, so that a mistyped argument
// never starts a service on its defaults.
CommandLineVerdict CheckCommandLine(int argc, char** argv, const CommandLineSpec& spec);

// The usage text printed by --help: the synopsis line and one line per option.
std::string UsageText(const CommandLineSpec& spec);

// The exit code for a verdict that ends the program (0 for help, 2 for a refusal).
int ExitCodeFor(CommandLineVerdict verdict);

}  // namespace quorvan::platform
