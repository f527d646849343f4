/*
 * Reads the skin list from the program folder's ini once, at construction, and fills up to four
 * tiles with the skins whose header picture loads. Each tile's tag is the index of its skin in
 * m_skins, so the tiles stay packed when entries are skipped. ShowSkinChooser keeps the caller's
 * skin record and picture, and ChooseTile writes the clicked skin into both. A timer closes the
 * pop-up once it has lost the foreground, or if it never gained it. The window is cut to an
 * octagon with clipped corners, and that same outline is painted as its border.
 */
#include "seatclient/skins/TFrm_SkinSelect.h"

#include "platform/IniFile.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>

#include <system_error>

namespace quorvan::seat {
namespace {

constexpr int kTitleHeight = 30;
const QColor kBackground(0xEF, 0xFB, 0xFF);
const QColor kFlat(0x11, 0x36, 0x53);
// Top-left corners of the four tiles. Each caption starts 8 px below its tile: 37 + 80 = 117, and
// the caption top is 125; 151 + 80 = 231, and the caption top is 239.
constexpr QPoint kTilePlaces[TFrm_SkinSelect::kTileCount] = {{32, 37}, {193, 37}, {32, 151}, {193, 151}};
constexpr int kCaptionTops[TFrm_SkinSelect::kTileCount] = {125, 125, 239, 239};
// %1 is the border colour. It is white at rest, which looks borderless on the white tile, and
// kFlat while the mouse is over the tile.
const char* const kTileStyle = "QLabel { border: 1px solid %1; background: white; }";

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool fileExists(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::is_regular_file(file, error);
}

// The current-skin sign: a white tick on a green disc.
QPixmap currentSign() {
  QPixmap sign(TFrm_SkinSelect::kSignSize, TFrm_SkinSelect::kSignSize);
  sign.fill(Qt::transparent);
  QPainter painter(&sign);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x2E, 0xA4, 0x4F));
  // Inset by half a pixel so the antialiased edge stays inside the 16-pixel pixmap (0.5 + 15 =
  // 15.5).
  painter.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  painter.setPen(QPen(Qt::white, 2));
  painter.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(7, 11), QPointF(12, 5)}));
  return sign;
}

}  // namespace

