// What assistive technology reads from the window, through Qt's accessibility interfaces (the ones its
// AT-SPI bridge serves): names, values, descriptions, disabled states, press actions and the Tab order.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QTest>

#include "companion_double.hpp"
#include "window_harness.hpp"

namespace quillmote {
namespace {

using testing::CompanionDouble;
using testing::WindowHarness;

// Puts a CompanionDouble in a chosen state, shows the window on it through a WindowHarness, and
// compares what the widgets' accessible interfaces report with that state. Widgets are found by
// objectName; read() copies an interface's answers into a Read, press() triggers its press action,
// and the double's counters and lists then show what reached the companion. A Read does not follow
// later changes, so the tests read again after a publish or press. Changes made in the harness's
// fakes are followed by a publish, which makes the window redraw.
const QString keyText = QStringLiteral("q+3/AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/8=");
const QString studioId = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90");
const QString kitchenId = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

// Ready, with two tablets, the first selected.
void pairTwo(CompanionDouble& companion) {
  companion.publish("Ready to pair", keyText, true);
  companion.publishTablets({{studioId, "Studio iPad"}, {kitchenId, "Kitchen iPad"}}, studioId);
}

// Copies taken at one moment. An empty value means no text interface or no text, and the defaults
// are also what a missing interface gives, in which case read() has recorded a failure.
struct Read {
  QString name;
  QString description;
  QString value;  // through the text interface, where there is one
  bool disabled = false;
  bool presses = false;  // offers the press action
};

Read read(WindowHarness& ui, const char* objectName) {
  Read seen;
  QAccessibleInterface* it = QAccessible::queryAccessibleInterface(ui.item(objectName));
  // ADD_FAILURE because ASSERT_NE needs a function returning void; the test goes on with a default
  // Read. A widget that item() did not find ends up here too, since a null object has no
  // interface.
  if (it == nullptr) {
    ADD_FAILURE() << objectName << " has no accessible interface";
    return seen;
  }
  seen.name = it->text(QAccessible::Name);
  seen.description = it->text(QAccessible::Description);
  if (QAccessibleTextInterface* text = it->textInterface()) {
    seen.value = text->text(0, text->characterCount());
  }
  seen.disabled = it->state().disabled;
  if (QAccessibleActionInterface* actions = it->actionInterface()) {
    seen.presses = actions->actionNames().contains(QAccessibleActionInterface::pressAction());
  }
  return seen;
}

// A failed ASSERT leaves only this function, and the calling test goes on. The press takes the
// accessible action's way, not the mouse input of WindowHarness::click().
void press(WindowHarness& ui, const char* objectName) {
  QAccessibleInterface* it = QAccessible::queryAccessibleInterface(ui.item(objectName));
  ASSERT_NE(it, nullptr);
  ASSERT_NE(it->actionInterface(), nullptr);
  it->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // qWait() keeps the event loop running, which the animation's timer needs in order to fire;
  // settle() alone does not wait for a timer.
  QTest::qWait(300);  // a pressed button clicks after its short press animation
  ui.settle();
}

TEST(WindowAccessibility, ValuesAndStatesReadAsShownInEachState) {
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "ready" : "stopped");
    CompanionDouble companion;
    if (running) {
      pairTwo(companion);
    }
    WindowHarness ui(companion);
    // The name is set when the window is already built, so it takes a redraw to show it. The first
    // publish below uses a text that belongs to neither state, so it differs from the one before;
    // the second puts the state's own text back.
    ui.host.local = "studio-mac";
    companion.publish("redraw", running ? keyText : QString(), running);  // any published change redraws
    companion.publish(running ? "Ready to pair" : "Stopped", running ? keyText : QString(), running);

    const Read choice = read(ui, "hostChoice");
    EXPECT_EQ(choice.name, "Pair using");
    EXPECT_FALSE(choice.description.isEmpty());
    EXPECT_TRUE(choice.presses);
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(ui.item("hostChoice"));
    EXPECT_EQ(box->role(), QAccessible::ComboBox);
    // The suffix is added on the way to the window: host.local is "studio-mac", and both this
    // choice and hostNameValue read "studio-mac.local".
    EXPECT_EQ(box->text(QAccessible::Value), "studio-mac.local");

