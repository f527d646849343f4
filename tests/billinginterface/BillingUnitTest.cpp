// The billing interface's parts that need no database engine: the answer writers, the settings,
// the driver mapping, and the exact statements of the SQL Server and Access products through a
// recording connection.

#include "BillingSchemas.h"
#include "RecordingConnection.h"

#include "billinginterface/BillingSettings.h"
#include "billinginterface/TAccessConnection.h"
#include "billinginterface/TCoreAddressRule.h"
#include "billinginterface/TPubwinCSList.h"
#include "billinginterface/TPubwinDB.h"
#include "billinginterface/TPubwinObject.h"
#include "billinginterface/TQtSqlConnection.h"
#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinMemberRec.h"
#include "platform/TextCodec.h"
#include "support/ChildProgram.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quorvan::billing {
namespace {

using common::TPacketBuilder;

TEST(BillingPieces, JsonIsCutIntoNumberedPiecesWithAPauseBeforeEveryFifth) {
  struct Row {
    std::size_t length;
    std::vector<std::size_t> pieces;
  };
  const Row rows[] = {{255, {255}}, {256, {255, 1}}, {1275, {255, 255, 255, 255, 255}}, {1276, {255, 255, 255, 255, 255, 1}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    std::vector<std::string> events;
    const TPubwinClient to{1, 7, 5000, "127.0.0.1", "TAG1"};
    const bool done = WritePieces(
        common::MSG_BIL_ONLINE_PCS_CHUNK, to, std::string(row.length, 'a'),
        [&](const TPubwinClient& client, const std::string& packet) {
          EXPECT_EQ(client.handle, 7);
          common::TPubwinChunkRec rec;
          ASSERT_TRUE(TPacketBuilder::ReadRec(packet, rec));
          EXPECT_EQ(rec.tag, "TAG1");
          events.push_back(std::to_string(rec.pieceNumber) + ":" + std::to_string(rec.flag) + ":" +
                           std::to_string(rec.pieceGbk.size()));
        },
        [&](int ms) {
          events.push_back("pause" + std::to_string(ms));
          return true;
        });
    EXPECT_TRUE(done);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      if ((i + 1) % 5 == 0) expected.push_back("pause50");
      expected.push_back(std::to_string(i + 1) + ":" + (i + 1 == row.pieces.size() ? "1" : "0") + ":" +
                         std::to_string(row.pieces[i]));
    }
    EXPECT_EQ(events, expected);
  }

  // Nothing for an empty text; a stop before the fifth piece drops the rest.
  int sent = 0;
  auto count = [&](const TPubwinClient&, const std::string&) { ++sent; };
  EXPECT_TRUE(WritePieces(common::MSG_BIL_RECHARGE_CHUNK, {1, 1, 1, "127.0.0.1", "T"}, "  ", count, {}));
  EXPECT_EQ(sent, 0);
  EXPECT_FALSE(WritePieces(common::MSG_BIL_RECHARGE_CHUNK, {1, 1, 1, "127.0.0.1", "T"}, std::string(2000, 'b'), count,
                           [](int) { return false; }));
  EXPECT_EQ(sent, 4);

  // A Chinese text is cut between characters and whole again when joined.
  std::vector<std::string> gbk;
  std::string text = "[";
  for (int i = 0; i < 200; ++i) text += "中";
  text += "]";
  WritePieces(common::MSG_BIL_RECHARGE_CHUNK, {1, 1, 1, "127.0.0.1", "T"}, text,
              [&](const TPubwinClient&, const std::string& packet) {
                common::TPubwinChunkRec rec;
                ASSERT_TRUE(TPacketBuilder::ReadRec(packet, rec));
                EXPECT_TRUE(platform::IsValidGbk(rec.pieceGbk));
                gbk.push_back(rec.pieceGbk);
              },
              [](int) { return true; });
  std::string joined;
  for (const auto& piece : gbk) joined += piece;
  EXPECT_EQ(platform::GbkToUtf8(joined), text);
}

TEST(BillingPieces, MemberReplyAndFailurePiece) {
  std::vector<std::string> packets;
  auto send = [&](const TPubwinClient&, const std::string& packet) { packets.push_back(packet); };
  TMemberData member;
  member.cardNumber = "C100";
  member.password = "pw";
  member.realName = "张三";
  member.certificateId = "ID";
  member.score = 9;
  member.tempCard = 1;
  WriteMemberReply(common::MSG_BIL_SEAT_MEMBER_REPLY, {1, 2, 3, "127.0.0.1", "VPC1"}, "PC02", "10.0.0.2", member, 1, send);
  WriteFailurePiece(common::MSG_BIL_ONLINE_PCS_CHUNK, {1, 2, 3, "127.0.0.1", "VPC2"}, send);
  WriteFailurePiece(common::MSG_BIL_ONLINE_PCS_CHUNK, {1, 2, 3, "", "VPC3"}, send);  // no client: nothing
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].size(), 454u);
  common::TPubwinMemberRec rec;
  ASSERT_TRUE(TPacketBuilder::ReadRec(packets[0], rec));
  EXPECT_EQ(rec.tag, "VPC1");
  EXPECT_EQ(rec.queryName, "PC02");
  EXPECT_EQ(rec.seatAddress, "10.0.0.2");
  EXPECT_EQ(rec.memberName, "张三");
  EXPECT_EQ(rec.score, 9);
  EXPECT_EQ(rec.kind, 1);
  common::TPubwinChunkRec piece;
  ASSERT_TRUE(TPacketBuilder::ReadRec(packets[1], piece));
  EXPECT_EQ(piece.pieceNumber, 1);
  EXPECT_EQ(piece.flag, 2);
  EXPECT_EQ(piece.pieceGbk, "");
}

