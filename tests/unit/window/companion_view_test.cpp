// The window's look and behaviour in each controller state, on a real (offscreen) Qt Quick window.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QWindow>

#include "companion_double.hpp"
#include "window_harness.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote {
namespace {

using testing::CompanionDouble;
using testing::WindowHarness;

const QString keyText = QStringLiteral("q+3/AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/8=");
const QString mask = QString(16, QChar(0x2022));

QString decodeQr(const QString& png) {
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"),
             {QStringLiteral("--nodbus"), QStringLiteral("--raw"), QStringLiteral("-q"), png});
  if (!zbar.waitForFinished(30000)) {
    return QStringLiteral("<zbarimg did not finish>");
  }
  return QString::fromUtf8(zbar.readAllStandardOutput());
}

bool isGreen(const QColor& c) {
  return c.green() > 100 && c.red() < 100 && c.blue() < 100;
}

struct StateCase {
  const char* name;
  QString state;
  QString key;
  bool running;
  // what the window must show
  bool qr;
  QString keyDisplay;
  bool keyControls;  // key Copy and toggle enabled
  QString startStop;
};

TEST(CompanionView, ShowsEachControllerStateAsTabled) {
  const StateCase cases[] = {
      {"stopped", "Stopped", "", false, false, "Start the companion", false, "Start Companion"},
      {"starting", QStringLiteral("Starting\u2026"), keyText, false, false, mask, false, "Start Companion"},
      {"ready", "Ready to pair", keyText, true, true, mask, true, "Stop Companion"},
      {"failed", "The operation couldn\u2019t be completed. Address already in use", "", false, false,
       "Start the companion", false, "Start Companion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompanionDouble server;
    server.publish(c.state, c.key, c.running);
    WindowHarness ui(server);
    ui.host.process = "studio-mac";
    server.publish("redraw", c.key, c.running);  // any published change redraws with the new host name
    server.publish(c.state, c.key, c.running);

    EXPECT_EQ(ui.text("status"), c.state);
    EXPECT_EQ(isGreen(ui.item("status")->property("color").value<QColor>()), c.running);
    EXPECT_EQ(ui.shown("qrCode"), c.qr);
    EXPECT_EQ(ui.shown("qrPlaceholder"), !c.qr);
    EXPECT_EQ(ui.text("keySelectable"), c.keyDisplay);
    EXPECT_EQ(ui.enabled("keyCopy"), c.keyControls);
    EXPECT_EQ(ui.enabled("revealToggle"), c.keyControls);
    EXPECT_TRUE(ui.enabled("hostNameCopy"));
    EXPECT_EQ(ui.text("hostNameValue"), "studio-mac.local");
    EXPECT_EQ(ui.text("startStopButton"), c.startStop);
    EXPECT_TRUE(ui.enabled("startStopButton"));
    EXPECT_FALSE(ui.shown("hidResult"));
  }
}

TEST(CompanionView, IsOneFixedSizeWindowWithItsTitle) {
  CompanionDouble server;
  WindowHarness ui(server);
  ASSERT_NE(ui.window(), nullptr);
  EXPECT_EQ(ui.window()->title(), "Quillmote Companion");
  EXPECT_EQ(ui.window()->size(), QSize(560, 530));
  EXPECT_EQ(ui.window()->minimumSize(), QSize(560, 530));
  EXPECT_EQ(ui.window()->maximumSize(), QSize(560, 530));
  // Every element fits inside the inset column, the action row included.
  const QQuickItem* button = ui.item("startStopButton");
  const QPointF bottomRight = button->mapToScene(QPointF(button->width(), button->height()));
  EXPECT_LE(bottomRight.x(), 560 - 24 + 0.5);
  EXPECT_LE(bottomRight.y(), 530 - 24 + 0.5);
}

TEST(CompanionView, ReadyStateShowsScannablePairingCode) {
  CompanionDouble server;
  WindowHarness ui(server);
  ui.host.process = "studio.localdomain";
  ui.saveArtifact(ui.grab(), "window-stopped.png");

  server.publish("Ready to pair", keyText, true);
  ASSERT_TRUE(ui.shown("qrCode"));
  const QImage shot = ui.grab();
  const QString png = ui.saveArtifact(shot, "window-ready.png");

  const auto expected = PairingCode::make("studiodomain.local", keyText.toStdString())->url();
  ASSERT_TRUE(expected);
  EXPECT_EQ(decodeQr(png), QString::fromStdString(*expected) + "\n");

  // 170 x 170 of unsmoothed modules inside a 10-point white margin.
  const QQuickItem* square = ui.item("qrCode");
  EXPECT_EQ(square->width(), 190);
  EXPECT_EQ(square->height(), 190);
  const QPoint origin = square->mapToScene(QPointF(0, 0)).toPoint();
  const qreal dpr = shot.devicePixelRatio();
  for (int y = 10; y < 180; ++y) {
    for (int x = 10; x < 180; ++x) {
      const QColor c = shot.pixelColor(QPoint(origin.x() + x, origin.y() + y) * dpr);
      ASSERT_TRUE(c == Qt::black || c == Qt::white) << "grey pixel at " << x << "," << y;
    }
  }
  EXPECT_EQ(shot.pixelColor((origin + QPoint(95, 5)) * dpr), QColor(Qt::white));
}

TEST(CompanionView, RefusedHostNameKeepsPlaceholderWhileRunning) {
  CompanionDouble server;
  server.publish("Ready to pair", keyText, true);
  WindowHarness ui(server);
  ui.host.local = "studio mac";
  server.publish("Ready to pair", "", true);  // any publish redraws
  server.publish("Ready to pair", keyText, true);
  EXPECT_FALSE(ui.shown("qrCode"));
  EXPECT_TRUE(ui.shown("qrPlaceholder"));
}

TEST(CompanionView, CopyButtonsPutExactTextsOnClipboard) {
  CompanionDouble server;
  server.publish("Ready to pair", keyText, true);
  WindowHarness ui(server);
  QGuiApplication::clipboard()->setText("something else");

  ui.host.local = "Renamed-Mac";  // the host Copy asks again at the click
  ui.click("hostNameCopy");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Renamed-Mac.local");

  ASSERT_EQ(ui.text("keySelectable"), mask);
  ui.click("keyCopy");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), keyText);
}

