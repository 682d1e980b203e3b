// frmmain's serial link: the Port and BaudRate menus, the calibration commands, the port message,
// the Port menu read again as it opens, replug, and the remembered port, rate, boxes and decay.
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/main/chart_controls.h"
#include "app/main/main_window.h"
#include "app/main/readout_panel.h"
#include "serial/port_lister.h"
#include "serial/port_watch.h"

namespace tolvane::app {

namespace {

std::vector<std::string> ToStrings(const QStringList& list) {
  std::vector<std::string> strings;
  for (const QString& text : list) strings.push_back(text.toStdString());
  return strings;
}

bool PathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);  // follows links: a dangling one is gone
}

/// The file at `path` itself (a link, not what it points to): its inode and the time it was
/// made or changed; "" when there is none.
std::string PathIdentity(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ':' +
         std::to_string(info.st_ctim.tv_sec) + '.' + std::to_string(info.st_ctim.tv_nsec);
}

/// The replug watch looks once a second, and lists the system's ports (on the lister's thread)
/// only then.
constexpr int kWatchTimerMs = 1000;

}  // namespace

void FrmMain::BuildSerialLink(FrmMainOptions& options) {
  // Listing the system's ports costs milliseconds: after start-up it runs off this thread.
  serial::PortLister::ListPorts listPorts = options.listPorts;
  if (!listPorts && options.systemPorts) {
    listPorts = [ports = *options.systemPorts] { return ports; };
  }
  if (!listPorts) listPorts = serial::AvailableSystemPorts;
  lister_ = new serial::PortLister(std::move(listPorts), this);
  connect(lister_, &serial::PortLister::Listed, this, [this](bool changed) {
    if (changed) RefreshPortItems();
    if (lookPending_) {
      lookPending_ = false;
      LookNow();
    }
  });

  extraPaths_ = ToStrings(options.extraPortPaths);
  // The path of --port gets an item of its own unless it is listed anyway.
  const std::string startPort = options.startPort.toStdString();
  if (!startPort.empty()) {
    const std::vector<serial::PortItem> listed =
        serial::PortMenuItems(lister_->Last(), extraPaths_);
    const bool present = std::any_of(listed.begin(), listed.end(),
                                     [&](const auto& item) { return item.location == startPort; });
    if (!present) extraPaths_.push_back(startPort);
  }

  // The menu bar has no status bar under it: the description shows as the item's tool tip too.
  mnucom->setToolTipsVisible(true);
  // The start of a frame cut by the last read must not be joined to bytes from another device
  // or another rate.
  link_ = std::make_unique<serial::SerialLink>(
      *port_, serial::PortMenuItems(lister_->Last(), extraPaths_), [this] { DropKeptBytes(); });
  ShowPortItems();
  // Read again every time it opens; what the menu shows at once is the last list, and the
  // fresh one replaces it when it comes.
  connect(mnucom, &QMenu::aboutToShow, this, [this] {
    RefreshPortItems();
    lister_->Refresh();
  });

  watch_ = std::make_unique<serial::PortWatch>(
      [this] { return lister_->Last(); },
      options.pathExists ? std::move(options.pathExists) : PathExists,
      options.pathExists ? serial::PortWatch::PathIdentity() : PathIdentity);
  PortWatchTimer = new QTimer(this);
  PortWatchTimer->setObjectName(QStringLiteral("PortWatchTimer"));
  PortWatchTimer->setInterval(kWatchTimerMs);
  PortWatchTimer->setTimerType(Qt::PreciseTimer);
  connect(PortWatchTimer, &QTimer::timeout, this, &FrmMain::LookForLostPort);

  for (std::size_t i = 0; i < bx.size(); ++i) {
    connect(bx[i], &QAction::triggered, this, [this, i] { ChooseRate(i); });
  }
  connect(modz, &QAction::triggered, this, [this] { WriteCommand(serial::kCalibrateImuCommand); });
  connect(modc, &QAction::triggered, this, [this] { WriteCommand(serial::kCalibrateMagCommand); });
}

void FrmMain::StartLink(FrmMainOptions& options) {
  settings_ = std::move(options.settings);
  if (settings_) {
    if (const auto rate = settings_->RateIndex()) link_->SetStartRate(*rate);
    const std::array<std::pair<PanelBox, std::array<QCheckBox*, 4>*>, 4> boxes = {{
        {PanelBox::ChkT, &Picture1->ChkT},
        {PanelBox::ChkX, &Picture1->ChkX},
        {PanelBox::ChkY, &Picture1->ChkY},
        {PanelBox::ChkZ, &Picture1->ChkZ},
    }};
    for (const auto& [kind, array] : boxes) {
      for (int g = 0; g < ReadoutPanel::kGroups; ++g) {
        QCheckBox* box = (*array)[static_cast<std::size_t>(g)];
        if (const auto checked = settings_->Box(kind, g)) box->setChecked(*checked);
        connect(box, &QCheckBox::toggled, this,
                [this, kind = kind, g](bool checked) { settings_->SetBox(kind, g, checked); });
      }
    }
    for (int g = 0; g < ReadoutPanel::kGroups; ++g) {
      if (const auto position = settings_->DecayPosition(g)) chartControls_->SetDecay(g, *position);
    }
    connect(chartControls_, &ChartControls::DecayChosen, this,
            [this](int group, int position) { settings_->SetDecayPosition(group, position); });
  }
  if (options.startRateIndex && link_->SetStartRate(*options.startRateIndex) && settings_) {
    settings_->SetRateIndex(*options.startRateIndex);
  }
  baudIndex_ = static_cast<int>(link_->RateIndex());
  ShowBaudCheck();

  // --port over the remembered port; a remembered port only when it is there now.
  std::optional<std::size_t> index;
  if (!options.startPort.isEmpty()) {
    index = link_->FindItem(options.startPort.toStdString());
  } else if (settings_) {
    if (const std::optional<RememberedPort> remembered = settings_->Port()) {
      const serial::DeviceIdentity device{remembered->location.toStdString(),
                                          remembered->serialNumber.toStdString(), true};
      if (const auto where = serial::FindDevice(device, lister_->Last())) {
        index = link_->FindItem(*where);
      } else if (PathExists(device.location)) {
        index = link_->FindItem(device.location);  // a path given again on the command line
      }
    }
  }
  if (!index) return;
  if (options.deferStartPort) {
    startPortItem_ = index;
  } else {
    ChoosePort(*index);
  }
}

