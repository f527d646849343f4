#include "standins/webservice/TWebServiceStandIn.h"

#include "common/Base64.h"
#include "common/CipherEnvelope.h"
#include "common/UPublic.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "standins/webservice/TMemberWindowPages.h"
#include "standins/webservice/TWebActionKeys.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvan::standin {

namespace {

// A configuration the core accepts, with a few values that show where they came from.
constexpr const char* kDefaultConfig =
    R"({"status":1,"data":{"SPEECH":{"CLIENT_URL_ADDR":"http://127.0.0.1/client/","CLOUND_SERVER_DIR":"${BASE}cloud/",)"
    R"("CENTER_SERVER_DIR":"${BASE}center/","CLIENT_SHOW_MODEL":"[]","CLIENT_MODAL":1,"CLIENT_SHOW_INDEX":1,)"
    R"("CLIENT_SKIN":1,"BROADCAST":{"BROADCAST_TYPE":2,"BROADCAST_VOIC_TYPE":"xiaoyan","CALL_TYPETEXT_LIST":)"
    R"({"call_custom":["网管","收银"]},"CALL_INTERVAL":30},"BOYIN":{"BOYIN_MUSIC_LIST":[]},"TIMING":)"
    R"({"TIMING_MUSIC_LIST":[]}},"SYSTEM":{"CLIENT_MODAL":1},"SMS":{"SEND_TIME":79200,"SMS_START":0},)"
    R"("BQ":{"OPEN_START":0},"TEMPERATURE":{"OPEN_START":0}}})";

constexpr const char* kDefaultLogin =
    R"({"status":1,"data":{"netbar_id":1001,"netbar_name":"测试网吧","area":"杭州","db_name":"db1001",)"
    R"("pre_username":"nb1001","netbar_type":"1","netbar_time":"2030-12-31"}})";

constexpr const char* kDefaultConfigTime =
    R"({"status":1,"data":{"config_time":1700000000,"task_time":0,"movie_time":0,"goods_time":0,)"
    R"("activity_time":0,"computer_time":0,"hardware_time":0,"temperature_time":0,"message_time":0,)"
    R"("sys_time":0,"notice_time":0,"tsnotice_time":0,"quizzes_time":0,"letter_time":0,"win_time":0,)"
    R"("image_time":0,"lw_time":0,"lw_voice":0}})";

// The sign-up page: its form goes to the program as "zelt://register/" + the form's query text.
constexpr const char* kSignUpPage = R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><title>注册</title><script>
function signUp() {
  var form = document.getElementById("form"), fields = [];
  for (var i = 0; i < form.elements.length; i++) {
    var e = form.elements[i];
    if (e.name) fields.push(e.name + "=" + encodeURIComponent(e.value));
  }
  location.href = "zelt://register/" + fields.join("&");
  return false;
}
</script></head><body><form id="form" onsubmit="return signUp()">
<p>邮箱 <input id="email" name="email"></p><p>密码 <input id="pwd" name="pwd" type="password"></p>
<p>验证码 <input id="verify" name="verify"></p><p><button id="submit" type="submit">注册</button></p>
</form></body></html>)html";

// The QQ sign-up page: its button ends the QQ log-in with the result the stand-in prepared.
constexpr const char* kQqSignUpPage = R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><title>QQ登录</title><script>
var result = ${RESULT};
function qqDone() { location.href = "zelt://userqqloginover/" + result; }
</script></head><body><p><button id="qq" onclick="qqDone()">QQ登录</button></p></body></html>)html";

// Bind writes this into the update folder only when no version file exists, so a test's own file
// is kept. Its lines end in CRLF.
constexpr const char* kDefaultVersionFile = "Version=1.0.0.0\r\nFileName=QuorvanServer_1.0.0.0.rar\r\nMd5=\r\n";

