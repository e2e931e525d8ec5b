#pragma once
// "Add Tablet": asks for the new tablet's name, prefilled with the default one. While the name cannot be a
// new tablet's, the reason shows under it (and is the field's description, which a screen reader reads with
// it) and the Add button stays disabled. GUI thread only.

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillmote {

class AddTabletDialog final : public QDialog {
 public:
  // faultOf gives why a name cannot be the new tablet's, or nothing when it can.
  AddTabletDialog(const QString& defaultName, std::function<QString(const QString&)> faultOf,
                  QWidget* parent = nullptr);

  [[nodiscard]] QString name() const;

 private:
  void check();

  std::function<QString(const QString&)> faultOf_;
  QLineEdit* name_ = nullptr;
  QLabel* fault_ = nullptr;
  QPushButton* add_ = nullptr;
};

}  // namespace quillmote