TEST(BillingRequests, RechargeMomentJoinsTwoWordsWithTheLowOneUnsigned) {
  TPubwinRequest request;
  const std::int64_t since = (std::int64_t{0x19B} << 32) | 0xF0000123;  // a low word above 2^31
  request.a = static_cast<std::int32_t>(since >> 32);
  request.b = static_cast<std::int32_t>(static_cast<std::uint32_t>(since & 0xFFFFFFFF));
  ASSERT_LT(request.b, 0);
  EXPECT_EQ(request.SinceMs(), since);
}

TEST(BillingSettingsTest, DefaultsOverridesAndForcedStatistics) {
  test::TempDir dir;
  BillingSettings defaults = BillingSettings::Read(dir.path());
  EXPECT_EQ(defaults.serverPort, 9995);
  EXPECT_EQ(defaults.controlUdpPort, 10004);
  EXPECT_EQ(defaults.dbFileName, "Access文件位置");
  EXPECT_TRUE(defaults.isOpenStatistics);
  EXPECT_EQ(defaults.defaults.wsDbName, "wx2008db");
  EXPECT_FALSE(std::filesystem::exists(dir / BillingSettings::kFileName));  // never written

  test::writeIni(dir / BillingSettings::kFileName,
                 {{"Settings", "DbFactory", "8"},
                  {"Settings", "IsOpenStatistics", "1"},
                  {"Settings", "WSDBName", "   "},
                  {"Settings", "LGJDBName", " lgj "},
                  {"Settings", "DDNDBPort", "3310"},
                  {"Settings", "UserPwd", common::EncodeParams("s3cret")},
                  {"Settings", "ServerIp", " 10.0.0.1 "}});
  const BillingSettings s = BillingSettings::Read(dir.path());
  EXPECT_FALSE(s.isOpenStatistics);
  EXPECT_EQ(s.defaults.wsDbName, "wx2008db");
  EXPECT_EQ(s.defaults.lgjDbName, "lgj");
  EXPECT_EQ(s.defaults.ddnPort, "3310");
  EXPECT_EQ(s.userPwd, "s3cret");
  EXPECT_EQ(s.serverIp, "10.0.0.1");
  EXPECT_EQ(defaults.serverIp, "");
  EXPECT_EQ(defaults.maxConnectionsPerHost, 16);

  test::writeIni(dir / BillingSettings::kFileName, {{"Settings", "UserPwd", "not an envelope"}});
  EXPECT_EQ(BillingSettings::Read(dir.path()).userPwd.find("s3cret"), std::string::npos);
}

TEST(BillingSettingsTest, TheCoreIsAdmittedFromThisMachineOrFromServerIpOnly) {
  const TCoreAddressRule local("");
  EXPECT_TRUE(local.Admits("127.0.0.1"));
  EXPECT_TRUE(local.Admits("::1"));
  EXPECT_FALSE(local.Admits("127.0.0.2"));
  EXPECT_FALSE(local.Admits("10.255.255.254"));
  EXPECT_FALSE(local.Admits("not an address"));
  // The machine's own LAN addresses, as a core here reaches the interface by one of them.
  for (const QHostAddress& own : QNetworkInterface::allAddresses())
    EXPECT_TRUE(local.Admits(own.toString().toStdString())) << own.toString().toStdString();
  const TCoreAddressRule named("10.0.0.7");
  EXPECT_TRUE(named.Admits("10.0.0.7"));
  EXPECT_FALSE(named.Admits("127.0.0.1"));
  EXPECT_FALSE(named.Admits("10.0.0.70"));
}

