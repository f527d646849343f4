/*
 * Builds the songs room into a given page: a request sub-page backed by TSongList and an upload
 * audit sub-page backed by TAuditList, switched by two exclusive tab buttons. Core packets enter
 * through HandlePacket and update those lists. User actions leave as packets through SendPacket,
 * or as audit tasks handed to a TMusicPostThread worker, whose results come back through
 * showAuditResult. Approve and delete clicks are parked in m_pending and confirmed after a short
 * single-shot timer. Every confirmation re-finds its row by song and singer, because the audit
 * list can change while a question is open.
 */
#include "console/songs/TSongPage.h"

#include "common/ui/Captions.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/UPublic.h"
#include "console/TUserHintWindow.h"
#include "console/songs/TAuditLinkDelegate.h"
#include "console/songs/TAuditList.h"
#include "console/songs/TMusicPostThread.h"
#include "console/songs/TPreviewBar.h"
#include "console/songs/TSongList.h"
#include "platform/Processes.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace quorvan::console {

namespace {

constexpr int kAuditNoticeType = 10;
constexpr std::size_t kLogHeadBytes = 64;  // of a dropped packet, in the log
const char* const kAuditFolder = "未审核歌曲";

}  // namespace

TSongPage::TSongPage(QWidget* page, platform::MainThread& main) : QObject(page), m_main(main) {
  // The default question is a modal OK/Cancel box over the page. Only an explicit OK answers true,
  // so closing the box counts as Cancel.
  Ask = [page](const QString& text, const QString& caption) {
    return QMessageBox::question(page, caption, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  };
  // The widgets must exist before the list wrappers are made, because TSongList and TAuditList are
  // handed the tree widgets that build creates.
  build(page);
  m_songs = std::make_unique<TSongList>(m_musicList);
  m_audits = std::make_unique<TAuditList>(m_postList);
  m_skipLock.setSingleShot(true);
  m_skipLock.setInterval(kSkipLockMs);
  // Ends the skip lock: the skip button is disabled for kSkipLockMs after each skip and comes back
  // only here.
  connect(&m_skipLock, &QTimer::timeout, this, [this] { m_skip->setEnabled(true); });
  m_confirm.setSingleShot(true);
  m_confirm.setInterval(kConfirmDelayMs);
  // Single-shot, so several clicks within kConfirmDelayMs lead to one confirmation, for the last
  // clicked action.
  connect(&m_confirm, &QTimer::timeout, this, &TSongPage::Timer_MusicPostTimer);
}

TSongPage::~TSongPage() {
  // The worker's Report callback captures this page. Stop is called here, in the destructor body,
  // before any member is destroyed.
  if (m_worker) m_worker->Stop();
}

void TSongPage::build(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* tabs = new QHBoxLayout;
  m_listButton = new QPushButton(QString::fromUtf8("点播列表"), page);
  m_listButton->setObjectName("But_MusicList");
  m_postButton = new QPushButton(QString::fromUtf8("网友上传"), page);
  m_postButton->setObjectName("But_MusicPost");
  // Checkable and auto-exclusive, the two buttons act as tabs: checking one unchecks the other.
  // Sub-page index 0 is the request list and index 1 is the uploads.
  for (QPushButton* b : {m_listButton, m_postButton}) {
    b->setCheckable(true);
    b->setAutoExclusive(true);
    tabs->addWidget(b);
  }
  tabs->addStretch();
  layout->addLayout(tabs);
  m_subPages = new QStackedWidget(page);
  m_subPages->setObjectName("Pc_Music");
  layout->addWidget(m_subPages, 1);

  auto* listPage = new QWidget(m_subPages);
  listPage->setObjectName("Ts_MusicList");
  auto* listLayout = new QVBoxLayout(listPage);
  auto* tools = new QHBoxLayout;
  m_skip = new QPushButton(QString::fromUtf8("切歌"), listPage);
  m_skip->setObjectName("But_DeleteMusic");
  m_autoMusic = new QCheckBox(QString::fromUtf8("空闲随机放歌"), listPage);
  m_autoMusic->setObjectName("Cb_AutoMusic");
  auto* volume = new QPushButton(QString::fromUtf8("音量"), listPage);
  volume->setObjectName("But_Volume1");
  auto* bank = new QPushButton(QString::fromUtf8("音乐库"), listPage);
  bank->setObjectName("But_Music_Bank");
  tools->addWidget(m_skip);
  tools->addWidget(m_autoMusic);
  tools->addStretch();
  tools->addWidget(volume);
  tools->addWidget(bank);
  listLayout->addLayout(tools);
  m_musicList = new QTreeWidget(listPage);
  m_musicList->setObjectName("Lv_MusicInfo");
  m_musicList->setRootIsDecorated(false);
  m_musicList->setUniformRowHeights(true);
  m_musicList->setColumnCount(TSongList::kColumnCount);
  m_musicList->setHeaderLabels({QString::fromUtf8("编号"), QString::fromUtf8("时间"), QString::fromUtf8("客户机"),
                                QString::fromUtf8("歌曲名称"), QString::fromUtf8("演唱者"), "id"});
  // The identifier column stays hidden. TSongList still reads and writes it as each row's key.
  m_musicList->setColumnHidden(TSongList::kId, true);
  m_musicList->setColumnWidth(TSongList::kNumber, 50);
  m_musicList->setColumnWidth(TSongList::kTime, 140);
  m_musicList->setColumnWidth(TSongList::kPc, 90);
  m_musicList->setColumnWidth(TSongList::kSong, 200);
  SetGradientHeader(m_musicList);
  listLayout->addWidget(m_musicList, 1);
  m_subPages->addWidget(listPage);

  auto* postPage = new QWidget(m_subPages);
  postPage->setObjectName("Ts_MusicPost");
  auto* postLayout = new QVBoxLayout(postPage);
  m_postList = new QTreeWidget(postPage);
  m_postList->setObjectName("Lv_MusicPost");
  m_postList->setRootIsDecorated(false);
  m_postList->setUniformRowHeights(true);
  m_postList->setColumnCount(TAuditList::kColumnCount);
  m_postList->setHeaderLabels({QString::fromUtf8("歌曲名"), QString::fromUtf8("歌手"), QString::fromUtf8("上传时间"),
                               QString::fromUtf8("操作"), "state"});
  m_postList->setColumnHidden(TAuditList::kState, true);
  m_postList->setColumnWidth(TAuditList::kSong, 200);
  m_postList->setColumnWidth(TAuditList::kSinger, 120);
  m_postList->setColumnWidth(TAuditList::kTime, 140);
  m_postList->setColumnWidth(TAuditList::kLinks, TAuditList::kLinksWidth);
  m_postList->header()->setSectionResizeMode(TAuditList::kLinks, QHeaderView::Fixed);
  m_postList->setItemDelegate(new TAuditLinkDelegate(m_postList));
  // Mouse tracking makes the viewport send move events without a pressed button. The event filter
  // uses them to switch the cursor over the links.
  m_postList->setMouseTracking(true);
  m_postList->viewport()->installEventFilter(this);
  SetGradientHeader(m_postList);
  postLayout->addWidget(m_postList, 1);
  auto* postTools = new QHBoxLayout;
  m_selectAll = new QCheckBox(QString::fromUtf8("全选"), postPage);
  m_selectAll->setObjectName("Cb_Post_SelectAll");
  auto* allPass = new QPushButton(QString::fromUtf8("批量审核"), postPage);
  allPass->setObjectName("But_AllPass");
  postTools->addWidget(m_selectAll);
  postTools->addWidget(allPass);
  postTools->addStretch();
  postLayout->addLayout(postTools);
  // The preview player's control strip; its warning shows instead without a player.
  auto* wmpPanel = new QWidget(postPage);
  wmpPanel->setObjectName("Pnl_Wmp");
  auto* wmpLayout = new QVBoxLayout(wmpPanel);
  wmpLayout->setContentsMargins(0, 0, 0, 0);
  m_wmpError = new QLabel(QString::fromUtf8("Windows Media Play版本太低,或文件被破坏,请升级至10.0以后的版本!"), wmpPanel);
  m_wmpError->setObjectName("Lbl_WmpError");
  m_wmpError->setWordWrap(true);
  m_wmpError->setStyleSheet("color: red;");
  wmpLayout->addWidget(m_wmpError);
  m_previewBar = new TPreviewBar(wmpPanel);
  // Hidden until SetPlayer gives a player. The warning label shows in its place until then.
  m_previewBar->hide();
  wmpLayout->addWidget(m_previewBar);
  postLayout->addWidget(wmpPanel);
  m_subPages->addWidget(postPage);

  connect(m_listButton, &QPushButton::clicked, this, &TSongPage::ShowRequests);
  connect(m_postButton, &QPushButton::clicked, this, &TSongPage::ShowSongUploads);
  connect(m_skip, &QPushButton::clicked, this, &TSongPage::But_DeleteMusicClick);
  // clicked, not toggled: the core's own state must not be sent back.
  connect(m_autoMusic, &QCheckBox::clicked, this, &TSongPage::Cb_AutoMusicClick);
  connect(bank, &QPushButton::clicked, this, &TSongPage::But_Music_BankClick);
  connect(volume, &QPushButton::clicked, this, [this] {
    if (VolumeClicked) VolumeClicked();
  });
  connect(m_selectAll, &QCheckBox::clicked, this, &TSongPage::Cb_Post_SelectAllClick);
  connect(allPass, &QPushButton::clicked, this, &TSongPage::But_AllPassClick);
  // The room opens on the request list.
  ShowRequests();
}

void TSongPage::log(const std::string& source, const std::string& text) {
  if (Log) Log(source, text);
}

void TSongPage::dropped(const std::string& source, const std::string& what, const std::string& packet) {
  std::uint64_t unlogged = 0;
  // Hit returns false once the per-second quota is spent, and those packets are only counted. The
  // count comes back as unlogged and is appended to the next line that is logged.
  if (!m_droppedLog.Hit(unlogged)) return;
  log(source, what + ": dropped " + common::BytesToHexHead(packet, kLogHeadBytes) + common::NotLoggedSuffix(unlogged));
}

void TSongPage::SetCore(const std::string& baseUrl) {
  m_baseUrl = baseUrl;
  // Replacing the core stops the previous worker before a new one is made for the new base URL.
  if (m_worker) m_worker->Stop();
  m_worker = std::make_unique<TMusicPostThread>(m_main, baseUrl);
  // Audit results from the worker are routed through showAuditResult, which updates the audit list
  // and the tab caption.
  m_worker->Report = [this](const std::string& json, bool ok) { showAuditResult(json, ok); };
  m_worker->Start();
}

void TSongPage::SetPlayer(QMediaPlayer* player) {
  m_player = player;
  // A null player shows the warning label and hides the control strip. A real player does the
  // reverse.
  m_wmpError->setVisible(!player);
  m_previewBar->SetPlayer(player);
  m_previewBar->setVisible(player);
}

void TSongPage::ShowRequests() {
  m_subPages->setCurrentIndex(0);
  m_listButton->setChecked(true);
}

void TSongPage::ShowSongUploads() {
  m_subPages->setCurrentIndex(1);
  m_postButton->setChecked(true);
}

// Each of the five room codes returns true, even for a packet that cannot be read. Such a packet
// is only logged through dropped. Any other code returns false, so the caller can try elsewhere.
bool TSongPage::HandlePacket(std::uint32_t code, const std::string& packet) {
  switch (code) {
    case common::MSG_CON_SONG_ADD:
      if (!m_songs->AddSongRow(packet)) dropped("TSongPage.AddSongRow", "not a song row", packet);
      return true;
    case common::MSG_CON_SONG_REMOVE:
      if (!m_songs->RemoveSongRow(packet)) dropped("TSongPage.RemoveSongRow", "not a song identifier", packet);
      return true;
    case common::MSG_CON_SONG_STATE:
      if (!m_songs->MoveSongRow(packet)) dropped("TSongPage.MoveSongRow", "not a song move", packet);
      return true;
    case common::MSG_CON_AUTO_MUSIC: {
      common::TAutoMusicRec rec;
      if (common::TPacketBuilder::ReadRec(packet, rec)) m_autoMusic->setChecked(rec.autoMusic != 0);
      else dropped("TSongPage.ShowAutoMusic", "not an idle-music state", packet);
      return true;
    }
    case common::MSG_CON_SONG_AUDIT: {
      const TAuditList::Change change = m_audits->AddAuditSong(packet);
      // A result of kNone can be a readable entry that changed nothing. It is logged as dropped
      // only when the packet is not a text record starting with '{'.
      if (change == TAuditList::Change::kNone) {
        common::TJsonTextRec rec;
        if (!common::TPacketBuilder::ReadRec(packet, rec) || rec.text.empty() || rec.text.front() != '{')
          dropped("TSongPage.AddAuditSong", "not an audit entry", packet);
      }
      // The tab caption is refreshed for every audit packet. The notice is shown only when a row
      // was added.
      auditChanged(change == TAuditList::Change::kAdded);
      return true;
    }
    default:
      return false;
  }
}

// Only the request list is cleared. The audit list keeps its rows across a lost link.
void TSongPage::LinkLost() { m_songs->Clear(); }

std::string TSongPage::SendSongSkipPacket(const std::string& id) {
  return common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_SKIP, common::TSongIdRec{id});
}

