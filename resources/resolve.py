#!/usr/bin/env python3
"""Quillmote Companion's bridge to DaVinci Resolve's external scripting.

Usage: python3 resolve.py ACTION VALUE
       python3 resolve.py --serve
  ACTION  status, cut, edit, color or jog
  VALUE   a decimal integer; for jog the number of frames to move the playhead (-240...240)

The first form answers one request and exits. The second is how the companion runs it: it reads one request
a line on standard input, a JSON array of the same two texts (["jog", "-5"]), answers each with one reply
line, and keeps Resolve's scripting module and its connection to Resolve from one request to the next,
looking Resolve up again when the kept connection answers nothing or fails. It ends at the end of its input.

Each reply is one JSON line on standard output, {"ok": ..., "message": ..., ...}, and nothing else goes
there: everything else (Resolve’s own modules included) is sent to standard error. A request is answered
within about 2.2 seconds even when Resolve hangs, because the companion stops waiting at 3 seconds; a
serving script that gave up on a hanging Resolve exits after that reply.

When serving, a reply given because no scripting connection to Resolve could be made (Resolve's free
edition, Studio with External scripting off, or no Resolve at all) also carries "quillmote.scripting":
"none". That field is for the companion alone: it takes it out of the reply, and carries page changes and
jogs out with Resolve's own keys instead.
"""

import json
import os
import re
import sys
import threading
import time

ACTIONS = ("status", "cut", "edit", "color", "jog")
PAGES = {"media": "Media", "cut": "Cut", "edit": "Edit", "fusion": "Fusion", "color": "Color",
         "fairlight": "Fairlight", "deliver": "Deliver"}
# Resolve offers no timecode on these pages, so neither status nor jog can work there.
PAGES_WITHOUT_TIMECODE = ("media", "fusion")
VALUE_LIMIT = 240
ANSWER_DEADLINE = 2.2  # seconds after start, leaving room for a slow interpreter start

UNREACHABLE = "Open DaVinci Resolve Studio and set Preferences → System → General → External scripting to Local."
NO_PROJECT = "Open a project in DaVinci Resolve."
NO_TIMELINE = "Open a timeline in DaVinci Resolve."
NOT_ANSWERING = "Resolve did not answer in time; close any open dialog in Resolve and try again."
FAILED = "Resolve scripting failed; make sure Resolve is responding and try again."

# The serving script's word to the companion, never meant for the tablet: no scripting connection was made.
SCRIPTING_FIELD = "quillmote.scripting"
NO_SCRIPTING = {SCRIPTING_FIELD: "none"}

_reply_fd = None


def _encodable(text):
    """text with U+FFFD in place of each character UTF-8 cannot carry.

    Those are lone surrogates: Python decodes a file name that is not UTF-8 into them, so a clip named after
    such a file carries them.
    """
    try:
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:
        return "".join("\ufffd" if "\ud800" <= char <= "\udfff" else char for char in text)


def _reply_line(reply):
    """The reply as one line of UTF-8 JSON, each text field made encodable."""
    fields = {key: _encodable(value) if isinstance(value, str) else value for key, value in reply.items()}
    return (json.dumps(fields, ensure_ascii=False) + "\n").encode("utf-8")


class _Replier:
    """Writes one request's reply line, once: the answer and the watchdog may both try."""

    def __init__(self):
        self._lock = threading.Lock()
        self._replied = False

    def reply(self, reply):
        """Writes the reply (the failure reply when this one has no JSON form); True when this call wrote it."""
        with self._lock:
            if self._replied:
                return False
            try:
                data = _reply_line(reply)
            except Exception:
                data = _reply_line(_fail(FAILED))
            self._replied = True
            fd = _reply_fd if _reply_fd is not None else 1
            while data:
                written = os.write(fd, data)
                data = data[written:]
            return True


_one_shot = _Replier()


def _reply(reply):
    """The one-shot run's reply; later calls do nothing."""
    return _one_shot.reply(reply)