// A plain file name from a request: no separators, no "..", no control characters.
bool isPlainName(std::string_view name) {
  // Any ".." anywhere in the name is refused, so even a..b is not plain.
  if (name.empty() || name == "." || name == ".." || name.find("..") != std::string_view::npos) return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// Wall-clock milliseconds since the Unix epoch, used for record times and for the default
// getServerTime answer.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The flash sales of an activityConfig answer as the maker's service counts them when it answers:
// a sale that gives its start ("begin_date", web service time) and no "distance_time" gets the
// seconds from now to its start (negative once it has begun). A fixed count in a fixture would
// tell a core started later that a finished sale is still to come. A fixture that sets
// "distance_time" keeps it (tests with a clock of their own); any other text is left as it is.
std::string withDistanceTimes(const std::string& body) {
  Json::Value reply;
  // Text that is not a JSON object holding a data object is returned untouched. So is text whose
  // data has no SECKILL_GOODS array.
  if (!platform::JsonRead(body, reply) || !reply.isObject() || !reply["data"].isObject()) return body;
  Json::Value& sales = reply["data"]["SECKILL_GOODS"];
  if (!sales.isArray()) return body;
  const std::int64_t now = common::LocalUnixNow(platform::SystemClock());
  bool counted = false;
  for (Json::Value& sale : sales) {
    if (!sale.isObject() || sale.isMember("distance_time") || !sale["begin_date"].isIntegral()) continue;
    // Example: begin_date 1000 with now at 940 gives 60; with now at 1060 it gives -60.
    sale["distance_time"] = static_cast<Json::Int64>(sale["begin_date"].asInt64() - now);
    counted = true;
  }
  // The reply is serialised again only when some sale was counted, so any other fixture keeps its
  // exact bytes.
  return counted ? platform::JsonWrite(reply) : body;
}

}  // namespace

// The server object exists from construction; the routes and the port come only with Bind.
TWebServiceStandIn::TWebServiceStandIn(std::filesystem::path root, std::string phrase)
    : m_root(std::move(root)), m_phrase(std::move(phrase)), m_server(std::make_unique<httplib::Server>()) {}

// Calling Stop here asks a Run that is still serving to return.
TWebServiceStandIn::~TWebServiceStandIn() { Stop(); }

std::string TWebServiceStandIn::DefaultAnswer(std::string_view action) {
  // The lookup answer points clients at this server's own index.php through ${BASE}.
  if (action == "getServerUrl") return R"({"status":1,"data":"${BASE}index.php?"})";
  if (action == "netbarLogin") return kDefaultLogin;
  if (action == "getConfigTime") return kDefaultConfigTime;
  if (action == "getConfig") return kDefaultConfig;
  // Built at each call, so the time in it is current.
  if (action == "getServerTime") return "{\"status\":1,\"data\":" + std::to_string(nowMs()) + "}";
  if (action == "getTsNotice") return R"({"status":1,"data":[{"title":"公告","content":"欢迎使用"}]})";
  if (action == "getWinCountInfo") return R"({"status":1,"data":"本周中奖3人"})";
  if (action == "getVipMessage") return R"({"status":1,"data":{"content":"今日会员消息"}})";
  if (action == "getLetterList") return R"({"status":1,"data":[]})";
  // A song as the web service gives it: name and singer percent-encoded UTF-8.
  if (action == "getRandomMusic")
    return R"({"status":1,"data":{"name":"%E9%9A%8F%E6%9C%BA%E6%AD%8C%E6%9B%B2","singer":"%E6%BC%94%E7%A4%BA",)"
           R"("url":"${BASE}music/random.wav"}})";
  if (action == "consoleLogin" || action == "buildLoginKey") return R"({"status":1,"data":{}})";
  // Every post action, and sendSms, answers with a bare success. Any other action gets an empty
  // data list.
  if (TWebActionKeys::FormOf(action) == TWebActionKeys::Form::Post || action == "sendSms") return R"({"status":1})";
  return R"({"status":1,"data":[]})";
}

