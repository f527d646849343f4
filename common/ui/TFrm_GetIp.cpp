#include "common/ui/TFrm_GetIp.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"

#include <QDialogButtonBox>
#include <QHostAddress>
#include <QLabel>
#include <QTimer>
#include <QListWidget>
#include <QPushButton>
#include <QUdpSocket>
#include <QVBoxLayout>

namespace quorvan::ui {

TFrm_GetIp::TFrm_GetIp(const QString& title, int discoverPort, std::string host, QWidget* parent)
    : QDialog(parent), m_port(discoverPort), m_host(std::move(host)), m_socket(new QUdpSocket(this)) {
  setObjectName("TFrm_GetIp");
  // The caller names the target ("核心服务端"); the dialog says what it does with it.
  m_name = title;
  setWindowTitle(QString::fromUtf8("获取") + m_name + "IP");
  auto* layout = new QVBoxLayout(this);
  m_message = new QLabel(this);
  m_message->setObjectName("Img_Show");
  m_message->setWordWrap(true);
  layout->addWidget(m_message);
  m_wait = new QTimer(this);
  m_wait->setSingleShot(true);
  connect(m_wait, &QTimer::timeout, this, [this] {
    if (m_list->count() == 0) {
      m_message->setText(QString::fromUtf8("无法获取") + m_name + QString::fromUtf8("IP，请检查") + m_name +
                         QString::fromUtf8("是否运行或IP地址不在同一个网段!"));
    }
  });
  m_list = new QListWidget(this);
  m_list->setObjectName("Lst_Ip");
  layout->addWidget(m_list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* again = buttons->addButton(QString::fromUtf8("刷新"), QDialogButtonBox::ActionRole);
  connect(again, &QPushButton::clicked, this, &TFrm_GetIp::Probe);
  connect(buttons, &QDialogButtonBox::accepted, this, &TFrm_GetIp::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFrm_GetIp::reject);
  connect(m_list, &QListWidget::itemDoubleClicked, this, &TFrm_GetIp::accept);
  layout->addWidget(buttons);
  m_rebind = new QTimer(this);
  m_rebind->setSingleShot(true);
  connect(m_rebind, &QTimer::timeout, this, &TFrm_GetIp::Probe);
  connect(m_socket, &QUdpSocket::readyRead, this, &TFrm_GetIp::readAnswers);
  Probe();
}

quint16 TFrm_GetIp::ReplyPort() const { return m_socket->localPort(); }

bool TFrm_GetIp::bindReplyPort() {
  if (m_socket->state() == QAbstractSocket::BoundState) return true;
  // Not shared: a port another prober holds must refuse us, so that we take the next one.
  for (int port = kFirstReplyPort; port <= kLastReplyPort; ++port) {
    if (m_socket->bind(QHostAddress::AnyIPv4, static_cast<quint16>(port), QUdpSocket::DontShareAddress)) return true;
  }
  return false;
}

void TFrm_GetIp::Probe() {
  m_list->clear();
  m_message->setText(QString::fromUtf8("正在获取") + m_name + QString::fromUtf8("IP,请稍候......"));
  if (!bindReplyPort()) {
    // Every reply port is taken: keep waiting and try again shortly.
    m_wait->stop();
    m_rebind->start(kRebindMs);
    return;
  }
  m_wait->start(kAnswerWaitMs);
  const std::string probe = common::TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, m_socket->localPort());
  m_socket->writeDatagram(probe.data(), static_cast<qint64>(probe.size()), QHostAddress(QString::fromStdString(m_host)),
                          static_cast<quint16>(m_port));
}

void TFrm_GetIp::readAnswers() {
  while (m_socket->hasPendingDatagrams()) {
    QByteArray data(static_cast<int>(m_socket->pendingDatagramSize()), '\0');
    QHostAddress from;
    m_socket->readDatagram(data.data(), data.size(), &from);
    if (data.toStdString().find(common::kDiscoverAnswer) == std::string::npos) continue;
    const QString ip = QHostAddress(from.toIPv4Address()).toString();
    if (m_list->findItems(ip, Qt::MatchExactly).isEmpty()) m_list->addItem(ip);
    if (!m_list->currentItem()) m_list->setCurrentRow(0);
    m_message->setText(QString::fromUtf8("已获取到") + m_name + "IP:");
  }
}

void TFrm_GetIp::accept() {
  if (m_list->currentItem()) m_chosen = m_list->currentItem()->text().toStdString();
  QDialog::accept();
}

}  // namespace quorvan::ui
