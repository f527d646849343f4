// Every program's settings file: its first start writes it with the defaults (and the program
// reads from it what it reads from no file at all), a later start never rewrites it, and a
// misspelt key is named with the key meant (in Update/Update.ini too), also in the log of a real start.
#include "billinginterface/BillingSettings.h"
#include "common/CipherEnvelope.h"
#include "console/ConsoleSettings.h"
#include "console/cashier/TScannerPort.h"
#include "coreservice/ServerSettings.h"
#include "platform/IniFile.h"
#include "seatclient/TClientStartup.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "voice/TFrm_Voxhall.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace quorvan {
namespace {

using Notes = std::vector<common::SettingsFile::Note>;
namespace fs = std::filesystem;

// Each entry ties one program's settings file to its prepare and key-list functions, a reader that
// turns what it loaded into comparable text, and misspelt keys; both table-driven tests loop over
// these entries. Only entries with holdsPassword get their created file's mode checked.
struct Program {
  const char* name;
  const char* file;
  bool holdsPassword;
  std::function<Notes(const fs::path&)> prepare;
  std::function<std::vector<common::SettingsKey>()> keys;
  // What the program takes from the file in that folder, as text; equal for a folder without the
  // file and one with the file its first start wrote.
  std::function<std::string(const fs::path&)> reading;
  // Misspellings seen in cafes, each with the key meant.
  std::vector<std::pair<const char*, const char*>> typos;
};

// Ends every part with "|", so empty values still hold their place: {"a", "", "b"} gives "a||b|",
// which differs from {"a", "b", ""} giving "a|b||".
std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += part + "|";
  return text;
}

