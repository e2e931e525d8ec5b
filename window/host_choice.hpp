#pragma once
// "Pair using": the combo box of the hosts the pairing code may carry. Qt's own accessible combo box on Linux
// reports its current text as its name; this one reports its accessible name ("Pair using") as the name and
// the chosen host as its value, as its label reads it, and keeps its list and its press action. GUI thread
// only.

#include <QComboBox>

namespace quillmote {

class HostChoice final : public QComboBox {
  Q_OBJECT

 public:
  explicit HostChoice(QWidget* parent = nullptr);
};

}  // namespace quillmote