// The connection parameters per product and kind, and how they map onto Qt's drivers.
TEST(BillingConnection, ParametersPerProductAndTheirDrivers) {
  auto paramsOf = [](int type, int product, TDbInfo info) {
    auto record = std::make_shared<test::RecordedStatements>();
    TPubwinDB db(type, product, {}, test::RecordingConnection::Factory(record));
    db.SetDbInfo(info);
    return std::make_pair(db.MainParams(), db.EventParams());
  };
  TDbInfo info;
  info.address = "10.0.0.5";
  info.user = "sa";
  info.password = "p;w}";
  info.dbName = "ignored";
  info.fileName = "/data/bar.mdb";
  info.programFolder = "/opt/quorvan/QuorvanDBInterface";

  // Any DbName still opens "local"; Pubwin on SQL Server has the event database.
  auto [sql, event] = paramsOf(kDbSqlServer, 1, info);
  EXPECT_EQ(sql, (std::vector<std::string>{"DriverName=MSSQL", "Database=local", "BlobSize=-1", "ErrorResourceFile=",
                                           "LocaleCode=0000", "MSSQL TransIsolation=ReadCommited",
                                           "OS Authentication=False", "HostName=10.0.0.5", "User_Name=sa",
                                           "Password=p;w}"}));
  EXPECT_EQ(event.at(1), "Database=eventDB");
  TDriverConfig config = TDriverConfig::FromParams(sql);
  EXPECT_EQ(config.qtDriver, "QODBC");
  EXPECT_EQ(config.databaseName,
            "DRIVER={FreeTDS};SERVER={10.0.0.5};PORT=1433;DATABASE={local};UID={sa};PWD={p;w}}};ClientCharset=UTF-8;");
  EXPECT_TRUE(config.unsupported.empty());

  // Windows authentication takes the local server whatever is set, and cannot run here.
  info.linkMode = 1;
  auto [windows, ignored] = paramsOf(kDbSqlServer, 3, info);
  EXPECT_EQ(windows.at(1), "Database=wx2008db");
  EXPECT_EQ(std::vector<std::string>(windows.begin() + 6, windows.end()),
            (std::vector<std::string>{"OS Authentication=True", "HostName=.", "User_Name=Vask", "Password=Vask"}));
  EXPECT_FALSE(TDriverConfig::FromParams(windows).unsupported.empty());
  info.linkMode = 2;

  // 嘟嘟牛 on its own port.
  info.defaults.ddnPort = "3310";
  auto [ddn, none] = paramsOf(kDbMySql, 8, info);
  EXPECT_EQ(ddn, (std::vector<std::string>{"DriverName=MySQL", "Database=netbar", "User_Name=sa", "Password=p;w}",
                                           "BlobSize=-1", "ErrorResourceFile=", "LocaleCode=0000",
                                           "HostName=10.0.0.5:3310", "ServerCharSet=GBK"}));
  EXPECT_TRUE(none.empty());
  config = TDriverConfig::FromParams(ddn);
  EXPECT_EQ(config.qtDriver, "QMYSQL");
  EXPECT_EQ(config.host, "10.0.0.5");
  EXPECT_EQ(config.port, 3310);
  EXPECT_EQ(config.databaseName, "netbar");

  // Access files: 恒信 with its file password, 爱克吧 with its workgroup file; the Access
  // connection opens the file named by DBQ and notes the workgroup file, which it does not use.
  auto [hengxin, n1] = paramsOf(kDbOdbc, 5, info);
  EXPECT_EQ(hengxin, (std::vector<std::string>{
                         "DriverName=OpenOdbc",
                         "Database=DRIVER={Microsoft Access Driver (*.mdb)};PWD=QTrw5804p; DBQ=/data/bar.mdb;ReadOnly=1"}));
  auto [aikeba, n2] = paramsOf(kDbOdbc, 7, info);
  EXPECT_EQ(aikeba.at(1),
            "Database=DRIVER={Microsoft Access Driver (*.mdb)};UID=ahnhn; DBQ=/data/bar.mdb;SystemDB=/opt/quorvan/"
            "QuorvanDBInterface/System.mdw;ReadOnly=1");
  auto [other, n3] = paramsOf(kDbOdbc, 3, info);
  EXPECT_EQ(other.at(1), "Database=DRIVER={Microsoft Access Driver (*.mdb)};DBQ=/data/bar.mdb;ReadOnly=1");
  for (const auto* params : {&hengxin, &aikeba, &other}) {
    TAccessConnection access;
    access.SetParams(*params);
    EXPECT_EQ(access.File(), "/data/bar.mdb");
    EXPECT_EQ(access.NamesWorkgroupFile(), params == &aikeba);
  }
}

TEST(BillingConnection, ConnectionCheckAndTheWanxiangVariant) {
  auto record = std::make_shared<test::RecordedStatements>();
  record->answer.columns = {"sCardID", "SCRYSNAME"};
  TPubwinDB db(kDbSqlServer, 3, {}, test::RecordingConnection::Factory(record));
  db.SetDbInfo({});
  EXPECT_TRUE(db.CheckAndConnectDb());
  EXPECT_EQ(db.Product(), 10);
  ASSERT_EQ(record->statements.size(), 1u);
  EXPECT_EQ(record->statements[0].text, "select top 1 * from tUsers");
  EXPECT_TRUE(db.CheckAndConnectDb());
  EXPECT_EQ(record->statements.size(), 1u);  // checked once

  // 万象OL stays itself whatever tUsers holds; a product without a check statement fails it.
  TPubwinDB ol(kDbSqlServer, 6, {}, test::RecordingConnection::Factory(record));
  ol.SetDbInfo({});
  EXPECT_TRUE(ol.CheckDb());
  EXPECT_TRUE(ol.CheckDb());
  EXPECT_EQ(ol.Product(), 6);
  TPubwinDB odbcPubwin(kDbOdbc, 1, {}, test::RecordingConnection::Factory(record));
  odbcPubwin.SetDbInfo({});
  EXPECT_TRUE(odbcPubwin.CheckAndConnectDb());
  EXPECT_FALSE(odbcPubwin.CheckConnect());

  // A refused connection: CheckDb false with the driver's reason in the log.
  std::vector<std::string> lines;
  record->failOpen = true;
  TPubwinDB down(kDbSqlServer, 4, [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); },
                 test::RecordingConnection::Factory(record));
  down.SetDbInfo({});
  EXPECT_FALSE(down.CheckDb());
  EXPECT_FALSE(down.CheckAndConnectDb());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "测试线程连接数据库失败！refused");
  EXPECT_EQ(lines[1], "连接数据库失败:refused");
}

