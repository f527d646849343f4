#include "console/notices/TFrm_Notice.h"

#include "common/ui/THeldMove.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace quorvan::console {

namespace {
// A whole address in the log is enough to see what the page asked for; longer is cut.
constexpr int kLoggedAddressChars = 200;
constexpr char kSchemeName[] = "zelt";
}  // namespace

void TFrm_Notice::RegisterScheme() {
  QWebEngineUrlScheme scheme(kSchemeName);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// A command address that a script navigates to arrives here: carried out, never loaded.
class TFrm_Notice::CommandScheme : public QWebEngineUrlSchemeHandler {
 public:
  CommandScheme(TFrm_Notice* owner) : QWebEngineUrlSchemeHandler(owner), m_owner(owner) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QString address = job->requestUrl().toString(QUrl::FullyEncoded);
    job->fail(QWebEngineUrlRequestJob::RequestAborted);
    // Out of the engine's call: the command may run scripts in the page.
    QMetaObject::invokeMethod(m_owner, [owner = m_owner, address] { owner->Navigated(address); }, Qt::QueuedConnection);
  }

 private:
  TFrm_Notice* m_owner;
};

// Command addresses never load: the engine asks the page first, and the pop-up answers.
class TFrm_Notice::Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, TFrm_Notice* owner) : QWebEnginePage(profile, owner), m_owner(owner) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    return !m_owner->Navigated(url.toString(QUrl::FullyEncoded));
  }

 private:
  TFrm_Notice* m_owner;
};

TFrm_Notice::TFrm_Notice(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName("TFrm_Notice");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(kWidth, kHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_move = new ui::THeldMove(this);
  // The page reports its title's press late (titlemove): the move goes from the press itself.
  m_move->KeepPresses();
  m_web = new QWebEngineView(this);
  m_web->setObjectName("Web_Notice");
  // A profile of its own, off the record: the handler of the command scheme is the pop-up's.
  m_profile = new QWebEngineProfile(this);
  if (QWebEngineUrlScheme::schemeByName(kSchemeName).name().isEmpty()) {
    log("the zelt scheme was not registered: page commands from scripts do not arrive");
  } else {
    m_profile->installUrlSchemeHandler(kSchemeName, new CommandScheme(this));
  }
  m_web->setPage(new Page(m_profile, this));
  m_web->setContextMenuPolicy(Qt::NoContextMenu);
  layout->addWidget(m_web);
  connect(m_web->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    // A command address is no load of the page: the page stays as it was.
    if (info.url().scheme() == QLatin1String(kSchemeName)) return;
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) loadFinished(true);
    else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) loadFinished(false);
  });
}

TFrm_Notice::~TFrm_Notice() {
  // The page goes before its profile.
  QWebEnginePage* page = m_web->page();
  delete m_web;
  delete page;
}

void TFrm_Notice::log(const std::string& text) {
  if (Log) Log(text);
}

void TFrm_Notice::LoadPage(const QUrl& page) {
  m_ready = false;
  m_web->page()->load(page);
}

void TFrm_Notice::loadFinished(bool ok) {
  if (!ok) {
    m_ready = false;
    log("the notice page did not load: " + m_web->page()->requestedUrl().toString().toStdString());
    if (OnLoaded) OnLoaded(false);
    return;
  }
  // A page that loaded but cannot show alerts (an error page, a broken script) is not ready.
  RunScript("typeof myAlert === 'function'", [this](const QVariant& result) {
    m_ready = result.toBool();
    if (!m_ready) log("the notice page has no myAlert: notices are dropped until it is reloaded");
    if (OnLoaded) OnLoaded(m_ready);
  });
}

void TFrm_Notice::RunScript(const QString& script, std::function<void(const QVariant&)> result) {
  if (result) m_web->page()->runJavaScript(script, std::move(result));
  else m_web->page()->runJavaScript(script);
}

bool TFrm_Notice::ShowAlert(const QString& text, const QString& first, int type, const QString& second) {
  if (!m_ready) {
    log("notice of type " + std::to_string(type) + " dropped: the notice page is not ready");
    return false;
  }
  const std::string json = TNoticeAlert::AlertJson(type, text, first, second, QDateTime::currentMSecsSinceEpoch());
  if (json.empty()) {
    log("notice of unknown type " + std::to_string(type) + " dropped");
    return false;
  }
  m_lastJson = json;
  RunScript(TNoticeAlert::AlertScript(json));
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  move(area.right() + 1 - width() - 1, area.bottom() + 1 - height());
  show();
  raise();
  return true;
}

void TFrm_Notice::HideNotice() { hide(); }

bool TFrm_Notice::Navigated(const QString& address) {
  if (!address.startsWith(QLatin1String("zelt:"), Qt::CaseInsensitive)) return false;
  TNoticeCommand command;
  if (!TNoticeAlert::ParseCommand(address, command)) {
    log("page command without data ignored: " + address.left(kLoggedAddressChars).toStdString());
    return true;
  }
  if (command.command == "titlemove") {
    // The page reports the title's press after it came: a move once the held button moves.
    m_move->PressIfHeld();
    return true;
  }
  static const char* const kKnown[] = {"noticeclose",   "goodsok",       "goodsreturn",  "versionupdate",
                                       "gotourl",       "selectmessage", "selectprotect", "selectreward",
                                       "wininfo",       "musicpost"};
  bool known = false;
  for (const char* k : kKnown) known = known || command.command == QLatin1String(k);
  if (!known) {
    log("unknown page command ignored: " + address.left(kLoggedAddressChars).toStdString());
    return true;
  }
  if (OnCommand) OnCommand(command);
  if (command.command != "noticeclose") RunScript("close()");
  return true;
}

}  // namespace quorvan::console
