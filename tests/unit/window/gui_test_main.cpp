// Test entry for the window tests: one QGuiApplication on the offscreen platform with the software scene
// graph, made before the tests and destroyed before main returns (Qt's own teardown must not run from exit).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
