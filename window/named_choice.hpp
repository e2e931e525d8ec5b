#pragma once
// A combo box read by its own name: Qt's accessible combo box on Linux reports its current text as its name;
// this one reports its accessible name ("Pair using", "Tablet") as the name and the current item as its
// value, as its label reads it, and keeps its list and its press action. GUI thread only.

#include <QComboBox>

namespace quillmote {

class NamedChoice final : public QComboBox {
  Q_OBJECT

 public:
  explicit NamedChoice(QWidget* parent = nullptr);
};

}  // namespace quillmote
