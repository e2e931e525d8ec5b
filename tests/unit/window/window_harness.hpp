#pragma once
// Shows the real CompanionView on the offscreen platform (software renderer) and reaches its controls by
// objectName: read texts and enabled states, click with synthetic mouse input, grab the rendered window.
// GUI thread only; one harness per test.

#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <memory>
#include <ostream>

#include "platform/linux/qt_pasteboard.hpp"
#include "window/window_bridge.hpp"
#include "window_fakes.hpp"

// Readable QString values in gtest failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace quillmote::testing {

// Checks that the process's QGuiApplication exists (gui_test_main.cpp makes it: offscreen, software).
void ensureGuiApplication();

class WindowHarness {
 public:
  explicit WindowHarness(QObject& server, std::function<std::string()> hidCheck = {});

  WindowFakeHostName host;
  WindowFakeTrust trust;
  QtPasteboard pasteboard;

  [[nodiscard]] QQuickWindow* window() const { return window_; }
  [[nodiscard]] QQuickItem* item(const char* objectName) const;  // fails the test when missing
  [[nodiscard]] QString text(const char* objectName) const;
  [[nodiscard]] bool enabled(const char* objectName) const;
  [[nodiscard]] bool shown(const char* objectName) const;  // visible, and so are all its ancestors
  void click(const char* objectName);
  void settle();  // lets queued work, image loads and bindings run
  [[nodiscard]] QImage grab();
  // Saves the image into QUILLMOTE_TEST_ARTIFACTS (or the temp folder) and gives its path.
  QString saveArtifact(const QImage& image, const QString& name) const;

 private:
  std::unique_ptr<WindowBridge> bridge_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
};

}  // namespace quillmote::testing
