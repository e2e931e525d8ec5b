// The window's look and behaviour in each controller state, on a real (offscreen) Qt Widgets window.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextDocument>
#include <QWindow>
#include <algorithm>

#include "companion_double.hpp"
#include "window_harness.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote {
namespace {

using testing::CompanionDouble;
using testing::WindowHarness;

// Base64 text of 44 characters, the length that 32 bytes give. It contains +, / and =, which have
// a meaning of their own in URLs, so the scanned code also shows that they come through intact.
const QString keyText = QStringLiteral("q+3/AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/8=");
// Sixteen bullets whatever the key, so the masked field does not show that the key has 44
// characters.
const QString mask = QString(16, QChar(0x2022));

// Reads the code back with the zbarimg program, which has to be on the PATH. It prints a newline
// after the decoded text, so callers add one to the URL they expect.
QString decodeQr(const QString& png) {
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"),
             {QStringLiteral("--nodbus"), QStringLiteral("--raw"), QStringLiteral("-q"), png});
  // False after 30 seconds, and also when the program could not be started. The text returned then
  // equals no pairing URL, so the caller's comparison fails and shows what happened.
  if (!zbar.waitForFinished(30000)) {
    return QStringLiteral("<zbarimg did not finish>");
  }
  return QString::fromUtf8(zbar.readAllStandardOutput());
}

// Accepts a range of greens instead of one exact shade: (40, 160, 70) passes, while a grey such as
// (128, 128, 128) fails on its red and blue.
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
  // Either the hint to start the companion, when there is no key, or the mask; the key itself is
  // not revealed in this table.
  QString keyDisplay;
  bool keyControls;  // key Copy and toggle enabled
  QString startStop;
};

// The starting case separates the two inputs: it has a key but is not running, so the mask appears
// while the code, the key controls and the Stop label still wait for running.
TEST(CompanionView, ShowsEachControllerStateAsTabled) {
  const StateCase cases[] = {
      {.name = "stopped",
       .state = "Stopped",
       .key = "",
       .running = false,
       .qr = false,
       .keyDisplay = "Start the companion",
       .keyControls = false,
       .startStop = "Start Companion"},
      {.name = "starting",
       .state = QStringLiteral("Starting\u2026"),
       .key = keyText,
       .running = false,
       .qr = false,
       .keyDisplay = mask,
       .keyControls = false,
       .startStop = "Start Companion"},
      {.name = "ready",
       .state = "Ready to pair",
       .key = keyText,
       .running = true,
       .qr = true,
       .keyDisplay = mask,
       .keyControls = true,
       .startStop = "Stop Companion"},
      {.name = "failed",
       .state = "The operation couldn\u2019t be completed. Address already in use",
       .key = "",
       .running = false,
       .qr = false,
       .keyDisplay = "Start the companion",
       .keyControls = false,
       .startStop = "Start Companion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompanionDouble companion;
    // Published before the window exists, so the window's first drawing already has to take the
    // state from the controller and not wait for a change.
    companion.publish(c.state, c.key, c.running);
    WindowHarness ui(companion);
    ui.host.process = "studio-mac";
    companion.publish("redraw", c.key, c.running);  // any published change redraws with the new host name
    companion.publish(c.state, c.key, c.running);

    EXPECT_EQ(ui.text("status"), c.state);
    EXPECT_EQ(isGreen(ui.textColour("status")), c.running);
    EXPECT_EQ(ui.shown("qrCode"), c.qr);
    EXPECT_EQ(ui.exists("qrCode"), c.qr);  // not even hidden while no code is shown
    EXPECT_EQ(ui.exists("qrPlaceholder"), !c.qr);
    EXPECT_EQ(ui.shown("qrPlaceholder"), !c.qr);
    EXPECT_EQ(ui.text("keyValue"), c.keyDisplay);
    EXPECT_EQ(ui.enabled("keyCopy"), c.keyControls);
    EXPECT_EQ(ui.enabled("revealToggle"), c.keyControls);
    EXPECT_TRUE(ui.enabled("hostNameCopy"));
    // The test sets no host.local and adds no address, so the name comes from host.process with
    // .local put after it.
    EXPECT_EQ(ui.text("hostNameValue"), "studio-mac.local");
    EXPECT_EQ(ui.text("startStopButton"), c.startStop);
    EXPECT_TRUE(ui.enabled("startStopButton"));
    EXPECT_FALSE(ui.shown("hidResult"));
  }
}

// The last contact follows the controller's lastContact, whole even at its longest (two lines).
TEST(CompanionView, LastContactLineShowsWhatTheControllerPublishes) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  ui.settle();
  EXPECT_EQ(ui.text("lastContact"), "No tablet has connected yet.");
  // An IPv6 address with all eight groups written out is the widest form that this line has to
  // take.
  const QString longest = QStringLiteral(
      "A tablet at 2001:db8:1234:5678:9abc:def0:1234:5678 used another pairing key, 59 min ago");
  for (const QString& line : {QStringLiteral("Last command: ripple from 10.0.0.2, just now"), longest}) {
    companion.setLastContact(line);
    ui.settle();
    EXPECT_EQ(ui.text("lastContact"), line);
    auto* field = qobject_cast<QPlainTextEdit*>(ui.item("lastContact"));
    ASSERT_NE(field, nullptr);
    // For a plain text edit the document layout gives its height in lines, not pixels, so this
    // number counts the wrapped lines directly.
    const int lines = field->document()->documentLayout()->documentSize().toSize().height();
    EXPECT_LE(lines, 2) << "cut off";
  }
}

