// See window_harness.hpp.
#include "window_harness.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "window/companion_window.hpp"

namespace quillmote::testing {

// Builds the companion window on a WindowBridge over fake services, shows it, and lets tests reach
// its widgets by objectName. Each lookup searches the window anew, so a widget that was replaced
// is still found under its name. Queries report the state as it stands without running events,
// while click() and grab() call settle() themselves; after other changes the test calls it.
void ensureGuiApplication() {
  if (QCoreApplication::instance() == nullptr) {
    ADD_FAILURE() << "the window tests need gui_test_main.cpp's QApplication";
  }
}

// The bridge comes first because the window is built on it. A window not exposed within 10 seconds
// is recorded as a failure, and construction goes on.
WindowHarness::WindowHarness(CompanionControls& companion, std::function<std::string()> hidCheck) {
  ensureGuiApplication();
  bridge_ =
      std::make_unique<WindowBridge>(WindowBridge::Services{host, network, pasteboard, std::move(hidCheck)});
  window_ = makeCompanionWindow(companion, *bridge_);
  window_->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 10000));
  settle();
}

WindowHarness::~WindowHarness() {
  // The window goes while the bridge and the fakes still exist, and events left in the queue run
  // before those are destroyed.
  window_.reset();
  settle();
}

bool WindowHarness::exists(const char* objectName) const {
  return window_ != nullptr && window_->findChild<QWidget*>(QLatin1String(objectName)) != nullptr;
}

QWidget* WindowHarness::item(const char* objectName) const {
  auto* found = window_ != nullptr ? window_->findChild<QWidget*>(QLatin1String(objectName)) : nullptr;
  if (found == nullptr) {
    ADD_FAILURE() << "no widget named " << objectName;
  }
  return found;
}

QString WindowHarness::text(const char* objectName) const {
  QWidget* it = item(objectName);
  if (auto* label = qobject_cast<QLabel*>(it)) {
    return label->text();
  }
  if (auto* button = qobject_cast<QAbstractButton*>(it)) {
    return button->text();
  }
  if (auto* field = qobject_cast<QLineEdit*>(it)) {
    return field->text();
  }
  if (auto* lines = qobject_cast<QPlainTextEdit*>(it)) {
    return lines->toPlainText();
  }
  // A null widget was already reported by item(), so only a found widget of another type fails
  // here.
  if (it != nullptr) {
    ADD_FAILURE() << objectName << " shows no text";
  }
  return {};
}

QColor WindowHarness::textColour(const char* objectName) const {
  QWidget* it = item(objectName);
  // The palette answers for the widget's current state, so a disabled widget gives its disabled
  // colour.
  return it != nullptr ? it->palette().color(it->foregroundRole()) : QColor();
}

bool WindowHarness::enabled(const char* objectName) const {
  QWidget* it = item(objectName);
  return it != nullptr && it->isEnabled();
}

bool WindowHarness::shown(const char* objectName) const {
  auto* it = window_ != nullptr ? window_->findChild<QWidget*>(QLatin1String(objectName)) : nullptr;
  return it != nullptr && it->isVisible();  // isVisible already folds in the ancestors
}

QRect WindowHarness::place(const char* objectName) const {
  QWidget* it = item(objectName);
  if (it == nullptr) {
    return {};
  }
  return QRect(it->mapTo(window_.get(), QPoint(0, 0)), it->size());
}

void WindowHarness::click(const char* objectName) {
  QWidget* it = item(objectName);
  if (it == nullptr) {
    return;
  }
  QTest::mouseClick(it, Qt::LeftButton, Qt::NoModifier, it->rect().center());
  settle();
}

void WindowHarness::settle() {
  // One pass can queue work for the next, such as a layout that leads to a repaint. The 50 ms are
  // a ceiling: a pass ends sooner when nothing is pending.
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
}

QImage WindowHarness::grab() {
  settle();
  return window_ != nullptr ? window_->grab().toImage() : QImage();
}

QString WindowHarness::saveArtifact(const QImage& image, const QString& name) const {
  QString folder = qEnvironmentVariable("QUILLMOTE_TEST_ARTIFACTS");
  if (folder.isEmpty()) {
    folder = QStringLiteral(QUILLMOTE_ARTIFACT_DIR);
  }
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(name);
  EXPECT_TRUE(image.save(path)) << path.toStdString();
  return path;
}

}  // namespace quillmote::testing