TFrm_SkinSelect::TFrm_SkinSelect(std::filesystem::path programFolder, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_programFolder(std::move(programFolder)) {
  setObjectName("Frm_SkinSelect");
  setWindowTitle(QString::fromUtf8("皮肤更换"));
  resize(kWidth, kHeight);
  const QPixmap sign = currentSign();
  for (int i = 0; i < kTileCount; ++i) {
    TTile& tile = m_tiles[static_cast<std::size_t>(i)];
    // The labels are children of the window, so Qt deletes them with it.
    tile.picture = new QLabel(this);
    tile.picture->setObjectName(QString("Img_Skin%1").arg(i + 1));
    tile.picture->setGeometry(QRect(kTilePlaces[i], QSize(kTileWidth, kTileHeight)));
    tile.picture->setScaledContents(true);
    tile.picture->setStyleSheet(QString(kTileStyle).arg("white"));
    tile.picture->setCursor(Qt::PointingHandCursor);
    tile.picture->installEventFilter(this);
    // The sign is a child of the tile's picture, so it sits on top of it in its top-right corner,
    // at x = 130 - 16 = 114.
    tile.sign = new QLabel(tile.picture);
    tile.sign->setObjectName(QString("Img_Current%1").arg(i + 1));
    tile.sign->setPixmap(sign);
    tile.sign->setStyleSheet("QLabel { border: none; background: transparent; }");
    tile.sign->setGeometry(kTileWidth - kSignSize, 0, kSignSize, kSignSize);
    tile.caption = new QLabel(this);
    // A skin's name as its package gives it.
    tile.caption->setTextFormat(Qt::PlainText);
    tile.caption->setObjectName(QString("Lbl_Skin%1").arg(i + 1));
    tile.caption->setAlignment(Qt::AlignCenter);
    tile.caption->setGeometry(kTilePlaces[i].x(), kCaptionTops[i], kTileWidth, 18);
    tile.caption->setStyleSheet("QLabel { color: #113653; }");
  }
  // The timer is only started by ShowSkinChooser.
  m_checkTimer.setInterval(kCheckMs);
  connect(&m_checkTimer, &QTimer::timeout, this, &TFrm_SkinSelect::checkForeground);
  readList();
  // m_skin is still null here, so no tile gets the sign.
  fillTiles();
}

TFrm_SkinSelect::~TFrm_SkinSelect() { m_checkTimer.stop(); }

void TFrm_SkinSelect::readList() {
  const platform::IniFile ini(m_programFolder / kIniName);
  for (const std::string& section : ini.sectionNames()) {
    TSkinEntry entry;
    entry.section = QString::fromStdString(section).toLower().toStdString();
    TSkinInfo& info = entry.info;
    // Missing keys read as an empty string or 0. A skin without FontColor_But or FontColor_Title
    // therefore gets black, not TSkinInfo's white default.
    info.Name = ini.readString(section, "Name", "");
    info.Dir = ini.readString(section, "Dir", "");
    info.Body = ini.readString(section, "Body", "");
    info.FontColor_But = ini.readInteger(section, "FontColor_But", 0);
    info.FontColor_Title = ini.readInteger(section, "FontColor_Title", 0);
    info.FontColor_Bar = ini.readInteger(section, "FontColor_Bar", 0);
    info.FontColor_Name = ini.readInteger(section, "FontColor_Name", 0);
    info.FontColor_Score = ini.readInteger(section, "FontColor_Score", 0);
    m_skins.push_back(std::move(entry));
  }
}

std::filesystem::path TFrm_SkinSelect::PicturePath(const TSkinInfo& skin) const {
  // Dir and Body are taken as UTF-8, so non-ASCII names survive. For example, Dir "Blue" and Body
  // "top.bmp" give <folder>/Skin/Blue/top.bmp.
  return m_programFolder / kSkinFolder / std::filesystem::u8path(skin.Dir) / std::filesystem::u8path(skin.Body);
}

bool TFrm_SkinSelect::ApplySkin(TSkinInfo& skin, TSkinPicture& target) const {
  for (const TSkinEntry& entry : m_skins) {
    // Only the first entry with the name decides: if its picture fails, the result is false even
    // when a later entry of the same name would load.
    if (entry.info.Name != skin.Name) continue;
    const std::filesystem::path file = PicturePath(entry.info);
    QPixmap picture;
    if (entry.info.Body.empty() || !fileExists(file) || !picture.load(QString::fromStdString(file.string()))) return false;
    target.picture = picture;
    target.tag = 1;
    // The whole entry replaces the record, colours included.
    skin = entry.info;
    return true;
  }
  return false;
}

void TFrm_SkinSelect::fillTiles() {
  for (TTile& tile : m_tiles) {
    tile.caption->clear();
    tile.picture->clear();
    // A tag of -1 marks an empty tile, which TileCaptions, CurrentTile and ChooseTile all skip.
    tile.tag = -1;
    tile.sign->hide();
    tile.picture->hide();
    tile.caption->hide();
  }
  std::size_t next = 0;
  // next counts the filled tiles. If skins 0 and 2 load and skin 1 does not, tile 0 gets tag 0 and
  // tile 1 gets tag 2. The loop stops after four tiles.
  for (std::size_t index = 0; index < m_skins.size() && next < m_tiles.size(); ++index) {
    const TSkinInfo& info = m_skins[index].info;
    const std::filesystem::path file = PicturePath(info);
    QPixmap picture;
    if (info.Body.empty() || !fileExists(file) || !picture.load(QString::fromStdString(file.string()))) continue;
    TTile& tile = m_tiles[next];
    tile.picture->setPixmap(picture);
    tile.tag = static_cast<int>(index);
    tile.caption->setText(QString::fromStdString(info.Name));
    tile.caption->show();
    tile.picture->show();
    // The sign goes on the tile being filled (next), not on the skin's index.
    if (m_skin && info.Name == m_skin->Name) showSign(static_cast<int>(next));
    ++next;
  }
}

void TFrm_SkinSelect::showSign(int tile) {
  // At most one sign is shown; a tile of -1 or out of range hides them all.
  for (std::size_t i = 0; i < m_tiles.size(); ++i) m_tiles[i].sign->setVisible(static_cast<int>(i) == tile);
}

void TFrm_SkinSelect::ShowSkinChooser(TSkinPicture* target, TSkinInfo* skin, QPoint point) {
  m_target = target;
  m_skin = skin;
  // The caller's current picture is painted behind the tiles.
  m_background = target ? target->picture : QPixmap();
  fillTiles();
  // Opens up and to the left of the point. With the point at (800, 100) and a width of 359, the
  // window goes to (431, 110).
  move(point.x() - width() - kCursorGap, point.y() + kCursorGap);
  // Reset on each showing, so the close checks count afresh.
  m_wasForeground = false;
  m_checks = 0;
  m_checkTimer.start();
  show();
  raise();
  activateWindow();
  update();
}

QStringList TFrm_SkinSelect::TileCaptions() const {
  QStringList captions;
  for (const TTile& tile : m_tiles)
    if (tile.tag >= 0) captions << tile.caption->text();
  return captions;
}

int TFrm_SkinSelect::CurrentTile() const {
  for (std::size_t i = 0; i < m_tiles.size(); ++i)
    if (m_tiles[i].tag >= 0 && !m_tiles[i].sign->isHidden()) return static_cast<int>(i);
  return -1;
}

void TFrm_SkinSelect::ChooseTile(int tile) {
  if (tile < 0 || tile >= kTileCount) return;
  TTile& chosen = m_tiles[static_cast<std::size_t>(tile)];
  // Does nothing until ShowSkinChooser has given a record and a picture.
  if (chosen.tag < 0 || !m_skin || !m_target) return;
  // Choosing the skin already in use changes nothing and calls no one.
  if (chosen.caption->text().toStdString() == m_skin->Name) return;
  m_background = chosen.picture->pixmap();
  m_target->picture = m_background;
  showSign(tile);
  if (static_cast<std::size_t>(chosen.tag) < m_skins.size()) *m_skin = m_skins[static_cast<std::size_t>(chosen.tag)].info;
  // Tag 1 marks the caller's picture as set by a skin.
  m_target->tag = 1;
  update();
  if (OnSkinChosen) OnSkinChosen();
}

// Runs every kCheckMs. Once the window has been active, the first check that finds it inactive
// closes it. A window that never became active closes at the fourth check, about 1200 ms after
// showing.
void TFrm_SkinSelect::checkForeground() {
  ++m_checks;
  if (isActiveWindow()) {
    m_wasForeground = true;
    return;
  }
  if (!m_wasForeground && m_checks < kChecksBeforeForeground) return;
  m_checkTimer.stop();
  close();
}

void TFrm_SkinSelect::changeEvent(QEvent* event) {
  // An activation that falls between two checks still counts, so the next inactive check closes
  // the pop-up.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) m_wasForeground = true;
  QWidget::changeEvent(event);
}

bool TFrm_SkinSelect::eventFilter(QObject* watched, QEvent* event) {
  for (int i = 0; i < kTileCount; ++i) {
    QLabel* picture = m_tiles[static_cast<std::size_t>(i)].picture;
    if (watched != picture) continue;
    switch (event->type()) {
      case QEvent::Enter: picture->setStyleSheet(QString(kTileStyle).arg(kFlat.name())); break;
      case QEvent::Leave: picture->setStyleSheet(QString(kTileStyle).arg("white")); break;
      // The press is consumed, so the label does not handle it as well.
      case QEvent::MouseButtonPress: ChooseTile(i); return true;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TFrm_SkinSelect::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);
  painter.fillRect(0, 0, width(), kTitleHeight, kFlat);
  if (!m_background.isNull()) {
    // The picture also covers the title strip, unveiled there. Below the strip, the veil (alpha
    // 215 of 255) covers it inside the 1-pixel border.
    painter.drawPixmap(rect(), m_background);
    // The tiles' captions stay readable on any picture.
    QColor veil = kBackground;
    veil.setAlpha(215);
    painter.fillRect(QRect(1, kTitleHeight, width() - 2, height() - kTitleHeight - 1), veil);
  }
  painter.setPen(Qt::white);
  QFont title = font();
  title.setBold(true);
  painter.setFont(title);
  painter.drawText(QRect(10, 0, width() - 20, kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
  painter.setPen(kFlat);
  // w and h are the last pixel coordinates, so the outline lies on the window's edge pixels and
  // cuts each corner.
  const int w = width() - 1;
  const int h = height() - 1;
  painter.drawPolygon(QPolygon({QPoint(w, h - 3), QPoint(w, 2), QPoint(w - 2, 0), QPoint(2, 0), QPoint(0, 2),
                                QPoint(0, h - 3), QPoint(3, h), QPoint(w - 3, h)}));
}

void TFrm_SkinSelect::resizeEvent(QResizeEvent*) {
  const int w = width();
  const int h = height();
  // The same octagon as the painted border, taken on the full width and height; pixels outside it
  // are not part of the window.
  setMask(QRegion(QPolygon({QPoint(w, h - 3), QPoint(w, 2), QPoint(w - 2, 0), QPoint(2, 0), QPoint(0, 2),
                            QPoint(0, h - 3), QPoint(3, h), QPoint(w - 3, h)})));
}

}  // namespace quorvan::seat