// A notice under the contact line (Resolve not on the accessibility bus) is shown whole: the field grows to
// its lines, within the panel, and the window keeps its size and its action row.
TEST(CompanionView, ANoticeUnderTheContactLineIsShownWhole) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  ui.settle();
  companion.setLastContact(QStringLiteral(
      "Last command: ripple from 10.0.0.2, just now\nResolve (pid 4242) is not on the accessibility bus: it "
      "started before accessibility was available on its display. Restart Resolve to use the Edit menu from "
      "the tablet."));
  ui.settle();
  auto* field = qobject_cast<QPlainTextEdit*>(ui.item("lastContact"));
  ASSERT_NE(field, nullptr);
  const int lines = field->document()->documentLayout()->documentSize().toSize().height();
  EXPECT_GT(lines, 2);
  // Here the line count is turned into pixels: the field has to be at least as high as all its
  // lines together.
  EXPECT_GE(field->height(), lines * field->fontMetrics().lineSpacing()) << "cut off";
  const QRect contact = ui.place("lastContact");
  EXPECT_LE(contact.y() + contact.height(), ui.place("pairingPanel").y() + ui.place("pairingPanel").height());
  EXPECT_EQ(ui.window()->size(), QSize(560, 530));
  const QRect startStop = ui.place("startStopButton");
  EXPECT_EQ(startStop.y() + startStop.height(), 530 - 24);
  // The field has grown inside the panel, so the rows below must not have been pushed into the
  // action row.
  EXPECT_GE(startStop.y(), ui.place("hidCheckButton").y() + ui.place("hidCheckButton").height());
  companion.setLastContact(QStringLiteral("Last command: ripple from 10.0.0.2, just now"));
  ui.settle();
  // The field shrinks again once the notice is gone. Its resting height is two lines and 2 pixels,
  // even for a text that needs only one line.
  EXPECT_EQ(field->height(), 2 * field->fontMetrics().lineSpacing() + 2) << "back to two lines";
}

// Equal minimum and maximum sizes are what keep the user and the layouts from resizing the window,
// so all three sizes are checked.
TEST(CompanionView, IsOneFixedSizeWindowWithItsTitle) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  ASSERT_NE(ui.window(), nullptr);
  EXPECT_EQ(ui.window()->windowTitle(), "Quillmote Companion");
  EXPECT_EQ(ui.window()->size(), QSize(560, 530));
  EXPECT_EQ(ui.window()->minimumSize(), QSize(560, 530));
  EXPECT_EQ(ui.window()->maximumSize(), QSize(560, 530));
  // Every element fits inside the inset column, the action row included.
  const QRect button = ui.place("startStopButton");
  EXPECT_LE(button.x() + button.width(), 560 - 24);
  EXPECT_LE(button.y() + button.height(), 530 - 24);
}

