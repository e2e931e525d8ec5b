// The window's tablet controls over the controller stand-in: the "Tablet" selector and the code and key of
// the tablet picked there, "Add Tablet…" with its name question, "Remove Tablet…" with its question, and
// "New Pairing Key" for the selected tablet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "companion_double.hpp"
#include "window_harness.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote {
namespace {

using testing::CompanionDouble;
using testing::WindowHarness;

const QString studioId = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90");
const QString kitchenId = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
const QString studioKey = CompanionDouble::keyFor(1);
const QString kitchenKey = CompanionDouble::keyFor(2);

// Running with two tablets, the first selected.
void pairTwo(CompanionDouble& companion) {
  companion.keys = {{studioId, studioKey}, {kitchenId, kitchenKey}};
  companion.publish("Ready to pair", QString(), true);
  companion.publishTablets({{studioId, "Studio iPad"}, {kitchenId, "Kitchen iPad"}}, studioId);
}

QComboBox* selector(WindowHarness& ui) {
  return static_cast<QComboBox*>(ui.item("tabletChoice"));
}

QStringList listed(WindowHarness& ui) {
  QStringList names;
  for (int i = 0; i < selector(ui)->count(); ++i) names.append(selector(ui)->itemText(i));
  return names;
}

// The visible top-level dialog or widget of this name, or one inside one.
template <typename T = QWidget>
T* shownItem(const char* name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->objectName() == QLatin1String(name)) return qobject_cast<T*>(top);
    if (auto* found = top->findChild<T*>(QLatin1String(name)); found != nullptr && found->isVisible()) {
      return found;
    }
  }
  return nullptr;
}

QString decodeQr(WindowHarness& ui) {
  // One file per test: the cases run as processes of their own, side by side.
  const QString png = ui.saveArtifact(
      ui.grab(), QStringLiteral("window-%1.png")
                     .arg(QLatin1String(::testing::UnitTest::GetInstance()->current_test_info()->name())));
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"),
             {QStringLiteral("--nodbus"), QStringLiteral("--raw"), QStringLiteral("-q"), png});
  return zbar.waitForFinished(30000) ? QString::fromUtf8(zbar.readAllStandardOutput()).trimmed() : QString();
}

QString urlFor(const QString& key) {
  return QString::fromStdString(*PairingCode::make("studio.local", key.toStdString())->url());
}