    const Read contact = read(ui, "lastContact");
    EXPECT_EQ(contact.name, "Last tablet contact");
    EXPECT_EQ(contact.value, "No tablet has connected yet.");
    companion.setLastContact(QStringLiteral("Last command: play from 10.0.0.2, 7 s ago"));
    // No settle() in between: the new text has to be there by the time setLastContact() returns.
    EXPECT_EQ(read(ui, "lastContact").value, "Last command: play from 10.0.0.2, 7 s ago");

    const Read host = read(ui, "hostNameValue");
    EXPECT_EQ(host.name, "Hostname");
    EXPECT_EQ(host.value, "studio-mac.local");
    const Read key = read(ui, "keyValue");
    EXPECT_EQ(key.name, "Pairing key");
    // Sixteen bullets stand for a key of 44 characters, so the masked text shows neither the key
    // nor its length.
    EXPECT_EQ(key.value, running ? QString(16, QChar(0x2022)) : QStringLiteral("Start the companion"));

    // Both copy buttons are named "Copy", so the description is what tells them apart. The host
    // name can be copied in either state, the key only while running.
    const Read hostCopy = read(ui, "hostNameCopy");
    EXPECT_EQ(hostCopy.name, "Copy");
    EXPECT_EQ(hostCopy.description, "Copies the host name");
    EXPECT_FALSE(hostCopy.disabled);
    const Read keyCopy = read(ui, "keyCopy");
    EXPECT_EQ(keyCopy.name, "Copy");
    EXPECT_EQ(keyCopy.description, "Copies the pairing key");
    EXPECT_EQ(keyCopy.disabled, !running);
    EXPECT_EQ(read(ui, "revealToggle").disabled, !running);
    EXPECT_EQ(read(ui, "startStopButton").name, running ? "Stop Companion" : "Start Companion");
    const Read newKey = read(ui, "newKeyButton");
    EXPECT_EQ(newKey.name, "New Pairing Key");
    EXPECT_FALSE(newKey.description.isEmpty());
    // A disabled button must also stop offering its press action, so the two flags are opposites
    // here and in the tablet row.
    EXPECT_EQ(newKey.presses, running);
    EXPECT_EQ(newKey.disabled, !running) << "no tablet is selected while stopped";

    // The tablet row: a combo box named "Tablet" whose value is the selected tablet's name, and its two
    // buttons; while stopped there is no tablet, and none of them works.
    const Read tablet = read(ui, "tabletChoice");
    QAccessibleInterface* tablets = QAccessible::queryAccessibleInterface(ui.item("tabletChoice"));
    EXPECT_EQ(tablets->role(), QAccessible::ComboBox);
    EXPECT_EQ(tablet.name, "Tablet");
    EXPECT_FALSE(tablet.description.isEmpty());
    // The selection is read by two routes, the Value text here and the text interface through
    // read() below, and both have to agree.
    EXPECT_EQ(tablets->text(QAccessible::Value), running ? "Studio iPad" : "");
    EXPECT_EQ(tablet.value, running ? "Studio iPad" : "") << "the value AT-SPI reads, as text";
    EXPECT_EQ(tablet.disabled, !running);
    EXPECT_EQ(tablet.presses, running);
    const Read add = read(ui, "addTabletButton");
    EXPECT_EQ(add.name, QStringLiteral("Add Tablet\u2026"));
    EXPECT_FALSE(add.description.isEmpty());
    EXPECT_EQ(add.disabled, !running);
    EXPECT_EQ(add.presses, running);
    const Read remove = read(ui, "removeTabletButton");
    EXPECT_EQ(remove.name, QStringLiteral("Remove Tablet\u2026"));
    EXPECT_FALSE(remove.description.isEmpty());
    EXPECT_EQ(remove.disabled, !running);
    EXPECT_EQ(remove.presses, running);

    if (running) {
      const Read code = read(ui, "qrCode");
      EXPECT_EQ(code.name, "Pairing QR code");
      EXPECT_FALSE(code.description.isEmpty());
      // The description may say what the code is for, but must not spell out a link or the key
      // that keyValue masks.
      EXPECT_FALSE(code.description.contains(QStringLiteral("://")));
      EXPECT_FALSE(code.description.contains(keyText));
      EXPECT_EQ(QAccessible::queryAccessibleInterface(ui.item("qrCode"))->role(), QAccessible::Graphic);
    } else {
      // exists(), because item() would fail the test for a missing widget: while stopped the code
      // is absent, not just hidden.
      EXPECT_FALSE(ui.exists("qrCode"));
      EXPECT_EQ(read(ui, "qrPlaceholder").name, "Start Companion\nto show QR code");
    }
  }
}