// One reader call of a product on a kind, and the statement it must run.
struct StatementRow {
  const char* name;
  int type;
  int product;
  std::function<bool(TPubwinDB&)> call;
  std::string text;
  std::vector<QVariant> values;
};

const std::int64_t kSince = test::CafeMs("2026-12-10 10:00:00") + 123;
const std::int64_t kD0 = test::CafeMs("2026-12-10 00:00:00");
constexpr std::int64_t kHour = 3600000;

std::vector<StatementRow> statementRows() {
  TMemberData m;
  TDbRows rows;
  int product = 0;
  TClassPair pair;
  TPlayBand band;
  TExpenses expenses;
  const QDate today(2026, 12, 10);
  return {
      {"seat 3", kDbSqlServer, 3, [=](TPubwinDB& db) mutable { return db.GetPubwinCard("PC'01", "10.0.0.1", m); },
       "select a.sCardID as UniqueID,isnull(l.iHeapCanUse,0) as Score,isnull(l.sPassword,'') as Password,a.sName as "
       "Realname,a.sIDCard as CertificateID,case when l.sCardID is null then 1 else 0 end as IsTempCard from tStat a "
       "left join  tUsers l on l.sCardID=a.sCardID where a.sCardId is not null and sCom = ?",
       {"PC'01"}},
      {"seat 4", kDbSqlServer, 4, [=](TPubwinDB& db) mutable { return db.GetPubwinCard("PC01", "10.0.0.1", m); },
       "select a.KH as UniqueID,case when l.JF - l.YYJF is null then 0 else Ceiling(l.JF - l.YYJF) end as "
       "Score,a.Psw as Password,a.XM as Realname,a.SFZH as CertificateID,case when a.STYPE=2 then 1 else 0 end  as "
       "IsTempCard from bZTLB a left join bHYK l on a.kh=l.kh where a.ZT = 1 and a.IP=?",
       {"10.0.0.1"}},
      {"seat 5 access", kDbOdbc, 5, [=](TPubwinDB& db) mutable { return db.GetPubwinCard("PC01", "10.0.0.1", m); },
       "select a.labelnub as UniqueID,iif(l.integral is null,0,l.integral) as Score,a.labelnub as Password,a.name as "
       "Realname,a.certificateno as CertificateID,iif(a.memberflag = 'C',0,1) as IsTempCard from seat a left join "
       "member l on a.oncardno=l.id where a.status = 0 and a.ip =?",
       {"10.0.0.1"}},
      {"seat 7", kDbOdbc, 7, [=](TPubwinDB& db) mutable { return db.GetPubwinCard("PC01", "10.0.0.1", m); },
       "select trim(a.insidernumber) as UniqueID,0 as Score,a.password as Password,a.name as "
       "Realname,trim(a.insidernumber) as CertificateID,iif(a.insider,0,1) as IsTempCard from usinguser a where "
       "a.runtime <> '管理员' and computername =?",
       {"PC01"}},
      {"seat 9", kDbSqlServer, 9, [=](TPubwinDB& db) mutable { return db.GetPubwinCard("PC01", "10.0.0.1", m); },
       "select a.sserialid as UniqueID,ceiling(b.iscore/100) as Score,b.sPassword as Password,c.sTrueName as "
       "Realname,c.sIDNumber as CertificateID,case when b.iLevelID=210 then 1 else 0 end as IsTempCard from tClient "
       "a,taccount b,tmember c  where a.sserialid=b.sserialid and a.sserialid=c.sserialid and a.iclienttype <> 0 and "
       "a.iclienttype <> 8 and sComName = ?",
       {"PC01"}},
      {"card 5 sql", kDbSqlServer, 5, [=](TPubwinDB& db) mutable { return db.GetPubwinCardNumber("O'1", m); },
       "select a.labelnub as UniqueID,a.integral as Score,a.labelnub as Password,a.name as Realname,l.certificateno as "
       "CertificateID from member a,s_card l where a.id = l.id and a.labelnub <> 'NULL' and a.labelnub =?",
       {"O'1"}},
      {"card 6", kDbSqlServer, 6, [=](TPubwinDB& db) mutable { return db.GetPubwinCardNumber("C1", m); },
       "select l.sCardID as UniqueID,0 as Score,l.sPassword as Password,l.sName as Realname,l.sIDCard as CertificateID "
       "from tUsers l where l.sCardID=?",
       {"C1"}},
      {"recharge 1 sql (event)", kDbSqlServer, 1,
       [=](TPubwinDB& db) mutable { return db.CheckAndConnedtDb_Event() && db.GetPubwinDbEventInfo(kSince, today, rows, product); },
       "select a.uniqueid,convert(char(300),a.content) content,a.updatetm,b.ipaddr,c.certificateid from "
       "local.dbo.mem_localmemberbaseinfo c,mem_event a left join local.dbo.cur_usehistory b on a.uniqueid = "
       "b.uniqueid and b.iscurrent = 1 where a.uniqueid = c.uniqueid and a.eventtype = 3 and a.updatetm >? order by "
       "a.updatetm",
       {static_cast<qlonglong>(kSince)}},
      {"recharge 2 sql", kDbSqlServer, 2,
       [=](TPubwinDB& db) mutable { return db.CheckAndConnedtDb_Event() && db.GetPubwinDbEventInfo(kSince, QDate(2027, 1, 3), rows, product); },
       "select a.uniqueid,'<rechargeAmount>'+cast(num1 as char)+'</rechargeAmount> <bountyAmount>'+cast(num3 as "
       "char)+'</bountyAmount>' content,a.updatetm,b.ipaddr,c.certificateid from local.dbo.mem_localmemberbaseinfo c, "
       "(select uniqueid,num1,num3,eventtype,updatetm from mem_eventinfo202612 where eventtype = 3 and updatetm >? "
       "union select uniqueid,num1,num3,eventtype,updatetm from mem_eventinfo202701 where eventtype = 3 and updatetm "
       ">?) a left join local.dbo.cur_usehistory b on a.uniqueid = b.uniqueid and b.iscurrent = 1 where a.uniqueid = "
       "c.uniqueid order by a.updatetm",
       {static_cast<qlonglong>(kSince), static_cast<qlonglong>(kSince)}},
      {"recharge 5 sql", kDbSqlServer, 5,
       [=](TPubwinDB& db) mutable { return db.GetPubwinDbEventInfo(kSince, today, rows, product); },
       "select c.labelnub as uniqueid,d.id,a.M1 as rechargeAmount,a.M2 as bountyAmount,a.datetime as updatetm,b.ip as "
       "ipaddr,c.certificateno as certificateid,datepart(Ms,a.datetime) as MsCount from MemChang a left join Member d "
       "on a.id=d.id left join s_card c on a.id=c.id left join Seat b on a.labelnub= b.labelnub and b.status = 1 where "
       " a.type = 2 and a.labelnub <>'NULL' and d.id is not null and c.labelnub is not null and a.datetime > ? order "
       "by a.datetime",
       {QString("2026-12-10 10:00:00.123")}},
      {"recharge 5 access", kDbOdbc, 5,
       [=](TPubwinDB& db) mutable { return db.GetPubwinDbEventInfo(kSince, today, rows, product); },
       "select c.labelnub as uniqueid,d.id,a.money as rechargeAmount,a.storagemoney as bountyAmount,a.datetime as "
       "updatetm, b.ip as ipaddr,c.certificateno as certificateid,0 as MsCount from (((MemberCharge a left join Member "
       "d on a.id=d.id) left join card c on a.id=c.id) left join Seat b on (c.labelnub= b.labelnub and b.status = 0)) "
       "where  a.type = 2 and c.labelnub <>'NULL' and d.id is not null and c.labelnub is not null and a.datetime > ? "
       "order by a.datetime",
       {QString("2026-12-10 10:00:00")}},
      {"recharge 9", kDbSqlServer, 9,
       [=](TPubwinDB& db) mutable { return db.GetPubwinDbEventInfo(kSince, today, rows, product); },
       "select a.sObject as uniqueid,a.iMoney/100 as rechargeAmount,a.iConsume/100 as bountyAmount, "
       "cast(SUBSTRING(a.sDateTime,1,4) + '-' + SUBSTRING(a.sDateTime,5,2) + '-' + SUBSTRING(a.sDateTime,7,2) + ' ' + "
       "SUBSTRING(a.sDateTime,9,2) + ':' + SUBSTRING(a.sDateTime,11,2) + ':' +  SUBSTRING(a.sDateTime,13,2) as "
       "datetime) as updatetm,b.sComIP as ipaddr,c.sIDNumber as certificateid,0 as MsCount from tBook a left join "
       "tClient b on a.sObject=b.sSerialID left join tMember c on a.sObject=c.sSerialID where a.iOperType <>0 and "
       "a.sDateTime > ? order by a.sDateTime",
       {QString("20261210100000")}},
      {"online members 4", kDbSqlServer, 4, [=](TPubwinDB& db) mutable { return db.GetPubwinOnLineInfo(rows, product); },
       "select KH as uniqueid,cast(datediff(minute,'19700101',KSSJ) as bigint) * 60000 + "
       "datediff(ms,DATEADD(minute,DATEDIFF(minute,'19700101', KSSJ),'19700101'),KSSJ ) - 28800000 as begintm,IP as "
       "ip,SFZH  as CertificateID from bZTLB where ZT = 1",
       {}},
      {"online seats 7 members", kDbOdbc, 7, [=](TPubwinDB& db) mutable { return db.GetOnLinePcInfo(2, rows); },
       "select computername as PcName,'127.0.0.1' as ip,trim(insidernumber) as CardId from usinguser where "
       "computername <> '' and computername is not null and runtime <> '管理员' and insider<>0",
       {}},
      {"online seats 10", kDbSqlServer, 10, [=](TPubwinDB& db) mutable { return db.GetOnLinePcInfo(0, rows); },
       "select sCom as PcName,left(sIP,patindex('%:%',sIP)-1) as ip,sCardId as CardId from tstat where dtStart is not "
       "null and  sIP is not null and sIp <> ''",
       {}},
      {"play time sum 4", kDbSqlServer, 4, [=](TPubwinDB& db) mutable { return db.GetNetPlayTime_Sum("bSJJL", "", kD0, pair); },
       "select sum(DateDiff(MI,SJSJ,XJSJ)) as MySum,KLX as dealtype from bSJJL where XJSJ >= ? and XJSJ < ? group by KLX",
       {QString("2026-12-09 00:00:00"), QString("2026-12-10 00:00:00")}},
      {"play band 5 access", kDbOdbc, 5,
       [=](TPubwinDB& db) mutable { return db.GetNetPlayTime("SeatHistory", "", 5 * kHour, 4 * kHour, kD0, band); },
       "select count(iif(DateDiff('h',starttime,paytime) >= 5 and paytime >=? and paytime <=? ,1,null)) as MySum, "
       "count(iif(DateDiff('h',starttime,paytime) < 5 or paytime <? or paytime >? ,1,null)) as MyCount,memberflag as "
       "dealtype from SeatHistory where paytime >=? and paytime <? and (DateDiff('s',starttime,paytime) <= ? or 0 = ?) "
       "and DateDiff('s',starttime,paytime) >? group by memberflag",
       {QString("2026-12-10 06:00:00"), QString("2026-12-10 09:00:00"), QString("2026-12-10 06:00:00"),
        QString("2026-12-10 09:00:00"), QString("2026-12-09 09:00:00"), QString("2026-12-10 09:00:00"),
        qlonglong(18000), qlonglong(18000), qlonglong(14400)}},
      {"ranking 3 by time", kDbSqlServer, 3,
       [=](TPubwinDB& db) mutable { return db.GetExpenseIndexRank(2, "tLogs", "", kD0 - 24 * kHour, kD0, rows); },
       "select top 50  a.sCardID userUniqueId,b.sDis level,b.iHeapCanUse score,sum(a.cReceived * 100.0) as "
       "amount,sum(a.iLength * 60.0 * 1000) as MySum ,count(a.sCardID) as MyCount from tLogs a,tUsers b where "
       "a.sCardID = b.sCardID collate Chinese_PRC_CI_AS and a.sDis <> '临时卡' and a.dtTime2 >= ? and a.dtTime2 <  ? "
       "group by a.sCardID,b.sDis,b.iHeapCanUse order by MySum desc",
       {QString("2026-12-09 00:00:00"), QString("2026-12-10 00:00:00")}},
      {"ranking 5 access by amount", kDbOdbc, 5,
       [=](TPubwinDB& db) mutable { return db.GetExpenseIndexRank(1, "SeatHistory", "", kD0 - 24 * kHour, kD0, rows); },
       "select top 50 a.labelnub as userUniqueId,a.memberflag as \"level\",b.integral as score,sum(a.fare * 100.0) as "
       "amount,sum(DateDiff('s',a.starttime,a.paytime) *1000.0 ) as MySum ,count(a.labelnub) as MyCount from "
       "SeatHistory a,member b,Card c where a.labelnub = c.labelnub and b.id=c.id and a.memberflag = 'C' and "
       "a.paytime >= ? and a.paytime < ? group by a.labelnub,a.memberflag,b.integral order by sum(a.fare) desc",
       {QString("2026-12-09 00:00:00"), QString("2026-12-10 00:00:00")}},
      {"expenses 5 sql", kDbSqlServer, 5,
       [=](TPubwinDB& db) mutable { return db.GetExpenseStatistics("SeatHistory", "", kD0, expenses); },
       "select sum(totalfare * 1.0) as MySum,sum(DateDiff(SS,starttime,endtime)) as MyCount,memflag as dealtype from "
       "SeatHistory where endtime >= ? and endtime < ? group by memflag",
       {QString("2026-12-09 00:00:00"), QString("2026-12-10 00:00:00")}},
  };
}