// What the tablet controls are in each state: while stopped there are no tablets and nothing works; running
// with none, Add alone; running with one selected, everything, the key row and the code being its own.
TEST(TabletControls, EnabledAsTheControllerStateAllows) {
  const struct {
    const char* name;
    bool running;
    bool tablets;
    bool selectorAndRemove;
    bool add;
    QString keyRow;
    QString placeholder;  // empty: the code is shown
  } cases[] = {
      {"stopped", false, false, false, false, "Start the companion", "Start Companion\nto show QR code"},
      {"running, no tablet", true, false, false, true, "Add a tablet", "Add a tablet\nto show QR code"},
      {"running, two tablets", true, true, true, true, QString(16, QChar(0x2022)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompanionDouble companion;
    WindowHarness ui(companion);
    ui.host.local = "studio";
    if (c.tablets) {
      pairTwo(companion);
    } else {
      companion.keys = {{studioId, studioKey}};  // keys by tablet, but none listed
      companion.publish(c.running ? "Ready to pair" : "Stopped", QString(), c.running);
    }
    EXPECT_EQ(ui.enabled("tabletChoice"), c.selectorAndRemove);
    EXPECT_EQ(ui.enabled("removeTabletButton"), c.selectorAndRemove);
    EXPECT_EQ(ui.enabled("newKeyButton"), c.selectorAndRemove);
    EXPECT_EQ(ui.enabled("addTabletButton"), c.add);
    EXPECT_EQ(ui.text("addTabletButton"), QStringLiteral("Add Tablet\u2026"));
    EXPECT_EQ(ui.text("removeTabletButton"), QStringLiteral("Remove Tablet\u2026"));
    EXPECT_TRUE(ui.shown("tabletChoice")) << "disabled, not hidden";
    EXPECT_TRUE(ui.shown("removeTabletButton")) << "disabled, not hidden";
    EXPECT_EQ(ui.text("keyValue"), c.keyRow);
    EXPECT_EQ(ui.enabled("keyCopy"), c.tablets);
    EXPECT_EQ(ui.enabled("revealToggle"), c.tablets);
    EXPECT_EQ(ui.exists("qrCode"), c.placeholder.isEmpty());
    if (!c.placeholder.isEmpty()) {
      EXPECT_EQ(ui.text("qrPlaceholder"), c.placeholder);
    }
    EXPECT_EQ(listed(ui), c.tablets ? QStringList({"Studio iPad", "Kitchen iPad"}) : QStringList());
  }
}

// A tablet listed whose keyring item holds no usable key: the row says to make a new one, which is allowed.
TEST(TabletControls, ASelectedTabletWithoutAKeyAsksForANewOne) {
  CompanionDouble companion;
  companion.keys = {{kitchenId, kitchenKey}};
  companion.publish("Ready to pair", QString(), true);
  companion.publishTablets({{studioId, "Studio iPad"}, {kitchenId, "Kitchen iPad"}}, studioId);
  WindowHarness ui(companion);
  EXPECT_EQ(ui.text("keyValue"), "Make a new pairing key");
  EXPECT_EQ(ui.text("qrPlaceholder"), "Make a new pairing key\nto show QR code");
  EXPECT_FALSE(ui.enabled("keyCopy"));
  EXPECT_TRUE(ui.enabled("newKeyButton"));
}

// A pick in the selector (by mouse or by the keyboard's arrows on the closed box) selects that tablet, and
// the code, the key row and its Copy are that tablet's.
TEST(TabletControls, SelectingATabletShowsItsCodeAndKey) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  ui.host.local = "studio";
  pairTwo(companion);
  EXPECT_EQ(selector(ui)->currentText(), "Studio iPad");
  EXPECT_EQ(decodeQr(ui), urlFor(studioKey));
  ui.click("revealToggle");
  EXPECT_EQ(ui.text("keyValue"), studioKey);

  selector(ui)->setFocus();
  QTest::keyClick(selector(ui), Qt::Key_Down);
  ui.settle();
  EXPECT_EQ(companion.selections, QStringList{kitchenId});
  EXPECT_EQ(selector(ui)->currentText(), "Kitchen iPad");
  EXPECT_EQ(ui.text("keyValue"), kitchenKey);
  EXPECT_EQ(decodeQr(ui), urlFor(kitchenKey));
  ui.click("keyCopy");
  EXPECT_EQ(ui.pasteboard.text(), kitchenKey.toStdString());

  // The controller's own change of selection (another program's) is shown, and calls nothing back.
  companion.publishTablets({{studioId, "Studio iPad"}, {kitchenId, "Kitchen iPad"}}, studioId);
  ui.settle();
  EXPECT_EQ(selector(ui)->currentText(), "Studio iPad");
  EXPECT_EQ(ui.text("keyValue"), studioKey);
  EXPECT_EQ(companion.selections, QStringList{kitchenId});
}

// "Add Tablet…" asks for a name, prefilled with the default; each fault shows as it is typed, with Add
// disabled; Cancel adds nothing; Add adds the tablet under that name, and its code is shown.
TEST(TabletControls, AddTabletAsksForAValidNameAndShowsTheNewCode) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  ui.host.local = "studio";
  pairTwo(companion);

  ui.click("addTabletButton");
  auto* dialog = shownItem<QDialog>("addTabletDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Add Tablet");
  auto* field = shownItem<QLineEdit>("tabletNameField");
  auto* fault = shownItem<QLabel>("tabletNameFault");
  auto* add = shownItem<QPushButton>("addTabletOk");
  auto* cancel = shownItem<QPushButton>("cancelAddTabletButton");
  ASSERT_TRUE(field && fault && add && cancel);
  EXPECT_EQ(field->text(), "Tablet 3");
  EXPECT_EQ(field->selectedText(), "Tablet 3") << "typing replaces the default";
  EXPECT_EQ(fault->text(), "");
  EXPECT_TRUE(add->isEnabled());
  EXPECT_EQ(add->text(), "Add");
  EXPECT_EQ(cancel->text(), "Cancel");

  const struct {
    QString typed;
    QString fault;
  } typing[] = {
      {"kitchen ipad", "Another tablet is named that."},
      {"", "Give the tablet a name."},
      {QString(41, QLatin1Char('x')), "A tablet's name is at most 40 characters."},
      {QString(40, QLatin1Char('x')), ""},
      {"Studio iPad 2", ""},
  };
  for (const auto& t : typing) {
    SCOPED_TRACE(t.typed.toStdString());
    field->selectAll();
    if (t.typed.isEmpty()) {
      QTest::keyClick(field, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(field, t.typed);
    }
    EXPECT_EQ(fault->text(), t.fault);
    EXPECT_EQ(add->isEnabled(), t.fault.isEmpty());
    EXPECT_EQ(field->accessibleDescription(), t.fault) << "read with the field";
  }
  QTest::keyClick(field, Qt::Key_Return);  // the default button: Add
  ui.settle();
  EXPECT_EQ(companion.added, QStringList{"Studio iPad 2"});
  EXPECT_EQ(shownItem("addTabletDialog"), nullptr);
  EXPECT_EQ(listed(ui), QStringList({"Studio iPad", "Kitchen iPad", "Studio iPad 2"}));
  EXPECT_EQ(selector(ui)->currentText(), "Studio iPad 2");
  EXPECT_EQ(decodeQr(ui), urlFor(CompanionDouble::keyFor(3)));

  // A name with a fault is not taken by Return either; Escape leaves without adding.
  ui.click("addTabletButton");
  field = shownItem<QLineEdit>("tabletNameField");
  ASSERT_NE(field, nullptr);
  field->setText("Kitchen iPad");
  QTest::keyClick(field, Qt::Key_Return);
  ui.settle();
  EXPECT_NE(shownItem("addTabletDialog"), nullptr);
  QTest::keyClick(field, Qt::Key_Escape);
  ui.settle();
  EXPECT_EQ(shownItem("addTabletDialog"), nullptr);
  EXPECT_EQ(companion.added, QStringList{"Studio iPad 2"});

  // A refused add is said, as a refused new key is, and nothing is listed.
  companion.addTabletAnswer =
      QStringLiteral("The login keyring is locked; unlock it, then add the tablet again.");
  ui.click("addTabletButton");
  shownItem<QPushButton>("addTabletOk")->click();
  ui.settle();
  auto* failure = shownItem<QMessageBox>("addTabletFailure");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->text(), companion.addTabletAnswer);
  failure->close();
  EXPECT_EQ(listed(ui).size(), 3);
}