std::string TWebServiceStandIn::DefaultMemberAnswer(std::string_view action) {
  if (action == "login" || action == "autoLogin")
    return R"({"status":1,"data":{"user_id":"7","email":"member@test.cn","info":{"realname":"张三","id_card":"","image":"null"},)"
           R"("account":{"card_number":"CARD01","istempcard":"0","score":"120","consume_score":"20"},"good_luck":"5","letter":"2"}})";
  if (action == "register")
    return R"({"status":1,"data":{"user_id":"8","email":"new@test.cn","info":{"realname":"","id_card":"","image":"null"}}})";
  if (action == "bindNumber") return R"({"status":1,"data":{"account":{"card_number":"CARD01","score":"120","consume_score":"20"}}})";
  if (action == "updateAcount") return R"({"status":1,"data":{"sum_score":"300","consume_score":"50"}})";
  if (action == "clientGetGoodsLuck") return R"({"status":1,"data":"6","data1":"3"})";
  return R"({"status":1})";
}

int TWebServiceStandIn::Bind(int port) {
  std::error_code ec;
  // Failures here go into ec and are not reported; Bind goes on to bind the port either way.
  std::filesystem::create_directories(m_root / kUpdateFolder, ec);
  const auto versionFile = m_root / kUpdateFolder / kVersionFile;
  if (!std::filesystem::exists(versionFile, ec)) std::ofstream(versionFile, std::ios::binary) << kDefaultVersionFile;

  m_server->Get("/getServerUrl.php", [this](const httplib::Request& q, httplib::Response& r) { handleLookup(q, r); });
  m_server->Get("/index.php", [this](const httplib::Request& q, httplib::Response& r) { handleApi(q, r); });
  m_server->Post("/index.php", [this](const httplib::Request& q, httplib::Response& r) { handleApi(q, r); });
  // Regex routes capture the rest of the path in matches[1], which each handler reads. [^/]+ keeps
  // update names to a single segment.
  m_server->Get(R"(/update/([^/]+))", [this](const httplib::Request& q, httplib::Response& r) { handleUpdate(q, r); });
  m_server->Get("/site/index.php", [this](const httplib::Request& q, httplib::Response& r) { handleMember(q, r); });
  m_server->Post("/site/index.php", [this](const httplib::Request& q, httplib::Response& r) { handleMember(q, r); });
  // This route is registered after the exact /site/index.php routes, and httplib tries handlers in
  // registration order. So index.php reaches handleMember, and every other site path reaches
  // handleMemberPage.
  m_server->Get(R"(/site/(.+))", [this](const httplib::Request& q, httplib::Response& r) { handleMemberPage(q, r); });
  m_server->Get(R"(/files/(.+))", [this](const httplib::Request& q, httplib::Response& r) { handleFiles(q, r); });
  // The center and cloud voice folders answer a missing .wav with a short silence; the files and
  // music folders do not.
  m_server->Get(R"(/center/(.+))", [this](const httplib::Request& q, httplib::Response& r) {
    serveFolder(kCenterFolder, true, q, r);
  });
  m_server->Get(R"(/cloud/(.+))", [this](const httplib::Request& q, httplib::Response& r) {
    serveFolder(kCloudFolder, true, q, r);
  });
  m_server->Get(R"(/music/(.+))", [this](const httplib::Request& q, httplib::Response& r) { handleMusic(q, r); });
  // Request bodies of up to 64 MiB are accepted.
  m_server->set_payload_max_length(64u * 1024u * 1024u);
  // bind_to_any_port returns the chosen port or -1. bind_to_port only reports whether binding
  // worked, so on success the requested port is returned. m_port feeds base(), so it must be set
  // before any answer that holds ${BASE}.
  m_port = port == 0 ? m_server->bind_to_any_port("127.0.0.1") : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
  return m_port;
}

// Blocks the calling thread, serving requests, until Stop.
void TWebServiceStandIn::Run() { m_server->listen_after_bind(); }

void TWebServiceStandIn::Stop() {
  if (m_server) m_server->stop();
}

std::string TWebServiceStandIn::base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