TEST(WindowAccessibility, GrantedAccessibilityReadsDisabled) {
  CompanionDouble companion;
  WindowHarness ui(companion);
  companion.setKeyboard(true);
  ui.settle();
  const Read granted = read(ui, "accessibilityButton");
  EXPECT_EQ(granted.name, "Accessibility enabled");
  EXPECT_TRUE(granted.disabled);
}

TEST(WindowAccessibility, PressActionsDoWhatAClickDoes) {
  CompanionDouble companion;
  // Declared before ui because the callback holds it by reference and must not outlive it.
  int checks = 0;
  WindowHarness ui(companion, [&checks] {
    ++checks;
    return std::string("checked");
  });
  for (const char* name : {"startStopButton", "hidCheckButton", "accessibilityButton", "hostNameCopy"}) {
    EXPECT_TRUE(read(ui, name).presses) << name;
  }
  press(ui, "startStopButton");
  EXPECT_EQ(companion.starts, 1);
  press(ui, "hidCheckButton");
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(read(ui, "hidResult").name, "checked");
  press(ui, "accessibilityButton");
  EXPECT_EQ(companion.accessibilityRequests, 1);

  // revealToggle is disabled while stopped, and startStopButton now reads as Stop, so its second
  // press counts in stops, not starts.
  companion.publish("Ready to pair", keyText, true);
  press(ui, "revealToggle");
  EXPECT_EQ(read(ui, "keyValue").value, keyText);
  press(ui, "startStopButton");
  EXPECT_EQ(companion.stops, 1);
}

TEST(WindowAccessibility, TabGoesTopToBottom) {
  CompanionDouble companion;
  pairTwo(companion);
  WindowHarness ui(companion);
  const char* order[] = {"tabletChoice",
                         "addTabletButton",
                         "removeTabletButton",
                         "hostChoice",
                         "hostNameValue",
                         "hostNameCopy",
                         "keyValue",
                         "keyCopy",
                         "revealToggle",
                         "hidCheckButton",
                         "accessibilityButton",
                         "newKeyButton",
                         "startStopButton"};
  // Each name is checked against the one before it: 13 names give 12 steps, and the step from the
  // last back to the first is not compared.
  for (std::size_t i = 1; i < std::size(order); ++i) {
    SCOPED_TRACE(order[i]);
    QWidget* next = ui.item(order[i - 1])->nextInFocusChain();
    // The focus chain also holds widgets Tab does not stop at, such as labels. The skip goes by
    // focus policy alone, so a disabled control would still count as a stop.
    while (next != nullptr && next->focusPolicy() == Qt::NoFocus) {
      next = next->nextInFocusChain();
    }
    EXPECT_EQ(next, ui.item(order[i]));
  }
}

// Running with no tablet left: the selector and Remove read as unavailable where they always are, and Add
// is the one that works; its press opens the name question, whose field is named by its label, carries the
// name's fault as its description, and whose Add reads as disabled while there is one.
TEST(WindowAccessibility, WithNoTabletAddAloneWorksAndItsQuestionReadsItsFault) {
  CompanionDouble companion;
  companion.publish("Ready to pair", QString(), true);
  // A key filed under an unlisted tablet must not surface: the key row reads "Add a tablet",
  // neither the key nor the stopped text.
  companion.keys = {{studioId, keyText}};  // keys by tablet, none listed
  companion.publishTablets({}, QString());
  WindowHarness ui(companion);
  EXPECT_TRUE(read(ui, "tabletChoice").disabled);
  EXPECT_TRUE(read(ui, "removeTabletButton").disabled);
  EXPECT_TRUE(read(ui, "newKeyButton").disabled);
  EXPECT_FALSE(read(ui, "addTabletButton").disabled);
  EXPECT_EQ(read(ui, "keyValue").value, "Add a tablet");

  press(ui, "addTabletButton");
  QWidget* field = nullptr;
  QWidget* ok = nullptr;
  // The dialog is a window of its own, so it is sought among the top-level widgets, and
  // isVisible() passes over a closed one. That press() returned with it open also shows that it
  // does not block in an event loop of its own.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QLatin1String("addTabletDialog") && top->isVisible()) {
      field = top->findChild<QWidget*>(QStringLiteral("tabletNameField"));
      ok = top->findChild<QWidget*>(QStringLiteral("addTabletOk"));
    }
  }
  ASSERT_TRUE(field != nullptr && ok != nullptr) << "Add Tablet's press opened no question";
  QAccessibleInterface* name = QAccessible::queryAccessibleInterface(field);
  EXPECT_EQ(name->role(), QAccessible::EditableText);
  EXPECT_EQ(name->text(QAccessible::Name), "Name of the new tablet");
  EXPECT_EQ(name->textInterface()->text(0, name->textInterface()->characterCount()), "Tablet 1");
  EXPECT_EQ(name->text(QAccessible::Description), "");
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(ok)->state().disabled);
  QTest::keyClick(field, Qt::Key_Backspace);  // the default name is selected: gone
  // The field's textChanged runs the check inside the key event, so description and button are up
  // to date without settle().
  EXPECT_EQ(name->text(QAccessible::Description), "Give the tablet a name.");
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(ok)->state().disabled);
  QTest::keyClicks(field, "Studio iPad");
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(ok)->state().disabled);
  // Return in the field presses the default button, Add, which works only while enabled. The typed
  // name is then added once, and the new tablet becomes the selected one.
  QTest::keyClick(field, Qt::Key_Return);
  ui.settle();
  EXPECT_EQ(companion.added, QStringList{"Studio iPad"});
  EXPECT_FALSE(read(ui, "removeTabletButton").disabled);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(ui.item("tabletChoice"))->text(QAccessible::Value),
            "Studio iPad");
}