// Builds the table anew on each call; each test takes its own copy and reads the key list through
// keys() when it needs it.
std::vector<Program> programs() {
  return {
      {"QuorvanServer", core::ServerSettings::kIniFileName, true, core::ServerSettings::PrepareFile,
       core::ServerSettings::Keys,
       [](const fs::path& folder) {
         // The error callback passed here returns its first argument unchanged.
         auto s = core::ServerSettings::read(folder, [](const std::string& e, const std::string&) { return e; });
         // Made relative to the folder because the test reads two different temporary folders; an
         // absolute path would make the two texts differ even when the settings are equal.
         s.musicDir = s.musicDir.lexically_relative(folder);
         // The phrase and password go in ahead of the Describe rows, so the comparison covers them
         // as well.
         std::string text = s.envelopePhrase + "|" + s.userPwd + "|";
         for (const auto& row : core::ServerSettings::Describe(s)) text += std::string(row.key) + "=" + row.value + "|";
         return text;
       },
       {{"SeverHttpPort", "ServerHttpPort"}, {"VoiceIpp", "VoiceIp"}}},
      {"QuorvanDBInterface", billing::BillingSettings::kFileName, true, billing::BillingSettings::PrepareFile,
       billing::BillingSettings::Keys,
       [](const fs::path& folder) {
         const auto b = billing::BillingSettings::Read(folder);
         // Every field goes in a fixed order, so a default that changes between "no file" and
         // "file just written" shows up as a differing position.
         return join({std::to_string(b.controlUdpPort), std::to_string(b.serverPort), std::to_string(b.logType),
                      std::to_string(b.dbType), std::to_string(b.dbFactory), std::to_string(b.dbLinkMode), b.dbIp,
                      b.dbName, b.dbFileName, b.userName, b.userPwd, b.serverIp,
                      std::to_string(b.maxConnectionsPerHost), std::to_string(b.isOpenStatistics),
                      b.defaults.wsDbName, b.defaults.lgjDbName, b.defaults.ddnPort,
                      b.defaults.hengxinAccessPassword, b.defaults.aikebaAccessUser, b.envelopePhrase});
       },
       {{"ServerPrt", "ServerPort"}, {"SeverIp", "ServerIp"}}},
      {"Voxhall", "Voice.Ini", false, voice::VoxhallSettings::PrepareFile, voice::VoxhallSettings::Keys,
       [](const fs::path& folder) {
         const auto v = voice::VoxhallSettings::Read(folder);
         return join({std::to_string(v.ServerPort), v.NextVoiceIp, std::to_string(v.NextVoicePort),
                      std::to_string(v.LogType), std::to_string(v.DownLoadIsUtf8), v.ServerIp});
       },
       {{"SeverIp", "ServerIp"}, {"NextVoiceIpp", "NextVoiceIp"}}},
      {"Console", console::ConsoleSettings::kIniFileName, false, console::ConsoleSettings::PrepareFile,
       console::ConsoleSettings::Keys,
       [](const fs::path& folder) {
         // The console's reader reads the ini directly and reads the serial-port settings from the
         // same path, so both parts are compared.
         const platform::IniFile ini(folder / console::ConsoleSettings::kIniFileName);
         const auto com = console::TComSettings::Read(ini.path());
         // Reads ServerPort with the console's own default as the fallback, so a missing key and a
         // written default give the same text.
         return join({ini.readString("Settings", "ServerIp", ""),
                      std::to_string(ini.readInteger("Settings", "ServerPort", console::ConsoleSettings::kDefaultServerPort)),
                      common::ReadEnvelopePhrase(ini), std::to_string(com.configured), com.portName,
                      std::to_string(com.baudIndex), std::to_string(com.dataIndex), std::to_string(com.stopIndex)});
       },
       {{"SeverIp", "ServerIp"}, {"HttpSeverPort", "HttpServerPort"}}},
      {"QuorvanClt", seat::TClientStartup::kIniFileName, false, seat::TClientStartup::PrepareSettingsFile,
       seat::TClientStartup::SettingsKeys,
       [](const fs::path& folder) {
         // The seat client fills a TLocalInfo from the ini; JumpPrograms is read straight from the
         // file as well, so it is compared too.
         platform::IniFile ini(folder / seat::TClientStartup::kIniFileName);
         seat::TLocalInfo i;
         seat::TClientStartup::ReadSettings(ini, i);
         return join({i.ServerIp, std::to_string(i.StartDelayCount), std::to_string(i.ServerUdpPort),
                      std::to_string(i.ServerPort), std::to_string(i.UdpPort), i.NetBarName,
                      std::to_string(i.taskIntervalSeconds), std::to_string(i.questCheckSeconds),
                      std::to_string(i.questAskSeconds), std::to_string(i.questReportSeconds), i.CallHotKey,
                      i.powerLauncher, ini.readString("Settings", "JumpPrograms", "")});
       },
       {{"ServerPrt", "ServerPort"}, {"SeverIp", "ServerIp"}}},
  };
}

// For each program: the reading from an empty folder is the reference, and the file the first
// start writes must read back to exactly that.
TEST(ProgramSettingsFile, FirstStartWritesEveryDefaultThatReadsBackAsNoFile) {
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    test::TempDir none;
    // This folder never gets the file, so this text is what the program takes from no file at all.
    const std::string withoutFile = p.reading(none.path());

    test::TempDir dir;
    const fs::path file = dir / p.file;
    // Prepare on an empty folder must give one note: the "not found" message with the full path.
    const Notes notes = p.prepare(dir.path());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, file.string() + ": not found; written with the default of every setting");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The 0777 mask drops the file-type bits; only password-holding programs must create the file
    // readable by its owner alone.
    if (p.holdsPassword) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    const platform::IniFile ini(file);
    for (const auto& key : p.keys()) {
      // A key is present exactly when it is marked written at creation; the "?" fallback shows up
      // in the failure message if a written key is missing.
      EXPECT_EQ(ini.keyExists(key.section, key.key), key.writtenAtCreation) << key.key;
      if (key.writtenAtCreation) {
        EXPECT_EQ(ini.readString(key.section, key.key, "?"), key.initial) << key.key;
      }
    }
    // This read must equal the one from the folder without a file.
    EXPECT_EQ(p.reading(dir.path()), withoutFile);
  }
}