std::string TWebServiceStandIn::readFile(const std::filesystem::path& file, bool& found) const {
  std::ifstream in(file, std::ios::binary);
  // found tells a missing or unreadable file apart from an empty one; an empty file comes back as
  // found, with empty text.
  found = static_cast<bool>(in);
  if (!found) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TWebServiceStandIn::Controls TWebServiceStandIn::controlsOf(const std::string& action) const {
  Controls c;
  bool hasStatus = false;
  const std::string status = readFile(m_root / (action + ".status"), hasStatus);
  // atoi gives 0 for text that does not start with a number, and 0 then becomes 500 below.
  if (hasStatus) c.status = std::atoi(status.c_str());
  // Whether it was read from the file or left at its default, a status outside 100 to 599 becomes
  // 500.
  if (c.status < 100 || c.status > 599) c.status = 500;
  bool hasDelay = false;
  const std::string delay = readFile(m_root / (action + ".delay"), hasDelay);
  // A negative delay becomes 0, and one above kMaxDelayMs becomes kMaxDelayMs.
  if (hasDelay) c.delayMs = std::clamp(std::atoi(delay.c_str()), 0, kMaxDelayMs);
  return c;
}

void TWebServiceStandIn::answer(const std::string& action, const Controls& controls, httplib::Response& res) {
  bool found = false;
  std::string body = readFile(m_root / (action + ".json"), found);
  // A fixture file replaces the default answer whole.
  if (!found) body = DefaultAnswer(action);
  // The search resumes at the insertion point. base() holds no ${BASE}, so the inserted address is
  // never matched again.
  for (std::size_t at = body.find("${BASE}"); at != std::string::npos; at = body.find("${BASE}", at))
    body.replace(at, 7, base());
  if (action == "activityConfig") body = withDistanceTimes(body);
  // The delay comes after the body is built and before the status and content are set, which holds
  // the whole answer back by delayMs.
  if (controls.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(controls.delayMs));
  res.status = controls.status;
  res.set_content(body, "text/html; charset=utf-8");
}

void TWebServiceStandIn::handleLookup(const httplib::Request& req, httplib::Response& res) {
  platform::JsonObjectWriter params;
  params.add("versions", req.get_param_value("versions"));
  const Controls controls = controlsOf("getServerUrl");
  // The lookup is always recorded as ok, and it never checks a session or an envelope.
  record(platform::JsonObjectWriter()
             .add("time", nowMs())
             .add("method", req.method)
             .add("path", req.target)
             .add("action", "getServerUrl")
             .addBool("ok", true)
             .add("text", "versions=" + req.get_param_value("versions"))
             .addRaw("params", params.str())
             .add("status", controls.status)
             .str());
  answer("getServerUrl", controls, res);
}

void TWebServiceStandIn::handleApi(const httplib::Request& req, httplib::Response& res) {
  const std::string action = req.get_param_value("a");
  const auto form = TWebActionKeys::FormOf(action);
  const std::string envelope = req.get_param_value("v");
  std::string text;
  // A request is well formed only with m=ServerIapp and an action that FormOf knows.
  bool ok = req.get_param_value("m") == "ServerIapp" && form != TWebActionKeys::Form::Unknown;
  if (ok && !envelope.empty()) {
    // The v parameter is opened with the phrase. An empty result means it could not be opened, and
    // the request is refused. Without v, the text stays empty.
    text = common::DecodeParams(envelope, m_phrase);
    if (text.empty()) ok = false;
  }
  platform::JsonObjectWriter params;
  // A post keeps its text whole under data. A Get is split by the action's names and fails when
  // the text starts with an unknown name. No-parameter and timed actions record no params.
  if (ok && form == TWebActionKeys::Form::Post) {
    params.add("data", text);
  } else if (ok && form == TWebActionKeys::Form::Get) {
    std::vector<std::pair<std::string, std::string>> pairs;
    ok = TWebActionKeys::Split(action, text, pairs);
    for (const auto& [name, value] : pairs) params.add(name, value);
  }
  // Read before the record is written: a test that sees the record and changes the controls
  // changes the next request's answer, never this one's.
  const Controls controls = controlsOf(action);
  // The log-in action always passes this check, so a client can get its first cookie without
  // having one.
  const bool session = action == kLoginAction || hasSession(req);
  // The recorded status is 400 for a bad request and 200 for a request refused for lack of a
  // session. In every other case it is the controlled status.
  record(platform::JsonObjectWriter()
             .add("time", nowMs())
             .add("method", req.method)
             .add("path", req.target)
             .add("action", action)
             .addBool("ok", ok)
             .add("text", text)
             .add("cookie", req.get_header_value("Cookie"))
             .addRaw("params", params.str())
             .add("status", !ok ? 400 : session ? controls.status : 200)
             .str());
  if (!ok) {
    res.status = 400;
    res.set_content(R"({"status":0,"msg":"bad request"})", "text/html; charset=utf-8");
    return;
  }
  if (!session) {
    // A request without a valid session gets kNotLoggedIn, with no fixture, no delay and no
    // controlled status.
    res.set_content(kNotLoggedIn, "text/html; charset=utf-8");
    return;
  }
  answer(action, controls, res);
  Json::Value reply;
  // Only a log-in whose answer has HTTP status 200 and JSON status 1 opens a session. A fixture
  // with status 0, or a .status of 500, gives no cookie.
  if (action == kLoginAction && res.status == 200 && platform::JsonRead(res.body, reply) && reply.isObject() &&
      reply["status"].isConvertibleTo(Json::intValue) && reply["status"].asInt() == 1) {
    std::string id;
    {
      std::lock_guard lock(m_sessionLock);
      // Session ids count up from m_nextSession under the lock, so concurrent log-ins get distinct
      // ids. Once the first id exists, hasSession stops letting every request through.
      id = "netbar" + std::to_string(m_nextSession++);
      m_sessions.insert(id);
    }
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + id + "; path=/");
  }
}

