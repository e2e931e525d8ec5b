#pragma once
// The QR code of the pairing URL (only while running) or its placeholder, beside the pairing instructions.
// The code's element exists only while the code is shown, so assistive technology never meets a hidden one.
// GUI thread only; the bridge must outlive the panel.

#include <QString>
#include <QWidget>

class QLabel;

namespace quillmote {

class WindowBridge;

class PairingPanel final : public QWidget {
 public:
  explicit PairingPanel(WindowBridge& bridge, QWidget* parent = nullptr);

  // Asks for the pairing URL afresh and shows its code, or the placeholder when there is none.
  void redraw(bool running, const QString& key);

 private:
  WindowBridge& bridge_;
  QWidget* slot_;                  // the 190 x 190 square both share
  QLabel* qr_ = nullptr;           // while the code is shown
  QLabel* placeholder_ = nullptr;  // otherwise
};

}  // namespace quillmote
