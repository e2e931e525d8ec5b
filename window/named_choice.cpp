// See named_choice.hpp. The accessible interface comes from a factory keyed by this class's name, which the
// accessibility framework asks before it falls back to QComboBox's.
#include "window/named_choice.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QAccessibleWidget>
#include <QItemSelectionModel>

namespace quillmote {

namespace {

class NamedChoiceAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit NamedChoiceAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ComboBox) {}

  [[nodiscard]] void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  [[nodiscard]] QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name:
        return box()->accessibleName();
      case QAccessible::Value:
        return box()->currentText();
      default:
        return QAccessibleWidget::text(kind);
    }
  }

  // The list the choices are picked from, as Qt's own combo box gives it.
  [[nodiscard]] int childCount() const override { return 1; }
  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
  }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
    return child != nullptr && child->object() == box()->view() ? 0 : -1;
  }

  // None while disabled, as a disabled button offers none: a press would open the list all the same.
  [[nodiscard]] QStringList actionNames() const override {
    return box()->isEnabled() ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& action) override {
    if (action == pressAction() && box()->isEnabled()) box()->showPopup();
  }

  // The value as read-only text, with no caret and nothing selected.
  [[nodiscard]] QString text(int start, int end) const override {
    return box()->currentText().mid(start, end - start);
  }
  [[nodiscard]] int characterCount() const override { return static_cast<int>(box()->currentText().size()); }
  [[nodiscard]] int cursorPosition() const override { return 0; }
  void setCursorPosition(int /*position*/) override {}
  [[nodiscard]] int selectionCount() const override { return 0; }
  void selection(int /*selectionIndex*/, int* start, int* end) const override { *start = *end = 0; }
  void addSelection(int /*start*/, int /*end*/) override {}
  void removeSelection(int /*selectionIndex*/) override {}
  void setSelection(int /*selectionIndex*/, int /*start*/, int /*end*/) override {}
  [[nodiscard]] QRect characterRect(int /*offset*/) const override { return {}; }
  [[nodiscard]] int offsetAtPoint(const QPoint& /*point*/) const override { return -1; }
  void scrollToSubstring(int /*start*/, int /*end*/) override {}
  [[nodiscard]] QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

 private:
  [[nodiscard]] QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* makeAccessible(const QString& key, QObject* object) {
  if (key == QLatin1String(NamedChoice::staticMetaObject.className()) && object->isWidgetType()) {
    return new NamedChoiceAccessible(static_cast<QWidget*>(object));
  }
  return nullptr;
}

}  // namespace

NamedChoice::NamedChoice(QWidget* parent) : QComboBox(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(&makeAccessible);
    return true;
  }();
  (void)installed;
  connect(this, &QComboBox::currentIndexChanged, this, [this](int /*index*/) {
    showCurrentAsSelected();
    // The value read through the text interface changed.
    QAccessibleTextUpdateEvent changed(this, 0, shown_, currentText());
    QAccessible::updateAccessibility(&changed);
    shown_ = currentText();
  });
  // Looked at once the change is whole: a toggle first clears the selection, then selects its item.
  connect(view()->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!syncing_ && !view()->isVisible())
      QMetaObject::invokeMethod(this, &NamedChoice::pickSelected, Qt::QueuedConnection);
  });
}

void NamedChoice::showCurrentAsSelected() {
  syncing_ = true;
  const QModelIndex current = model()->index(currentIndex(), modelColumn(), rootModelIndex());
  if (current.isValid()) {
    view()->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
  } else {
    view()->selectionModel()->clearSelection();
  }
  syncing_ = false;
}

// With the list open the selection follows the mouse and the arrows, and the list itself picks; closed, only
// assistive technology changes it.
void NamedChoice::pickSelected() {
  if (view()->isVisible()) return;
  QList<int> others;
  for (const QModelIndex& selected : view()->selectionModel()->selectedIndexes()) {
    if (selected.row() != currentIndex()) others.append(selected.row());
  }
  if (isEnabled() && others.size() == 1) {
    const int row = others.front();
    setCurrentIndex(row);
    emit activated(row);
    emit textActivated(itemText(row));
  }
  showCurrentAsSelected();  // also after a toggle that emptied the selection, or one of a disabled box
}

}  // namespace quillmote