bool TWebServiceStandIn::hasSession(const httplib::Request& req) {
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = std::string(kSessionCookie) + "=";
  std::lock_guard lock(m_sessionLock);
  if (m_sessions.empty()) return true;  // no log-in yet: nothing to require
  // A match counts only where the cookie name starts the header or follows a space or a semicolon,
  // so a longer cookie name that merely ends in it is skipped. The value runs to the next
  // semicolon or to the end; for example, a=1; NAME=netbar0 yields netbar0.
  for (std::size_t at = cookies.find(key); at != std::string::npos; at = cookies.find(key, at + 1)) {
    if (at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';') continue;
    const std::size_t start = at + key.size();
    const std::size_t end = cookies.find(';', start);
    if (m_sessions.count(cookies.substr(start, end == std::string::npos ? std::string::npos : end - start))) return true;
  }
  return false;
}

void TWebServiceStandIn::handleUpdate(const httplib::Request& req, httplib::Response& res) {
  // An empty name, when the route captured nothing, is not plain and ends in a 404.
  const std::string name = req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
  record(platform::JsonObjectWriter()
             .add("time", nowMs())
             .add("method", req.method)
             .add("path", req.target)
             .add("action", "update")
             .addBool("ok", isPlainName(name))
             .add("text", name)
             .addRaw("params", "{}")
             .str());
  // The delay applies to found and missing files alike.
  const Controls controls = controlsOf("update");
  if (controls.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(controls.delayMs));
  bool found = false;
  // Only a plain name is read, so the path stays inside the update folder. A name that is not
  // plain, or a file that is missing, gets a bare 404.
  const std::string body = isPlainName(name) ? readFile(m_root / kUpdateFolder / name, found) : std::string();
  if (!found) {
    res.status = 404;
    return;
  }
  res.set_content(body, "application/octet-stream");
}

