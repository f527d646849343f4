#include "PulseSink.h"

#include "support/WaitFor.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <system_error>

#include <signal.h>

namespace quorvan::test {
namespace {

constexpr int kWindowMs = 10;
// Sample level above which a window counts as sound (the tones are far above it).
constexpr int kSoundLevel = 200;
constexpr int kStopWaitMs = 5000;
// A loaded machine took more than 5 s to start a client and play 0.3 s.
constexpr int kWarmWaitMs = 30000;

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

void endProcess(std::unique_ptr<QProcess>& process) {
  if (!process) return;
  if (process->state() != QProcess::NotRunning) {
    process->terminate();
    if (!process->waitForFinished(kStopWaitMs)) {
      process->kill();
      process->waitForFinished(kStopWaitMs);
    }
  }
  process.reset();
}

}  // namespace

PulseSink::~PulseSink() { stop(); }

std::string PulseSink::serverAddress() const { return "unix:" + (m_dir.path() / "native").string(); }

bool PulseSink::start(int recordRate) {
  std::error_code ec;
  std::filesystem::create_directories(m_dir.path() / "rt", ec);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(m_dir.str()));
  env.insert("PULSE_RUNTIME_PATH", QString::fromStdString((m_dir.path() / "rt").string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString((m_dir.path() / "rt").string()));
  env.remove("PULSE_SERVER");
  m_server = std::make_unique<QProcess>();
  m_server->setProcessEnvironment(env);
  m_server->setProcessChannelMode(QProcess::MergedChannels);
  // No configuration files (-n), so nothing but these modules: the socket, the sink, and no
  // suspending or autospawn. As root it warns that it is not a system instance and runs.
  const QString socket = QString::fromStdString((m_dir.path() / "native").string());
  m_server->start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=false",
                                 "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                                 "module-null-sink sink_name=rec", "-L", "module-always-sink"});
  if (!m_server->waitForStarted(kStopWaitMs)) {
    m_output = "pulseaudio cannot be started";
    return false;
  }
  if (!waitFor([&] { return std::filesystem::exists(m_dir.path() / "native"); })) {
    m_output = "pulseaudio made no socket: " + m_server->readAll().toStdString();
    return false;
  }
  qputenv("PULSE_SERVER", QByteArray::fromStdString(serverAddress()));
  env.insert("PULSE_SERVER", QString::fromStdString(serverAddress()));
  m_recorder = std::make_unique<QProcess>();
  m_recorder->setProcessEnvironment(env);
  m_recorder->setProcessChannelMode(QProcess::MergedChannels);
  // A short recording latency keeps the null sink rendering in small blocks; with the default,
  // it renders seconds at once and every new stream waits for the next block.
  m_recorder->start("parec", {"--latency-msec=10", "-d", "rec.monitor", "--file-format=wav", "--format=s16le",
                              "--rate=" + QString::number(recordRate), "--channels=1",
                              QString::fromStdString((m_dir.path() / "rec.wav").string())});
  if (!m_recorder->waitForStarted(kStopWaitMs)) {
    m_output = "parec cannot be started";
    return false;
  }
  // Recording once the file has its header.
  if (!waitFor([&] { return std::filesystem::file_size(m_dir.path() / "rec.wav", ec) > 0; })) {
    m_output = "parec wrote no recording";
    return false;
  }
  // The first stream a fresh server runs its sink for is not heard right: a 0.5 s sound played
  // first was missing from the recording, a 1 s call at the program's start too once the stream's
  // buffer was larger, and a song paused and resumed fell silent as long as its pause or lost its
  // rest. After a moment of another client's silence all of them were heard whole, as on a server
  // that has been running.
  writeToneMs(m_dir.path() / "warm.wav", 300, 440, kDefaultRecordRate, 0);
  QProcess warm;
  warm.setProcessEnvironment(env);
  warm.start("paplay", {QString::fromStdString((m_dir.path() / "warm.wav").string())});
  if (!warm.waitForFinished(kWarmWaitMs) || warm.exitCode() != 0) {
    m_output = "paplay cannot play to the server: " + warm.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

std::vector<PulseSink::Sound> PulseSink::stopRecording() {
  if (!m_recorder) return {};
  endProcess(m_recorder);
  return soundsInWave(m_dir.path() / "rec.wav");
}

namespace {

// The server's streams of the named program, one block each: "Sink Input #n", then "Corked: no"
// once it sounds, its "Buffer Latency: N usec" and, among its properties, application.name =
// "...". ok is false when the server could not be asked.
QStringList streamBlocks(const std::string& serverAddress, const std::string& application, bool& ok) {
  QProcess pactl;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PULSE_SERVER", QString::fromStdString(serverAddress));
  env.insert("LC_ALL", "C");
  pactl.setProcessEnvironment(env);
  pactl.start("pactl", {"list", "sink-inputs"});
  ok = pactl.waitForFinished(kStopWaitMs) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
  QStringList blocks;
  if (!ok) return blocks;
  const QString wanted = QStringLiteral("application.name = \"%1\"").arg(QString::fromStdString(application));
  for (const QString& block : QString::fromUtf8(pactl.readAllStandardOutput()).split(QStringLiteral("Sink Input #")))
    if (block.contains(wanted)) blocks << block;
  return blocks;
}

}  // namespace

int PulseSink::streams(const std::string& application) const {
  bool ok = false;
  const QStringList blocks = streamBlocks(serverAddress(), application, ok);
  return ok ? static_cast<int>(blocks.size()) : -1;
}

double PulseSink::queuedSeconds(const std::string& application) const {
  bool ok = false;
  double most = 0;
  static const QRegularExpression latency(QStringLiteral("Buffer Latency: (\\d+) usec"));
  for (const QString& block : streamBlocks(serverAddress(), application, ok)) {
    if (!block.contains(QStringLiteral("Corked: no"))) continue;
    const QRegularExpressionMatch m = latency.match(block);
    if (m.hasMatch()) most = std::max(most, m.captured(1).toDouble() / 1e6);
  }
  return most;
}

bool PulseSink::hold() {
  if (!m_server || m_server->processId() <= 0) return false;
  m_held = ::kill(static_cast<pid_t>(m_server->processId()), SIGSTOP) == 0;
  return m_held;
}

bool PulseSink::resume() {
  if (!m_held || !m_server || m_server->processId() <= 0) return false;
  m_held = false;
  return ::kill(static_cast<pid_t>(m_server->processId()), SIGCONT) == 0;
}

void PulseSink::stop() {
  resume();
  endProcess(m_recorder);
  endProcess(m_server);
  qunsetenv("PULSE_SERVER");
}

namespace {

struct WaveData {
  std::uint32_t rate = PulseSink::kDefaultRecordRate;
  std::uint16_t channels = 1;
  std::size_t dataAt = 0;
  std::size_t dataLen = 0;
};

// The format and the data chunk of a PCM wave; dataAt is 0 when there is none.
WaveData readWave(const std::string& bytes) {
  WaveData w;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return w;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    std::size_t len = le32(bytes, at + 4);
    if (id == "fmt " && at + 16 <= bytes.size()) {
      w.channels = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at + 10]) |
                                              (static_cast<unsigned char>(bytes[at + 11]) << 8));
      w.rate = le32(bytes, at + 12);
    }
    if (id == "data") {
      w.dataAt = at + 8;
      // A recorder stopped hard may leave the length unset: take what is there.
      w.dataLen = std::min(len, bytes.size() - w.dataAt);
      break;
    }
    at += 8 + len + (len & 1);
  }
  return w;
}

}  // namespace

