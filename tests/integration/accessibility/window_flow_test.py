# The companion's window used the way a screen-reader user or a keyboard-only user uses it: read its values
# and states from the AT-SPI tree, then drive it through start, reveal, copy and stop, and through adding,
# switching between and removing tablets, either by each element's own action or by the keyboard alone. Runs
# the real app inside a headless session (its own keyring: the first start pairs "Tablet 1"); it listens on
# the companion's real port while started.
import os
import re
import subprocess
import sys
import unittest
import urllib.parse

import pyatspi
from companion_tree import (CompanionApp, choices_of, clipboard, do_action, find_in, focused_in, port_free,
                            text_of, usable, wait_for)

MASK = "\u2022" * 16
KEY = re.compile(r"^[A-Za-z0-9+/]{43}=$")
PLACEHOLDER = "Start Companion\nto show QR code"
ADD = "Add Tablet\u2026"


def key_of(url):
    """The key a pairing URL carries ("+" is a plus there, not a space), or None."""
    if not url:
        return None
    fields = dict(part.split("=", 1) for part in urllib.parse.urlsplit(url).query.split("&") if "=" in part)
    return urllib.parse.unquote(fields["key"]) if "key" in fields else None


REMOVE = "Remove Tablet\u2026"
CONTACT_AGE = r"(just now|\d+ s ago)"


