/*
 * Checks argv against a CommandLineSpec before the program starts anything. A first pass looks for
 * --help or -h anywhere. A second pass walks the arguments, skips Qt's own options when the spec
 * allows them, and matches the rest to spec options, either in "--name=VALUE" form or with the
 * value in the next argument. Any refusal prints the reason and the usage to stderr.
 */
#include "platform/CommandLine.h"

#include <cstdio>
#include <string_view>

namespace quorvan::platform {

namespace {

constexpr int kRefusedExitCode = 2;

// Qt's own options of QGuiApplication that take a value, and those that stand alone.
constexpr std::string_view kQtValueOptions[] = {"-platform", "-platformpluginpath", "-platformtheme", "-display",
                                                "-style", "-stylesheet", "-geometry", "-qwindowgeometry",
                                                "-qwindowtitle", "-qwindowicon", "-session"};
constexpr std::string_view kQtFlags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

template <typename List>
bool contains(const List& list, std::string_view item) {
  for (const auto& entry : list)
    if (entry == item) return true;
  return false;
}

const CommandLineOption* findOption(const CommandLineSpec& spec, std::string_view name) {
  for (const auto& option : spec.options)
    if (option.name == name) return &option;
  return nullptr;
}

void refuse(const CommandLineSpec& spec, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n%s", spec.program.c_str(), reason.c_str(), UsageText(spec).c_str());
}

}  // namespace

std::string UsageText(const CommandLineSpec& spec) {
  std::string text = "Usage: " + spec.program;
  if (!spec.synopsis.empty()) text += " " + spec.synopsis;
  text += "\n       " + spec.program + " --help\n";
  for (const auto& option : spec.options) {
    std::string head = "  " + option.name;
    if (!option.valueName.empty()) head += " " + option.valueName;
    // Heads are padded to a 20-character column. "  --home DIR" (12 characters) gets 8 spaces,
    // while a longer head gets two spaces instead.
    if (head.size() < 20) head.resize(20, ' ');
    else head += "  ";
    text += head + option.help + "\n";
  }
  return text;
}

CommandLineVerdict CheckCommandLine(int argc, char** argv, const CommandLineSpec& spec) {
  // Scanning stops at argc or at the first null entry.
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    const std::string_view arg(argv[i]);
    // Because help is checked first, "--bogus --help" prints help rather than refusing.
    if (arg == "--help" || arg == "-h") {
      std::fputs(UsageText(spec).c_str(), stdout);
      return CommandLineVerdict::ShowHelp;
    }
  }
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    const std::string_view arg(argv[i]);
    // An empty argument counts as a plain one.
    if (arg.empty() || arg[0] != '-') {
      if (spec.positional) continue;
      refuse(spec, "unexpected argument \"" + std::string(arg) + "\"");
      return CommandLineVerdict::Refuse;
    }
    if (spec.qtOptions && contains(kQtFlags, arg)) continue;
    if (spec.qtOptions && contains(kQtValueOptions, arg)) {
      if (i + 1 >= argc) {
        refuse(spec, std::string(arg) + " needs a value");
        return CommandLineVerdict::Refuse;
      }
      // The Qt value is skipped unchecked, even when it starts with "-".
      ++i;
      continue;
    }
    const auto equals = arg.find('=');
    // "--home=/x" yields the name "--home". A Qt option written with "=" reaches here and is
    // refused unless the spec lists it.
    const std::string_view name = arg.substr(0, equals);
    const CommandLineOption* option = findOption(spec, name);
    if (!option) {
      refuse(spec, "unknown option \"" + std::string(name) + "\"");
      return CommandLineVerdict::Refuse;
    }
    if (option->valueName.empty()) {
      if (equals != std::string_view::npos) {
        refuse(spec, std::string(name) + " takes no value");
        return CommandLineVerdict::Refuse;
      }
      continue;
    }
    if (equals != std::string_view::npos) {
      // "--home=" has an empty value and is refused.
      if (equals + 1 == arg.size()) {
        refuse(spec, std::string(name) + " needs " + option->valueName);
        return CommandLineVerdict::Refuse;
      }
      continue;
    }
    // The next argument must exist and be non-empty. "--home --no-hotkey" takes "--no-hotkey" as
    // the directory.
    if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) {
      refuse(spec, std::string(name) + " needs " + option->valueName);
      return CommandLineVerdict::Refuse;
    }
    ++i;
  }
  return CommandLineVerdict::Run;
}

int ExitCodeFor(CommandLineVerdict verdict) {
  // Run and ShowHelp both map to 0.
  return verdict == CommandLineVerdict::Refuse ? kRefusedExitCode : 0;
}

}  // namespace quorvan::platform