double waveSeconds(const std::filesystem::path& file) {
  const WaveData w = readWave(readFile(file));
  if (w.dataAt == 0 || w.channels == 0 || w.rate == 0) return 0;
  return static_cast<double>(w.dataLen) / (2.0 * w.channels * w.rate);
}

namespace {

// One sample of a 16-bit PCM wave.
double sampleAt(const std::string& bytes, std::size_t p) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[p]) | (static_cast<unsigned char>(bytes[p + 1]) << 8));
}

// The stretches of 10 ms windows that loud(bytes, wave, firstFrame, endFrame) finds loud.
template <typename Loud>
std::vector<PulseSink::Sound> stretchesInWave(const std::filesystem::path& file, double joinGapS, Loud loud) {
  const std::string bytes = readFile(file);
  const WaveData w = readWave(bytes);
  if (w.dataAt == 0 || w.channels == 0 || w.rate == 0) return {};
  const std::size_t window = w.rate * kWindowMs / 1000;
  const std::size_t frames = w.dataLen / (2u * w.channels);
  std::vector<PulseSink::Sound> sounds;
  bool inSound = false;
  std::size_t soundStart = 0, lastLoud = 0;
  for (std::size_t n = 0; n * window < frames; ++n) {
    if (!loud(bytes, w, n * window, std::min(frames, (n + 1) * window))) continue;
    const double gapS = static_cast<double>(n - lastLoud - 1) * kWindowMs / 1000.0;
    if (!inSound || gapS >= joinGapS) {
      if (inSound) sounds.push_back({soundStart * kWindowMs / 1000.0, (lastLoud + 1 - soundStart) * kWindowMs / 1000.0});
      soundStart = n;
      inSound = true;
    }
    lastLoud = n;
  }
  if (inSound) sounds.push_back({soundStart * kWindowMs / 1000.0, (lastLoud + 1 - soundStart) * kWindowMs / 1000.0});
  return sounds;
}

}  // namespace