// "Remove Tablet…" asks first, naming the tablet, Cancel the default and Escape's; only "Remove" removes;
// a refused removal is said; the last one can go, and then only Add is left.
TEST(TabletControls, RemoveTabletAsksFirstAndTheLastLeavesAddAlone) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  ui.host.local = "studio";
  pairTwo(companion);

  ui.click("removeTabletButton");
  auto* ask = shownItem<QMessageBox>("removeTabletDialog");
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->windowTitle(), "Remove Tablet");
  EXPECT_EQ(ask->text() + " " + ask->informativeText(),
            "Remove Studio iPad? It can no longer control this computer. Other tablets keep working.");
  auto* remove = shownItem<QPushButton>("confirmRemoveTabletButton");
  auto* cancel = shownItem<QPushButton>("cancelRemoveTabletButton");
  ASSERT_TRUE(remove && cancel);
  EXPECT_EQ(remove->text(), "Remove");
  EXPECT_EQ(cancel->text(), "Cancel");
  EXPECT_EQ(ask->defaultButton(), cancel);
  EXPECT_EQ(ask->escapeButton(), cancel);
  QTest::keyClick(ask, Qt::Key_Escape);
  ui.settle();
  EXPECT_EQ(shownItem("removeTabletDialog"), nullptr);
  ui.click("removeTabletButton");
  shownItem<QPushButton>("cancelRemoveTabletButton")->click();
  ui.settle();
  EXPECT_TRUE(companion.removed.isEmpty());
  EXPECT_EQ(listed(ui).size(), 2);

  companion.removeTabletAnswer =
      QStringLiteral("The login keyring is locked; unlock it, then remove the tablet.");
  ui.click("removeTabletButton");
  shownItem<QPushButton>("confirmRemoveTabletButton")->click();
  ui.settle();
  auto* failure = shownItem<QMessageBox>("removeTabletFailure");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->windowTitle(), "Remove Tablet");
  EXPECT_EQ(failure->text(), companion.removeTabletAnswer);
  failure->close();
  EXPECT_EQ(listed(ui).size(), 2);

  companion.removeTabletAnswer.clear();
  companion.removed.clear();
  ui.click("removeTabletButton");
  shownItem<QPushButton>("confirmRemoveTabletButton")->click();
  ui.settle();
  EXPECT_EQ(companion.removed, QStringList{studioId});
  EXPECT_EQ(listed(ui), QStringList{"Kitchen iPad"});
  EXPECT_EQ(decodeQr(ui), urlFor(kitchenKey));

  ui.click("removeTabletButton");
  ask = shownItem<QMessageBox>("removeTabletDialog");
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->text(), "Remove Kitchen iPad?");
  shownItem<QPushButton>("confirmRemoveTabletButton")->click();
  ui.settle();
  EXPECT_EQ(companion.removed, QStringList({studioId, kitchenId}));
  EXPECT_TRUE(listed(ui).isEmpty());
  EXPECT_TRUE(ui.enabled("addTabletButton"));
  EXPECT_FALSE(ui.enabled("tabletChoice"));
  EXPECT_FALSE(ui.enabled("removeTabletButton"));
  EXPECT_FALSE(ui.enabled("newKeyButton"));
  EXPECT_EQ(ui.text("keyValue"), "Add a tablet");
  EXPECT_FALSE(ui.exists("qrCode"));
  EXPECT_EQ(ui.window()->focusWidget(), ui.item("addTabletButton")) << "what is left to do";
}

