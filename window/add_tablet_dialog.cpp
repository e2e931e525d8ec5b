// See add_tablet_dialog.hpp.
#include "window/add_tablet_dialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "window/window_roles.hpp"

namespace quillmote {

// Asks for a tablet's name and judges it at each change of the text: check() passes the text to
// faultOf_, shows the answer under the field and enables Add only when it is empty. The caller
// reads name() for the text, which is returned as typed.
AddTabletDialog::AddTabletDialog(const QString& defaultName, std::function<QString(const QString&)> faultOf,
                                 QWidget* parent)
    : QDialog(parent), faultOf_(std::move(faultOf)) {
  setWindowTitle(tr("Add Tablet"));
  setObjectName(QStringLiteral("addTabletDialog"));

  auto* label = new QLabel(tr("Name of the new tablet"), this);
  name_ = new QLineEdit(defaultName, this);
  name_->setObjectName(QStringLiteral("tabletNameField"));
  label->setBuddy(name_);  // gives the field its accessible name
  name_->selectAll();      // typing replaces the default name
  fault_ = new QLabel(this);
  fault_->setObjectName(QStringLiteral("tabletNameFault"));
  fault_->setWordWrap(true);
  // Keeps room for two lines, so the layout need not shift when a fault appears or goes.
  fault_->setMinimumHeight(2 * fault_->fontMetrics().lineSpacing());
  roles::setSecondary(*fault_);

  auto* buttons = new QDialogButtonBox(this);
  add_ = buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole);
  add_->setObjectName(QStringLiteral("addTabletOk"));
  add_->setDefault(true);
  QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelAddTabletButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(name_, &QLineEdit::textChanged, this, &AddTabletDialog::check);

  auto* column = new QVBoxLayout(this);
  column->addWidget(label);
  column->addWidget(name_);
  column->addWidget(fault_);
  column->addWidget(buttons);
  setMinimumWidth(360);
  // The default name was set before textChanged was connected, so it is judged here.
  check();
}

QString AddTabletDialog::name() const {
  return name_->text();
}

void AddTabletDialog::check() {
  // Without a faultOf_ no name is at fault, not even an empty one.
  const QString fault = faultOf_ ? faultOf_(name_->text()) : QString();
  fault_->setText(fault);
  name_->setAccessibleDescription(fault);
  add_->setEnabled(fault.isEmpty());
}

}  // namespace quillmote
