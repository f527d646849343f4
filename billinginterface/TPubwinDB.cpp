#include "billinginterface/TPubwinDB.h"

#include "billinginterface/TAccessConnection.h"
#include "billinginterface/TQtSqlConnection.h"
#include "common/UPublic.h"

#include <QDateTime>
#include <QTimeZone>

namespace quorvan::billing {

namespace {

constexpr int kLevelLog = 0;
constexpr int kLevelError = 1;

QString cut(const std::string& text, int maxChars) { return QString::fromStdString(text).left(maxChars); }

// A number read from a column: integers as they are, reals truncated toward zero, texts parsed.
bool readInt64(const QVariant& value, std::int64_t& out) {
  if (!value.isValid() || value.isNull()) return false;
  bool ok = false;
  const qlonglong whole = value.toString().trimmed().toLongLong(&ok);
  if (ok) {
    out = whole;
    return true;
  }
  const double real = value.toString().trimmed().toDouble(&ok);
  if (!ok) return false;
  out = static_cast<std::int64_t>(real);
  return true;
}

std::int64_t int64Or0(const QVariant& value) {
  std::int64_t out = 0;
  return readInt64(value, out) ? out : 0;
}

bool isPubwin(int product) { return product == 1 || product == 2; }
bool isWanxiang(int product) { return product == 3 || product == 6 || product == 10; }

// The three time forms of the statements, each bound as a value.
QVariant textTime(const QDateTime& local, const char* pattern) { return local.toString(pattern); }

}  // namespace

QDateTime TPubwinDB::LocalOf(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return common::UnixToLocal(seconds).addMSecs(rest);
}

std::int64_t TPubwinDB::MsOf(const QDateTime& local) {
  return common::LocalToUnix(local) * 1000;
}

TPubwinDB::TPubwinDB(int dbType, int dbFactory, LogFn log, TDbConnectionFactory factory)
    : m_dbType(dbType), m_product(dbFactory), m_log(std::move(log)) {
  if (!factory) {
    factory = [dbType](const std::string&) -> std::unique_ptr<TDbConnection> {
      if (dbType == kDbOdbc) return std::make_unique<TAccessConnection>();
      return std::make_unique<TQtSqlConnection>();
    };
  }
  m_main = factory("main");
  m_event = factory("event");
}

TPubwinDB::~TPubwinDB() {
  if (m_main) m_main->Close();
  if (m_event) m_event->Close();
}

std::string TPubwinDB::DatabaseName(int product, const TProductDefaults& defaults) {
  switch (product) {
    case 1:
    case 2: return "local";
    case 3: return defaults.wsDbName;
    case 4: return defaults.lgjDbName;
    case 5: return "bardb";
    case 6: return "wxol";
    case 8: return "netbar";
    case 9: return "ECardData";
    case 10: return defaults.wsDbName;
    default: return "local";
  }
}

void TPubwinDB::SetDbInfo(const TDbInfo& info) {
  m_defaults = info.defaults;
  m_mainParams.clear();
  m_eventParams.clear();
  const std::string name = DatabaseName(m_product, m_defaults);
  if (m_dbType == kDbSqlServer) {
    auto list = [&](const std::string& database) {
      std::vector<std::string> params = {"DriverName=MSSQL",  "Database=" + database,   "BlobSize=-1",
                                         "ErrorResourceFile=", "LocaleCode=0000", "MSSQL TransIsolation=ReadCommited"};
      if (info.linkMode == 1) {
        params.insert(params.end(), {"OS Authentication=True", "HostName=.", "User_Name=Vask", "Password=Vask"});
      } else {
        params.insert(params.end(), {"OS Authentication=False", "HostName=" + info.address, "User_Name=" + info.user,
                                     "Password=" + info.password});
      }
      return params;
    };
    m_mainParams = list(name);
    if (isPubwin(m_product)) m_eventParams = list("eventDB");
  } else if (m_dbType == kDbMySql) {
    m_mainParams = {"DriverName=MySQL", "Database=" + name, "User_Name=" + info.user, "Password=" + info.password,
                    "BlobSize=-1", "ErrorResourceFile=", "LocaleCode=0000"};
    if (m_product == 8) {
      m_mainParams.push_back("HostName=" + info.address + ":" + m_defaults.ddnPort);
      m_mainParams.push_back("ServerCharSet=GBK");
    } else {
      m_mainParams.push_back("HostName=" + info.address);
    }
  } else if (m_dbType == kDbOdbc) {
    std::string text;
    if (m_product == 7) {
      std::string folder = info.programFolder.string();
      if (!folder.empty() && folder.back() != '/') folder += '/';
      text = "DRIVER={Microsoft Access Driver (*.mdb)};UID=" + m_defaults.aikebaAccessUser + "; DBQ=" + info.fileName +
             ";SystemDB=" + folder + "System.mdw" + ";ReadOnly=1";
    } else if (m_product == 5) {
      text = "DRIVER={Microsoft Access Driver (*.mdb)};PWD=" + m_defaults.hengxinAccessPassword + "; DBQ=" +
             info.fileName + ";ReadOnly=1";
    } else {
      text = "DRIVER={Microsoft Access Driver (*.mdb)};DBQ=" + info.fileName + ";ReadOnly=1";
    }
    m_mainParams = {"DriverName=OpenOdbc", "Database=" + text};
  }
  m_main->SetParams(m_mainParams);
  m_event->SetParams(m_eventParams);
}

void TPubwinDB::log(int level, const char* reader, const std::string& text) const {
  if (m_log) m_log(level, std::string("TPubwinDB.") + reader, text);
}

void TPubwinDB::failed(const TDbConnection& connection, const char* reader, const std::string& what,
                       const std::string& failureLine) const {
  if (connection.Abandoned()) log(kLevelLog, reader, "abandoned at the stop: " + what);
  else log(kLevelError, reader, failureLine);
}

void TPubwinDB::Abandon() {
  m_main->Abandon();
  m_event->Abandon();
}

bool TPubwinDB::Abandoned() const { return m_main->Abandoned(); }

bool TPubwinDB::execOnce(TDbConnection& connection, const char* reader, const TDbStatement& statement,
                         TDbRows& rows, std::string& error) {
  if (connection.Exec(statement, rows, &error)) return true;
  // Once the program is stopping the statement is not run again, whatever became of it.
  if (connection.Abandoned() || !connection.ConnectionLost()) return false;
  // The server restarted or dropped the connection after its idle time: one fresh connection.
  log(kLevelLog, reader, "database connection lost (" + error + "): reconnecting to run the statement again");
  connection.Close();
  error.clear();
  if (connection.Exec(statement, rows, &error)) return true;
  if (connection.ConnectionLost()) connection.Close();
  return false;
}

bool TPubwinDB::run(TDbConnection& connection, const char* reader, const TDbStatement& statement, TDbRows& rows,
                    const char* okText) {
  std::string error;
  if (!execOnce(connection, reader, statement, rows, error)) {
    failed(connection, reader, statement.text, "数据库操作失败：" + statement.text + (error.empty() ? "" : " | " + error));
    return false;
  }
  if (okText) log(kLevelLog, reader, okText + statement.text);
  return true;
}

bool TPubwinDB::IsConnected() const { return m_main->IsOpen(); }

bool TPubwinDB::UsesEventConnection() const { return isPubwin(m_product) && m_dbType == kDbSqlServer; }

bool TPubwinDB::CheckConnect(std::string* errorText, std::string* nativeError) {
  TDbStatement statement;
  if (isPubwin(m_product) && m_dbType == kDbSqlServer) statement += "select top 1 * from mem_localmemberbaseinfo";
  else if (isPubwin(m_product) && m_dbType == kDbMySql) statement += "select * from mem_localmemberbaseinfo limit 1";
  else if (isWanxiang(m_product)) statement += "select top 1 * from tUsers";
  else if (m_product == 4) statement += "select top 1 * from bHYK";
  else if (m_product == 5) statement += "select top 1 * from member";
  else if (m_product == 7) statement += "select top 1 * from usinguser";
  else if (m_product == 8) statement += "select * from member limit 1";
  else if (m_product == 9) statement += "select top 1 * from tMember";
  else return false;
  TDbRows rows;
  std::string error;
  if (!execOnce(*m_main, "CheckConnect", statement, rows, error)) {
    if (nativeError) *nativeError = m_main->LastNativeError();
    m_main->Close();
    if (errorText) *errorText = error;
    failed(*m_main, "CheckConnect", statement.text,
           "数据库操作失败：" + statement.text + (error.empty() ? "" : " | " + error));
    return false;
  }
  if (m_product == 3 && rows.HasColumn("SCRYSNAME")) m_product = 10;
  return true;
}

bool TPubwinDB::CheckDb() {
  if (!m_main->IsOpen()) {
    std::string error;
    if (!m_main->Open(&error)) {
      m_main->Close();
      failed(*m_main, "CheckDb", "opening the database connection", "测试线程连接数据库失败！" + error);
      return false;
    }
  } else {
    std::string error;
    if (!CheckConnect(&error)) {
      if (m_main->Abandoned()) return false;
      // Lost, and a fresh connection failed too: the database cannot be reached now.
      const bool unreachable = m_main->ConnectionLost();
      m_main->Close();
      if (unreachable) {
        log(kLevelError, "CheckDb", "测试线程连接数据库失败！" + error);
        return false;
      }
    }
  }
  log(kLevelLog, "CheckDb", "测试线程连接数据库，返回：True");
  return true;
}

bool TPubwinDB::CheckAndConnectDb() {
  if (!m_main->IsOpen()) {
    std::string error;
    if (!m_main->Open(&error)) {
      failed(*m_main, "CheckAndConnectDb", "opening the database connection", "连接数据库失败:" + error);
      return false;
    }
  }
  if (m_product == 3 && !m_variantChecked) {
    const bool ok = CheckConnect();
    if (ok) m_variantChecked = true;
    return ok;
  }
  return true;
}

bool TPubwinDB::CheckAndConnedtDb_Event() {
  if (!UsesEventConnection()) return true;
  if (m_event->IsOpen()) return true;
  std::string error;
  if (!m_event->Open(&error)) {
    failed(*m_event, "CheckAndConnedtDb_Event", "opening the event database connection", "连接事件数据库失败");
    return false;
  }
  return true;
}

int TPubwinDB::CheckTableExist(const std::string& name) {
  if (!m_main->IsOpen()) return -1;
  TDbStatement statement;
  if (m_dbType == kDbSqlServer) {
    statement += "Select name From sysObjects Where Name =";
    statement.Bind(QString::fromStdString(name));
    statement += " And Type In ('S','U')";
  } else if (m_dbType == kDbMySql) {
    // SHOW TABLES takes no bound value; the schema view answers the same question.
    statement += "select table_name from information_schema.tables where table_schema = database() and table_name = ";
    statement.Bind(QString::fromStdString(name));
  } else {
    return -1;
  }
  TDbRows rows;
  if (!run(*m_main, "CheckTableExist", statement, rows, nullptr)) return -1;
  return rows.empty() ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Member lookups

bool TPubwinDB::GetPubwinCard(const std::string& pcName, const std::string& ip, TMemberData& member) {
  if (!ready(*m_main)) return false;
  const QVariant ipValue = QString::fromStdString(ip);
  const QVariant pcValue = QString::fromStdString(pcName);
  TDbStatement s;
  switch (m_product) {
    case 1:
      s += "select b.UniqueID,case when d.Score is null then 0 else d.Score end Score, b.Password, b.realname,"
           "b.certificateid, case when d.Balance is null then 1 else 0 end IsTempCard from cur_user b,cur_usehistory a "
           "left join mem_localmemberbaseinfo d on a.uniqueid = d.uniqueid where a.uniqueid=b.uniqueid  and "
           "a.IsCurrent=1 and a.Ipaddr=";
      s.Bind(ipValue);
      break;
    case 2:
      s += "select b.UniqueID,case when d.Score is null then 0 else d.Score end Score, case when d.Password is null "
           "then b.password else d.password end Password, case when d.Realname is null then c.realname else "
           "d.Realname end Realname, case when d.CertificateID is null then c.certificateid else d.CertificateID end "
           "CertificateID, case when d.Balance is null then 1 else 0 end IsTempCard from cur_useraccount "
           "b,cur_userdetail c,cur_usehistory a left join mem_localmemberbaseinfo d on a.uniqueid = d.uniqueid where "
           "a.uniqueid=b.uniqueid and a.uniqueid = c.uniqueid and a.IsCurrent=1 and a.Ipaddr=";
      s.Bind(ipValue);
      break;
    case 3:
      s += "select a.sCardID as UniqueID,isnull(l.iHeapCanUse,0) as Score,isnull(l.sPassword,'') as Password,a.sName "
           "as Realname,a.sIDCard as CertificateID,case when l.sCardID is null then 1 else 0 end as IsTempCard from "
           "tStat a left join  tUsers l on l.sCardID=a.sCardID where a.sCardId is not null and sCom = ";
      s.Bind(pcValue);
      break;
    case 4:
      s += "select a.KH as UniqueID,case when l.JF - l.YYJF is null then 0 else Ceiling(l.JF - l.YYJF) end as "
           "Score,a.Psw as Password,a.XM as Realname,a.SFZH as CertificateID,case when a.STYPE=2 then 1 else 0 end  "
           "as IsTempCard from bZTLB a left join bHYK l on a.kh=l.kh where a.ZT = 1 and a.IP=";
      s.Bind(ipValue);
      break;
    case 5:
      if (m_dbType == kDbSqlServer) {
        s += "select a.labelnub as UniqueID,case when l.integral is null then 0 else l.integral end as "
             "Score,a.labelnub as Password,a.name as Realname,a.certificateno as CertificateID,case when a.memflag = "
             "'Y' then 0 else 1 end  as IsTempCard from seat a left join member l on a.id=l.id where a.status = 1 and "
             "a.ip =";
      } else if (m_dbType == kDbOdbc) {
        s += "select a.labelnub as UniqueID,iif(l.integral is null,0,l.integral) as Score,a.labelnub as "
             "Password,a.name as Realname,a.certificateno as CertificateID,iif(a.memberflag = 'C',0,1) as IsTempCard "
             "from seat a left join member l on a.oncardno=l.id where a.status = 0 and a.ip =";
      } else {
        return false;
      }
      s.Bind(ipValue);
      break;
    case 6:
    case 10:
      s += "select a.sCardID as UniqueID,0 as Score,isnull(l.sPassword,'') as Password,a.sName as Realname,a.sIDCard "
           "as CertificateID,case when l.sCardID is null then 1 else 0 end as IsTempCard from tStat a left join  "
           "tUsers l on l.sCardID=a.sCardID where a.sCardId is not null and sCom = ";
      s.Bind(pcValue);
      break;
    case 7:
      s += "select trim(a.insidernumber) as UniqueID,0 as Score,a.password as Password,a.name as "
           "Realname,trim(a.insidernumber) as CertificateID,iif(a.insider,0,1) as IsTempCard from usinguser a where "
           "a.runtime <> '管理员' and computername =";
      s.Bind(pcValue);
      break;
    case 8:
      s += "select a.memberId as UniqueID,0 as Score,a.Password,a.name as Realname,a.idnumber as CertificateID,case "
           "when a.classid=1 then 1*1 else 0*0 end as IsTempCard from activemember a,auditinfo b where a.memberId "
           "=b.MEMBERID and b.STATUS = 0 and b.MEMBERID <> '99' and b.MACHNAME = ";
      s.Bind(pcValue);
      break;
    case 9:
      s += "select a.sserialid as UniqueID,ceiling(b.iscore/100) as Score,b.sPassword as Password,c.sTrueName as "
           "Realname,c.sIDNumber as CertificateID,case when b.iLevelID=210 then 1 else 0 end as IsTempCard from "
           "tClient a,taccount b,tmember c  where a.sserialid=b.sserialid and a.sserialid=c.sserialid and "
           "a.iclienttype <> 0 and a.iclienttype <> 8 and sComName = ";
      s.Bind(pcValue);
      break;
    default:
      return false;
  }
  TDbRows rows;
  if (!run(*m_main, "GetPubwinCard", s, rows, "数据库操作完成：")) return false;
  if (rows.empty()) {
    member = TMemberData{};
    member.tempCard = 1;
    member.productGroup = 0;
    return true;
  }
  member.cardNumber = cut(rows.Text(0, "UniqueID"), 20).toStdString();
  member.score = static_cast<std::int32_t>(int64Or0(rows.Value(0, "Score")));
  member.password = cut(rows.Text(0, "Password"), 50).toStdString();
  member.realName = cut(rows.Text(0, "Realname"), 100).toStdString();
  member.certificateId = cut(rows.Text(0, "CertificateID"), 100).toStdString();
  member.tempCard = static_cast<std::uint8_t>(int64Or0(rows.Value(0, "IsTempCard")));
  member.productGroup = (m_product == 6 || m_product == 7 || m_product == 8 || m_product == 10) ? 2 : 1;
  return true;
}

bool TPubwinDB::GetPubwinCardNumber(const std::string& cardNumber, TMemberData& member) {
  if (!ready(*m_main)) return false;
  TDbStatement s;
  switch (m_product) {
    case 1:
    case 2:
      s += "select l.UniqueID,l.Score,l.Password,l.Realname,l.CertificateID from mem_localmemberbaseinfo l where "
           "l.UniqueID=";
      break;
    case 3:
      s += "select l.sCardID as UniqueID,l.iHeapCanUse as Score,l.sPassword as Password,l.sName as Realname,l.sIDCard "
           "as CertificateID from tUsers l where l.sCardID=";
      break;
    case 4:
      s += "select l.KH as UniqueID,l.JF - l.YYJF as Score,l.Psw as Password,l.XM as Realname,l.SFZH as CertificateID "
           "from bHYK l where l.KH=";
      break;
    case 5:
      if (m_dbType == kDbSqlServer)
        s += "select a.labelnub as UniqueID,a.integral as Score,a.labelnub as Password,a.name as "
             "Realname,l.certificateno as CertificateID from member a,s_card l where a.id = l.id and a.labelnub <> "
             "'NULL' and a.labelnub =";
      else if (m_dbType == kDbOdbc)
        s += "select l.labelnub as UniqueID,a.integral as Score,l.labelnub as Password,l.name as "
             "Realname,l.certificateno as CertificateID from member a,card l where a.id = l.id and l.labelnub =";
      else
        return false;
      break;
    case 6:
    case 10:
      s += "select l.sCardID as UniqueID,0 as Score,l.sPassword as Password,l.sName as Realname,l.sIDCard as "
           "CertificateID from tUsers l where l.sCardID=";
      break;
    case 9:
      s += "select a.sSerialID as UniqueID,ceiling(a.iscore/100) as Score,a.sPassword as Password,l.sTrueName as "
           "Realname,l.sIDNumber as CertificateID from tAccount a,tMember l where a.sSerialID=l.sSerialID and "
           "a.iLevelID<>210 and a.sSerialID =";
      break;
    default:
      return false;
  }
  s.Bind(QString::fromStdString(cardNumber));
  TDbRows rows;
  if (!run(*m_main, "GetPubwinCardNumber", s, rows, "数据库操作完成：")) return false;
  member = TMemberData{};
  if (rows.empty()) return true;
  member.cardNumber = cut(rows.Text(0, "UniqueID"), 20).toStdString();
  member.score = static_cast<std::int32_t>(int64Or0(rows.Value(0, "Score")));
  member.password = cut(rows.Text(0, "Password"), 50).toStdString();
  member.realName = cut(rows.Text(0, "Realname"), 100).toStdString();
  member.certificateId = cut(rows.Text(0, "CertificateID"), 100).toStdString();
  member.productGroup = (m_product == 6 || m_product == 7 || m_product == 8 || m_product == 10) ? 2 : 1;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Recharges, online members, online seats

bool TPubwinDB::GetPubwinDbEventInfo(std::int64_t sinceMs, const QDate& today, TDbRows& rows, int& product) {
  product = m_product;
  const bool onEvent = UsesEventConnection();
  TDbConnection& connection = onEvent ? *m_event : *m_main;
  if (!ready(connection)) return false;
  const std::string members = m_dbType == kDbSqlServer ? "local.dbo.mem_localmemberbaseinfo" : "mem_localmemberbaseinfo";
  const std::string history = m_dbType == kDbSqlServer ? "local.dbo.cur_usehistory" : "cur_usehistory";
  const QVariant since = static_cast<qlonglong>(sinceMs);
  const QDateTime local = LocalOf(sinceMs);
  TDbStatement s;
  switch (m_product) {
    case 1:
      if (m_dbType == kDbSqlServer)
        s += "select a.uniqueid,convert(char(300),a.content) content,a.updatetm,b.ipaddr,c.certificateid from ";
      else if (m_dbType == kDbMySql)
        s += "select a.uniqueid,a.content,a.updatetm,b.ipaddr,c.certificateid from ";
      else
        return false;
      s += members + " c,mem_event a left join " + history + " b" + " on a.uniqueid = b.uniqueid and b.iscurrent = 1" +
           " where a.uniqueid = c.uniqueid" + " and a.eventtype = 3 and a.updatetm >";
      s.Bind(since);
      s += " order by a.updatetm";
      break;
    case 2: {
      const QDate first(today.year(), today.month(), 1);
      const std::string previous = first.addMonths(-1).toString("yyyyMM").toStdString();
      const std::string current = first.toString("yyyyMM").toStdString();
      if (m_dbType == kDbSqlServer)
        s += "select a.uniqueid,'<rechargeAmount>'+cast(num1 as char)+'</rechargeAmount> <bountyAmount>'+cast(num3 as "
             "char)+'</bountyAmount>' content,a.updatetm,b.ipaddr,c.certificateid";
      else if (m_dbType == kDbMySql)  // "+" adds numbers on MySQL: the same text through concat
        s += "select a.uniqueid,concat('<rechargeAmount>',cast(num1 as char),'</rechargeAmount> "
             "<bountyAmount>',cast(num3 as char),'</bountyAmount>') content,a.updatetm,b.ipaddr,c.certificateid";
      else
        return false;
      s += " from " + members + " c," + " (select uniqueid,num1,num3,eventtype,updatetm from mem_eventinfo" + previous +
           " where eventtype = 3 and updatetm >";
      s.Bind(since);
      s += " union select uniqueid,num1,num3,eventtype,updatetm from mem_eventinfo" + current +
           " where eventtype = 3 and updatetm >";
      s.Bind(since);
      s += std::string(") a") + " left join " + history + " b" + " on a.uniqueid = b.uniqueid and b.iscurrent = 1" +
           " where a.uniqueid = c.uniqueid" + " order by a.updatetm";
      break;
    }
    case 3:
    case 6:
    case 10:
      s += "select a.sCardID as uniqueid,'<rechargeAmount>'+cast(a.cRemain * 100 as char)+'</rechargeAmount> "
           "<bountyAmount>'+cast(isnull(c.cRemain,0) * 100 as char)+'</bountyAmount>'as "
           "content,cast(datediff(minute,'19700101',a.dtTime) as bigint) * 60000 + "
           "datediff(ms,DATEADD(minute,DATEDIFF(minute,'19700101', a.dtTime),'19700101'),a.dtTime) - 28800000 as "
           "updatetm,case when patindex('%:%',b.sIP) = 0 then '' else left(b.sIP,patindex('%:%',b.sIP)-1) end as "
           "ipaddr,d.sIDCard  as certificateid from tUsers d,tadd a left join tAdd c on a.sCardID = c.sCardID and "
           "c.sType='奖励' and a.dttime = c.dttime left join tStat b on a.sCardID = b.sCardID  collate "
           "Chinese_PRC_CI_AI_WS and b.dtStart is not null where d.sCardID = a.sCardID collate Chinese_PRC_CI_AI_WS "
           "and a.sType = '加钱' and cast(datediff(minute,'19700101',a.dtTime) as bigint) * 60000 + "
           "datediff(ms,DATEADD(minute,DATEDIFF(minute,'19700101', a.dtTime),'19700101'),a.dtTime) - 28800000 > ";
      s.Bind(since);
      s += " order by a.dtTime";
      break;
    case 4:
      s += "select a.BZ as uniqueid,'<rechargeAmount>'+cast(a.JE * 100 as char)+'</rechargeAmount> "
           "<bountyAmount>'+cast(a.JL * 100 as char)+'</bountyAmount>'as "
           "content,cast(datediff(minute,'19700101',a.FSSJ) as bigint) * 60000 + "
           "datediff(ms,DATEADD(minute,DATEDIFF(minute,'19700101', a.FSSJ),'19700101'),a.FSSJ) - 28800000 as "
           "updatetm,b.IP as ipaddr,c.SFZH  as certificateid from bHYK c,bEWZC a left join bZTLB b on a.BZ = b.KH and "
           "b.ZT = 1 where c.KH = a.BZ and a.bsys = 4 and cast(datediff(minute,'19700101',a.FSSJ) as bigint) * 60000 "
           "+ datediff(ms,DATEADD(minute,DATEDIFF(minute,'19700101', a.FSSJ),'19700101'),a.FSSJ) - 28800000 > ";
      s.Bind(since);
      s += " order by a.FSSJ";
      break;
    case 5:
      if (m_dbType == kDbSqlServer) {
        s += "select c.labelnub as uniqueid,d.id,a.M1 as rechargeAmount,a.M2 as bountyAmount,a.datetime as "
             "updatetm,b.ip as ipaddr,c.certificateno as certificateid,datepart(Ms,a.datetime) as MsCount from "
             "MemChang a left join Member d on a.id=d.id left join s_card c on a.id=c.id left join Seat b on "
             "a.labelnub= b.labelnub and b.status = 1 where  a.type = 2 and a.labelnub <>'NULL' and d.id is not null "
             "and c.labelnub is not null and a.datetime > ";
        s.Bind(textTime(local, "yyyy-MM-dd hh:mm:ss.zzz"));
      } else if (m_dbType == kDbOdbc) {
        s += "select c.labelnub as uniqueid,d.id,a.money as rechargeAmount,a.storagemoney as bountyAmount,a.datetime "
             "as updatetm, b.ip as ipaddr,c.certificateno as certificateid,0 as MsCount from (((MemberCharge a left "
             "join Member d on a.id=d.id) left join card c on a.id=c.id) left join Seat b on (c.labelnub= b.labelnub "
             "and b.status = 0)) where  a.type = 2 and c.labelnub <>'NULL' and d.id is not null and c.labelnub is not "
             "null and a.datetime > ";
        s.Bind(textTime(local, "yyyy-MM-dd hh:mm:ss"));
      } else {
        return false;
      }
      s += " order by a.datetime";
      break;
    case 7:
      s += "select trim(a.insidernumber) as uniqueid,a.ysmoney as rechargeAmount,iif(a.other2 is null or a.other2 = "
           "'',0,cint(a.other2)) as bountyAmount,cdate(mid(a.begintime,1,4) + '-' + mid(a.begintime,5,2) + '-' + "
           "mid(a.begintime,7,2) + ' ' + mid(a.begintime,9,2) + ':' + mid(a.begintime,11,2) + ':' +  "
           "mid(a.begintime,13,2)) as updatetm, '127.0.0.1' as ipaddr,trim(a.insidernumber) as "
           "certificateid,b.computername as pcname,0 as MsCount from PersonnelInfo a left join usinguser b on "
           "a.insidernumber=b.insidernumber where a.computername = '会员充值' and len(a.begintime) = 14 and "
           "a.begintime > ";
      s.Bind(textTime(local, "yyyyMMddhhmmss"));
      s += " order by a.begintime";
      break;
    case 8:
      s += "select c.memberId as uniqueid,a.creditAmount/100 as rechargeAmount,a.creditPresent/100 as "
           "bountyAmount,a.creditDate as updatetm,b.ip as ipaddr,c.idNumber as certificateid,0 as MsCount from member "
           "c,credited a left join auditinfo b on a.memberId=b.memberId and b.status =0 where a.memberId=c.memberId "
           "and c.classId >1 and a.creditAmount>0 and a.creditDate > ";
      s.Bind(textTime(local, "yyyy-MM-dd hh:mm:ss.zzz"));
      s += " order by a.creditDate";
      break;
    case 9:
      s += "select a.sObject as uniqueid,a.iMoney/100 as rechargeAmount,a.iConsume/100 as bountyAmount, "
           "cast(SUBSTRING(a.sDateTime,1,4) + '-' + SUBSTRING(a.sDateTime,5,2) + '-' + SUBSTRING(a.sDateTime,7,2) + ' "
           "' + SUBSTRING(a.sDateTime,9,2) + ':' + SUBSTRING(a.sDateTime,11,2) + ':' +  SUBSTRING(a.sDateTime,13,2) "
           "as datetime) as updatetm,b.sComIP as ipaddr,c.sIDNumber as certificateid,0 as MsCount from tBook a left "
           "join tClient b on a.sObject=b.sSerialID left join tMember c on a.sObject=c.sSerialID where a.iOperType "
           "<>0 and a.sDateTime > ";
      s.Bind(textTime(local, "yyyyMMddhhmmss"));
      s += " order by a.sDateTime";
      break;
    default:
      return false;
  }
  return run(connection, "GetPubwinDbEventInfo", s, rows, "数据库操作成功：");
}

bool TPubwinDB::GetPubwinOnLineInfo(TDbRows& rows, int& product) {
  product = m_product;
  if (!ready(*m_main)) return false;
  TDbStatement s;
  switch (m_product) {
    case 1:
      s += "select a.uniqueid,min(a.begintm) begintm,d.ipaddr ip,b.CertificateID from cur_user b,cur_usehistory a "
           "inner join cur_usehistory d on d.uniqueid=a.uniqueid and d.iscurrent=1 where a.uniqueid = b.uniqueid and "
           "a.clientid is not null and a.clientid <>'' group by a.uniqueid,b.certificateid,d.ipaddr";
      break;
    case 2:
      s += "select a.uniqueid,min(a.begintm) begintm,(select d.ipaddr from cur_usehistory d where "
           "d.uniqueid=a.uniqueid and iscurrent=1) ip,(select case when e.CertificateID is null then c.certificateid "
           "else e.CertificateID end CertificateID from cur_userdetail c left join mem_localmemberbaseinfo e on "
           "c.uniqueid = e.uniqueid where c.uniqueid=a.uniqueid) CertificateID from cur_usehistory a,cur_useraccount "
           "b where a.uniqueid = b.uniqueid and a.clientid is not null and a.clientid <> '' group by a.uniqueid";
      break;
    case 3:
    case 6:
    case 10:
      s += "select sCardID as uniqueid,cast(datediff(minute,'19700101',dtStart) as bigint) * 60000 + "
           "datediff(ms,DATEADD(minute,DATEDIFF(minute,'19700101', dtStart),'19700101'),dtStart ) - 28800000 as "
           "begintm,left(sIP,patindex('%:%',sIP)-1) as ip,sIDCard  as CertificateID from tstat where dtStart is not "
           "null";
      break;
    case 4:
      s += "select KH as uniqueid,cast(datediff(minute,'19700101',KSSJ) as bigint) * 60000 + "
           "datediff(ms,DATEADD(minute,DATEDIFF(minute,'19700101', KSSJ),'19700101'),KSSJ ) - 28800000 as begintm,IP "
           "as ip,SFZH  as CertificateID from bZTLB where ZT = 1";
      break;
    case 5:
      if (m_dbType == kDbSqlServer)
        s += "select a.labelnub as uniqueid,a.starttime as begintm,a.ip,a.certificateno as CertificateID from seat a "
             "where a.status = 1";
      else if (m_dbType == kDbOdbc)
        s += "select a.labelnub as uniqueid,a.starttime as begintm,a.ip,a.certificateno as CertificateID from seat a "
             "where a.status = 0";
      else
        return false;
      break;
    default:
      return false;
  }
  return run(*m_main, "GetPubwinOnLineInfo", s, rows, nullptr);
}

bool TPubwinDB::GetOnLinePcInfo(int kind, TDbRows& rows) {
  if (!ready(*m_main)) return false;
  const bool members = kind == 2;
  TDbStatement s;
  switch (m_product) {
    case 1:
      s += members ? "select a.ClientId as PcName,'127.0.0.1' as ip,a.uniqueid CardId from cur_user "
                     "a,mem_localmemberbaseinfo b where a.uniqueid=b.uniqueid and  ClientId <> '' and ClientId is not "
                     "null"
                   : "select ClientId as PcName,'127.0.0.1' as ip,uniqueid CardId from cur_user where ClientId <> '' "
                     "and ClientId is not null";
      break;
    case 2:
      s += members ? "select a.ClientId as PcName,'127.0.0.1' as ip,a.uniqueid CardId from cur_useraccount "
                     "a,mem_localmemberbaseinfo b where a.uniqueid=b.uniqueid and  ClientId <> '' and ClientId is not "
                     "null"
                   : "select ClientId as PcName,'127.0.0.1' as ip,uniqueid CardId from cur_useraccount where ClientId "
                     "<> '' and ClientId is not null";
      break;
    case 3:
    case 6:
    case 10:
      s += "select sCom as PcName,left(sIP,patindex('%:%',sIP)-1) as ip,sCardId as CardId from tstat where dtStart is "
           "not null and  sIP is not null and sIp <> ''";
      if (members) s += " and not (sLevel = '' or sLevel is null)";
      break;
    case 4:
      s += "select DNMC as PcName,IP as ip,KH as CardId from bZTLB where ZT = 1";
      if (members) s += " and (STYPE <> 2 or STYPE is null)";
      break;
    case 5:
      if (m_dbType == kDbSqlServer) {
        s += "select seatno as PcName,ip,labelnub as CardId from seat where status = 1";
        if (members) s += " and memflag = 'Y'";
      } else if (m_dbType == kDbOdbc) {
        s += "select seatno as PcName,ip,labelnub as CardId from seat where status = 0";
        if (members) s += " and memberflag = 'C'";
      } else {
        return false;
      }
      break;
    case 7:
      s += "select computername as PcName,'127.0.0.1' as ip,trim(insidernumber) as CardId from usinguser where "
           "computername <> '' and computername is not null and runtime <> '管理员'";
      if (members) s += " and insider<>0";
      break;
    case 8:
      s += "select a.MACHNAME as PcName,a.ip,a.MEMBERID as CardId from auditinfo a,activemember b where a.MEMBERID = "
           "b.memberId and a.STATUS = 0  and a.MEMBERID <> '99'";
      if (members) s += " and b.classId > 1";
      break;
    case 9:
      s += members ? "select a.sComName as PcName,a.sComIP as ip,a.sSerialID as CardId from tClient a,taccount b where "
                     "a.sserialid=b.sserialid and a.iclienttype <> 0 and a.iclienttype <> 8 and b.iLevelID<>210"
                   : "select sComName as PcName,sComIP as ip,sSerialID as CardId from tClient where iclienttype <> 0 "
                     "and iclienttype <> 8";
      break;
    default:
      return false;
  }
  return run(*m_main, "GetOnLinePcInfo", s, rows, "数据库操作完成：");
}

// ---------------------------------------------------------------------------------------------
// Statistics readers

namespace {

constexpr std::int64_t kHourMs = 3600000;
constexpr std::int64_t kDayMs = 86400000;

// N(m): a number, bound.
void bindN(TDbStatement& s, std::int64_t value) { s.Bind(static_cast<qlonglong>(value)); }
// Q(t) and H(t): the local date-time of a cafe millisecond value, bound as text; the Access form
// loses its "#" delimiters, which only mark a literal.
void bindQ(TDbStatement& s, std::int64_t ms) {
  s.Bind(TPubwinDB::LocalOf(ms).toString("yyyy-MM-dd hh:mm:ss"));
}

}  // namespace

bool TPubwinDB::isVip(const QVariant& classValue) const {
  const QString value = classValue.toString().trimmed();
  if (isWanxiang(m_product)) return value != QString::fromUtf8("临时卡");
  if (m_product == 4) return value != QString::fromUtf8("普通卡");
  if (m_product == 5) return value != "N";
  return int64Or0(classValue) == 5;
}

bool TPubwinDB::GetNetPlayTime_Sum(const std::string& t1, const std::string& t2, std::int64_t d0,
                                   TClassPair& minutes) {
  minutes = TClassPair{};
  if (!ready(*m_main)) return false;
  const bool access = m_dbType == kDbOdbc;
  TDbStatement s;
  if (isPubwin(m_product)) {
    if (t2.empty())
      s += "select sum(endtm - starttm) as MySum,dealtype from " + t1;
    else
      s += "select sum(endtm - starttm) as MySum,dealtype from (select endtm,starttm,dealtype from " + t1 +
           " union select endtm,starttm,dealtype from " + t2 + ") a";
    s += " where dealtype in (5,6) and endtm >=";
    bindN(s, d0 - kDayMs);
    s += " and endtm <";
    bindN(s, d0);
    s += " group by dealtype";
  } else if (isWanxiang(m_product)) {
    s += "select sum(DateDiff(MI,dtTime1,dtTime2)) as MySum,sDis as dealtype from tLogs where dtTime2 >= ";
    bindQ(s, d0 - kDayMs);
    s += " and dtTime2 < ";
    bindQ(s, d0);
    s += " group by sDis";
  } else if (m_product == 4) {
    s += "select sum(DateDiff(MI,SJSJ,XJSJ)) as MySum,KLX as dealtype from bSJJL where XJSJ >= ";
    bindQ(s, d0 - kDayMs);
    s += " and XJSJ < ";
    bindQ(s, d0);
    s += " group by KLX";
  } else if (m_product == 5 && m_dbType == kDbSqlServer) {
    s += "select sum(DateDiff(MI,starttime,endtime)) as MySum,memflag as dealtype from SeatHistory where memberflag "
         "in ('Y','N') and endtime >= ";
    bindQ(s, d0 - kDayMs);
    s += " and endtime <";
    bindQ(s, d0);
    s += " group by memflag";
  } else if (m_product == 5 && access) {
    s += "select sum(DateDiff('n',starttime,paytime)) as MySum,memberflag as dealtype from SeatHistory where "
         "memberflag in ('C','N') and paytime >=";
    bindQ(s, d0 - kDayMs);
    s += " and paytime <";
    bindQ(s, d0);
    s += " group by memberflag";
  } else {
    return false;
  }
  TDbRows rows;
  if (!run(*m_main, "GetNetPlayTime_Sum", s, rows, "数据库操作成功：")) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t sum = int64Or0(rows.Value(i, "MySum"));
    if (isPubwin(m_product)) {
      const std::int64_t type = int64Or0(rows.Value(i, "dealtype"));
      if (type == 5) minutes.vip = sum / 1000 / 60;
      if (type == 6) minutes.other = sum / 1000 / 60;
    } else if (isVip(rows.Value(i, "dealtype"))) {
      minutes.vip += sum;
    } else {
      minutes.other += sum;
    }
  }
  return true;
}

bool TPubwinDB::GetNetPlayTime(const std::string& t1, const std::string& t2, std::int64_t upper, std::int64_t lower,
                               std::int64_t d0, TPlayBand& band) {
  band = TPlayBand{};
  if (!ready(*m_main)) return false;
  TDbStatement s;
  // The other products' form differs only in its columns, units and table.
  auto dated = [&](const char* start, const char* end, const char* klass, const char* table, const char* hours,
                   const char* seconds, bool access) {
    if (access) {
      s += std::string("select count(iif(DateDiff('h',") + start + "," + end + ") >= 5 and " + end + " >=";
      bindQ(s, d0 + 6 * kHourMs);
      s += std::string(" and ") + end + " <=";
      bindQ(s, d0 + 9 * kHourMs);
      s += std::string(" ,1,null)) as MySum, count(iif(DateDiff('h',") + start + "," + end + ") < 5 or " + end + " <";
      bindQ(s, d0 + 6 * kHourMs);
      s += std::string(" or ") + end + " >";
      bindQ(s, d0 + 9 * kHourMs);
      s += std::string(" ,1,null)) as MyCount,") + klass + " as dealtype from " + table + " where " + end + " >=";
    } else {
      s += std::string("select count(case when DateDiff(") + hours + "," + start + "," + end + ") >= 5 and " + end +
           " >= ";
      bindQ(s, d0 + 6 * kHourMs);
      s += std::string(" and ") + end + " <= ";
      bindQ(s, d0 + 9 * kHourMs);
      s += std::string(" then 1 else null end) as MySum, count(case when DateDiff(") + hours + "," + start + "," + end +
           ") < 5 or " + end + " < ";
      bindQ(s, d0 + 6 * kHourMs);
      s += std::string(" or ") + end + " > ";
      bindQ(s, d0 + 9 * kHourMs);
      s += std::string(" then 1 else null end) as MyCount,") + klass + " as dealtype from " + table + " where " + end +
           " >= ";
    }
    bindQ(s, d0 - 15 * kHourMs);
    s += std::string(" and ") + end + (m_product == 5 ? " <" : " < ");
    bindQ(s, d0 + 9 * kHourMs);
    s += std::string(" and (DateDiff(") + seconds + "," + start + "," + end + ") <= ";
    bindN(s, upper / 1000);
    s += " or 0 = ";
    bindN(s, upper / 1000);
    s += std::string(") and DateDiff(") + seconds + "," + start + "," + end + ") >";
    bindN(s, lower / 1000);
    s += std::string(" group by ") + klass;
  };
  if (isPubwin(m_product)) {
    s += "select count(case when endtm - starttm >= 5*3600*1000 and endtm >=";
    bindN(s, d0 + 6 * kHourMs);
    s += " and endtm <=";
    bindN(s, d0 + 9 * kHourMs);
    s += " then 1 else null end) as MySum, count(case when endtm - starttm < 5*3600*1000 or endtm <";
    bindN(s, d0 + 6 * kHourMs);
    s += " or endtm >";
    bindN(s, d0 + 9 * kHourMs);
    s += " then 1 else null end) as MyCount,dealtype";
    if (t2.empty())
      s += " from " + t1;
    else
      s += " from (select amount,endtm,starttm,dealtype from " + t1 + " union select amount,endtm,starttm,dealtype from " +
           t2 + ") a";
    s += " where dealtype in (5,6) and endtm >=";
    bindN(s, d0 - 15 * kHourMs);
    s += " and endtm <";
    bindN(s, d0 + 9 * kHourMs);
    s += " and (endtm - starttm <=";
    bindN(s, upper);
    s += " or 0 = ";
    bindN(s, upper);
    s += ") and endtm - starttm >";
    bindN(s, lower);
    s += " group by dealtype";
  } else if (isWanxiang(m_product)) {
    dated("dtTime1", "dtTime2", "sDis", "tLogs", "HH", "SS", false);
  } else if (m_product == 4) {
    dated("SJSJ", "XJSJ", "KLX", "bSJJL", "HH", "SS", false);
  } else if (m_product == 5 && m_dbType == kDbSqlServer) {
    dated("starttime", "endtime", "memflag", "SeatHistory", "HH", "SS", false);
  } else if (m_product == 5 && m_dbType == kDbOdbc) {
    dated("starttime", "paytime", "memberflag", "SeatHistory", "", "'s'", true);
  } else {
    return false;
  }
  TDbRows rows;
  if (!run(*m_main, "GetNetPlayTime", s, rows, "数据库操作成功：")) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t overnight = int64Or0(rows.Value(i, "MySum"));
    const std::int64_t day = int64Or0(rows.Value(i, "MyCount"));
    bool vip = false;
    if (isPubwin(m_product)) {
      const std::int64_t type = int64Or0(rows.Value(i, "dealtype"));
      if (type != 5 && type != 6) continue;
      vip = type == 5;
      if (vip) {
        band.overnightVip = overnight;
        band.dayVip = day;
      } else {
        band.overnightOther = overnight;
        band.dayOther = day;
      }
      continue;
    }
    vip = isVip(rows.Value(i, "dealtype"));
    (vip ? band.overnightVip : band.overnightOther) += overnight;
    (vip ? band.dayVip : band.dayOther) += day;
  }
  return true;
}

bool TPubwinDB::GetActiveUser(const std::string& t1, const std::string& t2, std::int64_t d0, std::int64_t start,
                              std::int64_t end, std::int64_t counts[3]) {
  counts[0] = counts[1] = counts[2] = 0;
  if (!ready(*m_main)) return false;
  TDbStatement statements[3];
  if (isPubwin(m_product)) {
    const std::string unionOf = "(select UserUniqueID,starttm,dealtype from " + t1 +
                                " union select UserUniqueID,starttm,dealtype from " + t2 + ") a";
    auto rest = [&](TDbStatement& s, const char* type) {
      s += std::string(" where dealtype = ") + type + " and starttm >=";
      bindN(s, start);
      s += " and starttm <";
      bindN(s, end);
    };
    statements[0] += "select count(distinct UserUniqueID) as MySum from " + (t2.empty() ? t1 : unionOf);
    rest(statements[0], "5");
    statements[1] += "select count(UserUniqueID) as MySum from " + (t2.empty() ? t1 : unionOf);
    rest(statements[1], "6");
    TDbStatement& s = statements[2];
    s += "select count(distinct a.UserUniqueID) as MySum from " + (t2.empty() ? t1 + " a" : unionOf) +
         ", mem_localmemberbaseinfo b where a.dealtype = 5 and a.UserUniqueID = b.UniqueID and a.starttm >=";
    bindN(s, start);
    s += " and a.starttm <";
    bindN(s, end);
    s += " and b.opentm >";
    bindN(s, d0 - 30 * kDayMs);
  } else {
    // vip, other, vip registered lately: the fixed texts around the bound times.
    const char* pieces[3][4];
    if (isWanxiang(m_product)) {
      static const char* p[3][4] = {
          {"select count(distinct sCardID) as MySum from tLogs where sDis<>'临时卡' and dtTime1 >= ", " and dtTime2 < ",
           "", ""},
          {"select count(distinct sCardID) as MySum from tLogs where sDis='临时卡' and dtTime1 >= ", " and dtTime2 < ",
           "", ""},
          {"select count(distinct a.sCardID) as MySum from tLogs a,tUsers b where a.sCardID = b.sCardID collate "
           "Chinese_PRC_CI_AS and a.dtTime1 >= ",
           " and a.dtTime2 < ", " and b.dtAccount >= ", ""}};
      std::copy(&p[0][0], &p[0][0] + 12, &pieces[0][0]);
    } else if (m_product == 4) {
      static const char* p[3][4] = {
          {"select count(distinct KH) as MySum from bSJJL where KLX<>'普通卡' and SJSJ >= ", " and XJSJ < ", "", ""},
          {"select count(distinct KH) as MySum from bSJJL where KLX='普通卡' and SJSJ >= ", " and XJSJ < ", "", ""},
          {"select count(distinct a.KH) as MySum from bSJJL a,bHYK b where a.KH = b.KH and  a.KLX<>'普通卡' and "
           "a.SJSJ >= ",
           " and a.XJSJ < ", " and b.KKSJ >= ", ""}};
      std::copy(&p[0][0], &p[0][0] + 12, &pieces[0][0]);
    } else if (m_product == 5 && m_dbType == kDbSqlServer) {
      static const char* p[3][4] = {
          {"select count(distinct labelnub) as MySum from SeatHistory where memflag = 'Y' and starttime >= ",
           " and endtime < ", "", ""},
          {"select count(distinct labelnub) as MySum from SeatHistory where memflag = 'N' and starttime >= ",
           " and endtime < ", "", ""},
          {"select count(distinct a.labelnub) as MySum from SeatHistory a,member b where a.labelnub = b.labelnub and "
           "a.memflag = 'Y' and a.starttime >= ",
           " and a.endtime < ", " and b.opendate >= ", ""}};
      std::copy(&p[0][0], &p[0][0] + 12, &pieces[0][0]);
    } else if (m_product == 5 && m_dbType == kDbOdbc) {
      static const char* p[3][4] = {
          {"select count(labelnub) as MySum from (select distinct labelnub from SeatHistory where memberflag = 'C' and "
           "starttime >=",
           " and paytime < ", "", ")"},
          {"select count(labelnub) as MySum from (select distinct labelnub from  SeatHistory where memberflag = 'N' and "
           "starttime >=",
           " and paytime < ", "", ")"},
          {"select count(labelnub) as MySum from (select distinct a.labelnub from SeatHistory a,member b,Card c where "
           "a.labelnub = c.labelnub and b.id=c.id and a.memberflag = 'C' and a.starttime >= ",
           " and a.paytime < ", " and b.registerdate >= ", ")"}};
      std::copy(&p[0][0], &p[0][0] + 12, &pieces[0][0]);
    } else {
      return false;
    }
    for (int i = 0; i < 3; ++i) {
      TDbStatement& s = statements[i];
      s += pieces[i][0];
      bindQ(s, start);
      s += pieces[i][1];
      bindQ(s, end);
      if (i == 2) {
        s += pieces[i][2];
        bindQ(s, d0 - 30 * kDayMs);
      }
      s += pieces[i][3];
    }
  }
  for (int i = 0; i < 3; ++i) {
    TDbRows rows;
    if (!run(*m_main, "GetActiveUser", statements[i], rows, "数据库操作成功：")) return false;
    counts[i] = rows.empty() ? 0 : int64Or0(rows.Value(0, "MySum"));
  }
  return true;
}

bool TPubwinDB::GetExpenseIndexRank(int kind, const std::string& t1, const std::string& t2, std::int64_t from,
                                    std::int64_t to, TDbRows& rows) {
  if (!ready(*m_main)) return false;
  TDbStatement body;
  std::string order = kind == 1 ? " order by amount desc" : " order by MySum desc";
  if (isPubwin(m_product)) {
    if (t2.empty()) {
      body += std::string(kind == 2 ? " " : "") +
              "a.userUniqueId,b.level,b.score,sum(a.amount) as amount,sum(a.endtm-a.starttm) as MySum "
              ",count(a.useruniqueid) as MyCount from " +
              t1 + " a,mem_localmemberbaseinfo b where a.useruniqueid = b.uniqueid and a.dealtype = 5 and endtm >=";
      bindN(body, from);
      body += " and endtm <";
    } else {
      body += "a.userUniqueId,b.level,b.score,sum(a.amount) as amount,sum(a.endtm-a.starttm) as MySum "
              ",count(a.useruniqueid) as MyCount from (select userUniqueId,amount,endtm,starttm,dealtype from " +
              t1 + " union select userUniqueId,amount,endtm,starttm,dealtype from " + t2 +
              ") a, mem_localmemberbaseinfo b where a.useruniqueid = b.uniqueid and a.dealtype = 5 and a.endtm >=";
      bindN(body, from);
      body += " and a.endtm <";
    }
    bindN(body, to);
    body += " group by a.useruniqueid,b.level,b.score";
  } else if (isWanxiang(m_product)) {
    body += " a.sCardID userUniqueId,b.sDis level,b.iHeapCanUse score,sum(a.cReceived * 100.0) as amount,sum(a.iLength "
            "* 60.0 * 1000) as MySum ,count(a.sCardID) as MyCount from tLogs a,tUsers b where a.sCardID = b.sCardID "
            "collate Chinese_PRC_CI_AS and a.sDis <> '临时卡' and a.dtTime2 >= ";
    bindQ(body, from);
    body += " and a.dtTime2 <  ";
    bindQ(body, to);
    body += " group by a.sCardID,b.sDis,b.iHeapCanUse";
  } else if (m_product == 4) {
    body += " a.KH userUniqueId,b.JFZZ level,(b.JF -b.YYJF) score,sum(a.JE * 100.0) as amount,sum(a.SC * 60.0 * 1000) "
            "as MySum ,count(a.KH) as MyCount from bSJJL a,bHYK b where a.KH = b.KH and a.KLX <> '普通卡' and a.XJSJ >= ";
    bindQ(body, from);
    body += " and a.XJSJ < ";
    bindQ(body, to);
    body += " group by a.KH,b.JFZZ,b.JF -b.YYJF";
  } else if (m_product == 5 && m_dbType == kDbSqlServer) {
    body += "select top 50 a.labelnub userUniqueId,a.memflag level,b.integral score,sum(a.totalfare * 100.0) as "
            "amount,sum(DateDiff(SS,a.starttime,a.endtime) * 1000.0) as MySum ,count(a.labelnub) as MyCount from "
            "SeatHistory a,member b where a.labelnub = b.labelnub and a.memflag = 'Y' and a.endtime >= ";
    bindQ(body, from);
    body += " and a.endtime <  ";
    bindQ(body, to);
    body += " group by a.labelnub,a.memflag,b.integral";
  } else if (m_product == 5 && m_dbType == kDbOdbc) {
    body += "select top 50 a.labelnub as userUniqueId,a.memberflag as \"level\",b.integral as score,sum(a.fare * 100.0) "
            "as amount,sum(DateDiff('s',a.starttime,a.paytime) *1000.0 ) as MySum ,count(a.labelnub) as MyCount from "
            "SeatHistory a,member b,Card c where a.labelnub = c.labelnub and b.id=c.id and a.memberflag = 'C' and "
            "a.paytime >= ";
    bindQ(body, from);
    body += " and a.paytime < ";
    bindQ(body, to);
    body += " group by a.labelnub,a.memberflag,b.integral";
    order = kind == 1 ? " order by sum(a.fare) desc" : " order by sum(DateDiff('s',a.starttime,a.paytime)) desc";
  } else {
    return false;
  }
  TDbStatement s;
  s.values = body.values;
  if (m_product == 5)
    s.text = body.text + order;
  else if (m_dbType == kDbSqlServer)
    s.text = "select top 50 " + body.text + order;
  else if (m_dbType == kDbMySql)
    s.text = "select " + body.text + order + " limit 50";
  else
    return false;
  return run(*m_main, "GetExpenseIndexRank", s, rows, "数据库操作成功：");
}

bool TPubwinDB::GetOnLineUser(const std::string& t1, const std::string& t2, std::int64_t moment, TClassPair& counts) {
  counts = TClassPair{};
  if (!ready(*m_main)) return false;
  TDbStatement first;
  TDbStatement second;
  if (isPubwin(m_product)) {
    if (t2.empty())
      first += "select count(useruniqueid) as MyCount,dealtype as MyLevel from " + t1;
    else
      first += "select count(useruniqueid) as MyCount,dealtype as MyLevel from (select useruniqueid,dealtype,starttm,endtm "
               "from " + t1 + " union select useruniqueid,dealtype,starttm,endtm from " + t2 + ") a";
    first += " where dealtype in (5,6) and starttm <=";
    bindN(first, moment);
    first += " and endtm >=";
    bindN(first, moment);
    first += " group by dealtype";
    second += "select (count(a.uniqueid)-count(b.uniqueid)) as MyCount, count(b.uniqueid) as MySum from cur_usehistory a "
              "left join mem_localmemberbaseinfo b on a.uniqueid = b.uniqueid where iscurrent = 1 and begintm <=";
    bindN(second, moment);
  } else {
    const char* f[3];
    const char* g[2];
    if (isWanxiang(m_product)) {
      f[0] = "select count(sCardID) as MyCount,sDis as MyLevel from tLogs where dtTime1 <= ";
      f[1] = " and dtTime2 >= ";
      f[2] = " group by sDis";
      g[0] = "select count(sCardID) as MyCount,case sLevel when '' then '临时卡' else sLevel end  as MyLevel from tStat "
             "where sCardID is not null and dtStart <= ";
      g[1] = " group by sLevel";
    } else if (m_product == 4) {
      f[0] = "select count(KH) as MyCount,KLX as MyLevel from bSJJL where SJSJ <= ";
      f[1] = " and XJSJ >= ";
      f[2] = " group by KLX";
      g[0] = "select count(KH) as MyCount,KLX as MyLevel from bZTLB where KSSJ <= ";
      g[1] = " group by KLX";
    } else if (m_product == 5 && m_dbType == kDbSqlServer) {
      f[0] = "select count(labelnub) as MyCount,memflag as MyLevel from SeatHistory where starttime <= ";
      f[1] = " and endtime >= ";
      f[2] = " group by memflag";
      g[0] = "select count(labelnub) as MyCount,memflag  as MyLevel from seat where status = 1 and starttime <= ";
      g[1] = " group by memflag";
    } else if (m_product == 5 && m_dbType == kDbOdbc) {
      f[0] = "select count(labelnub) as MyCount,memberflag as MyLevel from SeatHistory where starttime <= ";
      f[1] = " and paytime >= ";
      f[2] = " group by memberflag";
      g[0] = "select count(labelnub) as MyCount,memberflag  as MyLevel from seat where status = 0 and starttime <=";
      g[1] = " group by memberflag";
    } else {
      return false;
    }
    first += f[0];
    bindQ(first, moment);
    first += f[1];
    bindQ(first, moment);
    first += f[2];
    second += g[0];
    bindQ(second, moment);
    second += g[1];
  }
  TDbRows rows;
  if (!run(*m_main, "GetOnLineUser", first, rows, "数据库操作成功：")) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t count = int64Or0(rows.Value(i, "MyCount"));
    if (isPubwin(m_product)) {
      const std::int64_t level = int64Or0(rows.Value(i, "MyLevel"));
      if (level == 5) counts.vip = count;
      if (level == 6) counts.other = count;
    } else {
      (isVip(rows.Value(i, "MyLevel")) ? counts.vip : counts.other) += count;
    }
  }
  TDbRows open;
  if (!run(*m_main, "GetOnLineUser", second, open, "数据库操作成功：")) return false;
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (isPubwin(m_product)) {
      counts.vip += int64Or0(open.Value(i, "MySum"));
      counts.other += int64Or0(open.Value(i, "MyCount"));
      break;
    }
    (isVip(open.Value(i, "MyLevel")) ? counts.vip : counts.other) += int64Or0(open.Value(i, "MyCount"));
  }
  return true;
}

