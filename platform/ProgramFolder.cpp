#include "platform/ProgramFolder.h"

#include <QtGlobal>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

namespace quorvan::platform {

namespace {

constexpr std::string_view kHomeFlag = "--home";
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::filesystem::path absoluteOf(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path result = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return result.lexically_normal();
}

// The folder named by "--home DIR" or "--home=DIR"; empty when none is given.
std::filesystem::path homeArgument(int argc, char** argv) {
  std::filesystem::path home;
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == kHomeFlag) {
      if (i + 1 < argc && argv[i + 1]) home = argv[++i];
    } else if (arg.size() > kHomeFlag.size() && arg.substr(0, kHomeFlag.size()) == kHomeFlag &&
               arg[kHomeFlag.size()] == '=') {
      home = std::string(arg.substr(kHomeFlag.size() + 1));
    }
  }
  return home;
}

}  // namespace

std::filesystem::path ExecutablePath() {
  // Read once: the updater moves the running file aside before it removes it, and a program that
  // asks afterwards must still find its own path.
  static const std::filesystem::path path = [] {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::path();
    // A binary replaced on disk while running (an update) is still our folder.
    std::string text = exe.string();
    if (text.size() > kDeletedSuffix.size() && text.ends_with(kDeletedSuffix)) {
      text.resize(text.size() - kDeletedSuffix.size());
      exe = text;
    }
    return exe;
  }();
  return path;
}

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  bool first = true;
  while (std::getline(in, arg, '\0')) {
    if (!first) args.push_back(arg);
    first = false;
  }
  return args;
}

std::filesystem::path ResolveProgramFolder(int argc, char** argv) {
  std::filesystem::path folder = homeArgument(argc, argv);
  const bool given = !folder.empty();
  if (!given) {
    const std::filesystem::path exe = ExecutablePath();
    if (!exe.empty()) folder = exe.parent_path();
    else if (argc > 0 && argv && argv[0]) folder = std::filesystem::path(argv[0]).parent_path();
    if (folder.empty()) folder = ".";
  }
  folder = absoluteOf(folder);
  std::error_code ec;
  // A mistyped --home would otherwise start an empty cafe elsewhere without a word.
  if (given && !std::filesystem::exists(folder, ec)) {
    const std::string program = argc > 0 && argv && argv[0] ? std::filesystem::path(argv[0]).filename().string() : "";
    std::fprintf(stderr, "%s: --home %s does not exist; creating it\n", program.c_str(), folder.c_str());
  }
  std::filesystem::create_directories(folder, ec);
  if (ec) qWarning("ProgramFolder: cannot create %s: %s", folder.c_str(), ec.message().c_str());
  return folder;
}

bool HasArgument(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    if (flag == argv[i]) return true;
  }
  return false;
}

}  // namespace quorvan::platform
