/*
 * Shows the core's notices of eight kinds in a fixed tool window at the bottom-right corner that
 * never takes focus. ShowNotice looks the kind up in a table of titles and button texts. It draws
 * the notice's picture by hand from its data and keeps a JSON text of it, and a timer then keeps
 * rechecking whether the window belongs above or below the foreground program. The buttons report
 * through OnClosed and OnAction with the kind's number, and Park clears that number. Flash-sale
 * pictures are fetched on download threads, capped in number, and pasted in only if the notice
 * that asked for them is still current.
 */
#include "seatclient/pages/TFrm_Notice.h"

#include "platform/ForegroundWindow.h"
#include "seatclient/SeatPublic.h"
#include "platform/Json.h"
#include "platform/JsonFields.h"
#include "common/UPublic.h"
#include "seatclient/member/TDownLoadPictureThread.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace quorvan::seat {
namespace {


// One row per kind: the kind the core sends, the number callbacks receive, the title, and the OK
// and cancel texts. An empty text hides that button.
struct Kind {
  int kind;
  int number;
  const char* title;
  const char* ok;
  const char* cancel;
};
const Kind kKinds[] = {{1, 1, "抽奖公告", "观看抽奖", "关闭"}, {4, 2, "秒杀公告", "进入活动", "知道了"},
                       {5, 4, "中奖信息", "", "关闭"},         {6, 5, "网吧任务", "详细信息", "知道了"},
                       {7, 6, "图案领取", "领取图案", "知道了"}, {8, 7, "竞猜公告", "我要参加", "知道了"},
                       {9, 8, "答案公布", "详细信息", "知道了"}, {10, 9, "游戏任务", "详细信息", "知道了"}};

// Linear search of the table. An unknown kind gives null, and ShowNotice then shows nothing.
const Kind* kindOf(int kind) {
  for (const Kind& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

QFont noticeFont(int points, bool bold = false, bool struck = false) {
  QFont f;
  // The font is asked for by its local and Latin names first, then by other CJK families as
  // fallbacks.
  f.setFamilies({QString::fromUtf8("宋体"), "SimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans CJK"});
  f.setPointSize(points);
  f.setBold(bold);
  f.setStrikeOut(struck);
  return f;
}

// Seconds since 1970 (UTC) as the cafe's local time.
QDateTime cafeTime(long long seconds) { return QDateTime::fromSecsSinceEpoch(seconds + common::kCafeUtcOffsetSeconds, Qt::UTC); }

// Character by character inside [x0, right): a line ends when the next character would cross
// the right limit, or at a line feed where lines are kept. Returns the last line's top.
int drawWrapped(QPainter& painter, const QString& text, int x0, int y, int right, int gap, bool lineBreaks) {
  const QFontMetrics metrics(painter.font());
  // A font that gives no width for the sample character gets a fixed 12-pixel line height instead
  // of its own.
  const int lineHeight = metrics.horizontalAdvance(QString::fromUtf8("我")) > 0 ? metrics.height() : 12;
  int x = x0;
  for (const QChar c : text) {
    // A line feed starts a new line only when lineBreaks is set; otherwise it is measured and
    // drawn like any other character.
    if (lineBreaks && c == '\n') {
      y += lineHeight + gap;
      x = x0;
      continue;
    }
    const int w = metrics.horizontalAdvance(c);
    // Wrapping is per character, not per word. With x0 10 and right 296, a character 14 wide at x
    // 290 moves to x 10 on the next line, lineHeight plus gap lower.
    if (x + w > right) {
      y += lineHeight + gap;
      x = x0;
    }
    // y is the line's top, so the ascent is added to get the baseline drawText wants.
    painter.drawText(x, y + metrics.ascent(), QString(c));
    x += w;
  }
  // This is the last line's top, not its bottom, so callers add a line height themselves.
  return y;
}

// The kinds' pictures, drawn here (no picture files ship with the program).
void drawGift(QPainter& p, int x, int y) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE8, 0x3A, 0x30));
  p.drawRoundedRect(x + 40, y + 25, 76, 52, 6, 6);
  p.setBrush(QColor(0xF5, 0xC2, 0x3A));
  p.drawRect(x + 72, y + 25, 12, 52);
  p.drawRect(x + 40, y + 42, 76, 10);
  p.drawEllipse(x + 56, y + 6, 22, 20);
  p.drawEllipse(x + 78, y + 6, 22, 20);
  p.restore();
}

