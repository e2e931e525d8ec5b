// See named_choice.hpp. The accessible interface comes from a factory keyed by this class's name, which the
// accessibility framework asks before it falls back to QComboBox's.
#include "window/named_choice.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>

namespace quillmote {

namespace {

class NamedChoiceAccessible final : public QAccessibleWidget {
 public:
  explicit NamedChoiceAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ComboBox) {}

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
}

}  // namespace quillmote
