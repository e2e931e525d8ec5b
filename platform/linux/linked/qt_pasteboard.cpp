// The clipboard is emptied first so the text becomes its only content.
#include "platform/linux/linked/qt_pasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace quillmote {

void QtPasteboard::setText(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) {
    return;
  }
  clipboard->clear(QClipboard::Clipboard);
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

}  // namespace quillmote
