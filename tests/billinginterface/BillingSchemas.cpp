/*
 * Builds the SQL that loads each billing product's tables and sample rows into the tests' MariaDB,
 * plus the settings file that points the interface at it. Every schema function returns statements
 * to run in order: drop and recreate the database, select it, then create each table before
 * inserting into it. The two Pubwin schemas share the member and seat-history part from common and
 * add their own tables after it. Times are stored as cafe milliseconds from CafeMs, so rows and
 * test expectations are written as readable local times.
 */
#include "BillingSchemas.h"

#include "common/UPublic.h"
#include "support/ChildProgram.h"

#include <QDateTime>

namespace quorvan::test {

// Parses the text with Qt's "yyyy-MM-dd hh:mm:ss" format, converts it with common::LocalToUnix to
// seconds, and scales the result to milliseconds.
std::int64_t CafeMs(const std::string& localTime) {
  return common::LocalToUnix(QDateTime::fromString(QString::fromStdString(localTime), "yyyy-MM-dd hh:mm:ss")) * 1000;
}

void WritePubwin2007Settings(const std::filesystem::path& folder, std::uint16_t serverPort, std::uint16_t controlPort,
                             std::uint16_t dbPort) {
  writeIni(folder / "BillingDb.Ini", {{"Settings", "ServerPort", std::to_string(serverPort)},
                                      {"Settings", "ControlUdpPort", std::to_string(controlPort)},
                                      {"Settings", "DbType", "2"},
                                      {"Settings", "DbFactory", "1"},
                                      {"Settings", "DbIp", "127.0.0.1:" + std::to_string(dbPort)},
                                      {"Settings", "UserName", "root"}});
}

namespace {

std::string n(std::int64_t value) { return std::to_string(value); }

// Builds one VALUES tuple for mem_event in its column order (uniqueid, content, updatetm,
// eventtype). For example, recharge("C100", "2026-12-10 10:00:00", 5000, 500) gives
// ('C100','<rechargeAmount>5000</rechargeAmount> <bountyAmount>500</bountyAmount>',<ms>,3). The
// card is pasted between quotes as it is, so a card that holds a quote must already be doubled.
std::string recharge(const std::string& card, const std::string& at, int amount, int bounty) {
  return "('" + card + "','<rechargeAmount>" + std::to_string(amount) + "</rechargeAmount> <bountyAmount>" +
         std::to_string(bounty) + "</bountyAmount>'," + n(CafeMs(at)) + ",3)";
}

// One visit: card, class (5 member, 6 other), start, end, amount in fen.
std::string deal(const std::string& card, int type, const std::string& from, const std::string& to, int amount) {
  // Column order matches hst_dealrecord: UserUniqueID, dealtype, starttm, endtm, amount.
  return "('" + card + "'," + std::to_string(type) + "," + n(CafeMs(from)) + "," + n(CafeMs(to)) + "," +
         std::to_string(amount) + ")";
}

// Because it starts with DROP DATABASE, running the list again resets the database for each test.
// The member rows include C300 with the long password, a card 'Q''1' whose quote is doubled, and
// an opentm of 0. Seat history has two current rows (IsCurrent 1) for C100 and T200, and an older
// C100 row with IsCurrent 0. T200 has no member row.
std::vector<std::string> common(const std::string& database) {
  return {
      "DROP DATABASE IF EXISTS " + database,
      "CREATE DATABASE " + database + " CHARACTER SET utf8mb4",
      "USE " + database,
      "CREATE TABLE mem_localmemberbaseinfo (UniqueID varchar(30), Score int, Password varchar(80), Realname "
      "varchar(120), CertificateID varchar(120), Balance decimal(10,2) NULL, level varchar(20), opentm bigint)",
      "INSERT INTO mem_localmemberbaseinfo VALUES ('C100',88,'pw-C100','张三','110101199001011234',10,'金卡'," +
          n(CafeMs("2026-11-25 09:00:00")) + "),('C300',7,'" + kLongPassword + "','王五','C300-ID',5,'银卡'," +
          n(CafeMs("2025-01-01 09:00:00")) + "),('Q''1',1,'q','引号','Q-ID',1,'银卡',0)",
      "CREATE TABLE cur_usehistory (uniqueid varchar(30), IsCurrent int, Ipaddr varchar(30), begintm bigint, clientid "
      "varchar(50))",
      "INSERT INTO cur_usehistory VALUES ('C100',1,'192.168.0.2'," + n(CafeMs("2026-12-10 09:00:00")) +
          ",'PC02'),('T200',1,'192.168.0.3'," + n(CafeMs("2026-12-10 09:30:00")) + ",'PC03'),('C100',0,'192.168.0.9'," +
          n(CafeMs("2026-12-01 09:00:00")) + ",'PC09')",
  };
}

}  // namespace

std::vector<std::string> Pubwin2007Schema() {
  auto s = common("local");
  // The last deal, C100 on 2026-11-10, lies outside the two days 2026-12-09/10 that the other
  // deals cover.
  const std::vector<std::string> more = {
      "CREATE TABLE cur_user (UniqueID varchar(30), Password varchar(80), realname varchar(120), certificateid "
      "varchar(120), ClientId varchar(50))",
      "INSERT INTO cur_user VALUES ('C100','pw-cur','张三','110101199001011234','PC02'),('T200','','临时','','PC03')",
      "CREATE TABLE mem_event (uniqueid varchar(30), content text, updatetm bigint, eventtype int)",
      "INSERT INTO mem_event VALUES " + recharge("C100", "2026-12-10 10:00:00", 5000, 500) + "," +
          recharge("C100", "2026-12-10 10:20:00", 2000, 0) + "," + recharge("C100", "2026-12-10 10:40:00", 1000, 100),
      "CREATE TABLE hst_dealrecord (UserUniqueID varchar(30), dealtype int, starttm bigint, endtm bigint, amount "
      "bigint)",
      // Yesterday (2026-12-09): a member's 2-hour visit; an overnight visit of exactly 5 hours ending at 07:30 on
      // the day; another of 4 h 30 min ending at 07:30.
      "INSERT INTO hst_dealrecord VALUES " + deal("C100", 5, "2026-12-09 14:00:00", "2026-12-09 16:00:00", 1000) + "," +
          deal("T200", 6, "2026-12-10 02:30:00", "2026-12-10 07:30:00", 500) + "," +
          deal("C300", 5, "2026-12-10 03:00:00", "2026-12-10 07:30:00", 450) + "," +
          deal("C100", 5, "2026-11-10 10:00:00", "2026-11-10 13:00:00", 3000),
  };
  // Appended after common's statements, so the database and the shared tables exist before these
  // run.
  s.insert(s.end(), more.begin(), more.end());
  return s;
}

std::vector<std::string> Pubwin2009Schema() {
  auto s = common("local");
  // Monthly tables carry a yyyyMM suffix. The two recharges sit 20 minutes apart on either side of
  // the month edge (2026-11-30 23:50 and 2026-12-01 00:10), so a span that crosses it needs both
  // tables. The deals are split across the months the same way.
  const std::vector<std::string> more = {
      "CREATE TABLE cur_useraccount (uniqueid varchar(30), password varchar(80), ClientId varchar(50))",
      "INSERT INTO cur_useraccount VALUES ('C100','pw-acc','PC02'),('T200','tmp','PC03')",
      "CREATE TABLE cur_userdetail (uniqueid varchar(30), realname varchar(120), certificateid varchar(120))",
      "INSERT INTO cur_userdetail VALUES ('C100','张三详','DETAIL-ID'),('T200','临时','T-ID')",
      "CREATE TABLE mem_eventinfo202611 (uniqueid varchar(30), num1 int, num3 int, eventtype int, updatetm bigint)",
      "CREATE TABLE mem_eventinfo202612 (uniqueid varchar(30), num1 int, num3 int, eventtype int, updatetm bigint)",
      "INSERT INTO mem_eventinfo202611 VALUES ('C100',3000,300,3," + n(CafeMs("2026-11-30 23:50:00")) + ")",
      "INSERT INTO mem_eventinfo202612 VALUES ('C100',4000,0,3," + n(CafeMs("2026-12-01 00:10:00")) + ")",
      "CREATE TABLE hst_dealrecord202611 (UserUniqueID varchar(30), dealtype int, starttm bigint, endtm bigint, amount "
      "bigint)",
      "CREATE TABLE hst_dealrecord202612 (UserUniqueID varchar(30), dealtype int, starttm bigint, endtm bigint, amount "
      "bigint)",
      "INSERT INTO hst_dealrecord202611 VALUES " + deal("C100", 5, "2026-11-10 10:00:00", "2026-11-10 13:00:00", 3000),
      "INSERT INTO hst_dealrecord202612 VALUES " + deal("C100", 5, "2026-12-09 14:00:00", "2026-12-09 16:00:00", 1000),
  };
  s.insert(s.end(), more.begin(), more.end());
  return s;
}

std::vector<std::string> DuduniuSchema() {
  // Does not use common: it builds its own "netbar" database in GBK. Its creditDate is a
  // datetime(3) text value, not cafe milliseconds.
  return {
      "DROP DATABASE IF EXISTS netbar",
      "CREATE DATABASE netbar CHARACTER SET gbk",
      "USE netbar",
      "CREATE TABLE member (memberId varchar(30), idNumber varchar(40), classId int)",
      "INSERT INTO member VALUES ('M800','ID-800',2),('M900','ID-900',1)",
      "CREATE TABLE activemember (memberId varchar(30), Password varchar(60), name varchar(60), idnumber varchar(40), "
      "classid int)",
      "INSERT INTO activemember VALUES ('M800','pw800','李四','ID-800',2),('M900','pw900','赵六','ID-900',1)",
      "CREATE TABLE auditinfo (MEMBERID varchar(30), MACHNAME varchar(50), STATUS int, ip varchar(30))",
      "INSERT INTO auditinfo VALUES ('M800','PC08',0,'192.168.0.8'),('M900','PC09',0,'192.168.0.9')",
      "CREATE TABLE credited (memberId varchar(30), creditAmount int, creditPresent int, creditDate datetime(3))",
      "INSERT INTO credited VALUES ('M800',5000,1000,'2026-12-10 10:00:00.000')",
  };
}

}  // namespace quorvan::test
