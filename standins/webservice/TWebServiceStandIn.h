#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvan::standin {

// A web service of our own in place of the maker's, so that the core's web link runs here.
//
// It serves, on 127.0.0.1:
// - the address lookup page `getServerUrl.php?versions=N`;
// - the web API `index.php?m=ServerIapp&a=<action>&v=<envelope>` (GET) or with the form field
//   `v` (POST): the envelope is opened with the phrase and split by the action's known names;
// - the update folder `/update/<file>` from DIR/update/;
// - the member web site under `/site/`: the actions `index.php?m=User&a=<action>` (form field
//   `v` enciphered as the seat client sends it; replies from DIR/User.<action>.json or the
//   defaults, enciphered where the site enciphers them, with the session cookie PHPSESSID after a
//   log-in) and its pages `/site/<path>` from DIR/site/<first two parts joined by "_">.html, or
//   a plain page naming the path. The sign-up pages `index.php?m=User&a=toRegister` and
//   `index.php?m=QqLogin&a=regQqIndex` are pages too (DIR/site/<m>_<a>.html or built-in ones
//   whose form and button send the program's register and userqqloginover commands; the QQ
//   result carries DIR/User.qqLogin.json or the default log-in reply, enciphered).
// - pictures and other plain files `/files/<folder>/.../<file>` from DIR/files/;
// - the voice folders that the default configuration names: `/center/...` (CENTER_SERVER_DIR,
//   the standard waves under `/center/<voice>/`, lead sounds, backgrounds) from DIR/center/ and
//   `/cloud/...` (CLOUND_SERVER_DIR) from DIR/cloud/; a `.wav` that is not there is served as a
//   short silence;
// - the random song `getRandomMusic` names, `/music/random.wav` (a tune of about ten seconds that
//   plays), and other songs from DIR/music/; a song that is not there is answered 404 (a
//   DIR/getRandomMusic.json naming one makes the random song unplayable).
// The web API's session: a successful `netbarLogin` sets the cookie PHPSESSID; once one was
// given, an API request without a session cookie that was given is answered
// {"status":-1,"msg":"not logged in"} (HTTP 200), as the maker's service answers an expired
// session. `netbarLogin` itself needs none.
// Answers come from DIR/<action>.json when present (re-read on every request; "${BASE}" becomes
// "http://127.0.0.1:<port>/"), else from the defaults below. DIR/<action>.status sets another
// HTTP status, DIR/<action>.delay (milliseconds, at most 60 s) holds the answer back (update.delay
// the update folder's files). In the
// answer of `activityConfig` a flash sale with a "begin_date" and no "distance_time" gets the
// seconds from now to its start, counted at each answer as the maker's service counts them. Every
// request is appended as one JSON line to DIR/requests.jsonl; an API request's line holds the
// HTTP status it is answered with ("status"), its controls read before the line is written.
//
// Threads: the HTTP library's workers run the handlers; the record file is written under a lock.
class TWebServiceStandIn {
 public:
  static constexpr const char* kRecordFile = "requests.jsonl";
  static constexpr const char* kUpdateFolder = "update";
  static constexpr const char* kFilesFolder = "files";
  static constexpr const char* kCenterFolder = "center";
  static constexpr const char* kCloudFolder = "cloud";
  static constexpr const char* kMusicFolder = "music";
  static constexpr const char* kRandomSong = "random.wav";
  static constexpr const char* kLoginAction = "netbarLogin";
  static constexpr const char* kSessionCookie = "PHPSESSID";
  static constexpr const char* kNotLoggedIn = R"({"status":-1,"msg":"not logged in"})";
  static constexpr const char* kVersionFile = "Update_Quorvan_2.txt";
  static constexpr int kMaxDelayMs = 60000;

  TWebServiceStandIn(std::filesystem::path root, std::string phrase);
  ~TWebServiceStandIn();
  TWebServiceStandIn(const TWebServiceStandIn&) = delete;
  TWebServiceStandIn& operator=(const TWebServiceStandIn&) = delete;

  // Binds 127.0.0.1:port (0: any free port); returns the port, or -1.
  int Bind(int port);
  // Serves until Stop().
  void Run();
  void Stop();

  // The default answer of an action (the body the stand-in ships).
  static std::string DefaultAnswer(std::string_view action);
  // The member site's default answer of an action (plain JSON, before any encipherment).
  static std::string DefaultMemberAnswer(std::string_view action);
  // A tenth of a second of silence as a wave file.
  static std::string SilentWave();
  // The built-in random song: a plucked tune of kRandomSongMs as a wave file.
  static std::string RandomSongWave();
  static constexpr int kRandomSongMs = 10000;
  // The session id the member site gives at a log-in.
  static constexpr const char* kSessionId = "standinsession0001";

 private:
  void handleApi(const httplib::Request& req, httplib::Response& res);
  void handleLookup(const httplib::Request& req, httplib::Response& res);
  void handleUpdate(const httplib::Request& req, httplib::Response& res);
  void handleMember(const httplib::Request& req, httplib::Response& res);
  void handleMemberPage(const httplib::Request& req, httplib::Response& res);
  // The sign-up page (User.toRegister) or the QQ sign-up page (QqLogin.regQqIndex).
  std::string signUpPage(const std::string& module, const std::string& action) const;
  void handleFiles(const httplib::Request& req, httplib::Response& res);
  // A file under DIR/folder named by the request's path; waveDefault: a missing .wav is silence.
  void serveFolder(const char* folder, bool waveDefault, const httplib::Request& req, httplib::Response& res);
  // A song under DIR/music, or the built-in random song.
  void handleMusic(const httplib::Request& req, httplib::Response& res);
  // The API session: true when the request carries a session cookie given at a log-in.
  bool hasSession(const httplib::Request& req);
  // An action's DIR/<action>.status and .delay as they stand.
  struct Controls {
    int status = 200;
    int delayMs = 0;
  };
  Controls controlsOf(const std::string& action) const;
  // Writes the answer of an action: fixture or default, with the controls read as it came.
  void answer(const std::string& action, const Controls& controls, httplib::Response& res);
  void record(const std::string& line);
  // The record of a file served from a folder (ok: its path was plain).
  void recordServed(const httplib::Request& req, const char* folder, const std::string& path, bool ok);
  std::string readFile(const std::filesystem::path& file, bool& found) const;
  // The post-log-in pop-up page's report: LoginFrom.report.json, or a 250 x 300 pop-up.
  std::string popupReport() const;
  std::string base() const;

  std::filesystem::path m_root;
  std::string m_phrase;
  int m_port = 0;
  std::unique_ptr<httplib::Server> m_server;
  std::mutex m_recordLock;  // guards appends to the record file; handler threads write
  std::mutex m_sessionLock;  // guards m_sessions and m_nextSession; handler threads read and write
  std::set<std::string> m_sessions;
  int m_nextSession = 1;
};

}  // namespace quorvan::standin