void drawBadge(QPainter& p, QRect at, QColor colour, const QString& mark) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(at, 10, 10);
  p.setPen(Qt::white);
  p.setFont(noticeFont(20, true));
  p.drawText(at, Qt::AlignCenter, mark);
  p.restore();
}

void drawPlaceholder(QPainter& p, QRect box) {
  p.save();
  p.fillRect(box, QColor(0xEE, 0xEE, 0xEE));
  p.setPen(QColor(0xAA, 0xAA, 0xAA));
  // Adjusted by -1 so that the outline's right and bottom edges fall inside the box.
  p.drawRect(box.adjusted(0, 0, -1, -1));
  p.drawText(box, Qt::AlignCenter, QString::fromUtf8("暂无图片"));
  p.restore();
}

// The title bar's icon: the flash-sale mark or the common notice mark, drawn so that no picture
// file has to ship with the seat.
QPixmap titleIcon(bool flashSale) {
  QPixmap icon(TFrm_Notice::kIconSize, TFrm_Notice::kIconSize);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(flashSale ? QColor(0xFF, 0x06, 0x06) : QColor(0xFF, 0xB4, 0x00));
  // Inset by half a pixel so the antialiased circle's edge is not cut off at the pixmap's border.
  p.drawEllipse(QRectF(0.5, 0.5, TFrm_Notice::kIconSize - 1, TFrm_Notice::kIconSize - 1));
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(TFrm_Notice::kIconSize - 6);
  p.setFont(font);
  p.drawText(QRect(0, 0, TFrm_Notice::kIconSize, TFrm_Notice::kIconSize), Qt::AlignCenter, flashSale ? QString::fromUtf8("秒") : QStringLiteral("!"));
  return icon;
}

}  // namespace

