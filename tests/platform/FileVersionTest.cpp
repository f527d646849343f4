/*
 * Tests finding a four-part version after the QuorvanVersion= marker in a file's bytes, both in
 * the test binary itself and in made-up files. Also checks that the soft limit on open files is
 * raised to the hard limit and that the new value is reported back.
 */
#include "platform/FileVersion.h"
#include "platform/ProcessLimits.h"
#include "platform/ProgramFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <regex>
#include <string>

namespace quorvan::platform {
namespace {

TEST(FileVersion, ThisBinaryCarriesItsOwnVersion) {
  const std::string own = OwnFileVersion();
  EXPECT_TRUE(std::regex_match(own, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << own;
  EXPECT_EQ(GetFileVersion(ExecutablePath()), own);
}

TEST(FileVersion, ReadsTheFirstCompleteMarkerOfAFile) {
  struct Row {
    std::string bytes;
    std::string version;
  };
  const std::string marker = "QuorvanVersion=";
  const std::string nul(1, '\0');
  // A version counts only as exactly four dotted numbers ending at a NUL or at the file's end. The
  // last row puts the 15-byte marker 18 bytes before the 1 MiB mark, so three bytes of its version
  // fall past that border.
  const Row rows[] = {
      {"\x7f" "ELF" + nul + marker + "2.4.1.0" + nul + "tail", "2.4.1.0"},
      // The search text alone (as the reader's own code holds it) and broken forms are skipped.
      {marker + nul + marker + "1.2" + nul + marker + "10.20.30.40" + nul, "10.20.30.40"},
      {marker + "1.2.3.4.5" + nul, ""},
      {marker + "1.2.3" + nul, ""},
      {marker + "1.2.3.4", "1.2.3.4"},
      {"no marker at all", ""},
      {"", ""},
      // A marker across the reader's chunk border.
      {std::string((1 << 20) - 18, 'x') + marker + "3.0.0.7" + nul, "3.0.0.7"},
  };
  test::TempDir dir;
  int n = 0;
  for (const auto& row : rows) {
    const auto file = dir / ("f" + std::to_string(n++));
    test::writeFile(file, row.bytes);
    // n has already been incremented here, so the failure message numbers rows from 1.
    EXPECT_EQ(GetFileVersion(file), row.version) << "row " << n;
  }
  EXPECT_EQ(GetFileVersion(dir / "missing"), "");
  // A folder is not a readable file, so it yields an empty version just as a missing path does.
  EXPECT_EQ(GetFileVersion(dir.path()), "");
}

TEST(ProcessLimits, SoftLimitOfOpenFilesReachesTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  std::uint64_t soft = 0;
  std::string error;
  ASSERT_TRUE(RaiseOpenFileLimit(&soft, &error)) << error;
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(soft, static_cast<std::uint64_t>(after.rlim_cur));
}

}  // namespace
}  // namespace quorvan::platform
