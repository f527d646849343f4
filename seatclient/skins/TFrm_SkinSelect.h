#pragma once

#include "seatclient/skins/TSkinInfo.h"

#include <QPoint>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QLabel;

namespace quorvan::seat {

// The skins of the main window: the list read once from Skin.Ini in the program folder, applying
// a skin by name, and the chooser pop-up with up to four skin tiles. A skin chosen in the pop-up
// replaces the caller's skin record and header picture and tells the owner (OnSkinChosen); the
// pop-up closes itself once another window is in front. Nothing is written anywhere.
//
// Main thread; lives as long as the main window.
class TFrm_SkinSelect : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kIniName = "Skin.Ini";
  static constexpr const char* kSkinFolder = "Skin";
  static constexpr int kWidth = 359;
  static constexpr int kHeight = 268;
  static constexpr int kTileWidth = 130;
  static constexpr int kTileHeight = 80;
  static constexpr int kSignSize = 16;
  static constexpr int kTileCount = 4;
  static constexpr int kCheckMs = 300;
  // Placed this far left of and below the point it is opened at.
  static constexpr int kCursorGap = 10;
  // A chooser the window manager never brought forward closes after this many checks.
  static constexpr int kChecksBeforeForeground = 4;

  struct TSkinEntry {
    std::string section;  // lower case
    TSkinInfo info;
  };

  explicit TFrm_SkinSelect(std::filesystem::path programFolder, QWidget* parent = nullptr);
  ~TFrm_SkinSelect() override;

  const std::vector<TSkinEntry>& Skins() const { return m_skins; }
  std::filesystem::path PicturePath(const TSkinInfo& skin) const;
  // The first skin named skin.Name whose picture exists goes into skin and target (tag 1); false
  // and nothing changed otherwise.
  bool ApplySkin(TSkinInfo& skin, TSkinPicture& target) const;
  // Shows the chooser for the caller's skin and picture (kept until the chooser is shown again).
  void ShowSkinChooser(TSkinPicture* target, TSkinInfo* skin, QPoint point);
  // The owner repaints with the new skin.
  std::function<void()> OnSkinChosen;

  // The shown tiles' captions in tile order, and the tile showing the current-skin sign (-1 none).
  QStringList TileCaptions() const;
  int CurrentTile() const;
  // A mouse press on a tile (0 to 3).
  void ChooseTile(int tile);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct TTile {
    QLabel* picture = nullptr;
    QLabel* sign = nullptr;
    QLabel* caption = nullptr;
    int tag = -1;
  };

  void readList();
  void fillTiles();
  void showSign(int tile);
  void checkForeground();

  std::filesystem::path m_programFolder;
  std::vector<TSkinEntry> m_skins;
  std::array<TTile, kTileCount> m_tiles;
  TSkinPicture* m_target = nullptr;
  TSkinInfo* m_skin = nullptr;
  QPixmap m_background;
  QTimer m_checkTimer;
  bool m_wasForeground = false;
  int m_checks = 0;
};

}  // namespace quorvan::seat