TEST(BillingStatements, SqlServerAndAccessProductsRunTheirStatementsWithBoundValues) {
  for (const auto& row : statementRows()) {
    SCOPED_TRACE(row.name);
    auto record = std::make_shared<test::RecordedStatements>();
    TPubwinDB db(row.type, row.product, {}, test::RecordingConnection::Factory(record));
    db.SetDbInfo({});
    ASSERT_TRUE(db.CheckAndConnectDb());
    record->statements.clear();
    EXPECT_TRUE(row.call(db));
    ASSERT_EQ(record->statements.size(), 1u);
    EXPECT_EQ(record->statements[0].text, row.text);
    EXPECT_EQ(record->statements[0].values, row.values);
  }
}

TEST(BillingStatements, ProductsWithoutAStatementRunNothing) {
  auto record = std::make_shared<test::RecordedStatements>();
  TMemberData m;
  TDbRows rows;
  int product = 0;
  for (const auto& [type, factory] : std::vector<std::pair<int, int>>{{kDbOdbc, 7}, {kDbMySql, 8}, {kDbMySql, 5}}) {
    TPubwinDB db(type, factory, {}, test::RecordingConnection::Factory(record));
    db.SetDbInfo({});
    db.CheckAndConnectDb();
    record->statements.clear();
    EXPECT_FALSE(db.GetPubwinCardNumber("C1", m));
    if (factory != 5) { EXPECT_TRUE(db.GetOnLinePcInfo(0, rows)); }
    if (factory != 8 && factory != 5) continue;
    EXPECT_FALSE(db.GetPubwinOnLineInfo(rows, product));
  }
  // A closed connection runs nothing.
  TPubwinDB closed(kDbSqlServer, 4, {}, test::RecordingConnection::Factory(record));
  closed.SetDbInfo({});
  record->statements.clear();
  EXPECT_FALSE(closed.GetPubwinCard("PC", "1.2.3.4", m));
  EXPECT_EQ(closed.CheckTableExist("x"), -1);
  EXPECT_TRUE(record->statements.empty());
}

}  // namespace
}  // namespace quorvan::billing

