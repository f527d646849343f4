// Skins: the list from Skin.Ini, applying by name, the chooser's tiles and its closing, and the
// main window wearing the configured skin and repainting at once on a choice.

#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "seatclient/skins/TFrm_SkinSelect.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"
#include "SeatProgramRig.h"
#include "SeatWindowFixture.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <filesystem>

namespace quorvan::seat {
namespace {

using test::waitFor;

// A header picture of one colour.
void writePicture(const std::filesystem::path& file, QColor colour) {
  std::filesystem::create_directories(file.parent_path());
  QImage image(96, 40, QImage::Format_RGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
}

// Skin n gets colour n-1 (skin 3 blue, skin 4 cyan), and the centre-pixel checks below depend on
// this order.
const QColor kColours[] = {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow};

// Six skins "皮肤1" .. "皮肤6" in folders S1 .. S6; the picture of the listed ones left out.
void writeSixSkins(const std::filesystem::path& folder, std::initializer_list<int> missing = {}) {
  // The ini file and each picture sit under the same folder, so one TempDir holds a complete skin
  // set.
  platform::IniFile ini(folder / TFrm_SkinSelect::kIniName);
  for (int i = 1; i <= 6; ++i) {
    const std::string section = "Skin" + std::to_string(i);
    ini.writeString(section, "Name", "皮肤" + std::to_string(i));
    ini.writeString(section, "Dir", "S" + std::to_string(i));
    ini.writeString(section, "Body", "头部.png");
    // Blue-green-red: 0x0000FF is red.
    ini.writeInteger(section, "FontColor_Title", 0x0000FF * i);
    // Skin 4 gets no FontColor_Name key, so the chooser's fourth record shows what a missing key
    // reads as.
    if (i != 4) ini.writeInteger(section, "FontColor_Name", 0xFF0000);
    // Leaving a picture out lets a test check that a skin without its header picture gets no tile
    // and cannot be applied.
    if (std::find(missing.begin(), missing.end(), i) == missing.end())
      writePicture(folder / "Skin" / ("S" + std::to_string(i)) / "头部.png", kColours[i - 1]);
  }
}

// writePicture fills the whole image with one colour, so any pixel, here the middle one, tells
// which skin's picture was loaded.
QColor centreOf(const QPixmap& picture) { return picture.toImage().pixelColor(picture.width() / 2, picture.height() / 2); }

void pressOn(QWidget* widget) {
  // sendEvent delivers the press synchronously, so the tile has reacted by the time pressOn
  // returns; the tests choose a tile with this single press.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

TEST(SkinSelectTest, OffersTheFirstFourSkinsWhosePicturesExistAndAppliesByName) {
  test::TempDir dir;
  // Skin 2 has no picture, so the tiles skip it and take the next skins in list order: 1, 3, 4, 5.
  writeSixSkins(dir.path(), {2});
  TFrm_SkinSelect chooser(dir.path());
  ASSERT_EQ(chooser.Skins().size(), 6u);
  // The ini section was written as "Skin1" but is listed as "skin1".
  EXPECT_EQ(chooser.Skins()[0].section, "skin1");
  EXPECT_EQ(chooser.Skins()[3].info.FontColor_Name, 0) << "a missing key reads 0";
  TSkinInfo skin;
  TSkinPicture header;
  chooser.ShowSkinChooser(&header, &skin, QPoint(800, 500));
  EXPECT_EQ(chooser.TileCaptions(), QStringList({"皮肤1", "皮肤3", "皮肤4", "皮肤5"}));
  // The empty TSkinInfo carries the built-in default, which has no tile.
  EXPECT_EQ(chooser.CurrentTile(), -1) << "the built-in default is no tile";
  // Shown at (800, 500), the chooser's left edge lands kWidth + 10 pixels left of the point and
  // its top 10 pixels below it.
  EXPECT_EQ(chooser.pos(), QPoint(800 - TFrm_SkinSelect::kWidth - 10, 510));
  EXPECT_EQ(chooser.size(), QSize(359, 268));
  chooser.close();

  // A name not in the list, or one whose picture is missing: nothing changes.
  for (const char* name : {"默认皮肤", "皮肤2"}) {
    TSkinInfo wanted;
    wanted.Name = name;
    EXPECT_FALSE(chooser.ApplySkin(wanted, header)) << name;
    EXPECT_EQ(wanted.FontColor_But, TSkinInfo::kWhite);
    EXPECT_EQ(header.tag, 0);
    EXPECT_TRUE(header.picture.isNull());
  }
  TSkinInfo wanted;
  wanted.Name = "皮肤3";
  ASSERT_TRUE(chooser.ApplySkin(wanted, header));
  EXPECT_EQ(header.tag, 1);
  EXPECT_EQ(centreOf(header.picture), QColor(Qt::blue));
  EXPECT_EQ(wanted.Dir, "S3");
  // Skin 3's section has no button colour, so copying the whole record turns the white default
  // into 0.
  EXPECT_EQ(wanted.FontColor_But, 0) << "the whole record is copied";
  // 0x0002FD in blue-green-red.
  EXPECT_EQ(TSkinInfo::Color(wanted.FontColor_Title), QColor(0xFD, 0x02, 0x00));
}

TEST(SkinSelectTest, ChoosingATileReplacesTheSkinAndTheCurrentOneDoesNothing) {
  test::TempDir dir;
  writeSixSkins(dir.path());
  TFrm_SkinSelect chooser(dir.path());
  TSkinInfo skin;
  TSkinPicture header;
  // Applying skin 2 first makes it current, so the chooser opens with its tile, index 1, selected.
  ASSERT_TRUE([&] {
    skin.Name = "皮肤2";
    return chooser.ApplySkin(skin, header);
  }());
  int chosen = 0;
  chooser.OnSkinChosen = [&] { ++chosen; };
  chooser.ShowSkinChooser(&header, &skin, QPoint(600, 300));
  // With every picture present, the four tiles are skins 1 to 4.
  EXPECT_EQ(chooser.TileCaptions(), QStringList({"皮肤1", "皮肤2", "皮肤3", "皮肤4"}));
  EXPECT_EQ(chooser.CurrentTile(), 1);

  // Pressing the current skin's tile must neither call OnSkinChosen nor change the skin.
  pressOn(chooser.findChild<QLabel*>("Img_Skin2"));
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(skin.Name, "皮肤2");

  pressOn(chooser.findChild<QLabel*>("Img_Skin4"));
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(skin.Name, "皮肤4");
  EXPECT_EQ(skin.Dir, "S4");
  EXPECT_EQ(centreOf(header.picture), QColor(Qt::cyan));
  EXPECT_EQ(header.tag, 1);
  // Tiles count from 0, so skin 4 is tile 3.
  EXPECT_EQ(chooser.CurrentTile(), 3);
  EXPECT_TRUE(chooser.isVisible()) << "the chooser stays open";
}

TEST(SkinSelectTest, ClosesOnceAnotherWindowIsInFront) {
  test::TempDir dir;
  writeSixSkins(dir.path());
  TFrm_SkinSelect chooser(dir.path());
  TSkinInfo skin;
  TSkinPicture header;
  chooser.ShowSkinChooser(&header, &skin, QPoint(600, 300));
  ASSERT_TRUE(waitFor([&] { return chooser.isActiveWindow(); }));
  // Two check periods let at least one check run while the chooser is in front.
  test::serveEventsFor(2 * TFrm_SkinSelect::kCheckMs);
  EXPECT_TRUE(chooser.isVisible()) << "in front: stays";
  QWidget other;
  other.resize(200, 100);
  other.show();
  other.activateWindow();
  // Activating another window should close the chooser within 3000 ms.
  ASSERT_TRUE(waitFor([&] { return !chooser.isVisible(); }, 3000));
}

// Names skin 3. With the shipped skins in place this is "木质纹理", the third tile at index 2.
const std::string kConfiguredWood =
    "1,{\"netbarid\":\"12\",\"netbarname\":\"星空网吧\",\"clientshowmodel\":\"goods,music,call\","
    "\"client_skin\":3,\"ip\":\"127.0.0.1\"}";

class SkinnedWindowTest : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    // The shipped skins must be in the seat folder before startWindow, or the configured skin
    // would not be found.
    std::filesystem::copy(QUORVAN_SHIPPED_SKINS, dir.path(), std::filesystem::copy_options::recursive);
    writeSettings(core.port(), coreUdp.port(), test::freePort());
    core.set("runstart", platform::Utf8ToGbk(kConfiguredWood));
    startWindow();
    // Waiting for a skin name other than the default ensures the runstart answer has been applied,
    // not just received.
    ASSERT_TRUE(waitFor([&] { return window->Configured() && window->Skin().Name != TSkinInfo::kDefaultName; }));
    window->show();
    // Serving events lets the window paint before the pixel probes grab it.
    test::serveEventsFor(100);
  }

  // A point of the title bar no control covers, as drawn and as the skin's picture has it.
  QColor titleShown() { return window->grab().toImage().pixelColor(kProbe); }
  QColor titlePicture() { return window->HeaderPicture().picture.toImage().pixelColor(kProbe); }
  QColor textColour(const char* name) {
    auto* label = window->findChild<QLabel*>(name);
    label->ensurePolished();
    return label->palette().color(QPalette::WindowText);
  }
  QColor netBarColour() { return textColour("Lbl_NetBar"); }

  static constexpr QPoint kProbe{700, 32};
  test::SeatFakeCore core;
  test::FakeSeat coreUdp{"127.0.0.1", test::freePort()};
};

TEST_F(SkinnedWindowTest, WearsTheConfiguredSkinAndRepaintsAtOnceOnAChoice) {
  EXPECT_EQ(window->Skin().Name, "木质纹理");
  EXPECT_EQ(window->HeaderPicture().tag, 1);
  // The drawn title pixel must match the skin picture's pixel at the same point.
  EXPECT_EQ(titleShown(), titlePicture());
  EXPECT_EQ(netBarColour(), TSkinInfo::Color(window->Skin().FontColor_Title));
  const QColor woodTitle = titleShown();

  window->OpenSkinChooser(window->mapToGlobal(QPoint(700, 30)));
  TFrm_SkinSelect* chooser = window->SkinChooser();
  ASSERT_TRUE(chooser->isVisible());
  ASSERT_EQ(chooser->TileCaptions(), QStringList({"默认皮肤", "灰色经典", "木质纹理", "梦幻星空"}));
  EXPECT_EQ(chooser->CurrentTile(), 2);
  pressOn(chooser->findChild<QLabel*>("Img_Skin4"));
  EXPECT_EQ(window->Skin().Name, "梦幻星空");
  EXPECT_EQ(netBarColour(), TSkinInfo::Color(window->Skin().FontColor_Title));
  EXPECT_EQ(textColour("Lbl_Client"), TSkinInfo::Color(window->Skin().FontColor_Bar));
  EXPECT_EQ(titleShown(), titlePicture());
  // A drawn pixel that differs from the wood one shows that the choice repainted the window at
  // once.
  EXPECT_NE(titleShown(), woodTitle);

  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  // Screenshots are taken only when QUORVAN_SCREENSHOT_DIR is set; otherwise the test ends here.
  if (folder.isEmpty()) return;
  test::serveEventsFor(300);
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/QuorvanClt-skin-stars.png"));
  ASSERT_TRUE(chooser->grab().save(QString::fromUtf8(folder) + "/QuorvanClt-skin-chooser.png"));
  pressOn(chooser->findChild<QLabel*>("Img_Skin3"));
  test::serveEventsFor(300);
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/QuorvanClt-skin-wood.png"));
}

TEST_F(SkinnedWindowTest, TheSkinButtonOpensTheChooserBelowAndLeftOfTheCursor) {
  window->findChild<QPushButton*>("But_Skin")->click();
  TFrm_SkinSelect* chooser = window->SkinChooser();
  ASSERT_TRUE(chooser->isVisible());
  const QPoint cursor = QCursor::pos();
  // QRect::right() is left + width - 1, so right() + 1 is the first column past the chooser; it
  // must sit 10 pixels left of the cursor.
  EXPECT_EQ(chooser->geometry().right() + 1, cursor.x() - 10);
  EXPECT_EQ(chooser->y(), cursor.y() + 10);
}

// The whole road: the cafe's configuration names skin 4, the core hands it to the real seat
// client, which wears the shipped "梦幻星空".
TEST(SkinProgramTest, TheCafesSkinReachesTheSeat) {
  test::SeatProgramRig rig;
  ASSERT_TRUE(rig.startWeb());
  std::string document = test::SeatProgramRig::DefaultConfig(rig.siteUrl());
  const std::string skinOne = "\"CLIENT_SKIN\":1";
  // Checking that the key exists keeps the replace below from receiving npos.
  ASSERT_NE(document.find(skinOne), std::string::npos);
  document.replace(document.find(skinOne), skinOne.size(), "\"CLIENT_SKIN\":4");
  rig.options().configDocument = document;
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  // The skins are copied after the services start but before the seat starts, so the seat finds
  // them on its first read.
  std::filesystem::copy(QUORVAN_SHIPPED_SKINS, rig.seatDir().path(), std::filesystem::copy_options::recursive);
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  EXPECT_TRUE(waitFor([&] { return rig.seatLogContains("skin 梦幻星空 applied"); })) << rig.diagnostics();
}

}  // namespace
}  // namespace quorvan::seat