TEST(CompanionView, RevealSurvivesStopAndStart) {
  CompanionDouble server;
  server.publish("Ready to pair", keyText, true);
  WindowHarness ui(server);
  EXPECT_EQ(ui.text("keySelectable"), mask);
  ui.click("revealToggle");
  EXPECT_EQ(ui.text("keySelectable"), keyText);

  server.publish("Stopped", "", false);
  EXPECT_EQ(ui.text("keySelectable"), "Start the companion");
  EXPECT_FALSE(ui.enabled("revealToggle"));
  server.publish(QStringLiteral("Starting\u2026"), keyText, false);
  EXPECT_EQ(ui.text("keySelectable"), keyText);
}

TEST(CompanionView, StartStopFollowsRunningAtTheClick) {
  CompanionDouble server;
  WindowHarness ui(server);
  ui.click("startStopButton");
  EXPECT_EQ(server.starts, 1);
  server.publish(QStringLiteral("Starting\u2026"), keyText, false);
  ui.click("startStopButton");
  EXPECT_EQ(server.starts, 2);
  server.publish("Ready to pair", keyText, true);
  ui.click("startStopButton");
  EXPECT_EQ(server.stops, 1);
  EXPECT_EQ(server.starts, 2);
}

TEST(CompanionView, AccessibilityButtonFollowsKeyboard) {
  CompanionDouble server;
  WindowHarness ui(server);
  EXPECT_EQ(ui.text("accessibilityButton"), "Enable Accessibility access");
  EXPECT_TRUE(ui.enabled("accessibilityButton"));
  ui.click("accessibilityButton");
  EXPECT_EQ(server.accessibilityRequests, 1);

  server.setProperty("keyboard", true);
  ui.settle();
  EXPECT_EQ(ui.text("accessibilityButton"), "Accessibility enabled");
  EXPECT_FALSE(ui.enabled("accessibilityButton"));
  ui.click("accessibilityButton");
  EXPECT_EQ(server.accessibilityRequests, 1);
}