// A file that already exists gets only notes: its bytes stay as they were, and each typo,
// including the one in Update/Update.ini, is named together with the key meant.
TEST(ProgramSettingsFile, AnExistingFileIsNeverRewrittenAndTyposNameTheKeyMeant) {
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    test::TempDir dir;
    // The first listed key gets a value, so the file holds at least one real setting next to the
    // typos.
    const common::SettingsKey known = p.keys().front();
    std::vector<test::IniEntry> entries{{known.section, known.key, "10.1.2.3"}};
    // Every typo is written under [Settings] with the value "1".
    for (const auto& [typed, meant] : p.typos) entries.push_back({"Settings", typed, "1"});
    test::writeIni(dir / p.file, entries);
    const std::string before = test::readFile(dir / p.file);
    test::writeIni(dir / "Update" / "Update.ini", {{"Update", "IsUpdte", "0"}});

    std::string text;
    // Each note is joined with a newline, so the line count below equals the number of notes.
    for (const auto& note : p.prepare(dir.path())) text += note.text + "\n";
    EXPECT_EQ(test::readFile(dir / p.file), before);
    for (const auto& [typed, meant] : p.typos) {
      EXPECT_NE(text.find((dir / p.file).string() + ": key \"" + typed + "\" in [Settings] is not a setting of " +
                          p.name + " and has no effect; did you mean \"" + meant + "\"?"),
                std::string::npos)
          << text;
    }
    EXPECT_NE(text.find("Update.ini: key \"IsUpdte\" in [Update] is not a setting of the self-update and has no "
                        "effect; did you mean \"IsUpdate\"?"),
              std::string::npos)
        << text;
    // One note per typo plus the Update.ini note, and no others; a note about the valid key would
    // make the count too high.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(p.typos.size()) + 1) << text;
  }
}

