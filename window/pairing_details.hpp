#pragma once
// The host name and the pairing key, each a read-only, selectable value named by its label (so assistive
// technology reads "Hostname" with the name itself), with its Copy button. GUI thread only; the bridge
// must outlive the grid.

#include <QString>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace quillmote {

class WindowBridge;

class PairingDetails final : public QWidget {
 public:
  explicit PairingDetails(WindowBridge& bridge, QWidget* parent = nullptr);

  // Shows host (the one the code carries) and the key as the reveal flag says, or noKey without one; the
  // key's Copy works while running with a key.
  void redraw(bool running, const QString& key, bool reveal, const QString& host, const QString& noKey);

  // The key row's text: noKey without a key, otherwise the key or its 16-bullet mask.
  [[nodiscard]] static QString keyDisplay(const QString& key, bool reveal, const QString& noKey);

 private:
  WindowBridge& bridge_;
  QLineEdit* hostValue_ = nullptr;
  QLineEdit* keyValue_ = nullptr;
  QPushButton* keyCopy_ = nullptr;
  QString host_;  // what the host's Copy button copies: the host the code carries
  QString key_;   // what the key's Copy button copies: the full key, also while the row shows the mask
};

}  // namespace quillmote
