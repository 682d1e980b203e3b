// The Console's Live server section: the switch, the address, what is served and to whom.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "serve/server_core.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace tolvane::app {

/// What the Live server section shows.
struct ServeView {
  bool serving = false;
  QString url;      ///< "ws://127.0.0.1:8765" while serving
  QString address;  ///< "127.0.0.1:8765", what is listened on, while serving
  QString message;  ///< why serving stopped or did not start; "" otherwise
  std::vector<serve::ClientView> clients;
  std::uint64_t dropped = 0;  ///< messages dropped for slow clients since serving started
};

/// The section's widgets; the main window acts on its signals. Object names: "serveSwitch"
/// (off at start), "serveAddress" ([ADDRESS:]PORT, "127.0.0.1:8765" at start, the address
/// listened on while serving, `tolvane --serve`'s too), "serveState",
/// "serveClients" (one line per client), "serveRefresh" (4 times a second while shown).
class ServePanel : public QWidget {
  Q_OBJECT

 public:
  explicit ServePanel(QWidget* parent = nullptr);
  void Show(const ServeView& view);

  QCheckBox* serveSwitch = nullptr;
  QLineEdit* serveAddress = nullptr;
  QLabel* serveState = nullptr;
  QLabel* serveClients = nullptr;
  QTimer* serveRefresh = nullptr;

 signals:
  /// The switch was turned on with the address's text, or off.
  void switchedOn(const QString& address);
  void switchedOff();
  /// Time to show the clients' counts again.
  void refreshWanted();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
};

}  // namespace tolvane::app
