#pragma once
// The content of the companion's one window: status, the paired tablets, the selected one's pairing material,
// the scripting hint, the HID check and the actions, redrawn from the controller's published fields whenever
// one changes. Built from Qt Widgets, whose controls report their names, values, disabled states and press
// actions to assistive technology as they are. GUI thread only; the controller and the bridge must outlive
// the view.

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QCheckBox;
class QPlainTextEdit;

namespace quillmote {

class CompanionControls;
class PairingDetails;
class PairingPanel;
class TabletRow;
class WindowBridge;

class CompanionView final : public QWidget {
  Q_OBJECT

 public:
  CompanionView(CompanionControls& companion, WindowBridge& bridge, QWidget* parent = nullptr);

 protected:
  // The window becoming active or inactive has the controller ask for the accessibility trust afresh.
  bool event(QEvent* event) override;

 private:
  void redraw();
  void showContact();
  [[nodiscard]] bool running() const;
  void startOrStop();
  void checkVirtualHid();
  void askForNewKey();
  void askForTabletName();
  void askToRemoveTablet();
  // The selected tablet's name; empty when there is none.
  [[nodiscard]] QString selectedName() const;
  // Says failure in a box titled title, named objectName (for the tests).
  void sayFailure(const QString& title, const QString& failure, const char* objectName);
  // A question before a change that cuts a tablet off: its texts and the object names tests find it by.
  struct Question {
    QString title;
    QString question;
    QString consequence;
    QString action;
    const char* dialogName;
    const char* actionName;
    const char* cancelName;
  };
  void confirm(const Question& question, std::function<void()> confirmed);

  CompanionControls& companion_;
  WindowBridge& bridge_;
  bool reveal_ = false;
  QString hidResult_;

  QLabel* status_ = nullptr;
  QPlainTextEdit* lastContact_ = nullptr;
  TabletRow* tablets_ = nullptr;
  PairingPanel* panel_ = nullptr;
  PairingDetails* details_ = nullptr;
  QCheckBox* revealToggle_ = nullptr;
  QLabel* hidResultLabel_ = nullptr;
  QPushButton* accessibility_ = nullptr;
  QPushButton* newKey_ = nullptr;
  QPushButton* startStop_ = nullptr;
};

}  // namespace quillmote
