/*
 * Writes the fixtures the voice tests share: canonical PCM wave bytes and files, mp3 songs made
 * with sox and lame, queue files in the first layout, and a client that stands in for the core
 * service's end of the voice link. The client's reader thread polls its socket and feeds the
 * PacketRecorder until close sets m_stop. sendServingEvents floods the link from its own thread
 * while the caller waits. The converter helpers copy built binaries into the program folder's
 * Converter directory.
 */
#include "VoiceTestSupport.h"

#include "support/ChildProgram.h"
#include "support/WaitFor.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <poll.h>

#include <fstream>
#include <system_error>

namespace quorvan::test {
namespace {

// Little-endian, low byte first, as every RIFF header field is stored.
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

// The RIFF size is 36 plus the data because it counts everything after its own 8 bytes, so the
// header is 44 bytes in all. The byte rate is rate times channels times 2, e.g. 8000 * 1 * 2 =
// 16000, which matches kWaveBytesPerSecond for the defaults.
std::string waveBytes(std::size_t dataBytes, std::uint32_t sampleRate, std::uint16_t channels) {
  std::string s = "RIFF";
  put32(s, static_cast<std::uint32_t>(36 + dataBytes));
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, channels);
  put32(s, sampleRate);
  put32(s, sampleRate * channels * 2);
  put16(s, static_cast<std::uint16_t>(channels * 2));
  put16(s, 16);
  s += "data";
  put32(s, static_cast<std::uint32_t>(dataBytes));
  // A quiet square wave, so that the file is sound and not silence.
  for (std::size_t i = 0; i < dataBytes; ++i) s.push_back(static_cast<char>((i / 40) % 2 ? 0x10 : 0xF0));
  return s;
}

void writeWave(const std::filesystem::path& file, std::size_t dataBytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string bytes = waveBytes(dataBytes);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeWaveMs(const std::filesystem::path& file, int ms) {
  // 250 ms gives 16000 * 250 / 1000 = 4000 bytes; the / 2 * 2 keeps the count even so the data
  // holds whole 16-bit samples.
  writeWave(file, static_cast<std::size_t>(kWaveBytesPerSecond) * static_cast<std::size_t>(ms) / 1000 / 2 * 2);
}

void writeQueueFile(const std::filesystem::path& file, const std::vector<QueueFileEntry>& entries) {
  QFile out(QString::fromStdString(file.string()));
  // When the file cannot be opened nothing is written and no error is reported.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  QDataStream s(&out);
  // Pinned so that ints and QStrings keep one stream encoding whatever Qt runs the test.
  s.setVersion(QDataStream::Qt_6_0);
  constexpr quint32 kMagic = 0x51565451;  // "QTVQ"
  // Header, then one record per entry; the constant false, the empty strings and the volume of 100
  // fill fields that QueueFileEntry does not carry.
  s << kMagic << quint32{1} << static_cast<quint32>(entries.size());
  const auto q = [](const std::string& text) { return QString::fromStdString(text); };
  for (const auto& e : entries)
    s << qint32{e.priority} << qint32{e.playType} << false << q(e.playInfo) << q(e.id) << qint32{e.status} << QString()
      << qint32{100} << QString();
}

bool writeMp3(const std::filesystem::path& file, double seconds) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const QString wav = QString::fromStdString(file.string()) + ".src.wav";
  // A 330 Hz sine at 44.1 kHz stereo goes to a temporary wave beside the target; lame encodes it,
  // and the temporary file is removed whether or not lame succeeded.
  if (QProcess::execute("sox", {"-n", "-r", "44100", "-c", "2", wav, "synth", QString::number(seconds), "sine", "330"}) != 0)
    return false;
  const int rc = QProcess::execute("lame", {"--quiet", wav, QString::fromStdString(file.string())});
  std::filesystem::remove(wav.toStdString(), ec);
  return rc == 0;
}

VoiceLinkClient::VoiceLinkClient() : m_received(common::TProgramKind::CoreService) {}

VoiceLinkClient::~VoiceLinkClient() { close(); }

bool VoiceLinkClient::connect(int port, const char* fromIp) {
  m_socket = RawSocket::ConnectTcp(port, fromIp);
  if (!m_socket.valid()) return false;
  m_stop = false;
  const int fd = m_socket.fd();
  // The 50 ms poll timeout lets the loop see m_stop soon after close; a recv of 0 (peer closed) or
  // an error ends the thread.
  m_reader = std::thread([this, fd] {
    char buffer[8192];
    while (!m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      m_received.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  });
  return true;
}

bool VoiceLinkClient::send(const std::string& bytes) { return m_socket.valid() && sendAll(m_socket.fd(), bytes); }

void VoiceLinkClient::close() {
  // m_stop must be set before the join, or the reader never leaves its loop; the socket is reset
  // only after the join, so the reader never uses a closed descriptor.
  m_stop = true;
  if (m_reader.joinable()) m_reader.join();
  m_socket.reset();
}

std::size_t sendServingEvents(VoiceLinkClient& client, const std::string& bytes, int forMs) {
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    QElapsedTimer timer;
    timer.start();
    // A do-while, so forMs of 0 still sends once; sent counts only sends that went whole.
    do {
      if (!client.send(bytes)) break;
      ++sent;
    } while (timer.elapsed() < forMs);
    done = true;
  });
  const bool ended = waitFor([&] { return done.load(); }, forMs + 120000);
  // If the sender has not finished 120 s past forMs, the client is closed before the sender is
  // joined.
  if (!ended) client.close();
  sender.join();
  return sent.load();
}

bool installConverter(const std::filesystem::path& programFolder) {
  std::error_code ec;
  std::filesystem::create_directories(programFolder / "Converter", ec);
  std::filesystem::copy_file(ChildProgram::BinaryPath("Converter/Phonarch"), programFolder / "Converter" / "Phonarch",
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

bool installHeldConverter(const std::filesystem::path& programFolder) {
  std::error_code ec;
  const auto folder = programFolder / "Converter";
  std::filesystem::create_directories(folder, ec);
  const auto overwrite = std::filesystem::copy_options::overwrite_existing;
  // The real one beside the holder, which finds it by this name.
  std::filesystem::copy_file(ChildProgram::BinaryPath("Converter/Phonarch"), folder / "Phonarch.job", overwrite, ec);
  if (ec) return false;
  std::filesystem::copy_file(ChildProgram::BinaryPath("held-converter"), folder / "Phonarch", overwrite, ec);
  return !ec;
}

std::filesystem::path converterHoldFile(const std::filesystem::path& programFolder) {
  // Only names the path; tests create the file to hold the converter and remove it to release it.
  return programFolder / "Converter" / "hold";
}

}  // namespace quorvan::test