std::string TSongPage::SendAutoMusicPacket(bool on) {
  common::TAutoMusicRec rec;
  rec.autoMusic = on ? 1 : 0;
  rec.flag = 1;
  return common::TPacketBuilder::MakeRec(common::MSG_CON_SET_AUTO_MUSIC, rec);
}

void TSongPage::But_DeleteMusicClick() {
  // The isEnabled check also guards direct calls while the lock runs. With an empty list there is
  // no first row to skip.
  if (!m_skip->isEnabled() || m_songs->Count() == 0) return;
  if (SendPacket) SendPacket(SendSongSkipPacket(m_songs->FirstId().toStdString()));
  // The lock starts even when no SendPacket is set.
  m_skip->setEnabled(false);
  m_skipLock.start();
}

void TSongPage::Cb_AutoMusicClick() {
  // Sends the box's state after the user's click. Core updates arrive through setChecked, which
  // does not emit clicked, so they are not echoed back.
  if (SendPacket) SendPacket(SendAutoMusicPacket(m_autoMusic->isChecked()));
}

std::filesystem::path TSongPage::SongDeskProgram(const std::filesystem::path& programFolder) {
  return programFolder / "CallMusic" / "Console_SongDesk";
}

void TSongPage::But_Music_BankClick() {
  const std::filesystem::path program = SongDeskProgram(m_programFolder);
  std::error_code ec;
  // Cleared before the existence check, so a missing program leaves LastSongDesk empty.
  m_lastSongDesk.clear();
  // An outside program: when it is missing or does not start, nothing happens.
  if (!std::filesystem::exists(program, ec)) return;
  m_lastSongDesk << QString::fromStdString(program.string()) << QString::fromStdString(m_baseUrl)
                 << QString::fromStdString(m_clientUrl);
  std::string error;
  // A negative result means the spawn failed. The error text is logged and nothing else happens.
  if (platform::SpawnDetached(program, {m_baseUrl, m_clientUrl}, {}, &error) < 0)
    log("TSongPage.But_Music_BankClick", program.string() + ": " + error);
}

