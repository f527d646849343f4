/*
 * Holds the creating statement of every table of the cashier and music files and the statements of
 * each schema step, and applies them through the connections. CreateTables walks the fixed table
 * list, picks the connection by each entry's file and creates only the tables that file lacks.
 * RunStep replays one step's statements on the cashier file and records the step number in
 * Tb_Version, and GetDbVersion reads that number back. Several create statements give an earlier
 * column set that the steps extend. A freshly created cashier file therefore has the Tb_Sell_Main
 * and Tb_Sell_Sub columns the sale store writes only after steps such as 202 and 204 have run.
 */
#include "common/storage/TDMSchema.h"

#include "common/storage/TDbTransaction.h"
#include "common/storage/TDbValue.h"
#include "common/storage/TSqliteConnection.h"

#include <string_view>
#include <vector>

namespace quorvan::storage {

namespace {

// Chooses which of the two connections passed to CreateTables receives a table: Music goes to the
// music connection, Cashier to the cashier one.
enum class DbFile { Cashier, Music };

// One entry of the fixed table list; every field is a literal or an enum value, so entries own no
// memory.
struct TableDef {
  // Unquoted table name, checked with TableExists before creating and named in the error text; it
  // has to match the name inside createSql.
  const char* name;
  DbFile file;
  // Complete CREATE TABLE text, run unchanged.
  const char* createSql;
};

// Declared types and rule texts are written exactly as the original program wrote them, since
// SQLite keeps the creating text in the file's schema.
const std::vector<TableDef>& tables() {
  // Built once on the first call, as a function-local static whose initialisation C++11 makes
  // thread-safe, and returned by reference. The entry order is the order CreateTables creates
  // tables in and stops at.
  static const std::vector<TableDef> list = {
      {"Tb_Version", DbFile::Cashier, R"(CREATE TABLE "Tb_Version" ("DbVersion" INTEGER not null))"},
      {"Tb_Sell_Main", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Sell_Main" ("Sell_Counter_Id" INTEGER not null, "Sell_Main_Id" TEXT(20) not null, )"
       R"("Sell_Main_Sum" REAL(18,2) NOT NULL, "Sell_Main_In" REAL(18,2) NOT NULL, "Sell_Main_Out" REAL(18,2) NOT NULL, )"
       R"(PRIMARY KEY ("Sell_Counter_Id", "Sell_Main_Id")))"},
      {"Tb_Sell_Sub", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Sell_Sub" ("Sell_Counter_Id" INTEGER not null, "Sell_Main_Id" TEXT(20) not null, )"
       R"("Sell_Sub_Id" integer NOT NULL, "Sell_Sub_GoodsId" integer NOT NULL, "Sell_Sub_Count" integer NOT NULL, )"
       R"("Sell_Sub_Sum" REAL(18,2) NOT NULL, PRIMARY KEY ("Sell_Counter_Id", "Sell_Main_Id", "Sell_Sub_Id")))"},
      {"Tb_Sell_Main_B", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Sell_Main_B" ("Sell_Counter_Id" INTEGER, "Sell_Main_Id" TEXT(20), "Sell_Main_Sum" REAL(18,2), )"
       R"("Sell_Main_In" REAL(18,2), "Sell_Main_Out" REAL(18,2), "Sell_User_Id" TEXT(30), "Sell_User_Name" TEXT(30), )"
       R"("Sell_Time" INTEGER))"},
      {"Tb_Sell_Sub_B", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Sell_Sub_B" ("Sell_Counter_Id" INTEGER, "Sell_Main_Id" TEXT(20), "Sell_Sub_Id" integer, )"
       R"("Sell_Sub_GoodsId" integer, "Sell_Sub_Price" REAL(18,2), "Sell_Sub_Count" integer, "Sell_Sub_Sum" REAL(18,2), )"
       R"("Sell_User_Id" TEXT(30), "Sell_User_Name" TEXT(30), "Sell_Time" INTEGER, "Sell_Goods_Name" TEXT(100), )"
       R"("Sell_Goods_Code" TEXT(50), "Sell_Goods_PY" TEXT(20)))"},
      {"Tb_Client_Call", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Client_Call" ("Call_Id" TEXT(40) not null, "Call_CardNumber" TEXT(40) not null, )"
       R"("Call_Type" INTEGER not null, "Call_Text" TEXT(2000) null, "Call_ComputerId" TEXT(50) not null, )"
       R"("Call_Ip" TEXT(20) not null, "Call_Time" INTEGER not null, "Call_Status" INTEGER not null, )"
       R"("Call_Return_ComputerId" TEXT(50) null, PRIMARY KEY ("Call_Id")))"},
      {"Tb_Return_Call", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Return_Call" ("Call_Type" INTEGER not null, "Call_CardNumber" TEXT(40) not null, )"
       R"("ComputerId" TEXT(50) not null, "CallOrReturn_Text" TEXT(2000) null, "CallOrReturn_Time" INTEGER not null, )"
       R"("CallOrReturn" INTEGER not null))"},
      {"Tb_Reward", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Reward" ("Task_Id" INTEGER not null, "Bill_Date" INTEGER not null, "Toff" INTEGER not null, )"
       R"("Min_Peoplecount" INTEGER not null, "BroadCast_Open" INTEGER not null, "Prize_Count" INTEGER not null, )"
       R"("Prize_Money" REAL not null, "Draw_Type" INTEGER not null, "Status" INTEGER not null, PRIMARY KEY ("Task_Id")))"},
      {"Tb_Reward_Detail", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Reward_Detail" ("Task_Id" INTEGER not null, "Bill_Date" INTEGER not null, )"
       R"("Awardsseleted_Name" INTEGER not null, "Prizeseleted_Name" TEXT(50) null, "Winning_Number" INTEGER not null, )"
       R"("Goods_Price" REAL not null, "Goods_Remark" TEXT(200)  null, "Goods_Image" TEXT(200) not null, )"
       R"("Over_Number" INTEGER not null))"},
      {"Tb_Reward_Win", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Reward_Win" ("Task_Id" INTEGER not null, "Bill_Date" INTEGER not null, )"
       R"("Awardsseleted_Name" INTEGER not null, "Prizeseleted_Name" TEXT(50) null, "PcName" TEXT(50) not null, )"
       R"("IsGet" INTEGER not null))"},
      {"Tb_Apply_List", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Apply_List" ("PcName" TEXT(50) not null, "CardNumber" TEXT(50) null, "Ip" TEXT(30) not null))"},
      {"Tb_Billing_Statistics", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Billing_Statistics" ("Statistics_Date" INTEGER not null, "Statistics_Info" TEXT null, )"
       R"("IsSubmit" INTEGER not null, PRIMARY KEY ("Statistics_Date")))"},
      {"Tb_GoodLuck_Get", DbFile::Cashier,
       R"(CREATE TABLE "Tb_GoodLuck_Get" ("UniqueId" TEXT(50) not null, "CertificateID" TEXT(100) not null, )"
       R"("GoodLuckNumber" INTEGER not null, "GoodLuckType" INTEGER not null, "GoodLuckTime" INTEGER not null))"},
      {"Tb_GoodLuck_Open", DbFile::Cashier,
       R"(CREATE TABLE "Tb_GoodLuck_Open" ("UniqueId" TEXT(50) not null, "CertificateID" TEXT(100) not null, )"
       R"("OpenTime" INTEGER not null, PRIMARY KEY ("UniqueId", "CertificateID")))"},
      {"Tb_GoodLuck_OnLine", DbFile::Cashier,
       R"(CREATE TABLE "Tb_GoodLuck_OnLine" ("UniqueId" TEXT(50) not null, "CertificateID" TEXT(100) not null, )"
       R"("BeginTime" TEXT(20) not null, "UpdateTime" TEXT(20) not null, PRIMARY KEY ("UniqueId", "CertificateID")))"},
      {"Tb_GoodLuck_GetAmount", DbFile::Cashier,
       R"(CREATE TABLE "Tb_GoodLuck_GetAmount" ("UniqueId" TEXT(50) not null, "CertificateID" TEXT(100) not null, )"
       R"("GoodLuckNumber" INTEGER not null, "GoodLuckMoney" REAL not null, "GoodLuckTime" INTEGER not null))"},
      {"Tb_GoodLuck_Amount", DbFile::Cashier, R"(CREATE TABLE "Tb_GoodLuck_Amount" ("UpdateTime" TEXT(20) not null))"},
      {"Tb_Seckill", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Seckill" ("Task_Id" INTEGER not null, "Bill_Date" INTEGER not null, )"
       R"("Prize_Count" INTEGER not null, "Win_Count" INTEGER not null, "Josn_Info" TEXT null))"},
      {"Tb_UserInfo", DbFile::Cashier,
       R"(CREATE TABLE "Tb_UserInfo" ("User_Name" TEXT(50) not null, "User_Pwd" TEXT(50) not null, )"
       R"("UpdateTime" INTEGER not null))"},
      {"Tb_MonitorInfo_Submit", DbFile::Cashier,
       R"(CREATE TABLE "Tb_MonitorInfo_Submit" ("MonitorInfo_Id" TEXT(30) not null, "MonitorInfo_Type" INTEGER not null, )"
       R"("MonitorInfo_Info" TEXT not null, "IsSubmit" INTEGER not null))"},
      {"Tb_MonitorError", DbFile::Cashier,
       R"(CREATE TABLE "Tb_MonitorError" ("ErrorId" TEXT(30) not null, "PcName" TEXT(50) not null, "Ip" TEXT(30) null, )"
       R"("BeginTime" INTEGER not null, "EndTime" INTEGER null))"},
      {"Tb_PcList", DbFile::Cashier,
       R"(CREATE TABLE "Tb_PcList" ("PcName" TEXT(50) not null, "Ip" TEXT(30) null, "Mac" TEXT(30) null))"},
      // The earlier form; step 205 replaces it.
      {"Tb_PcHardwareInfo", DbFile::Cashier,
       R"(CREATE TABLE "Tb_PcHardwareInfo" ("PcName" TEXT(50) not null, "Cpu" TEXT(50) null, "MainBoard" TEXT(50) null, )"
       R"("Ram" TEXT(50) null, "Gpu" TEXT(50) null, "Display" TEXT(50) null, "HardDisk" TEXT(50) null, )"
       R"("Network" TEXT(50) null, "Camera" TEXT(50) null))"},
      {"Tb_PcStatusInfo", DbFile::Cashier, R"(CREATE TABLE "Tb_PcStatusInfo" ("Info" TEXT not null))"},
      {"Tb_PcHardwareConfigInfo", DbFile::Cashier,
       R"(CREATE TABLE "Tb_PcHardwareConfigInfo" ("GetTime" INTEGER not null, "Info" TEXT null))"},
      {"Tb_BarNoticeInfo", DbFile::Cashier,
       R"(CREATE TABLE "Tb_BarNoticeInfo" ("GetTime" INTEGER not null, "Info" TEXT null))"},
      {"Tb_GoodsDng", DbFile::Cashier,
       R"(CREATE TABLE "Tb_GoodsDng" ("GoodsId" INTEGER not null, "Count" INTEGER not null))"},
      {"Tb_Music", DbFile::Music,
       R"(CREATE TABLE "Tb_Music" ("Music_Singer" TEXT(255) not null, "Music_Singer_F" TEXT(255) not null, )"
       R"("Music_Name" TEXT(255) not null, "Music_Name_F" TEXT(255) not null, "Music_Path" TEXT(255) not null, )"
       R"("Music_CallCount" INTEGER not null, "Music_Flag" INTEGER not null, PRIMARY KEY ("Music_Singer", "Music_Name")))"},
      {"Tb_AuditMusic", DbFile::Music,
       R"(CREATE TABLE "Tb_AuditMusic" ("Music_Singer" TEXT(255) not null, "Music_Name" TEXT(255) not null, )"
       R"("Music_Time" INTEGER not null, PRIMARY KEY ("Music_Singer", "Music_Name")))"},
      {"Tb_ConsoleNoticeInfo", DbFile::Cashier,
       R"(CREATE TABLE "Tb_ConsoleNoticeInfo" ("Time1" INTEGER null, "Time2" INTEGER null, "Time3" INTEGER null))"},
      {"Tb_Quest", DbFile::Cashier,
       R"(CREATE TABLE "Tb_Quest" ("User_Id" TEXT(50) not null, "Quest_Id" TEXT(50) not null, )"
       R"("Quest_Time" INTEGER not null, "Time" INTEGER not null, "Ip" TEXT(30) not null, )"
       R"(PRIMARY KEY ("User_Id", "Quest_Id")))"},
  };
  return list;
}

// Maps a step number to the statements that move the cashier file from the previous step to it.
// Any number outside 202 to 206 gives an empty list, which RunStep treats as failure. The views
// point at string literals, so they stay valid after the return.
std::vector<std::string_view> stepStatements(std::int32_t version) {
  switch (version) {
    // Adds to Tb_Sell_Main and Tb_Sell_Sub the operator, time and goods columns that the history
    // tables already have in their create statements. AddSellOfJson inserts into these columns, so
    // it fails on a file still below this step.
    case 202:
      return {"alter table Tb_Sell_Main add column Sell_User_Id TEXT(30)",
              "alter table Tb_Sell_Main add column Sell_User_Name TEXT(30)",
              "alter table Tb_Sell_Main add column Sell_Time INTEGER",
              "alter table Tb_Sell_Sub add column Sell_Sub_Price REAL(18,2)",
              "alter table Tb_Sell_Sub add column Sell_User_Id TEXT(30)",
              "alter table Tb_Sell_Sub add column Sell_User_Name TEXT(30)",
              "alter table Tb_Sell_Sub add column Sell_Time INTEGER",
              "alter table Tb_Sell_Sub add column Sell_Goods_Name TEXT(100)",
              "alter table Tb_Sell_Sub add column Sell_Goods_Code TEXT(50)",
              "alter table Tb_Sell_Sub add column Sell_Goods_PY TEXT(20)"};
    case 203:
      // Call_IsReturn is the column GetSellTotal filters the call counts on.
      return {"alter table Tb_Client_Call add column Call_IsReturn INTEGER"};
    case 204:
      // The column goes into both the open and the history line tables, because AddSellOfJson
      // inserts the same column list into each.
      return {"alter table Tb_Sell_Sub add column Sell_Sub_GoodsType TEXT(50)",
              "alter table Tb_Sell_Sub_B add column Sell_Sub_GoodsType TEXT(50)"};
    case 205:
      // The earlier hardware table is dropped with its rows, not converted, and is recreated with
      // a name column and one text column. Both statements run inside RunStep's transaction, so a
      // failing create also undoes the drop.
      return {"drop table Tb_PcHardwareInfo",
              R"(CREATE TABLE "Tb_PcHardwareInfo" ("PcName" TEXT(100) not null, "Info" TEXT not null))"};
    case 206:
      // The NOT NULL columns carry a default of 0 because SQLite refuses to add a NOT NULL column
      // without a non-null default.
      return {"alter table Tb_Reward add column User_Type INTEGER not null default 0",
              "alter table Tb_Reward add column Title TEXT(100) null",
              "alter table Tb_Reward add column Scroll_Text TEXT(255) null",
              "alter table Tb_Reward_Win add column CardId TEXT(50)",
              "alter table Tb_Reward_Win add column Goods_Price REAL not null default 0"};
    // Also covers 201 and below and 207 and above, so RunStep cannot write a version it has no
    // statements for.
    default:
      return {};
  }
}

}  // namespace

// Goes through the list in order and takes the lock of an entry's connection for that entry only,
// so the two files are never locked together. Each table is created by its own statement with no
// transaction. A failure leaves the earlier tables in place, and a later call skips them and
// retries from the failed one. error may be null; when set it holds the file name, the table name
// and the connection's last error, joined by ": ".
bool TDMSchema::CreateTables(TSqliteConnection& cashier, const std::string& cashierName, TSqliteConnection& music,
                             const std::string& musicName, std::string* error) {
  for (const TableDef& table : tables()) {
    const bool isMusic = table.file == DbFile::Music;
    TSqliteConnection& conn = isMusic ? music : cashier;
    auto guard = conn.Lock();
    // Only presence is checked: an existing table with other columns is left as it is.
    if (conn.TableExists(table.name)) continue;
    if (!conn.Exec(table.createSql)) {
      if (error) *error = (isMusic ? musicName : cashierName) + ": " + table.name + ": " + conn.LastError();
      return false;
    }
  }
  return true;
}

// The lock is taken before the transaction object is built. Destruction runs in reverse order, so
// an uncommitted transaction rolls back while the lock is still held.
bool TDMSchema::RunStep(TSqliteConnection& cashier, std::int32_t version) {
  const std::vector<std::string_view> statements = stepStatements(version);
  // An unknown step is refused before any lock or transaction is taken.
  if (statements.empty()) return false;
  auto guard = cashier.Lock();
  TDbTransaction transaction(cashier);
  if (!transaction.Begun()) return false;
  // A failing statement returns at once, and the transaction's destructor rolls back whatever this
  // step already ran.
  for (std::string_view sql : statements)
    if (!cashier.Exec(sql)) return false;
  // Tb_Version is emptied before the insert, so after a committed step it holds exactly the one
  // row GetDbVersion reads. For example, RunStep with 203 on a file at 202 leaves the single row
  // 203.
  return cashier.Exec("delete from Tb_Version") &&
         cashier.Exec("insert into Tb_Version values(?)", {std::int64_t{version}}) && transaction.Commit();
}

// Takes no lock itself. version is set to 0 first, so every failing path leaves 0.
bool TDMSchema::GetDbVersion(TSqliteConnection& cashier, std::int32_t& version) {
  version = 0;
  std::vector<SqlRow> rows;
  if (!cashier.Query("select DbVersion from Tb_Version", {}, rows)) return false;
  // No row is not an error: it reads as version 0, as on a file just built by CreateTables.
  if (rows.empty()) return true;
  std::int32_t value = 0;
  // Only the first column of the first row is read. A text that is not a whole integer within
  // int32, such as "2.5", fails.
  if (rows.front().empty() || !TDbValue::ToInt32(rows.front().front(), value)) return false;
  version = value;
  return true;
}

}  // namespace quorvan::storage