class WindowFlow(unittest.TestCase):
    def setUp(self):
        self.assertTrue(wait_for(port_free, 60, 0.5), "the companion's port is held by another program")
        self.app = CompanionApp()
        self.addCleanup(self.app.close)

    # What the tree holds, by the names a user sees.
    def host_value(self):
        return self.app.one(pyatspi.ROLE_TEXT, "Hostname")

    def key_value(self):
        return self.app.one(pyatspi.ROLE_TEXT, "Pairing key")

    def key_copy(self):
        return self.app.one(pyatspi.ROLE_PUSH_BUTTON, "Copy", "Copies the pairing key")

    def host_choice(self):
        return self.app.one(pyatspi.ROLE_COMBO_BOX, "Pair using")

    def host_copy(self):
        return self.app.one(pyatspi.ROLE_PUSH_BUTTON, "Copy", "Copies the host name")

    def toggle(self):
        return self.app.one(pyatspi.ROLE_CHECK_BOX, "Show pairing key")

    def tablet_choice(self):
        return self.app.one(pyatspi.ROLE_COMBO_BOX, "Tablet")

    def tablet(self):
        """The selected tablet's name: the "Tablet" combo box's value."""
        return text_of(self.tablet_choice())

    def button(self, name):
        return self.app.one(pyatspi.ROLE_PUSH_BUTTON, name)

    def expect_tablet(self, name, listed):
        self.assertTrue(wait_for(lambda: self.tablet() == name, 10), f"the Tablet box reads {self.tablet()!r}")
        self.assertEqual(choices_of(self.tablet_choice()), listed)
        selected = [i.name for i in find_in(self.tablet_choice(), pyatspi.ROLE_LIST_ITEM)
                    if "selected" in {pyatspi.stateToString(s) for s in i.getState().getStates()}]
        self.assertEqual(selected, [name], "the selected tablet is its list's one selected item")

    def shown_key(self, code=None):
        """The selected tablet's key, revealed, and checked to be the one its QR code carries."""
        key = wait_for(lambda: (lambda t: t if KEY.match(t) else None)(text_of(self.key_value())), 10)
        self.assertTrue(key, f"the key row reads {text_of(self.key_value())!r}")
        self.assertTrue(wait_for(lambda: key_of(self.app.qr_url()) == key, 10),
                        f"the QR code says {self.app.qr_url()!r}, not a URL with the key {key}")
        return key
    def last_contact(self):
        return text_of(self.app.one(pyatspi.ROLE_TEXT, "Last tablet contact"))

    def send_as_tablet(self, key, action):
        """One request from this machine with this key, as the tablet sends it; the reply does not matter."""
        url = "quillmote://pair?v=1&host=127.0.0.1&key=" + urllib.parse.quote(key, safe="+/")
        binary = os.path.join(os.environ.get("QUILLMOTE_BIN_DIR", "."), "quillmote")
        subprocess.run([binary, "send", url, action], capture_output=True, timeout=30)

    def expect_contact(self, pattern):
        line = re.compile(pattern)
        seen = wait_for(lambda: (lambda t: t if line.match(t) else None)(self.last_contact()), 10)
        self.assertTrue(seen, f"Last tablet contact reads {self.last_contact()!r}, not {pattern}")

    def expect_stopped(self):
        self.app.one(pyatspi.ROLE_LABEL, "Stopped")
        self.app.one(pyatspi.ROLE_PUSH_BUTTON, "Start Companion")
        # No tablets are listed while stopped: the tablet controls and New Pairing Key read as unavailable.
        self.assertEqual(self.tablet(), "")
        for element in (self.tablet_choice(), self.button(ADD), self.button(REMOVE), self.button("New Pairing Key")):
            self.assertFalse(usable(element), f"{element.name} reads as enabled while stopped")
        # The host the code carries is the one chosen in "Pair using", which also lists the .local name.
        host = text_of(self.host_value())
        choices = choices_of(self.host_choice())
        self.assertIn(host, choices)
        self.assertTrue(any(c.endswith(".local") for c in choices), f"no .local name in {choices}")
        self.assertEqual(text_of(self.key_value()), "Start the companion")
        self.assertFalse(usable(self.key_copy()), "the key's Copy reads as enabled while stopped")
        self.assertFalse(usable(self.toggle()), "Show pairing key reads as enabled while stopped")
        self.assertTrue(usable(self.host_copy()))
        self.assertEqual(self.app.all(pyatspi.ROLE_IMAGE, "Pairing QR code"), [], "a QR code element while stopped")
        self.app.one(pyatspi.ROLE_LABEL, PLACEHOLDER)
        # The Accessibility button: disabled exactly when access is already granted.
        granted = self.app.all(pyatspi.ROLE_PUSH_BUTTON, "Accessibility enabled")
        asking = self.app.all(pyatspi.ROLE_PUSH_BUTTON, "Enable Accessibility access")
        self.assertEqual(len(granted) + len(asking), 1)
        if granted:
            self.assertFalse(usable(granted[0]), "Accessibility enabled reads as enabled")
        else:
            self.assertTrue(usable(asking[0]))
        return host

    def expect_ready(self):
        self.assertTrue(wait_for(lambda: self.app.all(pyatspi.ROLE_LABEL, "Ready to pair"), 30), "never Ready to pair")
        self.app.one(pyatspi.ROLE_PUSH_BUTTON, "Stop Companion")
        self.assertTrue(wait_for(lambda: self.tablet(), 10), "no tablet selected once ready")
        for element in (self.tablet_choice(), self.button(ADD), self.button(REMOVE), self.button("New Pairing Key")):
            self.assertTrue(usable(element), f"{element.name} reads as disabled while ready")
        self.assertEqual(text_of(self.key_value()), MASK)
        self.assertTrue(usable(self.key_copy()))
        self.assertTrue(usable(self.toggle()))
        code = self.app.one(pyatspi.ROLE_IMAGE, "Pairing QR code")
        self.assertTrue(code.description, "the QR code's element says nothing of what it is for")
        self.assertNotIn("://", code.description)
        self.assertEqual(self.app.all(pyatspi.ROLE_LABEL, PLACEHOLDER), [])
        return code

    def expect_revealed(self, code):
        key = wait_for(lambda: (lambda t: t if KEY.match(t) else None)(text_of(self.key_value())), 10)
        self.assertTrue(key, f"the key row reads {text_of(self.key_value())!r} after Show pairing key")
        self.assertNotIn(key, code.description)
        return key

    def test_through_each_elements_action(self):
        host = self.expect_stopped()

        self.assertTrue(do_action(self.app.one(pyatspi.ROLE_PUSH_BUTTON, "Start Companion"), "Press"))
        code = self.expect_ready()

        self.assertTrue(do_action(self.toggle(), "Toggle"))
        key = self.expect_revealed(code)

        # What the companion saw last, read by its name: a tablet with another key, then one with this key.
        self.assertEqual(self.last_contact(), "No tablet has connected yet.")
        self.send_as_tablet("A" * 43 + "=", "play")
        self.expect_contact(r"^A tablet at 127\.0\.0\.1 used another pairing key, (just now|\d+ s ago)$")
        self.send_as_tablet(key, "unknownAction")
        self.expect_contact(r"^Last command: unknownAction from Tablet 1 \(127\.0\.0\.1\), " + CONTACT_AGE + "$")

        self.assertTrue(do_action(self.key_copy(), "Press"))
        self.assertTrue(wait_for(lambda: clipboard() == key, 10), f"clipboard holds {clipboard()!r}")
        self.assertTrue(do_action(self.host_copy(), "Press"))
        self.assertTrue(wait_for(lambda: clipboard() == host, 10), f"clipboard holds {clipboard()!r}")

        self.assertTrue(do_action(self.app.one(pyatspi.ROLE_PUSH_BUTTON, "Stop Companion"), "Press"))
        self.assertTrue(wait_for(lambda: self.app.all(pyatspi.ROLE_LABEL, "Stopped"), 30), "never Stopped again")
        self.expect_stopped()

    # The keyboard alone: key events into the focused window, the tree only read.
    def keys(self, *names):
        subprocess.run(["xdotool", "key", "--delay", "60", *names], check=True, timeout=30)

    def tab_to(self, role, name, description=None, limit=16, within=None):
        """Presses Tab until the element (of the window, or of the dialog within) has focus; gives the names
        passed on the way."""
        passed = []
        focused = (lambda: focused_in(within)) if within is not None else self.app.focused
        for _ in range(limit):
            now = focused()
            if now is not None and now.getRole() == role and now.name == name and (
                    description is None or now.description == description):
                return passed
            passed.append((now.getRole(), now.name) if now is not None else None)
            self.keys("Tab")
            wait_for(lambda: focused() is not None and focused() != now, 2, 0.05)
        self.fail(f"Tab never reached {role} {name!r}; it passed {passed}")

    def test_by_keyboard_alone(self):
        host = self.expect_stopped()
        window = wait_for(self.app.x_window, 30)
        self.assertTrue(window)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=30)

        # Top to bottom, the disabled controls left out.
        self.tab_to(pyatspi.ROLE_COMBO_BOX, "Pair using")
        order = self.tab_to(pyatspi.ROLE_PUSH_BUTTON, "Start Companion")
        expected = [(pyatspi.ROLE_COMBO_BOX, "Pair using"), (pyatspi.ROLE_TEXT, "Hostname"),
                    (pyatspi.ROLE_PUSH_BUTTON, "Copy"), (pyatspi.ROLE_TEXT, "Pairing key"),
                    (pyatspi.ROLE_PUSH_BUTTON, "Check Virtual HID")]
        if self.app.all(pyatspi.ROLE_PUSH_BUTTON, "Enable Accessibility access"):
            expected.append((pyatspi.ROLE_PUSH_BUTTON, "Enable Accessibility access"))
        self.assertEqual(order, expected)

        self.keys("space")
        code = self.expect_ready()

        self.tab_to(pyatspi.ROLE_CHECK_BOX, "Show pairing key")
        self.keys("space")
        key = self.expect_revealed(code)

        self.tab_to(pyatspi.ROLE_PUSH_BUTTON, "Copy", "Copies the pairing key")
        self.keys("space")
        self.assertTrue(wait_for(lambda: clipboard() == key, 10), f"clipboard holds {clipboard()!r}")
        self.tab_to(pyatspi.ROLE_PUSH_BUTTON, "Copy", "Copies the host name")
        self.keys("space")
        self.assertTrue(wait_for(lambda: clipboard() == host, 10), f"clipboard holds {clipboard()!r}")

        self.tab_to(pyatspi.ROLE_PUSH_BUTTON, "Stop Companion")
        self.keys("space")
        self.assertTrue(wait_for(lambda: self.app.all(pyatspi.ROLE_LABEL, "Stopped"), 30), "never Stopped again")
        self.expect_stopped()

    # Tablets: each its own key. The names of what the dialogs hold, as a screen reader meets them.
    def name_question(self):
        question = self.app.dialog("Add Tablet")
        return question, self.one_in(question, pyatspi.ROLE_TEXT, "Name of the new tablet"), self.one_in(
            question, pyatspi.ROLE_PUSH_BUTTON, "Add")

    def one_in(self, root, role, name):
        found = find_in(root, role, name)
        self.assertEqual(len(found), 1, f"{len(found)} elements of role {role} named {name!r}")
        return found[0]

    def expect_fault(self, question, field, add, fault):
        """The name question shows fault (none: empty) as it is, the field describes it, and Add is usable
        exactly when there is none."""
        self.assertTrue(wait_for(lambda: field.description == fault, 5), f"the field says {field.description!r}")
        if fault:
            self.one_in(question, pyatspi.ROLE_LABEL, fault)
        self.assertEqual(usable(add), not fault)

    def removal_question(self, name):
        question = self.app.dialog("Remove Tablet")
        self.one_in(question, pyatspi.ROLE_LABEL, f"Remove {name}?")
        self.one_in(question, pyatspi.ROLE_LABEL, "It can no longer control this computer. Other tablets keep working.")
        return question, self.one_in(question, pyatspi.ROLE_PUSH_BUTTON, "Remove"), self.one_in(
            question, pyatspi.ROLE_PUSH_BUTTON, "Cancel")

    def expect_only_add(self):
        """Running with no tablet: Add alone works, the rest reads as unavailable, and there is no code."""
        self.assertTrue(wait_for(lambda: not usable(self.tablet_choice()), 10), "the Tablet box still works")
        self.assertEqual(self.tablet(), "")
        self.assertTrue(usable(self.button(ADD)))
        self.assertFalse(usable(self.button(REMOVE)))
        self.assertFalse(usable(self.button("New Pairing Key")))
        self.assertEqual(text_of(self.key_value()), "Add a tablet")
        self.assertEqual(self.app.all(pyatspi.ROLE_IMAGE, "Pairing QR code"), [])
        self.app.one(pyatspi.ROLE_LABEL, "Add a tablet\nto show QR code")

    def test_tablets_through_actions(self):
        self.expect_stopped()
        self.assertTrue(do_action(self.button("Start Companion"), "Press"))
        self.expect_ready()
        self.expect_tablet("Tablet 1", ["Tablet 1"])
        self.assertTrue(do_action(self.toggle(), "Toggle"))
        first = self.shown_key()

        # Add: the default name, a taken one refused as it is typed, then a free one.
        self.assertTrue(do_action(self.button(ADD), "Press"))
        question, field, add = self.name_question()
        self.assertEqual(text_of(field), "Tablet 2")
        self.expect_fault(question, field, add, "")
        field.queryEditableText().setTextContents("tablet 1")
        self.expect_fault(question, field, add, 'Another tablet is named "tablet 1".')
        field.queryEditableText().setTextContents("Studio iPad")
        self.expect_fault(question, field, add, "")
        self.assertTrue(do_action(add, "Press"))
        self.assertTrue(self.app.dialog_closed("Add Tablet"))
        self.expect_tablet("Studio iPad", ["Tablet 1", "Studio iPad"])
        studio = self.shown_key()
        self.assertNotEqual(studio, first)

        # Switch by the list item's own action; both keys open requests, each named by its tablet.
        item = [i for i in find_in(self.tablet_choice(), pyatspi.ROLE_LIST_ITEM) if i.name == "Tablet 1"][0]
        self.assertTrue(do_action(item, "Toggle"))
        self.expect_tablet("Tablet 1", ["Tablet 1", "Studio iPad"])
        self.assertEqual(self.shown_key(), first)
        self.send_as_tablet(studio, "unknownAction")
        self.expect_contact(r"^Last command: unknownAction from Studio iPad \(127\.0\.0\.1\), " + CONTACT_AGE + "$")
        self.send_as_tablet(first, "otherAction")
        self.expect_contact(r"^Last command: otherAction from Tablet 1 \(127\.0\.0\.1\), " + CONTACT_AGE + "$")

        # Remove asks first; Cancel keeps the tablet; Remove cuts off its key alone.
        self.assertTrue(do_action(self.button(REMOVE), "Press"))
        question, remove, cancel = self.removal_question("Tablet 1")
        self.assertTrue(do_action(cancel, "Press"))
        self.assertTrue(self.app.dialog_closed("Remove Tablet"))
        self.expect_tablet("Tablet 1", ["Tablet 1", "Studio iPad"])
        self.assertTrue(do_action(self.button(REMOVE), "Press"))
        question, remove, cancel = self.removal_question("Tablet 1")
        self.assertTrue(do_action(remove, "Press"))
        self.assertTrue(self.app.dialog_closed("Remove Tablet"))
        self.expect_tablet("Studio iPad", ["Studio iPad"])
        self.assertEqual(self.shown_key(), studio)
        self.send_as_tablet(first, "play")
        self.expect_contact(r"^A tablet at 127\.0\.0\.1 used another pairing key, " + CONTACT_AGE + "$")
        self.send_as_tablet(studio, "unknownAction")
        self.expect_contact(r"^Last command: unknownAction from Studio iPad \(127\.0\.0\.1\), " + CONTACT_AGE + "$")

        # The last one can go too; then only Add is left.
        self.assertTrue(do_action(self.button(REMOVE), "Press"))
        question, remove, cancel = self.removal_question("Studio iPad")
        self.assertTrue(do_action(remove, "Press"))
        self.assertTrue(self.app.dialog_closed("Remove Tablet"))
        self.expect_only_add()
        self.send_as_tablet(studio, "play")
        self.expect_contact(r"^A tablet at 127\.0\.0\.1 used another pairing key, " + CONTACT_AGE + "$")

    def focus_window(self):
        """Gives the window the X input focus: the session has no window manager to hand it back when a dialog
        closes, as a desktop's does."""
        window = wait_for(self.app.x_window, 30)
        self.assertTrue(window)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=30)
        wait_for(lambda: self.app.focused() is not None, 5, 0.05)

    def test_tablets_by_keyboard(self):
        self.expect_stopped()
        self.focus_window()
        self.tab_to(pyatspi.ROLE_PUSH_BUTTON, "Start Companion")
        self.keys("space")
        self.expect_ready()
        self.expect_tablet("Tablet 1", ["Tablet 1"])

        # Top to bottom while ready: the tablet row first.
        self.tab_to(pyatspi.ROLE_COMBO_BOX, "Tablet")
        order = self.tab_to(pyatspi.ROLE_COMBO_BOX, "Pair using")
        self.assertEqual(order, [(pyatspi.ROLE_COMBO_BOX, "Tablet"), (pyatspi.ROLE_PUSH_BUTTON, ADD),
                                 (pyatspi.ROLE_PUSH_BUTTON, REMOVE)])
        self.tab_to(pyatspi.ROLE_CHECK_BOX, "Show pairing key")
        self.keys("space")
        first = self.shown_key()

        # Add: Space opens the question with the default name selected; typing replaces it, Return adds.
        self.tab_to(pyatspi.ROLE_PUSH_BUTTON, ADD)
        self.keys("space")
        question, field, add = self.name_question()
        self.assertTrue(wait_for(lambda: "focused" in {pyatspi.stateToString(s) for s in field.getState().getStates()}, 5))
        subprocess.run(["xdotool", "type", "--delay", "40", "tablet 1"], check=True, timeout=30)
        self.expect_fault(question, field, add, 'Another tablet is named "tablet 1".')
        self.keys("Return")  # refused while the name has a fault
        self.app.dialog("Add Tablet")
        self.keys("ctrl+a")
        subprocess.run(["xdotool", "type", "--delay", "40", "Kitchen iPad"], check=True, timeout=30)
        self.expect_fault(question, field, add, "")
        self.keys("Return")
        self.assertTrue(self.app.dialog_closed("Add Tablet"))
        self.focus_window()
        self.expect_tablet("Kitchen iPad", ["Tablet 1", "Kitchen iPad"])
        kitchen = self.shown_key()
        self.assertNotEqual(kitchen, first)

        # Switch with the arrows on the closed box.
        self.tab_to(pyatspi.ROLE_COMBO_BOX, "Tablet")
        self.keys("Up")
        self.expect_tablet("Tablet 1", ["Tablet 1", "Kitchen iPad"])
        self.assertEqual(self.shown_key(), first)
        self.keys("Down")
        self.expect_tablet("Kitchen iPad", ["Tablet 1", "Kitchen iPad"])
        self.assertEqual(self.shown_key(), kitchen)

        # Remove: Escape leaves the question with nothing removed (Cancel is its default); Space on Remove removes.
        self.tab_to(pyatspi.ROLE_PUSH_BUTTON, REMOVE)
        self.keys("space")
        question, remove, cancel = self.removal_question("Kitchen iPad")
        self.keys("Escape")
        self.assertTrue(self.app.dialog_closed("Remove Tablet"))
        self.focus_window()
        self.expect_tablet("Kitchen iPad", ["Tablet 1", "Kitchen iPad"])
        self.tab_to(pyatspi.ROLE_PUSH_BUTTON, REMOVE)
        self.keys("space")
        question, remove, cancel = self.removal_question("Kitchen iPad")
        self.assertTrue(wait_for(lambda: focused_in(question) is not None, 5), "nothing in the question has focus")
        self.assertEqual(focused_in(question).name, "Cancel", "Cancel is not the question's default")
        self.tab_to(pyatspi.ROLE_PUSH_BUTTON, "Remove", within=question, limit=4)
        self.keys("space")
        self.assertTrue(self.app.dialog_closed("Remove Tablet"))
        self.expect_tablet("Tablet 1", ["Tablet 1"])
        self.assertEqual(self.shown_key(), first)


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