namespace quorvan::billing {
namespace {

// The SQL Server products open through unixODBC's FreeTDS driver; what cannot work here fails
// with a clear reason instead of hanging or crashing.
TEST(BillingConnection, OdbcDriversFailWithAClearReason) {
  struct Row {
    const char* name;
    std::vector<std::string> params;
    std::string reason;  // empty: any driver message
  };
  const Row rows[] = {
      {"sql server, nothing listening",
       {"DriverName=MSSQL", "Database=local", "OS Authentication=False", "HostName=127.0.0.1:1", "User_Name=sa",
        "Password=x"},
       ""},
      {"windows authentication",
       {"DriverName=MSSQL", "Database=local", "OS Authentication=True", "HostName=."},
       "Windows authentication is not available on this system"},
      {"no driver", {"DriverName=Other"}, "no database driver for this database kind"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TQtSqlConnection connection;
    connection.SetParams(row.params);
    std::string error;
    EXPECT_FALSE(connection.Open(&error));
    EXPECT_FALSE(connection.IsOpen());
    if (row.reason.empty())
      EXPECT_FALSE(error.empty());
    else
      EXPECT_EQ(error, row.reason);
  }
}

}  // namespace
}  // namespace quorvan::billing

namespace quorvan::billing {
namespace {

// The worker object over recording connections: which requests get which answer.
class WorkerObject : public ::testing::Test {
 protected:
  // start false: the threads start at a later SetDbInfo.
  std::unique_ptr<TPubwinObject> make(int product, bool statistics, bool databaseUp, bool start = true,
                                      int workers = 4) {
    record->failOpen = !databaseUp;
    TPubwinObject::Settings settings;
    settings.workerCount = workers;
    settings.pollMs = 5;
    settings.checkPauseMs = 20;
    settings.connections = test::RecordingConnection::Factory(record);
    auto object = std::make_unique<TPubwinObject>(
        [](int, std::string_view, std::string_view) {}, statistics,
        [this](const TPubwinClient& to, const std::string& packet) {
          std::lock_guard<std::mutex> lock(sentLock);
          sent.emplace_back(to.tag, packet);
        },
        product, kDbSqlServer, clock, settings);
    if (start) object->SetDbInfo({});
    return object;
  }
  static TPubwinRequest request(int code, const std::string& tag, std::int64_t connection = 1) {
    TPubwinRequest r;
    r.queueCode = code;
    r.name = "PC01";
    r.ip = "10.0.0.1";
    r.client = {1, connection, 1000, "127.0.0.1", tag};
    return r;
  }
  // Where the answer with a tag came in the order of all answers; -1 while it has not come.
  std::ptrdiff_t placeOf(const std::string& tag) {
    const auto got = answers();
    const auto it = std::find_if(got.begin(), got.end(), [&](const auto& a) { return a.first == tag; });
    return it == got.end() ? -1 : it - got.begin();
  }
  std::vector<std::pair<std::string, std::string>> answers() {
    std::lock_guard<std::mutex> lock(sentLock);
    return sent;
  }

