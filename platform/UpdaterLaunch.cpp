#include "platform/UpdaterLaunch.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/Processes.h"

namespace quorvan::platform {

namespace {

constexpr const char* kRequestKeys[] = {"QUORVAN_UPDATE_MODE",    "QUORVAN_UPDATE_URL",     "QUORVAN_UPDATE_ARCHIVE",
                                        "QUORVAN_UPDATE_WAIT",    "QUORVAN_UPDATE_RESTART", "QUORVAN_UPDATE_BUFFER"};

}  // namespace

bool UpdaterRunsFromUnit() {
  const char* value = std::getenv(kUpdateByUnitEnv);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

bool UpdaterRequestText(const std::vector<std::string>& args, std::string& text) {
  if (args.size() != std::size(kRequestKeys)) return false;
  text.clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    text += kRequestKeys[i];
    text += "=\"";
    for (const char c : args[i]) {
      if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
      // Inside double quotes the environment file reader takes these after a backslash.
      if (c == '"' || c == '\\' || c == '`' || c == '$') text += '\\';
      text += c;
    }
    text += "\"\n";
  }
  return true;
}

bool LaunchUpdater(const std::filesystem::path& updater, const std::vector<std::string>& args, std::string* error) {
  if (UpdaterRunsFromUnit()) {
    std::string text;
    if (!UpdaterRequestText(args, text)) {
      if (error) *error = "the updater's arguments cannot go into its request";
      return false;
    }
    const std::filesystem::path request = updater.parent_path() / kUpdaterRequestFileName;
    const std::filesystem::path temp = updater.parent_path() / (std::string(kUpdaterRequestFileName) + ".tmp");
    {
      std::ofstream out(temp, std::ios::trunc | std::ios::binary);
      out << text;
      out.flush();
      if (!out) {
        if (error) *error = "cannot write " + temp.string();
        return false;
      }
    }
    std::error_code ec;
    std::filesystem::rename(temp, request, ec);
    if (ec) {
      if (error) *error = "cannot write " + request.string() + ": " + ec.message();
      std::filesystem::remove(temp, ec);
      return false;
    }
    return true;
  }
  SpawnOptions options;
  options.workingDirectory = updater.parent_path();
  options.quiet = true;
  return SpawnDetached(updater, args, options, error) > 0;
}

void RemoveUpdaterRequest(const std::filesystem::path& updateFolder) {
  std::error_code ec;
  std::filesystem::remove(updateFolder / kUpdaterRequestFileName, ec);
}

}  // namespace quorvan::platform
