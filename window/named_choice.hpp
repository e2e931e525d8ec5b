#pragma once
// A combo box read by its own name: Qt's accessible combo box on Linux reports its current text as its name;
// this one reports its accessible name ("Pair using", "Tablet") as the name and the current item as its
// value, which AT-SPI reads through the text interface (Qt 6.4's bridge carries no other text value), and
// keeps its list and its press action. The current item is the list's one selected item, so a screen reader
// finds it there too, and selecting another item of the closed list (an item's Toggle action) picks it as a
// click would. GUI thread only.

#include <QComboBox>
#include <QString>

namespace quillmote {

class NamedChoice final : public QComboBox {
  Q_OBJECT

 public:
  explicit NamedChoice(QWidget* parent = nullptr);

 private:
  // The list's selection made the current item again.
  void showCurrentAsSelected();
  // A selection made in the closed list, by assistive technology: picks that item.
  void pickSelected();

  bool syncing_ = false;  // while showCurrentAsSelected changes the selection itself
  QString shown_;         // the current item's text as assistive technology was last told it
};

}  // namespace quillmote
