// See window_harness.hpp.
#include "window_harness.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include "window/companion_view.hpp"

namespace quillmote::testing {

void ensureGuiApplication() {
  if (QCoreApplication::instance() == nullptr) {
    ADD_FAILURE() << "the window tests need gui_test_main.cpp's QGuiApplication";
  }
}

WindowHarness::WindowHarness(QObject& server, std::function<std::string()> hidCheck) {
  ensureGuiApplication();
  bridge_ =
      std::make_unique<WindowBridge>(WindowBridge::Services{host, pasteboard, trust, std::move(hidCheck)});
  engine_ = std::make_unique<QQmlApplicationEngine>();
  window_ = loadCompanionView(*engine_, server, *bridge_);
  if (window_ == nullptr) {
    ADD_FAILURE() << "CompanionView did not load";
    return;
  }
  window_->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window_, 10000));
  settle();
}

QQuickItem* WindowHarness::item(const char* objectName) const {
  auto* found = window_ != nullptr ? window_->findChild<QQuickItem*>(QLatin1String(objectName)) : nullptr;
  if (found == nullptr) {
    ADD_FAILURE() << "no item named " << objectName;
  }
  return found;
}

QString WindowHarness::text(const char* objectName) const {
  auto* it = item(objectName);
  return it != nullptr ? it->property("text").toString() : QString();
}

bool WindowHarness::enabled(const char* objectName) const {
  auto* it = item(objectName);
  return it != nullptr && it->isEnabled();
}

bool WindowHarness::shown(const char* objectName) const {
  auto* it = item(objectName);
  return it != nullptr && it->isVisible();  // isVisible already folds in the ancestors
}

void WindowHarness::click(const char* objectName) {
  auto* it = item(objectName);
  if (it == nullptr) {
    return;
  }
  const QPointF centre = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
  QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  settle();
}

void WindowHarness::settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
}

QImage WindowHarness::grab() {
  settle();
  return window_ != nullptr ? window_->grabWindow() : QImage();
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