bool TPubwinDB::GetExpenseStatistics(const std::string& t1, const std::string& t2, std::int64_t d0,
                                     TExpenses& expenses) {
  expenses = TExpenses{};
  if (!ready(*m_main)) return false;
  TDbStatement s;
  if (isPubwin(m_product)) {
    if (t2.empty())
      s += "select sum(amount) MySum,sum(endtm-starttm) MyCount,dealtype from " + t1;
    else
      s += "select sum(amount) MySum,sum(endtm-starttm) MyCount,dealtype from (select amount,endtm,starttm,dealtype from " +
           t1 + " union select amount,endtm,starttm,dealtype from " + t2 + ") a";
    s += " where dealtype in (5,6) and endtm >=";
    bindN(s, d0 - kDayMs);
    s += " and endtm <";
    bindN(s, d0);
    s += " group by dealtype";
  } else {
    const char* p[3];
    if (isWanxiang(m_product)) {
      p[0] = "select sum(cReceived) MySum,sum(iLength) MyCount,sDis as dealtype from tLogs where dtTime2 >= ";
      p[1] = " and dtTime2 < ";
      p[2] = " group by sDis";
    } else if (m_product == 4) {
      p[0] = "select sum(JE) MySum,sum(SC) MyCount,KLX as dealtype from bSJJL where XJSJ >= ";
      p[1] = " and XJSJ < ";
      p[2] = " group by KLX";
    } else if (m_product == 5 && m_dbType == kDbSqlServer) {
      p[0] = "select sum(totalfare * 1.0) as MySum,sum(DateDiff(SS,starttime,endtime)) as MyCount,memflag as dealtype "
             "from SeatHistory where endtime >= ";
      p[1] = " and endtime < ";
      p[2] = " group by memflag";
    } else if (m_product == 5 && m_dbType == kDbOdbc) {
      p[0] = "select sum(fare * 1.0) as MySum,sum(DateDiff('s',starttime,paytime)) as MyCount,memberflag as dealtype "
             "from SeatHistory where paytime >=";
      p[1] = " and paytime <";
      p[2] = " group by memberflag";
    } else {
      return false;
    }
    s += p[0];
    bindQ(s, d0 - kDayMs);
    s += p[1];
    bindQ(s, d0);
    s += p[2];
  }
  TDbRows rows;
  if (!run(*m_main, "GetExpenseStatistics", s, rows, "数据库操作成功：")) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (isPubwin(m_product)) {
      const std::int64_t type = int64Or0(rows.Value(i, "dealtype"));
      const std::int64_t amount = int64Or0(rows.Value(i, "MySum")) / 100;
      const std::int64_t minutes = int64Or0(rows.Value(i, "MyCount")) / 60000;
      if (type == 5) {
        expenses.amountVip = amount;
        expenses.minutesVip = minutes;
      } else if (type == 6) {
        expenses.amountOther = amount;
        expenses.minutesOther = minutes;
      }
      continue;
    }
    const bool vip = isVip(rows.Value(i, "dealtype"));
    const std::int64_t amount = int64Or0(rows.Value(i, "MySum"));
    std::int64_t minutes = int64Or0(rows.Value(i, "MyCount"));
    if (m_product == 5) minutes /= 60;
    (vip ? expenses.amountVip : expenses.amountOther) += amount;
    (vip ? expenses.minutesVip : expenses.minutesOther) += minutes;
  }
  return true;
}

}  // namespace quorvan::billing