// The items of a choice's list by name, as assistive technology finds them under the combo box.
QAccessibleInterface* listItem(WindowHarness& ui, const char* objectName, const QString& name) {
  // Child 0 of an accessible combo box is its list, even while the popup is closed. Without a list
  // the loop is skipped and the search ends as for an unknown name, with a recorded failure and
  // null.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(ui.item(objectName))->child(0);
  for (int i = 0; list != nullptr && i < list->childCount(); ++i) {
    if (list->child(i)->text(QAccessible::Name) == name) return list->child(i);
  }
  ADD_FAILURE() << "no item " << name.toStdString() << " under " << objectName;
  return nullptr;
}

// The selected tablet is its list's one selected item; toggling another item of the closed list picks that
// tablet, as a click would, and toggling the picked one off changes nothing. The same for "Pair using".
TEST(WindowAccessibility, AChoicesItemsShowThePickAndAToggleMakesOne) {
  CompanionDouble companion;
  pairTwo(companion);
  WindowHarness ui(companion);
  QAccessibleInterface* studio = listItem(ui, "tabletChoice", "Studio iPad");
  QAccessibleInterface* kitchen = listItem(ui, "tabletChoice", "Kitchen iPad");
  ASSERT_TRUE(studio != nullptr && kitchen != nullptr);
  EXPECT_TRUE(studio->state().selected);
  EXPECT_FALSE(kitchen->state().selected);

  ASSERT_NE(kitchen->actionInterface(), nullptr);
  kitchen->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  ui.settle();
  EXPECT_EQ(companion.selections, QStringList{kitchenId});
  EXPECT_EQ(read(ui, "tabletChoice").value, "Kitchen iPad");
  // Looked up again, so that the test does not depend on the list keeping its items through the
  // pick.
  kitchen = listItem(ui, "tabletChoice", "Kitchen iPad");
  ASSERT_NE(kitchen, nullptr);
  EXPECT_TRUE(kitchen->state().selected);
  EXPECT_FALSE(listItem(ui, "tabletChoice", "Studio iPad")->state().selected);

  kitchen->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  ui.settle();
  // The requests have not grown, so the second toggle asked for nothing, neither the same tablet
  // again nor none.
  EXPECT_EQ(companion.selections, QStringList{kitchenId});
  EXPECT_TRUE(listItem(ui, "tabletChoice", "Kitchen iPad")->state().selected) << "still the pick";

  // While stopped the list is empty and nothing can be picked; "Pair using" picks a host the same way.
  ui.network.add("eth0", InterfaceAddress::Family::ipv4, {192, 0, 2, 10}, "192.0.2.10");
  // The address joined the fake after the window was built, so a redraw has to bring it into the
  // list.
  companion.publish("redraw", keyText, true);
  ui.settle();
  QAccessibleInterface* address = listItem(ui, "hostChoice", "192.0.2.10");
  ASSERT_NE(address, nullptr);
  address->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  ui.settle();
  // The picked address appears in the name row as it is, without ".local".
  EXPECT_EQ(read(ui, "hostNameValue").value, "192.0.2.10");
}

}  // namespace
}  // namespace quillmote