std::vector<PulseSink::Sound> soundsInWave(const std::filesystem::path& file, double joinGapS) {
  return stretchesInWave(file, joinGapS, [](const std::string& bytes, const WaveData& w, std::size_t from, std::size_t to) {
    for (std::size_t f = from; f < to; ++f)
      for (std::size_t c = 0; c < w.channels; ++c)
        if (std::abs(sampleAt(bytes, w.dataAt + (f * w.channels + c) * 2)) > kSoundLevel) return true;
    return false;
  });
}

std::vector<PulseSink::Sound> toneInWave(const std::filesystem::path& file, double hz, double joinGapS) {
  return stretchesInWave(file, joinGapS, [hz](const std::string& bytes, const WaveData& w, std::size_t from, std::size_t to) {
    // The tone's amplitude in the first channel (Goertzel over a Hann window, which keeps what
    // sounds at other frequencies out of it).
    const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * hz / w.rate);
    const double n = static_cast<double>(to - from);
    double s1 = 0, s2 = 0;
    for (std::size_t f = from; f < to; ++f) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(f - from) / n);
      const double s0 = sampleAt(bytes, w.dataAt + f * w.channels * 2) * hann + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A tone of amplitude a gives |X| = a * n / 4 through a Hann window.
    return 4.0 * std::sqrt(std::max(0.0, power)) / n > kSoundLevel;
  });
}

void writeToneMs(const std::filesystem::path& file, int ms, int hz, std::uint32_t sampleRate, double amplitude) {
  const std::size_t samples = static_cast<std::size_t>(sampleRate) * static_cast<std::size_t>(ms) / 1000;
  std::string s = "RIFF";
  put32(s, static_cast<std::uint32_t>(36 + samples * 2));
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, 1);
  put32(s, sampleRate);
  put32(s, sampleRate * 2);
  put16(s, 2);
  put16(s, 16);
  s += "data";
  put32(s, static_cast<std::uint32_t>(samples * 2));
  for (std::size_t i = 0; i < samples; ++i)
    put16(s, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                 amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate))));
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  writeFile(file, s);
}

}  // namespace quorvan::test