// The column's eleven elements, top to bottom: inset by 24 on every side, 12 between elements (the tablet
// row above the code took the rest of the fixed height), the QR square
// (or its placeholder) 190 x 190 with 18 before the instructions, the details grid 15 between columns and 12
// between rows, and the action row on the bottom edge.
TEST(CompanionView, LaysOutTheColumnWithItsSizesAndSpacings) {
  // Both states are measured because the square is a different widget in each: the placeholder
  // when stopped, the code when running. The rest of the column has to stay in the same place.
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "ready" : "stopped");
    CompanionDouble companion;
    if (running) {
      companion.publish("Ready to pair", keyText, true);
    }
    WindowHarness ui(companion);
    ui.settle();
    // QRect's own bottom() and right() give the last pixel inside, one less than y + height and x
    // + width. These give the edge just past it, so that a gap of 12 between two elements comes
    // out as 12.
    const auto bottom = [](const QRect& r) { return r.y() + r.height(); };
    const auto right = [](const QRect& r) { return r.x() + r.width(); };

    // Title and status share the first row and may differ in height, so the row is the rectangle
    // around both.
    const QRect header = ui.place("title").united(ui.place("status"));
    const QRect subtitle = ui.place("subtitle");
    const QRect divider = ui.place("divider");
    const QRect tablets = ui.place("tabletRow");
    const QRect panel = ui.place("pairingPanel");
    const QRect details = ui.place("pairingDetails");
    const QRect toggle = ui.place("revealToggle");
    const QRect hint = ui.place("scriptingHint");
    const QRect hidCheck = ui.place("hidCheckButton");
    const QRect accessibility = ui.place("accessibilityButton");
    const QRect startStop = ui.place("startStopButton");

    EXPECT_EQ(header.y(), 24);
    EXPECT_EQ(header.x(), 24);
    EXPECT_EQ(right(ui.place("status")), 560 - 24);
    // The last contact under "Pair using", within the panel beside the square.
    const QRect contact = ui.place("lastContact");
    // The lower bound leaves room for the combo box's own height, which depends on the style.
    EXPECT_GE(contact.y(), bottom(ui.place("hostChoice")));
    EXPECT_LE(bottom(contact), bottom(panel));
    EXPECT_GE(contact.x(), right(ui.place(running ? "qrCode" : "qrPlaceholder")) + 18);
    EXPECT_EQ(right(contact), 560 - 24);
    // Each element is compared with the one before it, so a trace of 4 means the gap between the
    // tablet row and the pairing panel.
    const QRect column[] = {header, subtitle, divider, tablets, panel, details, toggle, hint, hidCheck};
    for (std::size_t i = 1; i < std::size(column); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(column[i].y() - bottom(column[i - 1]), 12);
      EXPECT_EQ(column[i].x(), 24);
    }
    EXPECT_EQ(divider.width(), 560 - 48);
    EXPECT_EQ(tablets.width(), 560 - 48);
    EXPECT_EQ(right(ui.place("removeTabletButton")), 560 - 24);
    EXPECT_EQ(ui.place("tabletChoice").height(), 19);
    EXPECT_EQ(divider.height(), 1);
    EXPECT_EQ(details.width(), 560 - 48);
    // The flexible space puts the action row on the inset column's bottom edge, one at each end.
    EXPECT_EQ(bottom(startStop), 530 - 24);
    EXPECT_EQ(bottom(accessibility), 530 - 24);
    EXPECT_EQ(accessibility.x(), 24);
    EXPECT_EQ(right(startStop), 560 - 24);
    // At least 12, not exactly: the flexible space lies between these two and takes up whatever
    // height is left.
    EXPECT_GE(accessibility.y(), bottom(hidCheck) + 12);

    const QRect square = ui.place(running ? "qrCode" : "qrPlaceholder");
    EXPECT_EQ(square.size(), QSize(190, 190));
    EXPECT_EQ(square.topLeft(), panel.topLeft());
    EXPECT_EQ(ui.place("pairingInstructions").x() - right(square), 18);

    const QRect hostLabel = ui.place("hostNameLabel");
    const QRect hostValue = ui.place("hostNameValue");
    const QRect hostCopy = ui.place("hostNameCopy");
    const QRect keyLabel = ui.place("keyLabel");
    const QRect keyValue = ui.place("keyValue");
    const QRect keyCopy = ui.place("keyCopy");
    // The grid's first column is as wide as its wider label, so the gap is measured from whichever
    // label reaches further right.
    EXPECT_EQ(hostValue.x() - std::max(right(hostLabel), right(keyLabel)), 15);
    EXPECT_EQ(hostValue.x(), keyValue.x());
    EXPECT_EQ(hostCopy.x() - right(hostValue), 15);
    EXPECT_EQ(right(hostCopy), 560 - 24);
    EXPECT_EQ(keyCopy.y() - bottom(hostCopy), 12);
    EXPECT_EQ(hostCopy.height(), 19);
    EXPECT_EQ(keyCopy.height(), 19);
    EXPECT_EQ(toggle.height(), 17);
    // The whole key fits its row at this width: nothing is elided.
    if (running) {
      // Only the running state has a key and an enabled toggle. An elided text would differ from
      // keyText, so equality shows that the whole key fits.
      ui.click("revealToggle");
      EXPECT_EQ(ui.text("keyValue"), keyText);
    }
  }
}