// Builds the title strip with its icon, title and close button, then the picture area below it and
// two buttons under the picture. All of them are placed by fixed geometry from the class
// constants.
TFrm_Notice::TFrm_Notice(platform::MainThread& main, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      m_main(main) {
  setObjectName("TFrm_Notice");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#TFrm_Notice { background: #8A8C8B; border: 1px solid #EFFBFF; }");
  setFixedSize(kWidth, kHeight);
  // Default foreground checks come from the platform. BillingScreenFree is left unset here, and
  // CheckOrder then treats the billing lock window as free.
  ForegroundFullScreen = [] { return IsForegroundFullScreen(platform::QueryForegroundWindow()); };
  ForegroundOwn = [] {
    const platform::ForegroundWindow front = platform::QueryForegroundWindow();
    return front.found && front.ownProcess;
  };
  m_title = new QLabel(this);
  m_title->setObjectName("Lbl_Title");
  // The cafe's name from the core leads the title: shown as received.
  m_title->setTextFormat(Qt::PlainText);
  m_title->setGeometry(8 + kIconSize + 4, 0, kWidth - 44 - kIconSize, kTitleHeight);
  m_icon = new QLabel(this);
  m_icon->setObjectName("Img_TitleIcon");
  m_icon->setGeometry(8, (kTitleHeight - kIconSize) / 2, kIconSize, kIconSize);
  m_title->setStyleSheet("color: white; font-weight: bold;");
  m_close = new QPushButton(QString::fromUtf8("×"), this);
  m_close->setObjectName("But_Close");
  m_close->setGeometry(kWidth - 30, 3, 24, 24);
  m_close->setFlat(true);
  m_close->setFocusPolicy(Qt::NoFocus);
  m_close->setStyleSheet("QPushButton { color: white; border: none; font-size: 16px; }");
  m_body = new QLabel(this);
  m_body->setObjectName("Img_Notice");
  m_body->setGeometry(2, kTitleHeight, kPictureWidth, kPictureHeight);
  auto button = [this](const char* name, int x) {
    auto* b = new QPushButton(this);
    b->setObjectName(name);
    b->setGeometry(x, kTitleHeight + kPictureHeight + 5, 100, 26);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(
        "QPushButton { color: white; background: #2E7DA6; border: 1px solid #EFFBFF; border-radius: 3px; }"
        "QPushButton:hover { background: #3A95C4; }");
    return b;
  };
  m_ok = button("But_Ok", 40);
  m_cancel = button("But_Cancel", kWidth - 140);
  // Close and cancel report only OnClosed, while OK also reports OnAction. finish itself neither
  // hides nor parks the window.
  connect(m_close, &QPushButton::clicked, this, [this] { finish(false); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { finish(false); });
  connect(m_ok, &QPushButton::clicked, this, [this] { finish(true); });
  // Once a notice shows, the order check repeats every kCheckMs.
  m_check.setInterval(kCheckMs);
  connect(&m_check, &QTimer::timeout, this, &TFrm_Notice::CheckOrder);
  m_picture = QPixmap(kPictureWidth, kPictureHeight);
  m_picture.fill(Qt::white);
}

// Every download thread is waited for, with its OnDone cleared first, before the window's members
// go away.
TFrm_Notice::~TFrm_Notice() {
  m_check.stop();
  for (auto& d : m_downloads) {
    d.thread->OnDone = nullptr;
    d.thread->Wait();
  }
}

int TFrm_Notice::NumberOfKind(int kind) {
  const Kind* k = kindOf(kind);
  // 0 for a kind outside the table.
  return k ? k->number : 0;
}

void TFrm_Notice::Park() {
  // A number of 0 also makes finish ignore the buttons and makes CheckOrder hide the window.
  m_number = 0;
  // Hidden rather than moved off screen: window managers clamp positions, which would leave the
  // buttons of a closed notice at the top edge. The next notice shows it again in its place.
  hide();
}

void TFrm_Notice::ShowNotice(const std::string& data, int kind) {
  const Kind* k = kindOf(kind);
  // An unknown kind returns before anything changes, so the current notice stays as it was.
  if (!k) return;
  m_number = k->number;
  m_title->setText(m_cafeName + "-" + QString::fromUtf8(k->title));
  // Kind 4 alone gets the flash-sale icon, and the flashSale property records which icon is set.
  m_icon->setPixmap(titleIcon(kind == 4));
  m_icon->setProperty("flashSale", kind == 4);
  m_ok->setText(QString::fromUtf8(k->ok));
  // An empty text hides its button: kind 5 shows only its cancel button.
  m_ok->setVisible(*k->ok != '\0');
  m_cancel->setText(QString::fromUtf8(k->cancel));
  m_cancel->setVisible(*k->cancel != '\0');
  draw(data, kind);
  QRect area(0, 0, 1024, 768);
  if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
  // Placed before it is first mapped and not topmost yet: the order check below decides, so a
  // full-screen program in front never sees the notice flash over it.
  move(area.right() + 1 - width() - 1, area.bottom() + 1 - height());
  if (!isVisible()) show();
  m_check.start();
  // Checked at once as well as on the timer, so the first showing already has its stacking
  // decided.
  CheckOrder();
}

void TFrm_Notice::CheckOrder() {
  // With no current notice, every check hides the window again.
  if (m_number <= 0) {
    hide();
    return;
  }
  // Our own window in front: stay on top of it; a full-screen program or the billing lock
  // window: behind it.
  bool front = true;
  // An unset ForegroundOwn or ForegroundFullScreen counts as false, and an unset BillingScreenFree
  // counts as free. With none set, the notice stays in front.
  if (!(ForegroundOwn && ForegroundOwn())) {
    if (ForegroundFullScreen && ForegroundFullScreen()) {
      front = false;
    } else if (BillingScreenFree && !BillingScreenFree()) {
      front = false;
    }
  }
  m_inFront = front;
  // Topmost follows; the window is never activated by these changes.
  if (QWindow* handle = windowHandle(); handle && handle->flags().testFlag(Qt::WindowStaysOnTopHint) != front)
    handle->setFlag(Qt::WindowStaysOnTopHint, front);
  if (front) {
    raise();
  } else {
    lower();
  }
}

void TFrm_Notice::finish(bool ok) {
  // Copied first so that OnAction gets the same number even if OnClosed changes m_number.
  const int number = m_number;
  // The buttons of a parked notice do nothing.
  if (number == 0) return;
  if (OnClosed) OnClosed(number);
  if (ok && OnAction) OnAction(number);
}

// Produces two things: m_json, holding the title, content and button texts as one JSON text, and
// m_picture, drawn kind by kind from the same content and put into the body label.
void TFrm_Notice::draw(const std::string& data, int kind) {
  const Kind* k = kindOf(kind);
  // The notice as one JSON text, content first read as the data's object (S2: written, not spliced).
  Json::Value content;
  bool readable = true;
  // Kind 1 carries plain text, stored under "content". Kind 10's data is not read, so its content
  // stays null. Every other kind must parse as a JSON object, or none of its fields are drawn.
  if (kind == 1) {
    content["content"] = data;
  } else if (kind != 10) {
    readable = platform::JsonRead(data, content) && content.isObject();
  }
  Json::Value notice;
  notice["title"] = k->title;
  // Unreadable data is written as null content rather than left out.
  notice["content"] = readable ? content : Json::Value();
  notice["but_ok"] = k->ok;
  notice["but_cancel"] = k->cancel;
  m_json = platform::JsonWrite(notice);

  m_picture = QPixmap(kPictureWidth, kPictureHeight);
  m_picture.fill(Qt::white);
  // Clearing the id makes a picture still on its way for an earlier notice be ignored when it
  // arrives.
  m_pictureId.clear();
  QPainter p(&m_picture);
  p.setBrush(Qt::NoBrush);
  p.setFont(noticeFont(11));
  const QColor blue(0x2E, 0x7D, 0xA6), red(0xFF, 0x06, 0x06), grey(0x66, 0x66, 0x66), dim(0x6F, 0x6F, 0x6F);
  // Reads one field as text. It fails when the data was unreadable or the field is absent, and
  // each case then stops at its first missing field, keeping what it has drawn so far.
  auto member = [&](const char* name, QString& out) {
    if (!readable || !content.isMember(name)) return false;
    out = utf8(platform::JsonText(content[name]));
    return true;
  };
  // Returns the drawn width so that pieces can be set side by side.
  auto text = [&](int x, int y, const QString& t, const QFont& f, const QColor& c) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(x, y + QFontMetrics(f).ascent(), t);
    return QFontMetrics(f).horizontalAdvance(t);
  };
  QString value;
  switch (kind) {
    case 1: {
      drawGift(p, 70, 15);
      QString t = utf8(data);
      // The "/N" marks become line feeds, which drawWrapped keeps here.
      t.replace("/N", "\n");
      p.setFont(noticeFont(11, true));
      p.setPen(blue);
      drawWrapped(p, t, 5, 97, 295, 5, true);
      break;
    }
    case 4: {
      if (!member("content", value)) break;
      p.setFont(noticeFont(11, true));
      p.setPen(red);
      int y = drawWrapped(p, value, 10, 18, 296, 10, false);
      y += QFontMetrics(noticeFont(11, true)).height() + 20;
      // The box sits 20 pixels below the wrapped content's last line. Text beside it starts 8
      // pixels lower at x 100, just past the 80-pixel box at x 10.
      m_pictureBox = QRect(10, y, 80, 80);
      y += 8;
      QString url;
      // The text "null" counts as no url, like an empty one.
      const bool hasUrl = member("url", url) && !url.isEmpty() && url != "null";
      if (!member("skillname", value)) break;
      text(100, y, value, noticeFont(11, true), blue);
      y += QFontMetrics(noticeFont(11, true)).height() + 10;
      if (!member("skillprice", value)) break;
      const int w = text(100, y, QString::fromUtf8("秒杀价："), noticeFont(11, true), blue);
      text(100 + w, y, value, noticeFont(11, true), red);
      y += QFontMetrics(noticeFont(11, true)).height() + 10;
      if (!member("costprice", value)) break;
      const int cw = text(100, y + 1, value, noticeFont(10, true, true), QColor(0x66, 0x66, 0x66));
      if (!member("skillsum", value)) break;
      text(100 + cw + 10, y + 1, QString::fromUtf8("数量：") + value, noticeFont(10, true), QColor(0x66, 0x66, 0x66));
      // The placeholder is drawn only when no download starts or is joined; otherwise the arriving
      // picture fills the box. A missing field above skips both.
      if (!hasUrl || !fetchPicture(url.toStdString())) drawPlaceholder(p, m_pictureBox);
      break;
    }
    case 5: {
      drawGift(p, 70, 15);
      if (!member("prizeslevel", value)) break;
      int y = 97;
      int w = text(40, y, QString::fromUtf8("恭喜您中了"), noticeFont(10), dim);
      text(40 + w, y, value, noticeFont(10, true), red);
      y += QFontMetrics(noticeFont(10)).height() + 4;
      if (!member("prizesname", value)) break;
      w = text(40, y, QString::fromUtf8("奖品："), noticeFont(10), dim);
      text(40 + w, y, value, noticeFont(10, true), red);
      y += QFontMetrics(noticeFont(10)).height() + 4;
      text(40, y, QString::fromUtf8("请到吧台领取您的奖品"), noticeFont(10), dim);
      break;
    }
    case 6: {
      drawBadge(p, QRect(118, 10, 60, 60), QColor(0x2E, 0x7D, 0xA6), QString::fromUtf8("任"));
      p.setFont(noticeFont(11, true));
      p.setPen(grey);
      const int y =
          drawWrapped(p, QString::fromUtf8("本网吧正在举行收集图案任务，只要上上网就可以获取惊喜哦!"), 20, 87, 280, 1, false);
      if (!member("time", value)) break;
      const long long seconds = value.toLongLong();
      // A time of 0 leaves out the start date, which shows month and day in cafe time.
      if (seconds != 0) {
        const QDateTime at = cafeTime(seconds);
        text(20, y + QFontMetrics(noticeFont(11, true)).height() + 8,
             QString::fromUtf8("开始时间：%1月%2日").arg(at.date().month()).arg(at.date().day()), noticeFont(11, true), red);
      }
      break;
    }
    case 7: {
      drawBadge(p, QRect(118, 15, 60, 60), QColor(0xF5, 0xA6, 0x23), QString::fromUtf8("图"));
      text(40, 97, QString::fromUtf8("您有新的图案可以领取哦"), noticeFont(11, true), red);
      if (!member("time", value)) break;
      text(40, 97 + QFontMetrics(noticeFont(11, true)).height() + 5,
           cafeTime(value.toLongLong()).toString("yyyy-MM-dd hh:mm:ss"), noticeFont(11, true), blue);
      break;
    }
    case 8:
    case 9: {
      drawBadge(p, QRect(0, 0, kPictureWidth, 80), QColor(0x8E, 0x44, 0xAD), QString::fromUtf8("竞猜"));
      if (!member("info", value)) break;
      p.setFont(noticeFont(11, true));
      p.setPen(grey);
      int y = drawWrapped(p, value, 20, 88, 280, 1, true);
      // Kind 8 stops after the info text; kind 9 goes on to its answer and count fields.
      if (kind == 8) break;
      y += QFontMetrics(noticeFont(11, true)).height() + 3;
      if (!member("answer", value)) break;
      text(20, y, QString::fromUtf8("正确答案：") + value, noticeFont(10), Qt::black);
      y += QFontMetrics(noticeFont(10)).height() + 3;
      if (!member("count", value)) break;
      // Each piece starts one pixel after the previous piece's width, so the red count sits
      // between the two black texts.
      int x = 20 + text(20, y, QString::fromUtf8("共"), noticeFont(10, true), Qt::black) + 1;
      x += text(x, y, value, noticeFont(10, true), red) + 1;
      text(x, y, QString::fromUtf8("人猜中"), noticeFont(10, true), Qt::black);
      break;
    }
    case 10: {
      drawBadge(p, QRect(10, 10, 70, 70), QColor(0x00, 0x8C, 0xDC), QString::fromUtf8("游"));
      text(92, 20, QString::fromUtf8("本网吧正在举行"), noticeFont(12), QColor(0x33, 0x33, 0x33));
      text(87, 20 + QFontMetrics(noticeFont(12)).height() + 8, QString::fromUtf8("《英雄联盟》游戏任务"), noticeFont(12, true),
           QColor(0x00, 0x8C, 0xDC));
      p.setFont(noticeFont(11));
      p.setPen(QColor(0x33, 0x33, 0x33));
      drawWrapped(p, QString::fromUtf8("本网吧助您畅玩游戏，丰厚礼品、惊奇连连，赶快来拿礼品吧！"), 10, 91, 280, 8, true);
      break;
    }
    default:
      break;
  }
  p.end();
  m_body->setPixmap(m_picture);
}

std::size_t TFrm_Notice::PictureDownloads() const {
  // Counts only threads still running. Finished ones stay in the list until the cleanup queued by
  // pictureArrived removes them.
  return static_cast<std::size_t>(
      std::count_if(m_downloads.begin(), m_downloads.end(), [](const auto& d) { return !d.thread->Finished(); }));
}

bool TFrm_Notice::fetchPicture(const std::string& url) {
  // A running download of the same url is joined: the notice takes over its id, so that download's
  // result is drawn here.
  for (const auto& d : m_downloads) {
    if (d.url == url && !d.thread->Finished()) {
      m_pictureId = d.id;
      return true;
    }
  }
  // At kMaxPictureDownloads running, no new download starts and the caller draws the placeholder.
  if (PictureDownloads() >= kMaxPictureDownloads) {
    // One line at the first drop and every hundredth after: a burst cannot fill the log.
    if (m_droppedPictures++ % 100 == 0 && OnLog) {
      OnLog(1, "flash-sale picture " + url + " not fetched: " + std::to_string(kMaxPictureDownloads) +
                   " downloads run already (" + std::to_string(m_droppedPictures) + " dropped so far)");
    }
    return false;
  }
  // A fresh id per download ties its result to this notice.
  m_pictureId = QUuid::createUuid().toString().toStdString();
  auto download = std::make_unique<TDownLoadPictureThread>(m_main);
  download->SetParams(url, kPictureTag, m_pictureId);
  download->OnDone = [this](int tag, const std::string& id, bool ok, const QByteArray& bytes, const std::string& from) {
    pictureArrived(tag, id, ok, bytes, from);
  };
  download->Start();
  // The entry keeps the thread object alive until the queued cleanup removes it.
  m_downloads.push_back({url, m_pictureId, std::move(download)});
  return true;
}

void TFrm_Notice::pictureArrived(int tag, const std::string& id, bool success, const QByteArray& data,
                                 const std::string& url) {
  // The thread object goes once its hand-over has returned.
  QTimer::singleShot(0, this, [this] {
    // Every finished thread is swept, not only the one that called back.
    std::erase_if(m_downloads, [](const auto& d) {
      if (!d.thread->Finished()) return false;
      d.thread->Wait();
      return true;
    });
  });
  // A later notice has replaced the one that asked for this picture.
  if (tag != kPictureTag || id != m_pictureId) return;
  const QString lowered = utf8(url).toLower();
  // The format comes from the url's ending alone. Any other ending returns here and leaves the box
  // blank.
  const char* format = lowered.endsWith(".bmp") ? "BMP"
                       : lowered.endsWith(".jpg") || lowered.endsWith(".jpeg") ? "JPG"
                       : lowered.endsWith(".png") ? "PNG"
                                                  : nullptr;
  if (!format) return;
  QPixmap picture;
  QPainter p(&m_picture);
  // A failed download or unreadable bytes get the placeholder instead. A good picture is scaled
  // into the 80 by 80 box.
  if (success && picture.loadFromData(data, format)) {
    p.drawPixmap(m_pictureBox, picture);
  } else {
    drawPlaceholder(p, m_pictureBox);
  }
  p.end();
  // Set again so the label shows the pasted picture.
  m_body->setPixmap(m_picture);
}

}  // namespace quorvan::seat
