# The companion's window used the way a screen-reader user or a keyboard-only user uses it: read its values
# and states from the AT-SPI tree, then drive it through start, reveal, copy and stop either by each element's
# own action or by Tab and Space alone. Runs the real app inside a headless session; it listens on the
# companion's real port while started.
import os
import re
import subprocess
import sys
import unittest
import urllib.parse

import pyatspi
from companion_tree import (CompanionApp, choices_of, clipboard, do_action, port_free, text_of, usable,
                            wait_for)

MASK = "\u2022" * 16
KEY = re.compile(r"^[A-Za-z0-9+/]{43}=$")
PLACEHOLDER = "Start Companion\nto show QR code"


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
        self.assertTrue(usable(self.app.one(pyatspi.ROLE_PUSH_BUTTON, "New Pairing Key")))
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
        self.expect_contact(r"^Last command: unknownAction from 127\.0\.0\.1, (just now|\d+ s ago)$")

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

    def tab_to(self, role, name, description=None, limit=12):
        """Presses Tab until the element has focus; gives the names passed on the way."""
        passed = []
        for _ in range(limit):
            now = self.app.focused()
            if now is not None and now.getRole() == role and now.name == name and (
                    description is None or now.description == description):
                return passed
            passed.append((now.getRole(), now.name) if now is not None else None)
            self.keys("Tab")
            wait_for(lambda: self.app.focused() is not None and self.app.focused() != now, 2, 0.05)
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
        expected.append((pyatspi.ROLE_PUSH_BUTTON, "New Pairing Key"))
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


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