QString TSongPage::PreviewUrl(const std::string& baseUrl, const QString& singer, const QString& song) {
  // The folder, and singer and song joined by "-" plus ".mp3", are encoded as separate parts. A
  // "/" inside a name therefore becomes %2F instead of a path separator. Example: singer "A B" and
  // song "C" end in "/A%20B-C.mp3".
  return QString::fromStdString(baseUrl) + "/Console/music/" +
         QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(kAuditFolder))) + "/" +
         QString::fromLatin1(QUrl::toPercentEncoding(singer + "-" + song + ".mp3"));
}

void TSongPage::auditChanged(bool notify) {
  m_postButton->setText(m_audits->ButtonCaption());
  if (notify && ShowNotice) ShowNotice(m_audits->NoticeHtml(), QString(), kAuditNoticeType);
}

bool TSongPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_postList->viewport()) {
    if (event->type() == QEvent::MouseMove) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const int link = m_audits->LinkAt(mouse->position().toPoint());
      m_postList->viewport()->setCursor(link == TAuditList::kNoLink ? Qt::ArrowCursor : Qt::PointingHandCursor);
    } else if (event->type() == QEvent::MouseButtonPress) {
      Lv_MusicPostMouseDown(static_cast<QMouseEvent*>(event)->position().toPoint());
    }
  }
  // Events are never consumed, so the tree still handles selection and ticks as usual.
  return QObject::eventFilter(watched, event);
}

