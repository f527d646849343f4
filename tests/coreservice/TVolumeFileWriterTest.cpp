#include "coreservice/voice/TVolumeFileWriter.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace quorvan::core {
namespace {

using Volumes = std::tuple<int, int, int>;

// The writes the writer makes, in order; a write can be held until the test lets it end, and the
// switch's writes can be made to fail.
class WriteLog {
 public:
  TVolumeFileWriter::WriteFn volumes() {
    return [this](std::uint8_t call, std::uint8_t broadcast, std::uint8_t music) {
      record();
      std::lock_guard guard(m_lock);
      m_volumes.emplace_back(call, broadcast, music);
      return true;
    };
  }
  TVolumeFileWriter::WriteAutoMusicFn autoMusic() {
    return [this](bool on) {
      record();
      std::lock_guard guard(m_lock);
      m_switch.push_back(on);
      return !m_failSwitch;
    };
  }
  TVolumeFileWriter::FailedFn failed() {
    return [this](const char* source, const std::string& line) {
      std::lock_guard guard(m_lock);
      m_failed.push_back(std::string(source) + ": " + line);
    };
  }
  void Hold() {
    std::lock_guard guard(m_lock);
    m_hold = true;
  }
  void Release() {
    {
      std::lock_guard guard(m_lock);
      m_hold = false;
    }
    m_released.notify_all();
  }
  bool WaitForHeldWrite() {
    return test::waitFor([this] {
      std::lock_guard guard(m_lock);
      return m_held;
    });
  }
  void FailSwitch(bool fail) {
    std::lock_guard guard(m_lock);
    m_failSwitch = fail;
  }
  std::vector<Volumes> VolumeWrites() const {
    std::lock_guard guard(m_lock);
    return m_volumes;
  }
  std::vector<bool> SwitchWrites() const {
    std::lock_guard guard(m_lock);
    return m_switch;
  }
  std::vector<std::string> Failed() const {
    std::lock_guard guard(m_lock);
    return m_failed;
  }

 private:
  void record() {
    std::unique_lock guard(m_lock);
    m_held = m_hold;
    m_released.wait(guard, [this] { return !m_hold; });
    m_held = false;
  }
  mutable std::mutex m_lock;
  std::condition_variable m_released;
  bool m_hold = false;
  bool m_held = false;
  bool m_failSwitch = false;
  std::vector<Volumes> m_volumes;
  std::vector<bool> m_switch;
  std::vector<std::string> m_failed;
};

// While one write runs, a burst of switch and volume changes ends in one write of each kind with
// the last values; a value the file holds already is not written again.
TEST(TVolumeFileWriterTest, ABurstEndsInOneWriteOfEachKindWithTheLastValues) {
  WriteLog log;
  TVolumeFileWriter writer(log.volumes(), log.autoMusic(), log.failed(), false);
  writer.Start();
  writer.QueueAutoMusic(false);  // what the file holds
  log.Hold();
  writer.QueueAutoMusic(true);
  ASSERT_TRUE(log.WaitForHeldWrite());
  for (int i = 0; i < 100; ++i) {
    writer.QueueAutoMusic(i % 2 == 0);
    writer.Queue(static_cast<std::uint8_t>(i), 5, 6);
  }
  writer.QueueAutoMusic(false);
  log.Release();
  ASSERT_TRUE(test::waitFor([&] { return writer.Writes() == 3; })) << writer.Writes();
  // The same values again, and the switch set as it is: nothing more to write, at the stop either.
  writer.Queue(99, 5, 6);
  writer.QueueAutoMusic(false);
  writer.Stop();
  EXPECT_EQ(log.SwitchWrites(), (std::vector<bool>{true, false}));
  EXPECT_EQ(log.VolumeWrites(), (std::vector<Volumes>{{99, 5, 6}}));
  EXPECT_EQ(writer.Writes(), 3);
  EXPECT_TRUE(log.Failed().empty());
}

// What waits at the stop is written by the stop; a write that failed is logged, and the same value
// is written again when it comes again.
TEST(TVolumeFileWriterTest, TheStopWritesWhatWaitsAndAFailedWriteIsTriedAgain) {
  WriteLog log;
  TVolumeFileWriter writer(log.volumes(), log.autoMusic(), log.failed(), false);
  writer.Start();
  log.Hold();
  writer.Queue(1, 2, 3);
  ASSERT_TRUE(log.WaitForHeldWrite());
  writer.QueueAutoMusic(true);
  writer.Queue(7, 8, 9);
  log.Release();
  writer.Stop();
  EXPECT_EQ(log.SwitchWrites(), (std::vector<bool>{true}));
  EXPECT_EQ(log.VolumeWrites(), (std::vector<Volumes>{{1, 2, 3}, {7, 8, 9}}));

  log.FailSwitch(true);
  writer.QueueAutoMusic(false);
  ASSERT_EQ(log.Failed().size(), 1U);
  EXPECT_NE(log.Failed().front().find("SetAutoMusic"), std::string::npos) << log.Failed().front();
  log.FailSwitch(false);
  writer.QueueAutoMusic(false);
  EXPECT_EQ(log.SwitchWrites(), (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace quorvan::core
