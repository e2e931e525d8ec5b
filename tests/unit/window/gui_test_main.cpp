// Test entry for the window tests: one QApplication on the offscreen platform, made before the tests and
// destroyed before main returns (Qt's own teardown must not run from exit).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