void TSongPage::Lv_MusicPostMouseDown(const QPoint& at) {
  QTreeWidgetItem* row = nullptr;
  const int link = m_audits->LinkAt(at, &row);
  // A press outside any link, or on a link with no row, does nothing.
  if (link == TAuditList::kNoLink || !row) return;
  const QString song = row->text(TAuditList::kSong);
  const QString singer = row->text(TAuditList::kSinger);
  if (link == TAuditList::kListen) {
    // Listen plays at once and needs no confirmation. Without a player it is ignored.
    if (!m_player) return;
    m_player->stop();
    m_player->setSource(QUrl(PreviewUrl(m_baseUrl, singer, song), QUrl::StrictMode));
    m_player->play();
    return;
  }
  // Approve is stored as flag 1 and delete as 0. The question waits for m_confirm
  // (kConfirmDelayMs), so the press handling can finish before a modal box opens.
  m_pending = {song, singer, link == TAuditList::kApprove ? 1 : 0};
  m_confirm.start();
}

void TSongPage::Timer_MusicPostTimer() {
  // Stopped explicitly as well, so a direct call leaves no pending timeout behind.
  m_confirm.stop();
  const bool approve = m_pending.flag == 1;
  const QString text = QString::fromUtf8("歌曲:") + m_pending.song + "\r\n" + QString::fromUtf8("歌手:") +
                       m_pending.singer + "\r\n\r\n" +
                       (approve ? QString::fromUtf8("确定要审核通过吗？") : QString::fromUtf8("确定要删除该歌曲吗？"));
  if (!Ask(text, approve ? QString::fromUtf8(ui::caption::kAudit) : QString::fromUtf8(ui::caption::kDelete))) return;
  // The row is looked up again after the question. If another decision or a worker result removed
  // it meanwhile, nothing is queued.
  if (QTreeWidgetItem* row = m_audits->FindRow(m_pending.song, m_pending.singer)) queue(row, m_pending.flag);
}