std::string TWebServiceStandIn::signUpPage(const std::string& module, const std::string& action) const {
  bool found = false;
  // A site/<module>_<action>.html file overrides each built-in page.
  std::string page = readFile(m_root / "site" / (module + "_" + action + ".html"), found);
  if (found) return page;
  if (module == "User") return kSignUpPage;
  // Any other module reaching this point is the QQ page.
  if (module == "LoginFrom") return MemberWindowPage("LoginFrom_index", popupReport());
  // The QQ log-in as its page ends: the session id, "/" and the log-in reply enciphered.
  std::string reply = readFile(m_root / "User.qqLogin.json", found);
  if (!found) reply = DefaultMemberAnswer("login");
  page = kQqSignUpPage;
  // JsonQuote turns the result into a script string literal, as var result = ${RESULT} needs.
  const std::string result =
      platform::JsonQuote(std::string(kSessionId) + "/" + common::EncodeParams(common::Base64Encode(reply), m_phrase));
  // 9 is the length of ${RESULT}, which the template holds once.
  page.replace(page.find("${RESULT}"), 9, result);
  return page;
}

void TWebServiceStandIn::handleMember(const httplib::Request& req, httplib::Response& res) {
  const std::string module = req.get_param_value("m");
  const std::string action = req.get_param_value("a");
  // The sign-up pages that Web_Register shows are pages, not actions.
  const bool page = (module == "User" && action == "toRegister") || (module == "QqLogin" && action == "regQqIndex") ||
                    (module == "LoginFrom" && action == "index");
  // Apart from the three pages, only User actions with a plain name are served. Every other
  // request is refused with 400.
  const bool known = page || (module == "User" && isPlainName(action));
  static const std::vector<std::string> kEnciphered{"login", "autoLogin", "register", "bindNumber", "updateAcount"};
  // These five answers are sent Base64-encoded and then enciphered with the phrase.
  const bool enciphered = std::find(kEnciphered.begin(), kEnciphered.end(), action) != kEnciphered.end();
  // The log-in envelope is opened; other fields are recorded as they came.
  std::string text = req.get_param_value("v");
  // Only the log-in's v is opened for the record; for every other action, v is recorded as sent.
  if (action == "login" && !text.empty()) text = common::DecodeParams(text, m_phrase);
  platform::JsonObjectWriter params;
  for (const auto& [name, value] : req.params) params.add(name, value);
  // Pages are recorded as module.action, and every other request as User.action, whatever its
  // module.
  record(platform::JsonObjectWriter()
             .add("time", nowMs())
             .add("method", req.method)
             .add("path", req.target)
             .add("action", (page ? module : std::string("User")) + "." + action)
             .addBool("ok", known)
             .add("text", text)
             .add("cookie", req.get_header_value("Cookie"))
             .addRaw("params", params.str())
             .str());
  if (!known) {
    res.status = 400;
    return;
  }
  if (page) {
    res.set_content(signUpPage(module, action), "text/html; charset=utf-8");
    return;
  }
  bool found = false;
  std::string body = readFile(m_root / ("User." + action + ".json"), found);
  if (!found) body = DefaultMemberAnswer(action);
  bool hasStatus = false;
  const std::string status = readFile(m_root / ("User." + action + ".status"), hasStatus);
  // Unlike in controlsOf, a member status is clamped into 100 to 599: 700 becomes 599, and 0
  // becomes 100.
  if (hasStatus) res.status = std::clamp(std::atoi(status.c_str()), 100, 599);
  // The log-in, auto log-in and sign-up answers set the fixed PHPSESSID session, the same
  // kSessionId that the QQ page hands out.
  if (action == "login" || action == "autoLogin" || action == "register")
    res.set_header("Set-Cookie", std::string("PHPSESSID=") + kSessionId + "; path=/");
  res.set_content(enciphered ? common::EncodeParams(common::Base64Encode(body), m_phrase) : body, "text/html; charset=utf-8");
}

