// frmmain's serial link: the Port and BaudRate menus, the calibration commands, the port message.
#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include "app/main_window.h"

namespace tolvane::app {

namespace {

std::vector<std::string> ToStrings(const QStringList& list) {
  std::vector<std::string> strings;
  for (const QString& text : list) strings.push_back(text.toStdString());
  return strings;
}

}  // namespace

void FrmMain::BuildSerialLink(std::vector<serial::SystemPort> systemPorts,
                              const QStringList& extraPaths) {
  std::vector<serial::PortItem> items = serial::PortMenuItems(systemPorts, ToStrings(extraPaths));

  QStringList captions;
  for (const serial::PortItem& item : items) captions << QString::fromStdString(item.caption);
  FillPortMenu(captions);
  // The menu bar has no status bar under it: the description shows as the item's tool tip too.
  mnucom->setToolTipsVisible(true);
  for (std::size_t i = 0; i < items.size(); ++i) {
    QAction* item = chiCOM[i];
    item->setCheckable(true);
    item->setChecked(false);
    item->setEnabled(items[i].enabled);
    if (!items[i].description.empty()) {
      const QString description = QString::fromStdString(items[i].description);
      item->setStatusTip(description);
      item->setToolTip(description);
    }
    connect(item, &QAction::triggered, this, [this, i] { ChoosePort(i); });
  }
  // The start of a frame cut by the last read must not be joined to bytes from another device
  // or another rate.
  link_ = std::make_unique<serial::SerialLink>(*port_, std::move(items),
                                               [this] { receiver_.DropKeptBytes(); });

  for (std::size_t i = 0; i < bx.size(); ++i) {
    connect(bx[i], &QAction::triggered, this, [this, i] { ChooseRate(i); });
  }
  connect(modz, &QAction::triggered, this, [this] { WriteCommand(serial::kCalibrateImuCommand); });
  connect(modc, &QAction::triggered, this, [this] { WriteCommand(serial::kCalibrateMagCommand); });
}

void FrmMain::ChoosePort(std::size_t index) {
  EndReplay();  // choosing a port ends a replay
  const serial::LinkResult result = link_->ChoosePort(index);
  ShowPortCheck();
  if (result.Failed()) ShowPortError(result.reason);
}

void FrmMain::ChooseRate(std::size_t index) {
  if (ChooseReplayRate(index)) return;
  const serial::LinkResult result = link_->ChooseRate(index);
  baudIndex_ = static_cast<int>(link_->RateIndex());
  ShowBaudCheck();
  ShowPortCheck();
  if (result.Failed()) ShowPortError(result.reason);
}

void FrmMain::WriteCommand(const std::array<std::uint8_t, 4>& command) {
  const serial::LinkResult result = link_->WriteCommand(command);
  if (!result.Failed()) return;
  // A write is often how a device that went away first shows.
  FollowPortState();
  ShowPortError(result.reason);
}

void FrmMain::FollowPortState() {
  if (link_->FollowPortState()) {
    ShowPortCheck();
    StopRecording(QStringLiteral("The port went away."));
  }
}

void FrmMain::ShowPortCheck() {
  const std::optional<std::size_t> checked = link_->CheckedItem();
  for (std::size_t i = 0; i < chiCOM.size(); ++i) chiCOM[i]->setChecked(checked == i);
}

void FrmMain::ShowPortError(const std::string& reason) {
  if (!portError) {
    portError = new QMessageBox(this);
    portError->setObjectName(QStringLiteral("portError"));
    portError->setIcon(QMessageBox::NoIcon);
    portError->setWindowTitle(QStringLiteral("出错"));
    portError->setText(QStringLiteral("串口已打开或出错，请重新选择串口或检查"));
    portError->setStandardButtons(QMessageBox::Ok);
    portError->setWindowModality(Qt::ApplicationModal);
  }
  // The system's reason, so that the user can act on it (permissions, a port in use, a device
  // not there).
  portError->setInformativeText(QString::fromStdString(reason));
  // Modal without a nested event loop, like the about window: a menu click can arrive inside
  // the tick's event pump, and a nested loop there would hold every tick until the box closed.
  portError->show();
  portError->raise();
  portError->activateWindow();
}

}  // namespace tolvane::app