TEST(CompanionView, ReadyStateShowsScannablePairingCode) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  // Taking .local out of this name leaves studiodomain, and .local is then added at the end, which
  // gives the studiodomain.local expected below.
  ui.host.process = "studio.localdomain";
  ui.saveArtifact(ui.grab(), "window-stopped.png");

  companion.publish("Ready to pair", keyText, true);
  ASSERT_TRUE(ui.shown("qrCode"));
  const QImage shot = ui.grab();
  // The scan reads the saved picture of the whole window, so the code is tested as drawn on
  // screen, with its surroundings.
  const QString png = ui.saveArtifact(shot, "window-ready.png");

  const auto expected = PairingCode::make("studiodomain.local", keyText.toStdString())->url();
  ASSERT_TRUE(expected);
  EXPECT_EQ(decodeQr(png), QString::fromStdString(*expected) + "\n");

  // 170 x 170 of unsmoothed modules inside a 10-point white margin.
  const QRect square = ui.place("qrCode");
  EXPECT_EQ(square.width(), 190);
  EXPECT_EQ(square.height(), 190);
  const QPoint origin = square.topLeft();
  const qreal dpr = shot.devicePixelRatio();
  // 10 up to 179 are the 170 points inside the margin, as 190 - 2 * 10 = 170. Smoothed scaling
  // would leave grey pixels at module edges and make the code harder to scan.
  for (int y = 10; y < 180; ++y) {
    for (int x = 10; x < 180; ++x) {
      // Positions are in points while the picture is in device pixels, hence the factor. ASSERT
      // stops at the first grey pixel, where EXPECT could report up to 170 * 170 = 28900 of them.
      const QColor c = shot.pixelColor(QPoint(origin.x() + x, origin.y() + y) * dpr);
      ASSERT_TRUE(c == Qt::black || c == Qt::white) << "grey pixel at " << x << "," << y;
    }
  }
  // Halfway across and 5 points down, in the middle of the top margin.
  EXPECT_EQ(shot.pixelColor((origin + QPoint(95, 5)) * dpr), QColor(Qt::white));
}

TEST(CompanionView, RefusedHostNameKeepsPlaceholderWhileRunning) {
  CompanionDouble companion;
  companion.publish("Ready to pair", keyText, true);
  WindowHarness ui(companion);
  // A space is not allowed in a host name, so no pairing code can be made from this one, although
  // the companion runs and has a key.
  ui.host.local = "studio mac";
  companion.publish("Ready to pair", "", true);  // any publish redraws
  companion.publish("Ready to pair", keyText, true);
  EXPECT_FALSE(ui.shown("qrCode"));
  EXPECT_TRUE(ui.shown("qrPlaceholder"));
}

TEST(CompanionView, CopyButtonsPutExactTextsOnClipboard) {
  CompanionDouble companion;
  companion.publish("Ready to pair", keyText, true);
  WindowHarness ui(companion);
  // Puts a known other text there first, so that a button that copies nothing can't pass on what
  // the clipboard already held.
  ui.pasteboard.setText("something else");

  ui.host.local = "Renamed-Mac";
  companion.publish("redraw", keyText, true);  // the hosts are asked afresh at each redraw
  companion.publish("Ready to pair", keyText, true);
  ui.click("hostNameCopy");
  EXPECT_EQ(ui.pasteboard.text(), "Renamed-Mac.local");

  // The key is still masked when it is copied: the button has to take it from the controller, not
  // from the bullets in the field.
  ASSERT_EQ(ui.text("keyValue"), mask);
  ui.click("keyCopy");
  EXPECT_EQ(ui.pasteboard.text(), keyText.toStdString());
}