void FrmMain::OpenStartPort() {
  if (const std::optional<std::size_t> index = std::exchange(startPortItem_, std::nullopt)) {
    ChoosePort(*index);
  }
}

void FrmMain::ChoosePort(std::size_t index) {
  EndReplay();  // choosing a port ends a replay
  // The user's choice, also of the same port: nothing that went away before is reopened.
  watch_->Forget();
  PortWatchTimer->stop();
  const serial::LinkResult result = link_->ChoosePort(index);
  ShowPortCheck();
  if (result.Failed()) {
    ShowPortError(result.reason);
    return;
  }
  RememberPort();
}

void FrmMain::ChooseRate(std::size_t index) {
  if (ChooseReplayRate(index)) return;
  const serial::LinkResult result = link_->ChooseRate(index);
  baudIndex_ = static_cast<int>(link_->RateIndex());
  ShowBaudCheck();
  ShowPortCheck();
  if (result.Failed()) {
    ShowPortError(result.reason);
    return;
  }
  if (result.outcome == serial::LinkResult::Outcome::Done && settings_) {
    settings_->SetRateIndex(link_->RateIndex());
  }
}

void FrmMain::WriteCommand(const std::array<std::uint8_t, 4>& command) {
  const serial::LinkResult result = link_->WriteCommand(command);
  if (!result.Failed()) return;
  // A write is often how a device that went away first shows.
  FollowPortState();
  ShowPortError(result.reason);
}

void FrmMain::FollowPortState() {
  const std::optional<std::size_t> checked = link_->CheckedItem();
  if (!link_->FollowPortState()) return;
  ShowPortCheck();
  RecordPortLost();
  // The device went away by itself: look for it until it is back.
  if (checked && *checked < link_->Items().size()) {
    watch_->Lost(serial::IdentityOf(link_->Items()[*checked]), clock_());
    PortWatchTimer->start();
  }
}

void FrmMain::LookForLostPort() {
  if (!watch_->Watching()) {
    PortWatchTimer->stop();
    return;
  }
  if (!watch_->Due(clock_()) || lookPending_) return;
  if (watch_->Device()->listedBySystem) {
    // A look at the system's list as it is now: it comes back from the lister's thread.
    lookPending_ = true;
    lister_->Refresh();
    return;
  }
  LookNow();
}

void FrmMain::LookNow() {
  const std::optional<std::string> where = watch_->Poll(clock_());
  if (!where) return;
  RefreshPortItems();  // the device may be back under another name
  const std::optional<std::size_t> index = link_->FindItem(*where);
  bool reopened = false;
  if (index) {
    // The same rate as before: the port still holds its settings. No message: a device that
    // is not ready yet is tried again at the next look.
    reopened = !link_->ChoosePort(*index).Failed();
    ShowPortCheck();
  }
  watch_->Reopened(reopened);
  if (reopened) RecordPortBack();
  if (!watch_->Watching()) PortWatchTimer->stop();
}

void FrmMain::RefreshPortItems() {
  link_->SetItems(serial::PortMenuItems(lister_->Last(), extraPaths_));
  ShowPortItems();
}

void FrmMain::ShowPortItems() {
  const std::vector<serial::PortItem>& items = link_->Items();
  while (chiCOM.size() > std::max<std::size_t>(items.size(), 1)) {
    QAction* gone = chiCOM.back();
    chiCOM.pop_back();
    mnucom->removeAction(gone);
    delete gone;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i == chiCOM.size()) {
      // Right after the last port item, before whatever else the menu holds.
      const QList<QAction*> actions = mnucom->actions();
      const qsizetype last = actions.indexOf(chiCOM.back());
      QAction* before = last + 1 < actions.size() ? actions[last + 1] : nullptr;
      auto* added = new QAction(mnucom);
      added->setObjectName(QStringLiteral("chiCOM(%1)").arg(i));
      mnucom->insertAction(before, added);
      chiCOM.push_back(added);
    }
    QAction* item = chiCOM[i];
    if (!item->isCheckable()) {
      item->setCheckable(true);
      connect(item, &QAction::triggered, this, [this, i] { ChoosePort(i); });
    }
    item->setText(QString::fromStdString(items[i].caption));
    item->setEnabled(items[i].enabled);
    const QString description = QString::fromStdString(items[i].description);
    item->setStatusTip(description);
    item->setToolTip(description.isEmpty() ? item->text() : description);
  }
  ShowPortCheck();
}

void FrmMain::RememberPort() {
  const std::optional<std::size_t> checked = link_->CheckedItem();
  if (!settings_ || !checked) return;
  const serial::PortItem& item = link_->Items()[*checked];
  settings_->SetPort(
      {QString::fromStdString(item.location), QString::fromStdString(item.serialNumber)});
}

void FrmMain::ShowPortCheck() {
  const std::optional<std::size_t> checked = link_->CheckedItem();
  for (std::size_t i = 0; i < chiCOM.size(); ++i) chiCOM[i]->setChecked(checked == i);
  if (recordPanel) ShowRecordReplay();  // Record needs an open port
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