TEST(CompanionView, ActivationChangeRereadsTrust) {
  CompanionDouble server;
  WindowHarness ui(server);
  ui.trust.trusted = true;
  QWindow other;
  other.resize(50, 50);
  other.show();
  other.requestActivate();
  ui.settle();
  ui.window()->requestActivate();
  ui.settle();
  EXPECT_GT(ui.trust.asked, 0);
  EXPECT_TRUE(server.property("keyboard").toBool());
  EXPECT_EQ(ui.text("accessibilityButton"), "Accessibility enabled");

  ui.trust.trusted = false;
  other.requestActivate();
  ui.settle();
  EXPECT_FALSE(server.property("keyboard").toBool());
}

TEST(CompanionView, HidCheckShowsLatestResult) {
  CompanionDouble server;
  int runs = 0;
  WindowHarness ui(server, [&runs] { return ++runs == 1 ? std::string("first") : std::string("second"); });
  EXPECT_FALSE(ui.shown("hidResult"));
  ui.click("hidCheckButton");
  EXPECT_TRUE(ui.shown("hidResult"));
  EXPECT_EQ(ui.text("hidResult"), "first");
  ui.click("hidCheckButton");
  EXPECT_EQ(ui.text("hidResult"), "second");
  server.publish("Ready to pair", keyText, true);
  EXPECT_EQ(ui.text("hidResult"), "second");
}

TEST(CompanionView, HidResultWrapsWithinTheWindow) {
  // The check's three texts; the declined one is wider than the room beside the button.
  const struct {
    const char* text;
    bool wraps;
  } cases[] = {
      {"Virtual HID is not present in this build\u2019s signature.", false},
      {"macOS created the test device. Resolve recognition has not been tested.", false},
      {"macOS declined to create the test device. Check the provisioning profile and signature.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CompanionDouble server;
    WindowHarness ui(server, [&c] { return std::string(c.text); });
    ui.click("hidCheckButton");
    ASSERT_TRUE(ui.shown("hidResult"));
    EXPECT_EQ(ui.text("hidResult"), QString::fromUtf8(c.text));
    (void)ui.grab();  // a rendered frame: the layouts have placed the new text

    const QQuickItem* result = ui.item("hidResult");
    const QPointF topLeft = result->mapToScene(QPointF(0, 0));
    const QPointF bottomRight = result->mapToScene(QPointF(result->width(), result->height()));
    EXPECT_LE(bottomRight.x(), 560 - 24 + 0.5);  // inside the inset column
    // Every line fits the item's width, whole: nothing is cut or elided.
    EXPECT_LE(result->property("contentWidth").toReal(), result->width() + 0.5);
    EXPECT_FALSE(result->property("truncated").toBool());
    EXPECT_EQ(result->property("lineCount").toInt() > 1, c.wraps);
    // The taller result pushes nothing out of the window and stays clear of the action row.
    const QQuickItem* accessibility = ui.item("accessibilityButton");
    EXPECT_LE(bottomRight.y(), accessibility->mapToScene(QPointF(0, 0)).y());
    EXPECT_GE(topLeft.y(), ui.item("scriptingHint")->mapToScene(QPointF(0, 0)).y());
    const QQuickItem* startStop = ui.item("startStopButton");
    const QPointF actionBottom = startStop->mapToScene(QPointF(startStop->width(), startStop->height()));
    EXPECT_LE(actionBottom.y(), 530 - 24 + 0.5);
  }
}

}  // namespace
}  // namespace quillmote
