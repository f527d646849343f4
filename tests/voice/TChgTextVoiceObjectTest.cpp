// Text to speech: the worker and the real Phonarch converter over espeak-ng.

#include "VoiceTestSupport.h"

#include "common/MD5_ID.h"
#include "platform/MainThread.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "voice/TChgTextVoiceObject.h"

#include <gtest/gtest.h>

#include <QDir>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace quorvan::voice {
namespace {

// One OnChgOver callback as the tests see it: the job id, its result and the user info given to
// AddChg, stored in the order the callbacks arrive.
struct Report {
  std::string id;
  bool result = false;
  std::string userInfo;
};

class SpeechJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    converter = std::make_unique<TChgTextVoiceObject>(main, dir.path());
    converter->OnChgOver = [this](const std::string& id, bool result, const std::string& userInfo, const std::string&) {
      reports.push_back({id, result, userInfo});
    };
    converter->Start();
  }
  // Members are destroyed in reverse order, so reports would go before converter; resetting the
  // converter here ends it while reports still exists for any late callback.
  void TearDown() override { converter.reset(); }
  std::filesystem::path speechOf(const std::string& text) {
    // The file a job's speech is expected in: CustomVoice under the test's folder, named by the
    // MD5 string of the text, so equal texts share one file.
    return dir.path() / "CustomVoice" / (common::MD5String(text) + ".wav");
  }
  // True once at least n callbacks have come in; false when waitFor gives up first.
  bool waitReports(std::size_t n) { return test::waitFor([&] { return reports.size() >= n; }); }
  // A converter that ends at once without writing anything.
  void installSilentConverter() {
    std::filesystem::create_directories(dir.path() / "Converter");
    const auto path = dir.path() / "Converter" / "Phonarch";
    // The script exits 0 but writes no wave, so a failed result can come only from the missing
    // speech file.
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    ::chmod(path.c_str(), 0755);
  }

  test::TempDir dir;
  platform::MainThread main;
  std::unique_ptr<TChgTextVoiceObject> converter;
  std::vector<Report> reports;
};

TEST_F(SpeechJobs, AnExistingSpeechFileIsReportedWithoutTheConverter) {
  // No converter is installed: only the existing file can make the result 1.
  test::writeWave(speechOf("欢迎光临"), 100);
  converter->AddChg("VCT1", "欢迎光临", "1,2,3,127.0.0.1");
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(reports[0].id, "VCT1");
  EXPECT_TRUE(reports[0].result);
  EXPECT_EQ(reports[0].userInfo, "1,2,3,127.0.0.1");
}

TEST_F(SpeechJobs, PhonarchWritesTheSpeechAndJobsRunInOrder) {
  // Both jobs are queued before either reports, so the order of reports shows the order the worker
  // runs them in.
  ASSERT_TRUE(test::installConverter(dir.path()));
  converter->AddChg("J1", "请二号机的顾客到前台", "u1");
  converter->AddChg("J2", "Welcome", "u2");
  ASSERT_TRUE(waitReports(2));
  EXPECT_EQ(reports[0].id, "J1");
  EXPECT_EQ(reports[1].id, "J2");
  EXPECT_TRUE(reports[0].result);
  EXPECT_TRUE(reports[1].result);
  for (const char* text : {"请二号机的顾客到前台", "Welcome"}) {
    const std::string wave = test::readFile(speechOf(text));
    ASSERT_GT(wave.size(), 1000u) << text;
    EXPECT_EQ(wave.substr(0, 4), "RIFF");
  }
}

TEST_F(SpeechJobs, AConverterThatWritesNothingReportsFailure) {
  installSilentConverter();
  converter->AddChg("J0", "nothing comes of this", "u");
  ASSERT_TRUE(waitReports(1));
  EXPECT_FALSE(reports[0].result);
}

TEST_F(SpeechJobs, ATextThatLooksLikeOptionsIsSpokenNotObeyed) {
  ASSERT_TRUE(test::installConverter(dir.path()));
  // The text starts with a dash; the job must write its speech to the usual file, and none of the
  // folders below may hold evil.wav.
  const std::string text = "-w evil.wav";
  converter->AddChg("EVIL", text, "u");
  ASSERT_TRUE(waitReports(1));
  EXPECT_TRUE(reports[0].result);
  EXPECT_TRUE(std::filesystem::exists(speechOf(text)));
  for (const auto& folder : {dir.path(), dir.path() / "Converter", dir.path() / "CustomVoice",
                             std::filesystem::current_path(), std::filesystem::path(QDir::homePath().toStdString())})
    EXPECT_FALSE(std::filesystem::exists(folder / "evil.wav")) << folder;
}

TEST(SpeechJobList, IsBoundedAndDropsWhatComesBeyondItsCap) {
  test::TempDir dir;
  platform::MainThread main;
  // Not started: every job waits, as behind a converter that is slow.
  TChgTextVoiceObject converter(main, dir.path());
  // Exactly kMaxJobs jobs are accepted; with nothing taken off the list, the next AddChg must
  // return false.
  for (std::size_t i = 0; i < TChgTextVoiceObject::kMaxJobs; ++i)
    ASSERT_TRUE(converter.AddChg("J" + std::to_string(i), "text", "u"));
  EXPECT_FALSE(converter.AddChg("ONE_TOO_MANY", "text", "u"));
}

}  // namespace
}  // namespace quorvan::voice