// Whether the key is revealed is the window's own state and outlives the key: with no key the
// field shows the hint, and the next key appears unmasked at once, even while the toggle is still
// disabled.
TEST(CompanionView, RevealSurvivesStopAndStart) {
  CompanionDouble companion;
  companion.publish("Ready to pair", keyText, true);
  WindowHarness ui(companion);
  EXPECT_EQ(ui.text("keyValue"), mask);
  ui.click("revealToggle");
  EXPECT_EQ(ui.text("keyValue"), keyText);

  companion.publish("Stopped", "", false);
  EXPECT_EQ(ui.text("keyValue"), "Start the companion");
  EXPECT_FALSE(ui.enabled("revealToggle"));
  companion.publish(QStringLiteral("Starting\u2026"), keyText, false);
  EXPECT_EQ(ui.text("keyValue"), keyText);
}

TEST(CompanionView, StartStopFollowsRunningAtTheClick) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  ui.click("startStopButton");
  EXPECT_EQ(companion.starts, 1);
  // The double's start() only counts, so the state changes just when the test publishes it.
  // Starting is not yet running, and so the second click asks for a start again.
  companion.publish(QStringLiteral("Starting\u2026"), keyText, false);
  ui.click("startStopButton");
  EXPECT_EQ(companion.starts, 2);
  companion.publish("Ready to pair", keyText, true);
  ui.click("startStopButton");
  EXPECT_EQ(companion.stops, 1);
  EXPECT_EQ(companion.starts, 2);
}

TEST(CompanionView, AccessibilityButtonFollowsKeyboard) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  EXPECT_EQ(ui.text("accessibilityButton"), "Enable Accessibility access");
  EXPECT_TRUE(ui.enabled("accessibilityButton"));
  ui.click("accessibilityButton");
  EXPECT_EQ(companion.accessibilityRequests, 1);

  companion.setKeyboard(true);
  ui.settle();
  EXPECT_EQ(ui.text("accessibilityButton"), "Accessibility enabled");
  EXPECT_FALSE(ui.enabled("accessibilityButton"));
  // A click on a disabled button does nothing, so the count stays at 1.
  ui.click("accessibilityButton");
  EXPECT_EQ(companion.accessibilityRequests, 1);
}

TEST(CompanionView, ActivationChangeAsksTheControllerToRecheckTrust) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  // A second window is needed to take the activation away, as the companion's window can only
  // become active again after losing it.
  QWindow other;
  other.resize(50, 50);
  other.show();
  other.requestActivate();
  ui.settle();
  // Opening the windows may already have caused rechecks, so the test compares with the count at
  // this point instead of a fixed number.
  const int before = companion.accessibilityRechecks;
  ui.window()->activateWindow();
  ui.settle();
  EXPECT_GT(companion.accessibilityRechecks, before);

  const int activated = companion.accessibilityRechecks;
  // Losing the activation counts as a change too, so the recheck is expected in both directions.
  other.requestActivate();
  ui.settle();
  EXPECT_GT(companion.accessibilityRechecks, activated);
}

TEST(CompanionView, HidCheckShowsLatestResult) {
  CompanionDouble companion;
  int runs = 0;
  // The second argument is the check that the button runs. Its text differs between the first and
  // the second run, so "second" can appear only if the second click ran it again and its result
  // replaced the old one.
  WindowHarness ui(companion, [&runs] { return ++runs == 1 ? std::string("first") : std::string("second"); });
  EXPECT_FALSE(ui.shown("hidResult"));
  ui.click("hidCheckButton");
  EXPECT_TRUE(ui.shown("hidResult"));
  EXPECT_EQ(ui.text("hidResult"), "first");
  ui.click("hidCheckButton");
  EXPECT_EQ(ui.text("hidResult"), "second");
  companion.publish("Ready to pair", keyText, true);
  EXPECT_EQ(ui.text("hidResult"), "second");
}