def _keep_stdout_for_the_reply():
    """Moves everything but the reply off standard output, C libraries included."""
    global _reply_fd
    try:
        _reply_fd = os.dup(1)
        os.dup2(2, 1)
    except OSError:
        _reply_fd = None
    sys.stdout = sys.stderr


def _keep_stdin_for_the_requests():
    """The requests' descriptor, with the null device on standard input for everything else."""
    requests = os.dup(0)
    null = os.open(os.devnull, os.O_RDONLY)
    os.dup2(null, 0)
    os.close(null)
    return os.fdopen(requests, "rb")


def _fail(message, **fields):
    return dict(ok=False, message=message, **fields)


def _module_dirs():
    dirs = []
    api = os.environ.get("RESOLVE_SCRIPT_API")
    if api:
        dirs.append(os.path.join(api, "Modules"))
    if sys.platform == "darwin":
        dirs.append("/Library/Application Support/Blackmagic Design/DaVinci Resolve/Developer/Scripting/Modules")
        dirs.append(os.path.expanduser(
            "~/Library/Application Support/Blackmagic Design/DaVinci Resolve/Developer/Scripting/Modules"))
    else:
        dirs.append("/opt/resolve/Developer/Scripting/Modules")
        dirs.append("/home/resolve/Developer/Scripting/Modules")
    return dirs


def _library_paths():
    paths = []
    lib = os.environ.get("RESOLVE_SCRIPT_LIB")
    if lib:
        paths.append(lib)
    if sys.platform == "darwin":
        paths.append("/Applications/DaVinci Resolve/DaVinci Resolve.app/Contents/Libraries/Fusion/fusionscript.so")
    else:
        paths.append("/opt/resolve/libs/Fusion/fusionscript.so")
        paths.append("/home/resolve/libs/Fusion/fusionscript.so")
    return paths


def _load_fusionscript(path):
    # The stock DaVinciResolveScript loads this library with imp, which Python 3.12 no longer has.
    from importlib.machinery import ExtensionFileLoader
    from importlib.util import module_from_spec, spec_from_file_location
    loader = ExtensionFileLoader("fusionscript", path)
    found = spec_from_file_location("fusionscript", path, loader=loader)
    module = module_from_spec(found)
    loader.exec_module(module)
    return module


def _scripting_module():
    """DaVinciResolveScript, or the fusionscript library itself, or None."""
    for directory in reversed(_module_dirs()):
        if os.path.isdir(directory) and directory not in sys.path:
            sys.path.insert(0, directory)
    try:
        import DaVinciResolveScript as module  # noqa: N813 (Resolve's own module name)
        if hasattr(module, "scriptapp"):
            return module
    except BaseException:  # the stock module may also call sys.exit when it finds no library
        pass
    for path in _library_paths():
        if not os.path.isfile(path):
            continue
        try:
            module = _load_fusionscript(path)
        except BaseException:
            continue
        if hasattr(module, "scriptapp"):
            return module
    return None