  std::shared_ptr<test::RecordedStatements> record = std::make_shared<test::RecordedStatements>();
  platform::ManualClock clock{QDateTime(QDate(2026, 12, 10), QTime(12, 0))};
  std::mutex sentLock;
  std::vector<std::pair<std::string, std::string>> sent;
};

TEST_F(WorkerObject, DatabaseDownGivesTheFailureAnswersOnly) {
  auto object = make(4, true, false);
  for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) object->AddRequest(request(code, "T" + std::to_string(code)));
  ASSERT_TRUE(test::waitFor([&] { return answers().size() >= 3 && object->Queued() == 0; }));
  test::serveEventsFor(200);
  const auto got = answers();
  ASSERT_EQ(got.size(), 3u);
  std::map<std::string, std::string> byTag(got.begin(), got.end());
  common::TPubwinMemberRec member;
  ASSERT_TRUE(TPacketBuilder::ReadRec(byTag.at("T1"), member));
  EXPECT_EQ(member.kind, -1);
  EXPECT_EQ(member.queryName, "PC01");
  ASSERT_TRUE(TPacketBuilder::ReadRec(byTag.at("T2"), member));
  EXPECT_EQ(member.kind, -1);
  common::TPubwinChunkRec piece;
  ASSERT_TRUE(TPacketBuilder::ReadRec(byTag.at("T6"), piece));
  EXPECT_EQ(piece.flag, 2);
  EXPECT_FALSE(object->IsDbConnected());
}

TEST_F(WorkerObject, StatisticsOffAnswersNeitherStatisticsRequest) {
  auto object = make(4, false, true);
  ASSERT_TRUE(test::waitFor([&] { return object->IsDbConnected(); }));
  for (int code : {3, 10, 1}) object->AddRequest(request(code, "T" + std::to_string(code)));
  ASSERT_TRUE(test::waitFor([&] { return !answers().empty(); }));
  test::serveEventsFor(200);
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0].first, "T1");
}

