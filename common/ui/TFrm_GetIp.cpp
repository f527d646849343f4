/*
 * Runs discovery as a small state machine on one single-shot timer: start resets it at each
 * showing, tick binds a reply port and sends the probe, and a later tick ends the wait. Answers
 * reach readAnswers through readyRead at any step, so the list keeps growing while the dialog is
 * open. accept copies the chosen row into m_chosen before closing.
 */
#include "common/ui/TFrm_GetIp.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"

#include <QHostAddress>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QUdpSocket>

namespace quorvan::ui {

namespace {
constexpr int kMargin = 6;
constexpr int kButtonWidth = 46;
constexpr int kButtonHeight = 25;
// The list covers the lower part of the message area, below its first line.
constexpr int kListTop = 26;
}  // namespace

TFrm_GetIp::TFrm_GetIp(const QString& name, int discoverPort, std::string host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_port(discoverPort),
      m_host(std::move(host)),
      m_name(name),
      m_socket(new QUdpSocket(this)),
      m_timer(new QTimer(this)) {
  setObjectName("TFrm_GetIp");
  setFixedSize(kWidth, kHeight);
  setWindowTitle(QString::fromUtf8("获取") + m_name + "IP");

  m_message = new QLabel(this);
  m_message->setObjectName("Img_Show");
  m_message->setGeometry(kMargin, kMargin, kMessageWidth, kMessageHeight);
  m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_message->setWordWrap(true);
  m_message->setAutoFillBackground(true);
  QPalette white = m_message->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  m_message->setPalette(white);

  m_list = new QListWidget(this);
  m_list->setObjectName("Lb_List");
  m_list->setGeometry(kMargin, kMargin + kListTop, kMessageWidth, kHeight - kMargin * 2 - kListTop);
  m_list->hide();

  const int buttonsLeft = kWidth - kMargin - kButtonWidth;
  m_save = new QPushButton(QString::fromUtf8("选择"), this);
  m_save->setObjectName("But_Save");
  m_save->setGeometry(buttonsLeft, kMargin, kButtonWidth, kButtonHeight);
  m_close = new QPushButton(QString::fromUtf8("关闭"), this);
  m_close->setObjectName("But_Close");
  m_close->setGeometry(buttonsLeft, kMargin + kButtonHeight + kMargin, kButtonWidth, kButtonHeight);
  connect(m_save, &QPushButton::clicked, this, &TFrm_GetIp::accept);
  connect(m_close, &QPushButton::clicked, this, &TFrm_GetIp::reject);
  // A double-click chooses only after an answer has enabled the choose button.
  connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
    if (m_save->isEnabled()) accept();
  });

  // Single shot: each step arms the next tick itself, and step 2 arms none, so the timer stops.
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, &TFrm_GetIp::tick);
  connect(m_socket, &QUdpSocket::readyRead, this, &TFrm_GetIp::readAnswers);
}

TFrm_GetIp::~TFrm_GetIp() { m_socket->close(); }

quint16 TFrm_GetIp::ReplyPort() const { return m_socket->localPort(); }

void TFrm_GetIp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centres on the owner's window, then restarts discovery at every showing.
  if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
  start();
}

void TFrm_GetIp::say(const QString& text) { m_message->setText(text); }

// Clears any earlier result, so a dialog shown again starts from step 0.
void TFrm_GetIp::start() {
  m_step = 0;
  m_chosen.clear();
  m_list->clear();
  m_list->hide();
  m_save->setEnabled(false);
  setWindowTitle(QString::fromUtf8("获取") + m_name + "IP");
  say(QString::fromUtf8("正在获取") + m_name + QString::fromUtf8("IP,请稍候......"));
  m_timer->start(kFirstTickMs);
}

bool TFrm_GetIp::probeFrom(int port) {
  // Dropping the previous binding first lets each try, and each new showing, bind a fresh port.
  m_socket->close();
  // Not shared: a port another prober holds must refuse us, so that we take the next one.
  if (!m_socket->bind(QHostAddress::AnyIPv4, static_cast<quint16>(port), QUdpSocket::DontShareAddress)) return false;
  // The header parameter carries the bound port, telling the answerer where to reply.
  const std::string probe = common::TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, static_cast<std::uint32_t>(port));
  // Step 1 is set once binding succeeded, before the send, so a refused send still leaves tick
  // knowing a port was bound.
  m_step = 1;
  // A short write counts as a failed probe.
  return m_socket->writeDatagram(probe.data(), static_cast<qint64>(probe.size()),
                                 QHostAddress(QString::fromStdString(m_host)), static_cast<quint16>(m_port)) ==
         static_cast<qint64>(probe.size());
}

void TFrm_GetIp::tick() {
  if (m_step == 0) {
    // Tries the 11 ports 19990..20000 in order; the first that both binds and sends ends the loop
    // and starts the answer wait.
    for (int port = kFirstReplyPort; port <= kLastReplyPort; ++port) {
      if (probeFrom(port)) {
        m_timer->start(m_answerWaitMs);
        return;
      }
    }
    // No port could be bound: the whole attempt again shortly. A port was bound but every send
    // was refused (step 1 already): the next tick reports that nobody answers.
    if (m_step == 1) m_socket->close();
    m_timer->start(kFirstTickMs);
    return;
  }
  // After the wait: step 2, and the no-answer text only if no answer has shown the list; a found
  // list keeps its text.
  if (m_step == 1) {
    m_step = 2;
    if (m_list->isHidden()) {
      say(QString::fromUtf8("无法获取") + m_name + QString::fromUtf8("IP，请检查") + m_name +
          QString::fromUtf8("是否运行或IP地址不在同一个网段!"));
    }
  }
}

void TFrm_GetIp::readAnswers() {
  while (m_socket->hasPendingDatagrams()) {
    // Buffer sized to the next datagram so it is read whole.
    QByteArray data(static_cast<int>(m_socket->pendingDatagramSize()), '\0');
    QHostAddress from;
    const qint64 size = m_socket->readDatagram(data.data(), data.size(), &from);
    if (size <= 0) continue;
    data.truncate(static_cast<int>(size));
    // Any datagram containing the discovery text anywhere counts as an answer.
    if (data.toStdString().find(common::kDiscoverAnswer) == std::string::npos) continue;
    // The sender's address in IPv4 form, the text the list and ChosenIp hold.
    const QString ip = QHostAddress(from.toIPv4Address()).toString();
    // One row per address however often it answers.
    if (m_list->findItems(ip, Qt::MatchExactly).isEmpty()) m_list->addItem(ip);
    // The first row is selected when nothing is, so choosing works without a click.
    if (!m_list->currentItem()) m_list->setCurrentRow(0);
    m_list->show();
    say(QString::fromUtf8("已获取到") + m_name + "IP:");
    m_save->setEnabled(true);
  }
}

// The selected row, else the first row, else empty.
void TFrm_GetIp::accept() {
  if (m_list->currentItem()) m_chosen = m_list->currentItem()->text().toStdString();
  else if (m_list->count() > 0) m_chosen = m_list->item(0)->text().toStdString();
  else m_chosen.clear();
  QDialog::accept();
}

}  // namespace quorvan::ui