void TWebServiceStandIn::handleMemberPage(const httplib::Request& req, httplib::Response& res) {
  const std::string path = req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
  record(platform::JsonObjectWriter()
             .add("time", nowMs())
             .add("method", req.method)
             .add("path", req.target)
             .add("action", "page")
             .addBool("ok", true)
             .add("text", path)
             .addRaw("params", "{}")
             .str());
  // The page file: the first two parts of the path ("User/index/PHPSESSID/x" -> User_index.html).
  std::string name = path.substr(0, path.find('/'));
  // Example: User/index/PHPSESSID/x gives User_index. LuckyWheel/index has no third slash, so find
  // returns npos and substr takes the rest, index. A path without any slash keeps its single part.
  const std::size_t second = path.find('/');
  if (second != std::string::npos) name += "_" + path.substr(second + 1, path.find('/', second + 1) - second - 1);
  bool found = false;
  // The order of sources is a site/<name>.html file, then a built-in page, then a page that echoes
  // the path.
  std::string body = isPlainName(name) ? readFile(m_root / "site" / (name + ".html"), found) : std::string();
  if (!found) {
    body = MemberWindowPage(name, popupReport());
    found = !body.empty();
  }
  if (!found) {
    std::string escaped;
    // Escaping < and & keeps the requested path as plain text inside p#path, where a test can read
    // it.
    for (char c : path) escaped += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><p id=\"path\">" + escaped + "</p></body></html>";
  }
  res.set_content(body, "text/html; charset=utf-8");
}

std::string TWebServiceStandIn::popupReport() const {
  bool found = false;
  const std::string report = readFile(m_root / "LoginFrom.report.json", found);
  // An empty report file counts as missing, and the default object is used instead.
  return found && !report.empty() ? report : R"({"questopen":0,"isshow":1,"height":300,"width":250})";
}

void TWebServiceStandIn::handleFiles(const httplib::Request& req, httplib::Response& res) {
  serveFolder(kFilesFolder, false, req, res);
}

namespace {

// 16-bit mono PCM at rate as a wave file.
std::string waveOf(std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  // Each sample takes two bytes, and every field is written little-endian, as the wave format
  // requires.
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string wave;
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wave += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto u16 = [&](std::uint16_t v) {
    wave += static_cast<char>(v & 0xFF);
    wave += static_cast<char>(v >> 8);
  };
  wave += "RIFF";
  // The RIFF size counts everything after its own field: 4 bytes for WAVE, 24 for the fmt chunk
  // and 8 for the data header make 36. SilentWave's 800 samples give 1600 data bytes, 1636 here
  // and a 1644-byte file.
  u32(36 + dataBytes);
  wave += "WAVEfmt ";
  u32(16);
  u16(1);          // PCM
  u16(1);          // mono
  u32(rate);
  u32(rate * 2);   // bytes a second
  u16(2);          // bytes a frame
  u16(16);         // bits a sample
  wave += "data";
  u32(dataBytes);
  for (const std::int16_t sample : samples) u16(static_cast<std::uint16_t>(sample));
  return wave;
}

}  // namespace

std::string TWebServiceStandIn::SilentWave() {
  // A tenth of a second at 8 kHz.
  constexpr std::uint32_t kRate = 8000;
  // That is 800 zero samples.
  return waveOf(kRate, std::vector<std::int16_t>(kRate / 10, 0));
}

std::string TWebServiceStandIn::RandomSongWave() {
  // Half-second notes that fade, at 8 kHz: small, and a real sound to the voice program.
  constexpr std::uint32_t kRate = 8000;
  constexpr double kNotes[] = {262, 330, 392, 523, 392, 330, 294, 349, 440, 587,
                               440, 349, 262, 330, 392, 523, 659, 523, 392, 262};
  // kRandomSongMs is split evenly across the 20 notes, rounding down. For example, 10000 ms would
  // give 4000 samples, half a second, per note.
  constexpr std::size_t kNoteSamples = kRate * kRandomSongMs / 1000 / std::size(kNotes);
  std::vector<std::int16_t> samples;
  samples.reserve(kNoteSamples * std::size(kNotes));
  for (const double note : kNotes) {
    for (std::size_t i = 0; i < kNoteSamples; ++i) {
      // t restarts at 0 for each note, so each note starts loud and fades by exp(-4t). The peak of
      // 9000 stays within the int16 range.
      const double t = static_cast<double>(i) / kRate;
      samples.push_back(static_cast<std::int16_t>(9000.0 * std::exp(-4.0 * t) * std::sin(2 * M_PI * note * t)));
    }
  }
  return waveOf(kRate, samples);
}

