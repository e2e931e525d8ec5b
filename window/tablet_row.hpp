#pragma once
// The row above the pairing code: the "Tablet" selector, whose pick is the tablet the code and the key are
// shown for, and "Add Tablet…" and "Remove Tablet…". A selector or button with nothing to act on is disabled
// rather than hidden: a screen reader still finds it where it always is and hears that it is unavailable,
// and Tab passes over it. GUI thread only.

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

#include "window/companion_controls.hpp"

class QComboBox;
class QPushButton;

namespace quillmote {

class TabletRow final : public QWidget {
 public:
  struct Actions {
    std::function<void(const QString& id)> picked;  // the user picked the tablet with this id
    std::function<void()> add;                      // "Add Tablet…" was pressed
    std::function<void()> remove;                   // "Remove Tablet…" was pressed
  };

  TabletRow(Actions actions, QWidget* parent = nullptr);

  // Lists tablets by name with selected current; the selector and Remove work while running with a tablet
  // selected, Add while running.
  void redraw(const QList<TabletChoice>& tablets, const QString& selected, bool running);

  [[nodiscard]] QComboBox* choice() const { return tablets_; }
  [[nodiscard]] QPushButton* addButton() const { return add_; }
  [[nodiscard]] QPushButton* removeButton() const { return remove_; }

 private:
  QComboBox* tablets_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QList<TabletChoice> listed_;  // what the selector lists now, in its order
};

}  // namespace quillmote