TEST(CompanionView, HidResultWrapsWithinTheWindow) {
  // The check's three texts; the declined one is wider than the room beside the button.
  const struct {
    const char* text;
    bool wraps;
  } cases[] = {
      {"Virtual HID is not available on this computer (no /dev/uhid).", false},
      {"Linux created the test device. Resolve recognition has not been tested.", false},
      {"Linux declined to create the test device. Check that this user may open /dev/uhid.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CompanionDouble companion;
    WindowHarness ui(companion, [&c] { return std::string(c.text); });
    ui.click("hidCheckButton");
    ASSERT_TRUE(ui.shown("hidResult"));
    EXPECT_EQ(ui.text("hidResult"), QString::fromUtf8(c.text));
    (void)ui.grab();  // a rendered frame: the layouts have placed the new text

    const auto* result = qobject_cast<const QLabel*>(ui.item("hidResult"));
    ASSERT_NE(result, nullptr);
    const QRect place = ui.place("hidResult");
    EXPECT_LE(place.x() + place.width(), 560 - 24);  // inside the inset column
    // Every line fits the label's width, whole: it is as tall as its wrapped lines need.
    const int needed = result->heightForWidth(result->width());
    EXPECT_GE(result->height(), needed);
    // One and a half lines is the border between one line and two. With a spacing of 16 it is 24,
    // so a single line of 16 stays below it and two lines of 32 lie above.
    EXPECT_EQ(needed > result->fontMetrics().lineSpacing() * 3 / 2, c.wraps);
    // The taller result pushes nothing out of the window and stays clear of the action row.
    EXPECT_LE(place.y() + place.height(), ui.place("accessibilityButton").y());
    EXPECT_GE(place.y(), ui.place("scriptingHint").y());
    const QRect startStop = ui.place("startStopButton");
    EXPECT_LE(startStop.y() + startStop.height(), 530 - 24);
  }
}

}  // namespace
}  // namespace quillmote