void TWebServiceStandIn::handleMusic(const httplib::Request& req, httplib::Response& res) {
  const std::string path = req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
  std::error_code ec;
  // The generated song is used only when no random-song file is on disk. A file placed there is
  // served as usual, as is every other music path.
  if (path == kRandomSong && !std::filesystem::exists(m_root / kMusicFolder / kRandomSong, ec)) {
    recordServed(req, kMusicFolder, path, true);
    res.set_content(RandomSongWave(), "audio/x-wav");
    return;
  }
  serveFolder(kMusicFolder, false, req, res);
}

void TWebServiceStandIn::serveFolder(const char* folder, bool waveDefault, const httplib::Request& req,
                                     httplib::Response& res) {
  const std::string path = req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
  // Every segment a plain name, so nothing outside DIR/<folder> is served.
  std::filesystem::path file = m_root / folder;
  bool plain = true;
  // Walks each slash-separated segment and stops at the first one that is not plain. An empty path
  // fails, and so does one with an empty segment, as in a//b or a trailing slash. Example:
  // voice/a.wav gives the segments voice and a.wav.
  for (std::size_t s = 0; s <= path.size() && plain;) {
    std::size_t e = path.find('/', s);
    if (e == std::string::npos) e = path.size();
    plain = isPlainName(std::string_view(path).substr(s, e - s));
    file /= path.substr(s, e - s);
    s = e + 1;
  }
  // Recorded before reading, with ok telling whether the path passed the check.
  recordServed(req, folder, path, plain);
  bool found = false;
  std::string body = plain ? readFile(file, found) : std::string();
  if (!found && plain && platform::IsValidGbk(path)) {
    // The voice program sends names in GBK unless told to use UTF-8; names on disk are UTF-8.
    // A GBK trail byte is never "/", so the segments stay as checked above.
    const std::string named = platform::GbkToUtf8(path);
    // The file is read again only when the conversion changed the name; an ASCII name is the same
    // in both encodings and has already been tried.
    if (named != path) body = readFile(m_root / folder / named, found);
  }
  // The name needs more than four characters, so a bare .wav does not count. The extension is
  // lower-cased, so A.WAV also qualifies.
  std::string extension = path.size() > 4 ? path.substr(path.size() - 4) : std::string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!found && plain && waveDefault && extension == ".wav") {
    // A wave the voice folders do not hold: a short silence, so the voice program's downloads
    // of the standard waves succeed out of the box.
    body = SilentWave();
    found = true;
  }
  if (!found) {
    res.status = 404;
    return;
  }
  res.set_content(body, "application/octet-stream");
}

void TWebServiceStandIn::recordServed(const httplib::Request& req, const char* folder, const std::string& path,
                                      bool ok) {
  // The folder name serves as the recorded action.
  record(platform::JsonObjectWriter()
             .add("time", nowMs())
             .add("method", req.method)
             .add("path", req.target)
             .add("action", folder)
             .addBool("ok", ok)
             .add("text", path)
             .addRaw("params", "{}")
             .str());
}

void TWebServiceStandIn::record(const std::string& line) {
  std::lock_guard lock(m_recordLock);
  // The file is opened for each line under m_recordLock, so lines from concurrent handler threads
  // never interleave. Each line is flushed when out closes.
  std::ofstream out(m_root / kRecordFile, std::ios::binary | std::ios::app);
  out << line << '\n';
}

}  // namespace quorvan::standin
