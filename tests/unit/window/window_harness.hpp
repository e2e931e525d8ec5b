#pragma once
// Shows the real companion window on the offscreen platform and reaches its controls by objectName: read
// texts, colours, enabled states and places, click with synthetic mouse input, grab the rendered window.
// GUI thread only; one harness per test.

#include <QColor>
#include <QImage>
#include <QMainWindow>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "fakes/fake_host_name.hpp"
#include "fakes/fake_network_interfaces.hpp"
#include "fakes/fake_pasteboard.hpp"
#include "window/companion_controls.hpp"
#include "window/window_bridge.hpp"

// Readable QString values in gtest failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace quillmote::testing {

// Checks that the process's QApplication exists (gui_test_main.cpp makes it: offscreen).
void ensureGuiApplication();

class WindowHarness {
 public:
  explicit WindowHarness(CompanionControls& companion, std::function<std::string()> hidCheck = {});
  ~WindowHarness();

  FakeHostName host;
  FakeNetworkInterfaces network;
  FakePasteboard pasteboard;

  [[nodiscard]] QMainWindow* window() const { return window_.get(); }
  [[nodiscard]] QWidget* item(const char* objectName) const;  // fails the test when missing
  [[nodiscard]] bool exists(const char* objectName) const;    // without failing
  [[nodiscard]] QString text(const char* objectName) const;   // a label's, button's or field's text
  [[nodiscard]] QColor textColour(const char* objectName) const;
  [[nodiscard]] bool enabled(const char* objectName) const;
  [[nodiscard]] bool shown(const char* objectName) const;   // exists, and it and its ancestors are visible
  [[nodiscard]] QRect place(const char* objectName) const;  // its rectangle in window coordinates
  void click(const char* objectName);
  void settle();  // lets queued work, layouts and repaints run
  [[nodiscard]] QImage grab();
  // Saves the image into QUILLMOTE_TEST_ARTIFACTS (or the build's artifact folder) and gives its path.
  QString saveArtifact(const QImage& image, const QString& name) const;

 private:
  std::unique_ptr<WindowBridge> bridge_;
  std::unique_ptr<QMainWindow> window_;
};

}  // namespace quillmote::testing