// What one connection sends waits for that connection's turn: a lookup from another one is
// taken next, not after all of them.
TEST_F(WorkerObject, ConnectionsAreServedInTurn) {
  // One worker: the answers come in the order the requests are taken.
  auto object = make(4, true, false, false, 1);
  constexpr int kFlood = 400;
  for (int i = 0; i < kFlood; ++i) object->AddRequest(request(1, "F" + std::to_string(i), 7));
  object->AddRequest(request(1, "OTHER", 8));
  // The workers start with all of it waiting (the database not checked yet: failure answers).
  object->SetDbInfo({});
  ASSERT_TRUE(test::waitFor([&] { return answers().size() == kFlood + 1; }));
  EXPECT_EQ(placeOf("OTHER"), 1) << "of " << kFlood + 1;
}

// Lists never take the last free worker, and lookups go before them: a lookup behind a pile of
// lists (each pausing 50 ms per ten rows) is answered while they are still running.
TEST_F(WorkerObject, ALookupFindsAWorkerWhileListsRun) {
  record->answer.columns = {"uniqueid", "begintm", "ip", "CertificateID"};
  for (int i = 0; i < 100; ++i) record->answer.rows.push_back({QString("M%1").arg(i), 0, "10.0.0.1", ""});
  auto object = make(4, true, true);
  ASSERT_TRUE(test::waitFor([&] { return object->IsDbConnected(); }));
  for (int i = 0; i < 8; ++i) object->AddRequest(request(5, "L" + std::to_string(i), 7));
  object->AddRequest(request(1, "LOOKUP", 7));
  ASSERT_TRUE(test::waitFor([&] { return placeOf("LOOKUP") >= 0; }));
  EXPECT_EQ(placeOf("LOOKUP"), 0) << "a list was answered first";
  ASSERT_TRUE(test::waitFor([&] { return object->Queued() == 0; }));
}

// A connection's queue: its reading is held at kHoldAt and released when half is taken; beyond
// kMaxPerConnection its requests are dropped; a closed connection's requests go with it.
TEST(PubwinQueue, AConnectionsQueueIsHeldAndBoundedOnItsOwn) {
  TPubwinCSList list(4);
  TPubwinRequest flood;
  flood.queueCode = 1;
  flood.client.handle = 7;
  for (std::size_t i = 1; i < TPubwinCSList::kHoldAt; ++i) ASSERT_EQ(list.Add(flood), TPubwinCSList::Added::Queued);
  EXPECT_EQ(list.Add(flood), TPubwinCSList::Added::HoldReading);
  while (list.Count() < TPubwinCSList::kMaxPerConnection) ASSERT_EQ(list.Add(flood), TPubwinCSList::Added::Queued);
  EXPECT_EQ(list.Add(flood), TPubwinCSList::Added::Dropped);
  TPubwinRequest other = flood;
  other.client.handle = 8;
  EXPECT_EQ(list.Add(other), TPubwinCSList::Added::Queued) << "another connection's bound is its own";

  // Served in turn: the other connection's request comes second.
  TPubwinRequest taken;
  std::int64_t release = 0;
  ASSERT_TRUE(list.Take(taken, 0, release));
  EXPECT_EQ(taken.client.handle, 7);
  ASSERT_TRUE(list.Take(taken, 0, release));
  EXPECT_EQ(taken.client.handle, 8);
  std::size_t takes = 2;
  while (release == 0 && list.Take(taken, 0, release)) ++takes;
  EXPECT_EQ(release, 7);
  EXPECT_EQ(list.Count(), TPubwinCSList::kHoldAt / 2);
  EXPECT_EQ(takes, TPubwinCSList::kMaxPerConnection + 1 - TPubwinCSList::kHoldAt / 2);
  EXPECT_EQ(list.DropConnection(7), TPubwinCSList::kHoldAt / 2);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.Take(taken, 0, release));
}

TEST_F(WorkerObject, FourWorkersServeManyRequestsEachOnce) {
  auto object = make(4, true, true);
  ASSERT_TRUE(test::waitFor([&] { return object->IsDbConnected(); }));
  for (int i = 0; i < 200; ++i) object->AddRequest(request(1, "M" + std::to_string(i)));
  ASSERT_TRUE(test::waitFor([&] { return answers().size() == 200; }));
  std::set<std::string> tags;
  for (const auto& [tag, packet] : answers()) tags.insert(tag);
  EXPECT_EQ(tags.size(), 200u);
}

}  // namespace
}  // namespace quorvan::billing
