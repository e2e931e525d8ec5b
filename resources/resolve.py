#!/usr/bin/env python3
"""Quillmote Companion's bridge to DaVinci Resolve's external scripting.

Usage: python3 resolve.py ACTION VALUE
  ACTION  status, cut, edit, color or jog
  VALUE   a decimal integer; for jog the number of frames to move the playhead (-240...240)

Prints exactly one JSON reply line on standard output, {"ok": ..., "message": ..., ...}, and nothing else
there: everything else (Resolve’s own modules included) is sent to standard error. It answers within about
2.2 seconds even when Resolve hangs, because the companion stops waiting at 3 seconds.
"""

import json
import os
import re
import sys
import threading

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

_reply_fd = None
_reply_lock = threading.Lock()
_replied = False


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


def _reply(reply):
    """Writes the one reply line (the failure reply when this one has no JSON form); later calls do nothing."""
    global _replied
    with _reply_lock:
        if _replied:
            return
        try:
            data = _reply_line(reply)
        except Exception:
            data = _reply_line(_fail(FAILED))
        _replied = True
        fd = _reply_fd if _reply_fd is not None else 1
        while data:
            written = os.write(fd, data)
            data = data[written:]


def _keep_stdout_for_the_reply():
    """Moves everything but the reply off standard output, C libraries included."""
    global _reply_fd
    try:
        _reply_fd = os.dup(1)
        os.dup2(2, 1)
    except OSError:
        _reply_fd = None
    sys.stdout = sys.stderr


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


def run(action, frames):
    if action not in ACTIONS:
        return _fail("This command is unavailable.")
    module = _scripting_module()
    resolve = module.scriptapp("Resolve") if module else None
    if not resolve:
        return _fail(UNREACHABLE)
    manager = resolve.GetProjectManager()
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


def _value(argv):
    try:
        value = int(argv[2]) if len(argv) > 2 else 0
    except ValueError:
        value = 0
    return min(max(value, -VALUE_LIMIT), VALUE_LIMIT)


def _give_up():
    _reply(_fail(NOT_ANSWERING))
    os._exit(0)


def main(argv):
    _keep_stdout_for_the_reply()
    watchdog = threading.Timer(ANSWER_DEADLINE, _give_up)
    watchdog.daemon = True
    watchdog.start()
    try:
        action = argv[1] if len(argv) > 1 else ""
        _reply(run(action, _value(argv)))
    except BaseException:  # never a traceback on standard output, and always one reply
        _reply(_fail(FAILED))
    try:
        sys.stderr.flush()
    except BaseException:
        pass
    # Resolve's library can keep threads that hold up a normal interpreter exit.
    os._exit(0)


if __name__ == "__main__":
    main(sys.argv)