namespace quillmote {
namespace {

using testing::CompanionDouble;
using testing::WindowHarness;
using Family = InterfaceAddress::Family;

// Gives the entries from top to bottom, so that a test can check their order as well as which ones
// are there.
QStringList choices(WindowHarness& ui) {
  auto* box = static_cast<QComboBox*>(ui.item("hostChoice"));
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items.append(box->itemText(i));
  return items;
}

void pick(WindowHarness& ui, const QString& host) {
  auto* box = static_cast<QComboBox*>(ui.item("hostChoice"));
  const int index = box->findText(host);
  // findText gives -1 when the host is not listed. The ASSERT then leaves only pick(), and the
  // calling test goes on with its old choice.
  ASSERT_GE(index, 0) << host.toStdString();
  box->setCurrentIndex(index);
  // Setting the index in code does not send activated, which Qt keeps for the user, so the window
  // would not take the change for a pick.
  emit box->activated(index);  // what a pick by the user sends
  ui.settle();
}

// Any published change redraws; the same values twice do not.
void redraw(CompanionDouble& companion) {
  companion.publish("redraw", keyText, true);
  companion.publish("Ready to pair", keyText, true);
}

// "Pair using" lists the .local name and the usable addresses; its default is the name while a responder
// answers for it and the first address otherwise; the QR code, the host row and its Copy follow the choice,
// which holds across redraws until the host it names is gone.
TEST(CompanionView, PairUsingListsTheHostsAndTheCodeFollowsTheChoice) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  ui.network.add("eth0", Family::ipv4, {192, 0, 2, 10}, "192.0.2.10");
  // This interface is left out of defaults below, and its address is missing from the expected
  // choices.
  ui.network.add("docker0", Family::ipv4, {172, 17, 0, 1}, "172.17.0.1");
  // The sixteen bytes of the address and its text are given separately and have to agree: fd 00,
  // then zeros, then 1.
  ui.network.add("eth0", Family::ipv6, {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fd00::1");
  ui.network.defaults = {"eth0"};
  ui.host.process = "studio";
  companion.publish("Ready to pair", keyText, true);
  EXPECT_EQ(choices(ui), (QStringList{"studio.local", "192.0.2.10", "fd00::1"}));

  const auto decoded = [&ui] {
    return decodeQr(ui.saveArtifact(ui.grab(), QStringLiteral("window-pair-using.png")));
  };
  const auto urlFor = [](const char* host) {
    return QString::fromStdString(*PairingCode::make(host, keyText.toStdString())->url()) + "\n";
  };
  // Only host.process is set so far. The name is offered in the list, but it is not the default.
  EXPECT_EQ(ui.text("hostNameValue"), "192.0.2.10") << "no responder: the first address";
  EXPECT_EQ(decoded(), urlFor("192.0.2.10"));

  // The user has not picked anything yet, so the default may still move from the address to the
  // name.
  ui.host.local = "studio";  // a responder answers now
  redraw(companion);
  EXPECT_EQ(ui.text("hostNameValue"), "studio.local");
  EXPECT_EQ(decoded(), urlFor("studio.local"));

  pick(ui, "fd00::1");
  // Draws again after the pick: the choice has to win over the default, which would be
  // studio.local now.
  redraw(companion);
  EXPECT_EQ(ui.text("hostNameValue"), "fd00::1");
  EXPECT_EQ(decoded(), urlFor("fd00::1"));
  ui.click("hostNameCopy");
  EXPECT_EQ(ui.pasteboard.text(), "fd00::1");

  // Removes the entry added last, the IPv6 address. host.local is still set, so the default is the
  // name again and not 192.0.2.10.
  ui.network.listed.pop_back();  // the picked address has gone: back to the default
  redraw(companion);
  EXPECT_EQ(ui.text("hostNameValue"), "studio.local");
}

}  // namespace
}  // namespace quillmote

namespace quillmote {
namespace {

using testing::CompanionDouble;
using testing::WindowHarness;

// Looks through the application's top-level windows, since a dialog is a window of its own. Hidden
// widgets are passed over, so a dialog closed earlier that still exists is not mistaken for an
// open one. Gives null when nothing visible has the name.
QWidget* dialogItem(const char* name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->objectName() == QLatin1String(name)) return top;
    if (auto* found = top->findChild<QWidget*>(QLatin1String(name)); found != nullptr && found->isVisible()) {
      return found;
    }
  }
  return nullptr;
}

// "New Pairing Key" asks first; only "Replace Key" replaces, and a replacement that failed says why.
TEST(CompanionView, NewPairingKeyAsksFirstAndReplacesOnlyWhenTold) {
  CompanionDouble companion;
  companion.publish("Ready to pair", keyText, true);
  // The double's keys map stays empty, so its key() is still keyText after a tablet is selected.
  companion.publishTablets({{"a1b2c3d4e5f60718293a4b5c6d7e8f90", "Studio iPad"}},
                           "a1b2c3d4e5f60718293a4b5c6d7e8f90");
  WindowHarness ui(companion);
  EXPECT_EQ(ui.text("newKeyButton"), "New Pairing Key");

  ui.click("newKeyButton");
  ui.settle();
  auto* dialog = static_cast<QMessageBox*>(dialogItem("newKeyDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->informativeText().contains(QStringLiteral("scans the new code")));
  auto* cancel = static_cast<QPushButton*>(dialogItem("cancelNewKeyButton"));
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Cancel");
  cancel->click();
  ui.settle();
  EXPECT_EQ(companion.keyReplacements, 0);

  // Set before the button is pressed, because the double returns it from replaceKey() at once; any
  // text that is not empty means failure.
  companion.replaceKeyAnswer =
      QStringLiteral("The login keyring is locked; unlock it, then make a new key again.");
  ui.click("newKeyButton");
  ui.settle();
  // Looked up afresh, as Cancel has closed the first dialog and this click opened another.
  auto* replace = static_cast<QPushButton*>(dialogItem("replaceKeyButton"));
  ASSERT_NE(replace, nullptr);
  EXPECT_EQ(replace->text(), "Replace Key");
  replace->click();
  ui.settle();
  // The double counts the request before it answers, so a replacement that fails is counted as
  // well.
  EXPECT_EQ(companion.keyReplacements, 1);
  auto* failure = static_cast<QMessageBox*>(dialogItem("newKeyFailure"));
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->text(), companion.replaceKeyAnswer);
  // Closes the message so that it does not stay open among the top-level windows, where a later
  // dialogItem() would search.
  failure->close();
  ui.settle();
}

}  // namespace
}  // namespace quillmote