class FrameRate:
    """A timeline's frame rate as timecode counts it: whole frames per second, drop-frame or not."""

    def __init__(self, setting, drop_setting, timecode):
        match = re.match(r"\s*(\d+(?:\.\d+)?)\s*(DF)?", str(setting or ""), re.IGNORECASE)
        if not match or float(match.group(1)) <= 0:
            raise ValueError("unknown frame rate")
        rate = float(match.group(1))
        self.nominal = int(round(rate))
        fractional = abs(rate - self.nominal) > 0.001
        asked = bool(match.group(2)) or str(drop_setting).strip().lower() in ("1", "true") or ";" in timecode
        # Only 29.97 and 59.94 drop frame numbers: 2 or 4 at each minute except every tenth.
        self.drop = self.nominal // 15 if fractional and asked and self.nominal in (30, 60) else 0

    def frames(self, timecode):
        match = re.fullmatch(r"\s*(\d+):(\d{1,2}):(\d{1,2})[:;.,](\d{1,3})\s*", timecode or "")
        if not match:
            raise ValueError("unreadable timecode")
        hours, minutes, seconds, frames = (int(part) for part in match.groups())
        total_minutes = hours * 60 + minutes
        count = (total_minutes * 60 + seconds) * self.nominal + frames
        return count - self.drop * (total_minutes - total_minutes // 10)

    def timecode(self, count):
        count = max(0, count)
        if self.drop:
            per_minute = self.nominal * 60 - self.drop
            per_ten_minutes = self.nominal * 600 - self.drop * 9
            tens, rest = divmod(count, per_ten_minutes)
            skipped = self.drop * 9 * tens
            if rest >= self.drop:
                skipped += self.drop * ((rest - self.drop) // per_minute)
            count += skipped
        frames = count % self.nominal
        seconds = count // self.nominal % 60
        minutes = count // (self.nominal * 60) % 60
        hours = count // (self.nominal * 3600)
        separator = ";" if self.drop else ":"
        return "%02d:%02d:%02d%s%02d" % (hours, minutes, seconds, separator, frames)


def _text(value):
    return value if isinstance(value, str) and value else None


def _describe(resolve, project, timeline):
    """The state fields Resolve offers now; missing ones are left out."""
    fields = {}
    name = _text(project.GetName()) if project else None
    if name:
        fields["project"] = name
    page = _text(resolve.GetCurrentPage())
    if page:
        fields["page"] = page
    if timeline is None:
        return fields
    timeline_name = _text(timeline.GetName())
    if timeline_name:
        fields["timeline"] = timeline_name
    item = timeline.GetCurrentVideoItem()
    clip = _text(item.GetName()) if item else None
    if clip:
        fields["clip"] = clip
    if page in PAGES_WITHOUT_TIMECODE:
        return fields
    timecode = _text(timeline.GetCurrentTimecode())
    if timecode:
        fields["timecode"] = timecode
        fields["viewer"] = "%s · %s" % (clip or timeline_name or "Timeline", timecode)
    return fields


def _no_timecode(page):
    return "Resolve shows no timecode on the %s page; switch to the Cut, Edit or Color page." % PAGES[page]


def _jog(resolve, timeline, frames, fields):
    current = timeline.GetCurrentTimecode()
    try:
        rate = FrameRate(timeline.GetSetting("timelineFrameRate"),
                         timeline.GetSetting("timelineDropFrameTimecode"), current or "")
        position = rate.frames(current)
    except ValueError:
        return _fail("Resolve reported a timecode the companion cannot read; check the timeline settings.",
                     **fields)
    start, end = timeline.GetStartFrame(), timeline.GetEndFrame()
    target = position + frames
    if isinstance(start, int) and isinstance(end, int) and start <= end:
        target = min(max(target, start), end)
    if not timeline.SetCurrentTimecode(rate.timecode(target)):
        return _fail("Resolve did not move the playhead; close any open dialog in Resolve and try again.",
                     **fields)
    fields.update(_describe(resolve, resolve.GetProjectManager().GetCurrentProject(), timeline))
    return dict(ok=True, message="", **fields)


class Connection:
    """The scripting module and Resolve; the serving mode keeps one from request to request."""

    def __init__(self):
        self.module = None
        self.resolve = None

    def project_manager(self):
        """Resolve and its project manager (None when Resolve gives none); (None, None) when unreachable.

        A kept Resolve that answers nothing, or fails, was quit (and perhaps started again): Resolve is looked
        up again then, just as a fresh run would.
        """
        if self.resolve is not None:
            try:
                manager = self.resolve.GetProjectManager()
            except Exception:
                manager = None
            if manager:
                return self.resolve, manager
            self.resolve = None
        if self.module is None:
            self.module = _scripting_module()
        resolve = self.module.scriptapp("Resolve") if self.module else None
        if not resolve:
            return None, None
        self.resolve = resolve
        return resolve, resolve.GetProjectManager()

    def forget(self):
        """After a failure the next request looks Resolve up again."""
        self.resolve = None


def run(action, frames, connection=None):
    if action not in ACTIONS:
        return _fail("This command is unavailable.")
    resolve, manager = (connection or Connection()).project_manager()
    if not resolve:
        return _fail(UNREACHABLE, **NO_SCRIPTING)
    project = manager.GetCurrentProject() if manager else None
    if not project:
        return _fail(NO_PROJECT)
    timeline = project.GetCurrentTimeline()

    if action in ("cut", "edit", "color"):
        if not resolve.OpenPage(action):
            return _fail("Resolve did not open the %s page; close any open dialog in Resolve and try again."
                         % PAGES[action], **_describe(resolve, project, timeline))
        return dict(ok=True, message="", **_describe(resolve, project, timeline))

    fields = _describe(resolve, project, timeline)
    if timeline is None:
        return _fail(NO_TIMELINE, **fields)
    page = fields.get("page")
    if page in PAGES_WITHOUT_TIMECODE:
        return _fail(_no_timecode(page), **fields)
    if action == "status":
        return dict(ok=True, message="", **fields)
    return _jog(resolve, timeline, frames, fields)


def _value(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    return min(max(value, -VALUE_LIMIT), VALUE_LIMIT)


def _give_up(replier):
    if replier.reply(_fail(NOT_ANSWERING)):
        os._exit(0)


class _Watchdog:
    """One thread, started once, that gives up on Resolve for the request whose answer is late.

    It waits for the deadline of the request under way, or for a request when none is. Deadlines only grow,
    so a request armed while it waits for an earlier deadline needs no wake-up: it looks again then.
    """

    def __init__(self):
        self._condition = threading.Condition()
        self._replier = None
        self._deadline = 0.0
        self._idle = False  # waiting for a request, not for a deadline
        threading.Thread(target=self._watch, daemon=True).start()

    def arm(self, replier, deadline):
        with self._condition:
            self._replier, self._deadline = replier, deadline
            if self._idle:
                self._condition.notify()

    def disarm(self):
        with self._condition:
            self._replier = None

    def _watch(self):
        with self._condition:
            while True:
                if self._replier is None:
                    self._idle = True
                    self._condition.wait()
                    self._idle = False
                    continue
                left = self._deadline - time.monotonic()
                if left > 0:
                    self._condition.wait(left)
                    continue
                replier, self._replier = self._replier, None
                self._condition.release()
                try:
                    _give_up(replier)
                finally:
                    self._condition.acquire()


def _answer(watchdog, replier, deadline, action, value, connection=None, serving=False):
    """Replies to one request, or gives up on Resolve at the deadline (the process then ends)."""
    watchdog.arm(replier, deadline)
    try:
        reply = run(action, _value(value), connection)
        if not serving:  # a one-shot run is read by a person: the companion's field stays out
            reply.pop(SCRIPTING_FIELD, None)
        replier.reply(reply)
    except BaseException:  # never a traceback on standard output, and always one reply
        if connection:
            connection.forget()
        replier.reply(_fail(FAILED))
    watchdog.disarm()


def _request(line):
    """The action and value texts of a request line; an unknown action when the line is not one."""
    try:
        request = json.loads(line)
    except ValueError:
        return "", "0"
    if (isinstance(request, list) and len(request) == 2
            and all(isinstance(part, str) for part in request)):
        return request[0], request[1]
    return "", "0"


def serve(requests, started):
    """Answers each request line until the end of input; the first one's time counts from the start."""
    connection = Connection()
    watchdog = _Watchdog()
    first = True
    for line in requests:
        if not line.strip():
            continue
        deadline = (started if first else time.monotonic()) + ANSWER_DEADLINE
        first = False
        action, value = _request(line)
        _answer(watchdog, _Replier(), deadline, action, value, connection, serving=True)


def _end():
    try:
        sys.stderr.flush()
    except BaseException:
        pass
    # Resolve's library can keep threads that hold up a normal interpreter exit.
    os._exit(0)


def main(argv):
    started = time.monotonic()
    _keep_stdout_for_the_reply()
    if argv[1:] == ["--serve"]:
        try:
            serve(_keep_stdin_for_the_requests(), started)
        except BaseException:
            pass
        _end()
    action = argv[1] if len(argv) > 1 else ""
    _answer(_Watchdog(), _one_shot, started + ANSWER_DEADLINE, action, argv[2] if len(argv) > 2 else "0")
    _end()


if __name__ == "__main__":
    main(sys.argv)