// The new key's question names the selected tablet and says the others keep working.
TEST(TabletControls, NewPairingKeyReplacesTheSelectedTabletsKeyOnly) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  pairTwo(companion);
  companion.selectTablet(kitchenId);
  ui.click("newKeyButton");
  auto* ask = shownItem<QMessageBox>("newKeyDialog");
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->text(), "Replace the pairing key of Kitchen iPad?");
  EXPECT_EQ(ask->informativeText(),
            "Kitchen iPad can no longer connect until it scans the new code. Other tablets keep working.");
  shownItem<QPushButton>("cancelNewKeyButton")->click();
  ui.settle();
}

// The busiest the column gets: a long tablet name, the longest contact line, and the HID check's wrapped
// text; nothing leaves the fixed window or overlaps its neighbour.
TEST(TabletControls, EverythingFitsTheFixedWindowAtItsFullest) {
  CompanionDouble companion;
  WindowHarness ui(companion, [] {
    return std::string("Linux declined to create the test device. Check that this user may open /dev/uhid.");
  });
  ui.host.local = "studio";
  companion.keys = {{studioId, studioKey}};
  companion.publish("Ready to pair", QString(), true);
  companion.publishTablets({{studioId, QString(40, QLatin1Char('W'))}}, studioId);
  companion.setLastContact(QStringLiteral(
      "Last command: play from Studio iPad (2001:db8:1234:5678:9abc:def0:1234:5678), 59 min ago"));
  ui.click("hidCheckButton");
  ui.saveArtifact(ui.grab(), QStringLiteral("window-tablets-fullest.png"));

  const auto bottom = [](const QRect& r) { return r.y() + r.height(); };
  const auto right = [](const QRect& r) { return r.x() + r.width(); };
  EXPECT_EQ(ui.window()->size(), QSize(560, 530));
  const char* rows[] = {"divider",        "tabletRow",    "pairingPanel",
                        "pairingDetails", "revealToggle", "scriptingHint"};
  for (std::size_t i = 1; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i]);
    EXPECT_GT(ui.place(rows[i]).y(), bottom(ui.place(rows[i - 1])));
  }
  EXPECT_GT(ui.place("hidResult").y(), bottom(ui.place("scriptingHint")));
  EXPECT_LT(bottom(ui.place("hidResult")), ui.place("startStopButton").y());
  EXPECT_EQ(bottom(ui.place("startStopButton")), 530 - 24);
  for (const char* name : {"tabletChoice", "addTabletButton", "removeTabletButton"}) {
    SCOPED_TRACE(name);
    EXPECT_LE(right(ui.place(name)), 560 - 24);
    EXPECT_GT(ui.place(name).width(), 0);
  }
  // The buttons show their whole labels; the long name is what gives way.
  for (const char* name : {"addTabletButton", "removeTabletButton"}) {
    auto* button = static_cast<QPushButton*>(ui.item(name));
    EXPECT_GE(button->width(), button->sizeHint().width()) << name;
  }
  EXPECT_LE(bottom(ui.place("lastContact")), bottom(ui.place("pairingPanel")));
}

}  // namespace
}  // namespace quillmote
