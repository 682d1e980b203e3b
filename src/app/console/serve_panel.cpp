// The Live server section's widgets.
#include "app/console/serve_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "serve/listen_address.h"

namespace tolvane::app {

ServePanel::ServePanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  serveSwitch = new QCheckBox(QStringLiteral("Serve live data (Foxglove WebSocket) on"), this);
  serveSwitch->setObjectName(QStringLiteral("serveSwitch"));
  serveAddress = new QLineEdit(
      QStringLiteral("%1:%2").arg(QLatin1String(serve::kDefaultAddress)).arg(serve::kDefaultPort),
      this);
  serveAddress->setObjectName(QStringLiteral("serveAddress"));
  serveAddress->setToolTip(QStringLiteral(
      "[ADDRESS:]PORT. The protocol has no authentication: an address other than 127.0.0.1 "
      "shares the data with everyone who can reach it."));
  row->addWidget(serveSwitch);
  row->addWidget(serveAddress, 1);
  layout->addLayout(row);
  serveState = new QLabel(this);
  serveState->setObjectName(QStringLiteral("serveState"));
  serveState->setWordWrap(true);
  serveState->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(serveState);
  serveClients = new QLabel(this);
  serveClients->setObjectName(QStringLiteral("serveClients"));
  serveClients->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(serveClients);
  serveRefresh = new QTimer(this);
  serveRefresh->setObjectName(QStringLiteral("serveRefresh"));
  serveRefresh->setInterval(250);
  connect(serveRefresh, &QTimer::timeout, this, &ServePanel::refreshWanted);
  connect(serveSwitch, &QCheckBox::toggled, this, [this](bool on) {
    if (on) {
      emit switchedOn(serveAddress->text());
    } else {
      emit switchedOff();
    }
  });
  Show({});
}

void ServePanel::Show(const ServeView& view) {
  {
    const QSignalBlocker quiet(serveSwitch);
    serveSwitch->setChecked(view.serving);
  }
  serveAddress->setEnabled(!view.serving);
  if (view.serving && !view.address.isEmpty()) serveAddress->setText(view.address);
  QString state;
  if (view.serving) {
    state = QStringLiteral(
                "Serving on %1: open it in Foxglove or Lichtblick. No authentication: "
                "whoever reaches the address sees the data.")
                .arg(view.url);
  } else {
    state = view.message.isEmpty() ? QStringLiteral("Not serving.") : view.message;
  }
  serveState->setText(state);
  QStringList lines;
  if (view.serving) {
    lines << (view.clients.empty() ? QStringLiteral("No clients.")
                                   : QStringLiteral("%1 client(s), %2 message(s) dropped for slow "
                                                    "clients:")
                                         .arg(view.clients.size())
                                         .arg(view.dropped));
    for (const serve::ClientView& c : view.clients) {
      lines << QStringLiteral("  %1 (%2): %3 subscription(s), %4 sent, %5 waiting, %6 dropped")
                   .arg(QString::fromStdString(c.peer), QString::fromStdString(c.subprotocol))
                   .arg(c.subscriptions)
                   .arg(c.sent)
                   .arg(c.queued)
                   .arg(c.dropped);
    }
  }
  serveClients->setText(lines.join(QLatin1Char('\n')));
  serveClients->setVisible(view.serving);
}

void ServePanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  serveRefresh->start();
  emit refreshWanted();
}

void ServePanel::hideEvent(QHideEvent* event) {
  serveRefresh->stop();
  QWidget::hideEvent(event);
}

}  // namespace tolvane::app
