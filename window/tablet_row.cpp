// See tablet_row.hpp.
#include "window/tablet_row.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "window/named_choice.hpp"
#include "window/window_roles.hpp"

namespace quillmote {

namespace {

QPushButton* rowButton(const QString& text, const QString& description, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setAccessibleDescription(description);
  button->setFixedHeight(roles::buttonHeight);
  return button;
}

}  // namespace

TabletRow::TabletRow(Actions actions, QWidget* parent) : QWidget(parent) {
  // Made in reading order, which is also the order assistive technology lists them in.
  auto* label = new QLabel(tr("Tablet"), this);
  label->setObjectName(QStringLiteral("tabletChoiceLabel"));
  roles::setSecondary(*label);
  tablets_ = new NamedChoice(this);
  tablets_->setObjectName(QStringLiteral("tabletChoice"));
  tablets_->setAccessibleName(tr("Tablet"));
  tablets_->setAccessibleDescription(tr("The paired tablet whose code and key are shown"));
  tablets_->setFixedHeight(roles::buttonHeight);
  // A long name is cut short in the box rather than widening the row.
  tablets_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  tablets_->setMinimumContentsLength(12);
  label->setBuddy(tablets_);
  add_ = rowButton(tr("Add Tablet\u2026"), tr("Pairs another tablet, with a key of its own"),
                   "addTabletButton", this);
  remove_ = rowButton(tr("Remove Tablet\u2026"), tr("Unpairs the selected tablet; the others keep working"),
                      "removeTabletButton", this);

  // Only the user's own pick counts; the lists the redraws put in do not.
  connect(tablets_, &QComboBox::activated, this, [this, picked = std::move(actions.picked)](int index) {
    const QString id = tablets_->itemData(index).toString();
    if (picked && !id.isEmpty()) picked(id);
  });
  connect(add_, &QPushButton::clicked, this, [add = std::move(actions.add)] {
    if (add) add();
  });
  connect(remove_, &QPushButton::clicked, this, [remove = std::move(actions.remove)] {
    if (remove) remove();
  });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(label, 0, Qt::AlignVCenter);
  row->addWidget(tablets_, 1, Qt::AlignVCenter);
  row->addSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
  row->addWidget(add_, 0, Qt::AlignVCenter);
  row->addWidget(remove_, 0, Qt::AlignVCenter);
}

void TabletRow::redraw(const QList<TabletChoice>& tablets, const QString& selected, bool running) {
  if (tablets != listed_) {  // an open list is left alone while nothing in it changed
    tablets_->clear();
    for (const TabletChoice& tablet : tablets) tablets_->addItem(tablet.name, tablet.id);
    listed_ = tablets;
  }
  const int current = selected.isEmpty() ? -1 : tablets_->findData(selected);
  tablets_->setCurrentIndex(current);
  tablets_->setEnabled(running && !tablets.isEmpty());
  add_->setEnabled(running);
  remove_->setEnabled(running && current >= 0);
}

}  // namespace quillmote