void TSongPage::queue(QTreeWidgetItem* row, int flag) {
  // Queuing unticks the row and sets a non-empty state: "1" for approve, "2" otherwise. Select-all
  // and the batch clean-up leave rows with a state alone.
  row->setCheckState(TAuditList::kSong, Qt::Unchecked);
  row->setText(TAuditList::kState, flag == 1 ? "1" : "2");
  // Without a worker, the row is still marked as queued, but no task is sent.
  if (m_worker)
    m_worker->AddTask(row->text(TAuditList::kSinger).toStdString(), row->text(TAuditList::kSong).toStdString(), flag);
}

void TSongPage::Cb_Post_SelectAllClick() {
  const Qt::CheckState state = m_selectAll->isChecked() ? Qt::Checked : Qt::Unchecked;
  // Rows already queued (state not empty) keep their tick as it is.
  for (int i = 0; i < m_postList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = m_postList->topLevelItem(i);
    if (row->text(TAuditList::kState).isEmpty()) row->setCheckState(TAuditList::kSong, state);
  }
}

void TSongPage::But_AllPassClick() {
  // The ticked rows are kept by their pair, not as rows: while the question is open, another
  // console's decision (or the worker's result) deletes rows of the list.
  QList<std::pair<QString, QString>> ticked;
  // Only ticked rows are collected. The count in the question is the number of ticked pairs.
  for (int i = 0; i < m_postList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = m_postList->topLevelItem(i);
    if (row->checkState(TAuditList::kSong) == Qt::Checked)
      ticked.append({row->text(TAuditList::kSong), row->text(TAuditList::kSinger)});
  }
  if (ticked.isEmpty()) return;
  const QString text = QString::fromUtf8("共计") + QString::number(ticked.size()) + QString::fromUtf8("首歌曲") +
                       "\r\n\r\n" + QString::fromUtf8("确定要审核通过吗？");
  if (!Ask(text, QString::fromUtf8(ui::caption::kAudit))) return;
  for (const auto& [song, singer] : ticked) {
    QTreeWidgetItem* row = m_audits->FindRow(song, singer);
    // Gone, queued meanwhile, or a new upload of the pair (it comes unticked): not approved here.
    if (!row || row->checkState(TAuditList::kSong) != Qt::Checked) {
      log("TSongPage.But_AllPassClick", "\"" + singer.toStdString() + "\" - \"" + song.toStdString() +
                                             "\" left the list or its tick during the question: not approved");
      continue;
    }
    queue(row, 1);
  }
  // After the batch, the select-all box is cleared, and every row that is still not queued is
  // unticked, including the ones that were skipped.
  m_selectAll->setChecked(false);
  for (int i = 0; i < m_postList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = m_postList->topLevelItem(i);
    if (row->text(TAuditList::kState).isEmpty()) row->setCheckState(TAuditList::kSong, Qt::Unchecked);
  }
}

void TSongPage::showAuditResult(const std::string& json, bool ok) {
  // The caption and the log change only when the audit list reports that it applied the result.
  if (!m_audits->ShowAuditResult(json, ok)) return;
  // A rejected decision is logged with the worker's JSON, and the caption is still refreshed.
  if (!ok) log("TSongPage.ShowAuditResult", "the core did not take the decision " + json);
  m_postButton->setText(m_audits->ButtonCaption());
}

}  // namespace quorvan::console
