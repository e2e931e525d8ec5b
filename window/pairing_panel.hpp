#pragma once
// The QR code of the pairing URL (only while running) or its placeholder, beside the pairing instructions and
// the host the code carries ("Pair using").
// The code's element exists only while the code is shown, so assistive technology never meets a hidden one.
// GUI thread only; the bridge must outlive the panel.

#include <QString>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace quillmote {

class WindowBridge;

class PairingPanel final : public QWidget {
 public:
  // chosen runs when the user picks another host in "Pair using".
  PairingPanel(WindowBridge& bridge, std::function<void()> chosen, QWidget* parent = nullptr);

  // Asks for the hosts and the pairing URL afresh and shows the code, or when there is none the placeholder
  // with waiting (what to do to see a code).
  void redraw(bool running, const QString& key, const QString& waiting);

  // The host the code carries: the one picked in "Pair using" while it is still listed, else the default
  // (the .local name while an mDNS responder answers for it, else the first address).
  [[nodiscard]] QString host() const;

  // Puts note under "Pair using", in the instructions' column (the panel takes it over).
  void addNote(QWidget* note);

 private:
  WindowBridge& bridge_;
  QWidget* slot_;                  // the 190 x 190 square both share
  QVBoxLayout* lines_ = nullptr;   // the instructions' column
  QLabel* qr_ = nullptr;           // while the code is shown
  QLabel* placeholder_ = nullptr;  // otherwise
  QComboBox* hosts_ = nullptr;     // "Pair using"
  QString picked_;                 // what the user picked last; empty until they pick
};

}  // namespace quillmote
