// The standard voice pack the build speaks into the stand-in web service's voice folder: every
// stock file the voice program downloads is there, in the one wave format its joiner takes, so a
// call made of stock files joins into one sound of their summed length.

#include "voice/TFrm_Voxhall.h"
#include "voice/UConWavFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace quorvan::voice {
namespace {

constexpr std::size_t kHeaderBytes = 44;

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::uint32_t word32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::uint16_t word16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

TEST(VoicePack, HoldsEveryStockFileAsCanonicalMonoWave) {
  const std::filesystem::path pack = QUORVAN_VOICE_PACK_DIR;
  for (const std::string& name : TFrm_Voxhall::StockVoiceFiles()) {
    SCOPED_TRACE(name);
    const std::string b = bytesOf(pack / name);
    ASSERT_GT(b.size(), kHeaderBytes);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(word16(b, 20), 1);  // PCM
    EXPECT_EQ(word16(b, 22), 1);  // mono
    EXPECT_EQ(word32(b, 24), 22050u);
    EXPECT_EQ(word16(b, 34), 16);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(word32(b, 40), b.size() - kHeaderBytes);
  }
}

TEST(VoicePack, ACallJoinsIntoOneSoundOfItsPartsLength) {
  const std::filesystem::path pack = QUORVAN_VOICE_PACK_DIR;
  const std::vector<std::string> call{"工作人员请注意.wav", "A.wav", "1.wav", "号机.wav", "需要网管帮助.wav"};
  std::size_t sound = 0;
  for (const auto& name : call) sound += bytesOf(pack / name).size() - kHeaderBytes;
  test::TempDir dir;
  ASSERT_TRUE(JoinWaveFiles(pack, call, dir / "call.wav"));
  const std::string joined = bytesOf(dir / "call.wav");
  EXPECT_EQ(joined.size(), kHeaderBytes + sound);
  EXPECT_EQ(word32(joined, 40), sound);
}

}  // namespace
}  // namespace quorvan::voice
