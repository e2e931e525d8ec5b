# The real quillmote-companion as assistive technology meets it: starts the app with Qt's AT-SPI bridge on,
# finds its window in the desktop's accessibility tree by process id, and reads and presses its elements by
# the names a user sees. One test thread; the app is stopped when the CompanionApp closes.
import os
import signal
import socket
import subprocess
import time

import pyatspi

COMPANION_PORT = 58942


def wait_for(what, seconds=30.0, step=0.1):
    """The first true value what() gives within seconds, or None."""
    end = time.monotonic() + seconds
    while True:
        value = what()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


def port_free(port=COMPANION_PORT):
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("::", port))
            return True
        except OSError:
            return False


def clipboard():
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=20)
    return out.stdout.decode("utf-8")


def states(node):
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def usable(node):
    """Enabled and sensitive: what a screen reader announces as available."""
    return {"enabled", "sensitive"} <= states(node)


def text_of(node):
    text = node.queryText()
    return text.getText(0, -1)


def qr_text(png):
    """What the QR code in this picture says, or None when there is none."""
    out = subprocess.run(["zbarimg", "--nodbus", "--raw", "-q", png], capture_output=True, timeout=30)
    return out.stdout.decode("utf-8").strip() if out.returncode == 0 else None


def find_in(root, role, name=None):
    """Every element of this role (and name) under root, in tree order."""
    found = []

    def walk(node):
        for child in node:
            if child is None:
                continue
            if child.getRole() == role and (name is None or child.name == name):
                found.append(child)
            walk(child)

    walk(root)
    return found


def focused_in(root):
    """The element under root that holds the keyboard focus: the innermost one marked focused (Qt marks a
    dialog's button row too when a button in it has the focus). A combo box's list items are not Tab stops,
    and Qt 6.8 leaves one marked focused after Tab has moved on from its box, so the walk does not go into a
    box."""
    for child in root:
        if child is None:
            continue
        inner = focused_in(child) if child.getRole() != pyatspi.ROLE_COMBO_BOX else None
        if inner is not None:
            return inner
        if "focused" in states(child):
            return child
    return None


def choices_of(combo):
    """The names of a combo box's list items, in order."""
    found = []

    def walk(node):
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is None:
                continue
            if child.getRole() in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_MENU_ITEM):
                found.append(child.name)
            walk(child)

    walk(combo)
    return found


def do_action(node, name):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if name not in names:
        raise AssertionError(f"{node.getRoleName()} {node.name!r} offers {names}, not {name!r}")
    return action.doAction(names.index(name))


class CompanionApp:
    def __init__(self):
        subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                        "variant:boolean:true"], capture_output=True, timeout=20, check=True)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        binary = os.path.join(os.environ.get("QUILLMOTE_BIN_DIR", "."), "quillmote-companion")
        self.process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.frame = wait_for(self._find_frame, 60)
        if self.frame is None:
            self.close()
            raise AssertionError("quillmote-companion's window never reached the accessibility tree")

    def _find_frame(self):
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    for child in app:
                        if child is not None and child.getRole() == pyatspi.ROLE_FRAME:
                            return child
            except Exception:  # an application that went away while we looked
                continue
        return None

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stderr is not None:
            self.process.stderr.close()

    def x_window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                              "^Quillmote Companion$"], capture_output=True, timeout=20, text=True)
        return out.stdout.split()[0] if out.returncode == 0 and out.stdout.split() else None

    def all(self, role, name=None, description=None):
        """Every element of this role (and name, description) under the window, in tree order. Roles are
        compared as pyatspi's enum (pyatspi.ROLE_PUSH_BUTTON): their texts differ between libatspi versions
        ("push button" in 2.46, "button" in 2.56)."""
        found = []

        def walk(node):
            for child in node:
                if child is None:
                    continue
                if child.getRole() == role and (name is None or child.name == name) and (
                        description is None or child.description == description):
                    found.append(child)
                walk(child)

        walk(self.frame)
        return found

    def one(self, role, name=None, description=None, seconds=10.0):
        """The single element that matches, waiting for it to appear; fails when there is none or several."""
        matches = wait_for(lambda: self.all(role, name, description), seconds) or []
        if len(matches) != 1:
            raise AssertionError(f"{len(matches)} elements of role {role} named {name!r} ({description!r})")
        return matches[0]

    def focused(self):
        """The element of the window that holds the keyboard focus."""
        return focused_in(self.frame)

    def top_levels(self):
        """The application's windows: its main window and the dialogs it has open."""
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return [child for child in app if child is not None]
            except Exception:  # an application that went away while we looked
                continue
        return []

    def dialog(self, title, seconds=10.0):
        """The open dialog (a question or an alert) of this title, waiting for it to appear."""
        found = wait_for(lambda: [w for w in self.top_levels() if w.name == title and w.getRole() != pyatspi.ROLE_FRAME
                                  and "showing" in states(w)], seconds)
        if not found or len(found) != 1:
            raise AssertionError(f"{len(found or [])} dialogs titled {title!r} are open")
        return found[0]

    def dialog_closed(self, title, seconds=10.0):
        return wait_for(lambda: not [w for w in self.top_levels() if w.name == title and "showing" in states(w)],
                        seconds)

    def qr_url(self):
        """The URL the window's QR code says, read from a picture of the window; None without a code."""
        window = self.x_window()
        if window is None:
            return None
        png = os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/tmp"), f"window-{os.getpid()}.png")
        subprocess.run(["import", "-window", window, png], check=True, timeout=30)
        try:
            return qr_text(png)
        finally:
            os.remove(png)
