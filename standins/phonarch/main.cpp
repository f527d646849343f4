// Phonarch: turns one text into a wave file for the voice program, over espeak-ng.
//   Phonarch <text...>
// Every argument is text (joined with blanks); nothing is read as an option, so a text that
// starts with "-" is spoken, not obeyed. The text goes to espeak-ng on its standard input. The
// wave is written to <program folder>/CustomVoice/<MD5 of the text's GBK bytes>.wav, where the
// program folder is the parent of the folder this file was started from (it lives in
// <program folder>/Converter). Exit code 0 when the file was written.
//
// ESPEAK_NG names another espeak-ng binary (tests use it to simulate a slow or failing engine).

#include "common/MD5_ID.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::filesystem::path programFolder(const char* argv0) {
  std::filesystem::path self = argv0;
  std::error_code ec;
  if (!self.is_absolute()) {
    // Started by a bare name: take the real file.
    self = std::filesystem::read_symlink("/proc/self/exe", ec);
  }
  return self.parent_path().parent_path();
}

bool hasNonAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

// Runs espeak-ng with the text on its standard input; true when it exited with 0.
bool speak(const std::string& text, const std::filesystem::path& out) {
  const char* engine = std::getenv("ESPEAK_NG");
  const std::string program = engine && *engine ? engine : "espeak-ng";
  const std::string voice = hasNonAscii(text) ? "cmn" : "en";
  const std::string outText = out.string();
  std::vector<std::string> args{program, "-v", voice, "-w", outText, "--stdin"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    std::fprintf(stderr, "Phonarch: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
    return false;
  }
  const std::string input = text + "\n";
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = write(fds[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fds[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  if (text.empty()) {
    std::fprintf(stderr, "Phonarch: no text given\n");
    return 2;
  }
  const auto folder = programFolder(argv[0]) / "CustomVoice";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto target = folder / (quorvan::common::MD5String(text) + ".wav");
  const auto temporary = folder / (quorvan::common::MD5String(text) + ".wav.part" + std::to_string(getpid()));
  if (!speak(text, temporary) || !std::filesystem::exists(temporary, ec)) {
    std::filesystem::remove(temporary, ec);
    std::fprintf(stderr, "Phonarch: espeak-ng wrote no speech\n");
    return 1;
  }
  // Renamed whole, so the voice program never finds half a file.
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    std::fprintf(stderr, "Phonarch: cannot write %s\n", target.string().c_str());
    return 1;
  }
  return 0;
}
