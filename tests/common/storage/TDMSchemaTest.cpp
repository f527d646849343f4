#include "StorageFixture.h"
#include "common/storage/TSqliteConnection.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>

using quorvan::storage::SqlRow;
using quorvan::storage::TDMOperate;
using quorvan::storage::TSqliteConnection;
using quorvan::test::StorageFixture;
using quorvan::test::TempDir;

namespace {

std::string upper(std::string s) {
  // The cast to unsigned char keeps toupper defined for bytes above 127, such as those of UTF-8
  // text.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each column as "name TYPE [NN] [=default] [pkN]", from PRAGMA table_info, which reports the
// type upper-cased; the declared text itself is checked in sqlite_master.
std::vector<std::string> columns(TSqliteConnection& conn, const std::string& table) {
  std::vector<SqlRow> rows;
  // Example: the second key column, NOT NULL, becomes "Sell_Main_Id TEXT(20) NN pk2", and a
  // default such as User_Type's is appended as =0.
  EXPECT_TRUE(conn.Query("select name, type, \"notnull\", dflt_value, pk from pragma_table_info(?)", {table}, rows));
  std::vector<std::string> out;
  for (const SqlRow& r : rows) {
    std::string c = r[0] + " " + upper(r[1]);
    if (r[2] == "1") c += " NN";
    if (!r[3].empty()) c += " =" + r[3];
    if (r[4] != "0") c += " pk" + r[4];
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> tableNames(TSqliteConnection& conn) {
  std::vector<SqlRow> rows;
  // Ordering by rowid gives the order that the tests treat as creation order.
  EXPECT_TRUE(conn.Query("select name from sqlite_master where type='table' order by rowid", {}, rows));
  std::vector<std::string> out;
  for (const SqlRow& r : rows) out.push_back(r[0]);
  return out;
}

const std::map<std::string, std::vector<std::string>>& expectedCashier() {
  // Declared types as written, mixed case included (integer, TEXT(20), REAL(18,2)); NN, =default
  // and pkN follow the format of columns().
  static const std::map<std::string, std::vector<std::string>> tables = {
      {"Tb_Version", {"DbVersion INTEGER NN"}},
      {"Tb_Sell_Main",
       {"Sell_Counter_Id INTEGER NN pk1", "Sell_Main_Id TEXT(20) NN pk2", "Sell_Main_Sum REAL(18,2) NN",
        "Sell_Main_In REAL(18,2) NN", "Sell_Main_Out REAL(18,2) NN", "Sell_User_Id TEXT(30)", "Sell_User_Name TEXT(30)",
        "Sell_Time INTEGER"}},
      {"Tb_Sell_Sub",
       {"Sell_Counter_Id INTEGER NN pk1", "Sell_Main_Id TEXT(20) NN pk2", "Sell_Sub_Id integer NN pk3",
        "Sell_Sub_GoodsId integer NN", "Sell_Sub_Count integer NN", "Sell_Sub_Sum REAL(18,2) NN",
        "Sell_Sub_Price REAL(18,2)", "Sell_User_Id TEXT(30)", "Sell_User_Name TEXT(30)", "Sell_Time INTEGER",
        "Sell_Goods_Name TEXT(100)", "Sell_Goods_Code TEXT(50)", "Sell_Goods_PY TEXT(20)",
        "Sell_Sub_GoodsType TEXT(50)"}},
      {"Tb_Sell_Main_B",
       {"Sell_Counter_Id INTEGER", "Sell_Main_Id TEXT(20)", "Sell_Main_Sum REAL(18,2)", "Sell_Main_In REAL(18,2)",
        "Sell_Main_Out REAL(18,2)", "Sell_User_Id TEXT(30)", "Sell_User_Name TEXT(30)", "Sell_Time INTEGER"}},
      {"Tb_Sell_Sub_B",
       {"Sell_Counter_Id INTEGER", "Sell_Main_Id TEXT(20)", "Sell_Sub_Id integer", "Sell_Sub_GoodsId integer",
        "Sell_Sub_Price REAL(18,2)", "Sell_Sub_Count integer", "Sell_Sub_Sum REAL(18,2)", "Sell_User_Id TEXT(30)",
        "Sell_User_Name TEXT(30)", "Sell_Time INTEGER", "Sell_Goods_Name TEXT(100)", "Sell_Goods_Code TEXT(50)",
        "Sell_Goods_PY TEXT(20)", "Sell_Sub_GoodsType TEXT(50)"}},
      {"Tb_Client_Call",
       {"Call_Id TEXT(40) NN pk1", "Call_CardNumber TEXT(40) NN", "Call_Type INTEGER NN", "Call_Text TEXT(2000)",
        "Call_ComputerId TEXT(50) NN", "Call_Ip TEXT(20) NN", "Call_Time INTEGER NN", "Call_Status INTEGER NN",
        "Call_Return_ComputerId TEXT(50)", "Call_IsReturn INTEGER"}},
      {"Tb_Return_Call",
       {"Call_Type INTEGER NN", "Call_CardNumber TEXT(40) NN", "ComputerId TEXT(50) NN", "CallOrReturn_Text TEXT(2000)",
        "CallOrReturn_Time INTEGER NN", "CallOrReturn INTEGER NN"}},
      {"Tb_Reward",
       {"Task_Id INTEGER NN pk1", "Bill_Date INTEGER NN", "Toff INTEGER NN", "Min_Peoplecount INTEGER NN",
        "BroadCast_Open INTEGER NN", "Prize_Count INTEGER NN", "Prize_Money REAL NN", "Draw_Type INTEGER NN",
        "Status INTEGER NN", "User_Type INTEGER NN =0", "Title TEXT(100)", "Scroll_Text TEXT(255)"}},
      {"Tb_Reward_Detail",
       {"Task_Id INTEGER NN", "Bill_Date INTEGER NN", "Awardsseleted_Name INTEGER NN", "Prizeseleted_Name TEXT(50)",
        "Winning_Number INTEGER NN", "Goods_Price REAL NN", "Goods_Remark TEXT(200)", "Goods_Image TEXT(200) NN",
        "Over_Number INTEGER NN"}},
      {"Tb_Reward_Win",
       {"Task_Id INTEGER NN", "Bill_Date INTEGER NN", "Awardsseleted_Name INTEGER NN", "Prizeseleted_Name TEXT(50)",
        "PcName TEXT(50) NN", "IsGet INTEGER NN", "CardId TEXT(50)", "Goods_Price REAL NN =0"}},
      {"Tb_Apply_List", {"PcName TEXT(50) NN", "CardNumber TEXT(50)", "Ip TEXT(30) NN"}},
      {"Tb_Billing_Statistics", {"Statistics_Date INTEGER NN pk1", "Statistics_Info TEXT", "IsSubmit INTEGER NN"}},
      {"Tb_GoodLuck_Get",
       {"UniqueId TEXT(50) NN", "CertificateID TEXT(100) NN", "GoodLuckNumber INTEGER NN", "GoodLuckType INTEGER NN",
        "GoodLuckTime INTEGER NN"}},
      {"Tb_GoodLuck_Open", {"UniqueId TEXT(50) NN pk1", "CertificateID TEXT(100) NN pk2", "OpenTime INTEGER NN"}},
      {"Tb_GoodLuck_OnLine",
       {"UniqueId TEXT(50) NN pk1", "CertificateID TEXT(100) NN pk2", "BeginTime TEXT(20) NN",
        "UpdateTime TEXT(20) NN"}},
      {"Tb_GoodLuck_GetAmount",
       {"UniqueId TEXT(50) NN", "CertificateID TEXT(100) NN", "GoodLuckNumber INTEGER NN", "GoodLuckMoney REAL NN",
        "GoodLuckTime INTEGER NN"}},
      {"Tb_GoodLuck_Amount", {"UpdateTime TEXT(20) NN"}},
      {"Tb_Seckill",
       {"Task_Id INTEGER NN", "Bill_Date INTEGER NN", "Prize_Count INTEGER NN", "Win_Count INTEGER NN",
        "Josn_Info TEXT"}},
      {"Tb_UserInfo", {"User_Name TEXT(50) NN", "User_Pwd TEXT(50) NN", "UpdateTime INTEGER NN"}},
      {"Tb_MonitorInfo_Submit",
       {"MonitorInfo_Id TEXT(30) NN", "MonitorInfo_Type INTEGER NN", "MonitorInfo_Info TEXT NN",
        "IsSubmit INTEGER NN"}},
      {"Tb_MonitorError",
       {"ErrorId TEXT(30) NN", "PcName TEXT(50) NN", "Ip TEXT(30)", "BeginTime INTEGER NN", "EndTime INTEGER"}},
      {"Tb_PcList", {"PcName TEXT(50) NN", "Ip TEXT(30)", "Mac TEXT(30)"}},
      {"Tb_PcHardwareInfo", {"PcName TEXT(100) NN", "Info TEXT NN"}},
      {"Tb_PcStatusInfo", {"Info TEXT NN"}},
      {"Tb_PcHardwareConfigInfo", {"GetTime INTEGER NN", "Info TEXT"}},
      {"Tb_BarNoticeInfo", {"GetTime INTEGER NN", "Info TEXT"}},
      {"Tb_GoodsDng", {"GoodsId INTEGER NN", "Count INTEGER NN"}},
      {"Tb_ConsoleNoticeInfo", {"Time1 INTEGER", "Time2 INTEGER", "Time3 INTEGER"}},
      {"Tb_Quest",
       {"User_Id TEXT(50) NN pk1", "Quest_Id TEXT(50) NN pk2", "Quest_Time INTEGER NN", "Time INTEGER NN",
        "Ip TEXT(30) NN"}},
  };
  return tables;
}

// Upper-cases only the second word, the type: "Sell_Sub_Id integer NN pk3" becomes "Sell_Sub_Id
// INTEGER NN pk3". With no third word, end is npos and substr stops at the end of the text, so
// "Info TEXT" stays whole.
std::vector<std::string> upperTypes(const std::vector<std::string>& cols) {
  std::vector<std::string> out;
  for (const std::string& c : cols) {
    const auto space = c.find(' ');
    const auto end = c.find(' ', space + 1);
    out.push_back(c.substr(0, space + 1) + upper(c.substr(space + 1, end - space - 1)) +
                  (end == std::string::npos ? "" : c.substr(end)));
  }
  return out;
}

class SchemaFixture : public StorageFixture {
 protected:
  // Compares every table listed in expectedCashier; tables of the music file are checked
  // separately by the caller.
  void expectLatestSchema() {
    for (const auto& [table, cols] : expectedCashier())
      EXPECT_EQ(columns(db->CashierConnection(), table), upperTypes(cols)) << table;
    // SQLite keeps the declared texts as written.
    const std::string sub = value("select sql from sqlite_master where name = 'Tb_Sell_Sub'");
    EXPECT_NE(sub.find("\"Sell_Sub_Id\" integer NOT NULL"), std::string::npos) << sub;
    EXPECT_NE(sub.find("Sell_Sub_GoodsType TEXT(50)"), std::string::npos) << sub;
    const std::string detail = value("select sql from sqlite_master where name = 'Tb_Reward_Detail'");
    EXPECT_NE(detail.find("\"Goods_Remark\" TEXT(200)  null"), std::string::npos) << detail;
  }
};

using SchemaTest = SchemaFixture;

TEST_F(SchemaTest, EmptyFolderGetsBothFilesAtLatestVersion) {
  EXPECT_TRUE(std::filesystem::exists(dir / "Cashier.db"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Music.db"));
  // Version 206 is stored once in Tb_Version and is also what GetDbVersion reports.
  EXPECT_EQ(query("select DbVersion from Tb_Version"), (std::vector<SqlRow>{{"206"}}));
  std::int32_t version = 0;
  EXPECT_TRUE(db->GetDbVersion(version));
  EXPECT_EQ(version, 206);

  // Creation order; step 205 re-creates Tb_PcHardwareInfo, which therefore comes last.
  EXPECT_EQ(tableNames(db->CashierConnection()),
            (std::vector<std::string>{"Tb_Version", "Tb_Sell_Main", "Tb_Sell_Sub", "Tb_Sell_Main_B", "Tb_Sell_Sub_B",
                                      "Tb_Client_Call", "Tb_Return_Call", "Tb_Reward", "Tb_Reward_Detail",
                                      "Tb_Reward_Win", "Tb_Apply_List", "Tb_Billing_Statistics", "Tb_GoodLuck_Get",
                                      "Tb_GoodLuck_Open", "Tb_GoodLuck_OnLine", "Tb_GoodLuck_GetAmount",
                                      "Tb_GoodLuck_Amount", "Tb_Seckill", "Tb_UserInfo", "Tb_MonitorInfo_Submit",
                                      "Tb_MonitorError", "Tb_PcList", "Tb_PcStatusInfo", "Tb_PcHardwareConfigInfo",
                                      "Tb_BarNoticeInfo", "Tb_GoodsDng", "Tb_ConsoleNoticeInfo", "Tb_Quest",
                                      "Tb_PcHardwareInfo"}));
  expectLatestSchema();

  EXPECT_EQ(tableNames(db->MusicConnection()), (std::vector<std::string>{"Tb_Music", "Tb_AuditMusic"}));
  EXPECT_EQ(columns(db->MusicConnection(), "Tb_Music"),
            (std::vector<std::string>{"Music_Singer TEXT(255) NN pk1", "Music_Singer_F TEXT(255) NN",
                                      "Music_Name TEXT(255) NN pk2", "Music_Name_F TEXT(255) NN",
                                      "Music_Path TEXT(255) NN", "Music_CallCount INTEGER NN",
                                      "Music_Flag INTEGER NN"}));
  EXPECT_EQ(columns(db->MusicConnection(), "Tb_AuditMusic"),
            (std::vector<std::string>{"Music_Singer TEXT(255) NN pk1", "Music_Name TEXT(255) NN pk2",
                                      "Music_Time INTEGER NN"}));

  // Opening again changes nothing and runs no step.
  ASSERT_TRUE(reopen(true));
  EXPECT_EQ(query("select DbVersion from Tb_Version"), (std::vector<SqlRow>{{"206"}}));
}

TEST_F(SchemaTest, CreateKeepsExistingTablesWhateverTheirCase) {
  // The store is released first, and raw lives only inside the block, before the store is opened
  // again.
  db.reset();
  {
    TSqliteConnection raw;
    ASSERT_TRUE(raw.Open(dir / "Cashier.db"));
    ASSERT_TRUE(raw.Exec("drop table Tb_PcList"));
    // SQLite table names ignore case, so TB_PCLIST stands for Tb_PcList. Reopening must keep it
    // and its single column rather than create the expected table.
    ASSERT_TRUE(raw.Exec("create table TB_PCLIST (Other TEXT)"));
  }
  ASSERT_TRUE(reopen(false));
  EXPECT_EQ(columns(db->CashierConnection(), "Tb_PcList"), (std::vector<std::string>{"Other TEXT"}));
}

TEST(SchemaCreateTest, UnopenableFileIsNamedInTheError) {
  TempDir dir;
  // The folder named missing is never created, so the cashier file cannot be opened.
  TDMOperate db(dir / "missing" / "Cashier.db", dir / "Music.db");
  std::string error;
  EXPECT_FALSE(db.Create(&error));
  EXPECT_NE(error.find("Cashier.db"), std::string::npos) << error;
  std::int32_t version = 5;
  // GetDbVersion fails and still writes 0 over the caller's 5; every later call fails as well.
  EXPECT_FALSE(db.GetDbVersion(version));
  EXPECT_EQ(version, 0);
  EXPECT_FALSE(db.UpgradeDb());
  EXPECT_FALSE(db.AddMonitorError("e", "p", "i", 1));
}

// A file left at an earlier version, holding rows, is brought up step by step.
class UpgradeTest : public SchemaFixture, public ::testing::WithParamInterface<int> {
 protected:
  // Makes a fresh file at `version` (0: tables as first created, no version row).
  void makeFileAt(int version) {
    // The store is released before its files are removed, so that reopen builds both files anew.
    db.reset();
    std::filesystem::remove(dir / "Cashier.db");
    std::filesystem::remove(dir / "Music.db");
    ASSERT_TRUE(reopen(false));
    // Member pointers to the steps, indexed by step - 202. Version 204 runs UpgradeTo202, 203 and
    // 204; version 0 runs none, because the loop starts above it.
    bool (TDMOperate::*steps[])() = {&TDMOperate::UpgradeTo202, &TDMOperate::UpgradeTo203, &TDMOperate::UpgradeTo204,
                                     &TDMOperate::UpgradeTo205, &TDMOperate::UpgradeTo206};
    for (int step = 202; step <= version; ++step) ASSERT_TRUE((db.get()->*steps[step - 202])()) << step;
  }
};

TEST_P(UpgradeTest, RowsSurviveAndStepsRunInOrder) {
  const int start = GetParam();
  makeFileAt(start);
  exec("insert into Tb_Sell_Main (Sell_Counter_Id,Sell_Main_Id,Sell_Main_Sum,Sell_Main_In,Sell_Main_Out) "
       "values(1,'S1',12.5,20,7.5)");
  exec("insert into Tb_Client_Call (Call_Id,Call_CardNumber,Call_Type,Call_Text,Call_ComputerId,Call_Ip,Call_Time,"
       "Call_Status) values('C1','K1',4,'hi','PC01','10.0.0.1',100,0)");
  exec("insert into Tb_Reward (Task_Id,Bill_Date,Toff,Min_Peoplecount,BroadCast_Open,Prize_Count,Prize_Money,"
       "Draw_Type,Status) values(7,1000,0,0,1,2,50,1,1)");
  exec("insert into Tb_Reward_Win (Task_Id,Bill_Date,Awardsseleted_Name,Prizeseleted_Name,PcName,IsGet) "
       "values(7,1000,1,'cup','PC02',0)");
  // Before step 205 the hardware table has a Cpu column; from 205 on it has Info.
  if (start < 205) {
    exec("insert into Tb_PcHardwareInfo (PcName,Cpu) values('PC01','i5')");
  } else {
    exec("insert into Tb_PcHardwareInfo (PcName,Info) values('PC01','x')");
  }

  ASSERT_TRUE(reopen(false));
  // UpgradeDb must bring every start version up to 206 with the rows in place.
  EXPECT_TRUE(db->UpgradeDb());
  EXPECT_EQ(query("select DbVersion from Tb_Version"), (std::vector<SqlRow>{{"206"}}));
  expectLatestSchema();

  // Columns added by the steps read as empty for old rows, while User_Type and Goods_Price take
  // their defaults, 0 and 0.0.
  EXPECT_EQ(query("select Sell_Main_Sum, Sell_User_Id, Sell_Time from Tb_Sell_Main"), (std::vector<SqlRow>{{"12.5", "", ""}}));
  EXPECT_EQ(value("select count(*) from Tb_Client_Call"), "1");
  EXPECT_EQ(query("select User_Type, Title from Tb_Reward"), (std::vector<SqlRow>{{"0", ""}}));
  EXPECT_EQ(query("select CardId, Goods_Price from Tb_Reward_Win"), (std::vector<SqlRow>{{"", "0.0"}}));
  // Step 205 drops the earlier hardware rows.
  EXPECT_EQ(value("select count(*) from Tb_PcHardwareInfo"), start < 205 ? "0" : "1");
}

// 206 is left out: a file already at the latest version runs no step, which the fresh-folder test
// covers.
INSTANTIATE_TEST_SUITE_P(FromEachVersion, UpgradeTest, ::testing::Values(0, 202, 203, 204, 205));

// A failing step is rolled back whole and the later steps are not tried.
struct FailCase {
  int start;
  const char* sabotage;  // makes one statement of the next step fail
  int expectedVersion;
  const char* rolledBackColumnCheck;  // a column the failed step added first, gone again
};

// Derived from UpgradeTest only for makeFileAt; as a plain TEST_F it never reads a parameter.
class UpgradeFailureTest : public UpgradeTest {};

TEST_F(UpgradeFailureTest, FailedStepRollsBackAndStops) {
  // At 205 the planted CardId makes the next step fail after it has already added User_Type. At
  // 203 the next step fails on Tb_Sell_Sub_B after adding Sell_Sub_GoodsType to Tb_Sell_Sub.
  const FailCase cases[] = {
      {205, "alter table Tb_Reward_Win add column CardId TEXT(50)", 205, "select User_Type from Tb_Reward"},
      {203, "alter table Tb_Sell_Sub_B add column Sell_Sub_GoodsType TEXT(50)", 203,
       "select Sell_Sub_GoodsType from Tb_Sell_Sub"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.start);
    makeFileAt(c.start);
    exec(c.sabotage);
    // UpgradeDb reports false, yet GetDbVersion still works and returns the start version.
    EXPECT_FALSE(db->UpgradeDb());
    std::int32_t version = 0;
    EXPECT_TRUE(db->GetDbVersion(version));
    EXPECT_EQ(version, c.expectedVersion);
    // Exec of the check query fails because the column added earlier in the failed step is gone.
    EXPECT_FALSE(db->CashierConnection().Exec(c.rolledBackColumnCheck));
    EXPECT_FALSE(db->CashierConnection().InTransaction());
    if (c.start < 205) {
      // Step 205 was not tried: the hardware table keeps its earlier form.
      EXPECT_EQ(columns(db->CashierConnection(), "Tb_PcHardwareInfo").size(), 9u);
    }
  }
}

}  // namespace