// Each program logs the check at a real start, on free ports, and leaves its file as it was; a
// value that cannot be read reaches its log too (one read before the log was open as well).
TEST(ProgramSettingsFile, ARealStartLogsAMisspeltKeyOnceAndAnUnreadableValue) {
  // The offscreen platform lets the desktop programs start without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The caller's runtime folder is saved here; each start below overwrites it, and it is restored
  // at the end.
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  struct Start {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> writeSettings;
    const char* expected;
    const char* unreadable;
  };
  // Each start writes a file with a typo and a value that is not a whole number (a letter among
  // digits), and names the log text expected for each. The console's bad value is in Update.ini
  // instead.
  const std::vector<Start> starts = {
      {"QuorvanServer", "VexoServer.Ini",
       [](const fs::path& folder) {
         test::CoreServicePorts().writeIni(folder, {{"Settings", "SeverHttpPort", "10000"},
                                                    {"Settings", "OnlineListSeconds", "6O"}});
       },
       "key \"SeverHttpPort\" in [Settings] is not a setting of QuorvanServer and has no effect; did you mean "
       "\"ServerHttpPort\"?",
       "VexoServer.Ini: [Settings] OnlineListSeconds = \"6O\" is not a whole number; "},
      {"QuorvanDBInterface", "BillingDb.Ini",
       [](const fs::path& folder) {
         test::writeIni(folder / "BillingDb.Ini",
                        {{"Settings", "ServerPort", std::to_string(test::freePort())},
                         {"Settings", "ControlUdpPort", std::to_string(test::freePort())},
                         {"Settings", "DbIp", "127.0.0.1:" + std::to_string(test::freePort())},
                         {"Settings", "ServerPrt", "9995"},
                         {"Settings", "MaxConnectionsPerHost", "1O"}});
       },
       "key \"ServerPrt\" in [Settings] is not a setting of QuorvanDBInterface and has no effect; did you mean "
       "\"ServerPort\"?",
       "BillingDb.Ini: [Settings] MaxConnectionsPerHost = \"1O\" is not a whole number; "},
      {"Voxhall", "Voice.Ini",
       [](const fs::path& folder) {
         test::writeIni(folder / "Voice.Ini",
                        {{"Settings", "ServerPort", "0"}, {"Settings", "SeverIp", "127.0.0.1"}, {"Settings", "LogType", "1O"}});
       },
       "key \"SeverIp\" in [Settings] is not a setting of Voxhall and has no effect; did you mean \"ServerIp\"?",
       "Voice.Ini: [Settings] LogType = \"1O\" is not a whole number; "},
      {"Console", "Console.Ini",
       [](const fs::path& folder) {
         test::writeIni(folder / "Console.Ini", {{"Settings", "ServerIp", "127.0.0.1"},
                                                 {"Settings", "ServerPort", std::to_string(test::freePort())},
                                                 {"Settings", "HttpServerPort", std::to_string(test::freePort())},
                                                 {"Settings", "ServerUdpPort", std::to_string(test::freePort())},
                                                 {"Settings", "HttpSeverPort", "10000"}});
         // IsUpdate takes 1 or 0; "yes" must be logged with 1 as the value used.
         test::writeIni(folder / "Update" / "Update.ini", {{"Update", "IsUpdate", "yes"}});
       },
       "key \"HttpSeverPort\" in [Settings] is not a setting of Console and has no effect; did you mean "
       "\"HttpServerPort\"?",
       "Update.ini: [Update] IsUpdate = \"yes\" is not 1 or 0; 1 is used"},
      {"QuorvanClt", "VexoClient.ini",
       [](const fs::path& folder) {
         test::writeIni(folder / "VexoClient.ini", {{"Settings", "ServerIp", "127.0.0.1"},
                                                    {"Settings", "ServerPort", std::to_string(test::freePort())},
                                                    {"Settings", "ServerUdpPort", std::to_string(test::freePort())},
                                                    {"Settings", "UdpPort", std::to_string(test::freePort())},
                                                    {"Settings", "CallHotKey", "CTRL+F12"},
                                                    {"Settings", "ServerPrt", "10000"},
                                                    {"Settings", "QuestCheckSeconds", "3O"}});
       },
       "key \"ServerPrt\" in [Settings] is not a setting of QuorvanClt and has no effect; did you mean "
       "\"ServerPort\"?",
       "VexoClient.ini: [Settings] QuestCheckSeconds = \"3O\" is not a whole number; "},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    test::TempDir dir;
    start.writeSettings(dir.path());
    const std::string before = test::readFile(dir / start.file);
    // The desktop programs keep their instance lock in the session's runtime folder: this one's own.
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.str()));
    test::ChildProgram program{start.name};
    std::vector<std::string> args{"--home", dir.str()};
    // The console alone gets --no-hotkey.
    if (std::string(start.name) == "Console") args.push_back("--no-hotkey");
    ASSERT_TRUE(program.start(args));
    // Re-reads the log on every call and counts the lines that contain the text.
    const auto matching = [&](const char* text) {
      int count = 0;
      for (const auto& line : test::readLogLines(dir.path())) count += line.find(text) != std::string::npos;
      return count;
    };
    // Stops waiting once both texts are logged, or as soon as the program exits; after an exit,
    // the checks below fail and print its output.
    EXPECT_TRUE(test::waitFor([&] {
      return (matching(start.expected) > 0 && matching(start.unreadable) > 0) || !program.isRunning();
    })) << program.output();
    // The typo must be logged exactly once. The unreadable value may be read twice, once before
    // the log was open, so it only needs one or more lines.
    EXPECT_EQ(matching(start.expected), 1) << program.output();
    EXPECT_GE(matching(start.unreadable), 1) << program.output();
    EXPECT_TRUE(program.terminate()) << program.output();
    // The file is compared after terminate, so nothing written on shutdown goes unseen.
    EXPECT_EQ(test::readFile(dir / start.file), before);
  }
  // Restores the saved runtime folder; if it was unset or empty, it is unset.
  if (runtime.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
  else qputenv("XDG_RUNTIME_DIR", runtime);
}

}  // namespace
}  // namespace quorvan
