"""resources/resolve.py against the fake DaVinciResolveScript module in tests/fixtures/fake_resolve_scripting.

Each case writes the fake Resolve's state file, runs the script, stderr discarded, and checks its one line of
output and the state it left behind. Every case runs twice: as a one-shot run (/usr/bin/python3 resolve.py
ACTION VALUE, as a user tries a command by hand) and through one serving script kept for the whole case
(/usr/bin/python3 resolve.py --serve, as the companion runs it), with the same replies expected of both.
"""

import importlib.util
import json
import os
import pathlib
import select
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[3]
SCRIPT = os.environ.get("QUILLMOTE_RESOLVE_SCRIPT", str(ROOT / "resources" / "resolve.py"))
FAKE_API = os.environ.get("RESOLVE_SCRIPT_API", str(ROOT / "tests" / "fixtures" / "fake_resolve_scripting"))
FUSIONSCRIPT = os.environ.get("QUILLMOTE_FAKE_FUSIONSCRIPT", "")

UNREACHABLE = "Open DaVinci Resolve Studio and set Preferences → System → General → External scripting to Local."
# What only the serving script adds, for the companion, when it found no scripting connection.
NO_SCRIPTING = {"quillmote.scripting": "none"}


def timeline(**overrides):
    base = {"name": "Assembly", "frameRate": "24", "dropFrame": "0", "start": 86400, "end": 86400 + 24 * 600,
            "timecode": "01:00:00:00", "clip": "A001_C002"}
    base.update(overrides)
    return base


def resolve_state(page="edit", project_name="Documentary", **timeline_overrides):
    return {"page": page, "project": {"name": project_name, "timeline": timeline(**timeline_overrides)}}


class ServingScript:
    """resolve.py --serve as the companion keeps it: request lines in, reply lines out."""

    def __init__(self, env):
        self.env = env
        self.process = subprocess.Popen(["/usr/bin/python3", SCRIPT, "--serve"], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.output = b""

    def send(self, line):
        self.process.stdin.write(line)
        self.process.stdin.flush()

    def ask(self, action, value):
        self.send((json.dumps([action, str(value)]) + "\n").encode("utf-8"))

    def line(self, timeout):
        """The next line of output with its line feed; what came so far when none came in time."""
        until = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while b"\n" not in self.output:
            left = until - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            data = os.read(fd, 65536)
            if not data:
                break
            self.output += data
        end = self.output.find(b"\n") + 1 or len(self.output)
        line, self.output = self.output[:end], self.output[end:]
        return line

    def close(self):
        """Ends the input; the exit status and whatever was written after the last reply."""
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        status = self.process.wait(timeout=10)
        rest = self.output + self.process.stdout.read()
        self.process.stdout.close()
        return status, rest


class ResolveScriptCase(unittest.TestCase):
    mode = "one-shot"

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quillmote-resolve-py-")
        self.state_path = os.path.join(self.dir.name, "state.json")
        self.serving = None

    def tearDown(self):
        if self.serving:
            self.end_serving()
        self.dir.cleanup()

    def end_serving(self):
        """The serving script ends at the end of its input, having written nothing but its replies."""
        serving, self.serving = self.serving, None
        status, rest = serving.close()
        self.assertEqual(status, 0)
        self.assertEqual(rest, b"", "output beyond one line a request")

    def write_state(self, state):
        with open(self.state_path, "w", encoding="utf-8") as file:
            json.dump(state, file)

    def environment(self, api=FAKE_API, lib=None):
        env = dict(os.environ)
        env["RESOLVE_SCRIPT_API"] = api
        env["RESOLVE_SCRIPT_LIB"] = lib or os.path.join(self.dir.name, "no-fusionscript.so")
        env["QUILLMOTE_FAKE_RESOLVE_STATE"] = self.state_path
        env.pop("PYTHONPATH", None)
        env["PYTHONDONTWRITEBYTECODE"] = "1"  # no caches left in the source tree
        return env

    def serving_script(self, env):
        """The kept serving script, started anew only for another environment."""
        if self.serving and self.serving.env != env:
            self.end_serving()
        if not self.serving:
            self.serving = ServingScript(env)
        return self.serving

    def run_script(self, state, action, value="0", api=FAKE_API, lib=None, timeout=10):
        if state is not None:
            self.write_state(state)
        env = self.environment(api, lib)
        started = time.monotonic()
        if self.mode == "warm":
            serving = self.serving_script(env)
            serving.ask(action, value)
            output = serving.line(timeout)
        else:
            output = subprocess.run(["/usr/bin/python3", SCRIPT, action, str(value)], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout,
                                    check=False).stdout
        self.elapsed = time.monotonic() - started
        return self.reply_of(output)

    def reply_of(self, output):
        lines = output.decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "", "the reply line must end with a line feed")
        self.assertEqual(len(lines), 2, "exactly one line expected, got %r" % output)
        reply = json.loads(lines[0])
        self.assertIsInstance(reply["ok"], bool)
        self.assertIsInstance(reply["message"], str)
        return reply

    def unreachable(self):
        """The reply when no scripting connection was made: the companion's field only when serving."""
        reply = {"ok": False, "message": UNREACHABLE}
        if self.mode == "warm":
            reply.update(NO_SCRIPTING)
        return reply

    def calls(self, name):
        return [call for call in self.state().get("calls", []) if call[0] == name]

    def state(self):
        with open(self.state_path, encoding="utf-8") as file:
            return json.load(file)

    def set_timecodes(self):
        return [call[1] for call in self.state().get("calls", []) if call[0] == "Timeline.SetCurrentTimecode"]


class Status(ResolveScriptCase):
    def test_reports_project_timeline_clip_timecode_page_and_viewer(self):
        reply = self.run_script(resolve_state(timecode="01:00:05:12"), "status")
        self.assertEqual(reply, {"ok": True, "message": "", "project": "Documentary", "timeline": "Assembly",
                                 "clip": "A001_C002", "timecode": "01:00:05:12", "page": "edit",
                                 "viewer": "A001_C002 · 01:00:05:12"})

    def test_without_a_clip_under_the_playhead_the_viewer_names_the_timeline(self):
        reply = self.run_script(resolve_state(clip=None), "status")
        self.assertTrue(reply["ok"])
        self.assertNotIn("clip", reply)
        self.assertEqual(reply["viewer"], "Assembly · 01:00:00:00")

    def test_pages_without_timecode_are_refused_with_what_to_do(self):
        for page, name in (("media", "Media"), ("fusion", "Fusion")):
            with self.subTest(page=page):
                for action in ("status", "jog"):
                    reply = self.run_script(resolve_state(page=page), action, "5")
                    self.assertFalse(reply["ok"])
                    self.assertEqual(reply["message"], "Resolve shows no timecode on the %s page; switch to the "
                                                       "Cut, Edit or Color page." % name)
                    self.assertEqual(reply["page"], page)
                    self.assertNotIn("timecode", reply)
                self.assertEqual(self.set_timecodes(), [])

    def test_other_pages_report_timecode(self):
        for page in ("cut", "edit", "color", "fairlight", "deliver"):
            with self.subTest(page=page):
                reply = self.run_script(resolve_state(page=page), "status")
                self.assertTrue(reply["ok"])
                self.assertEqual(reply["page"], page)
                self.assertEqual(reply["timecode"], "01:00:00:00")


class Unavailable(ResolveScriptCase):
    def test_resolve_unreachable(self):
        no_scripting = resolve_state()
        no_scripting["mode"] = "none"
        cases = (("scripting off", {"reachable": False}, "status"), ("no state at all", None, "status"),
                 ("scriptapp gives nothing", no_scripting, "status"))
        cases += tuple(("scriptapp gives nothing", no_scripting, action) for action in ("cut", "edit", "color", "jog"))
        for name, state, action in cases:
            with self.subTest(name, action=action):
                reply = self.run_script(state, action, "5")
                self.assertEqual(reply, self.unreachable())
                if state is not None:  # Resolve was looked up, and nothing more was asked of it
                    self.assertEqual([call[0] for call in self.state()["calls"]], ["scriptapp"])

    def test_scripting_module_missing(self):
        reply = self.run_script(resolve_state(), "status", api=self.dir.name)
        self.assertEqual(reply, self.unreachable())

    def test_no_project(self):
        for action in ("status", "cut", "edit", "color", "jog"):
            with self.subTest(action=action):
                reply = self.run_script({"page": "edit", "project": None}, action, "3")
                self.assertEqual(reply, {"ok": False, "message": "Open a project in DaVinci Resolve."})

    def test_no_timeline(self):
        for action in ("status", "jog"):
            with self.subTest(action=action):
                reply = self.run_script({"page": "edit", "project": {"name": "Empty", "timeline": None}}, action, "3")
                self.assertEqual(reply, {"ok": False, "message": "Open a timeline in DaVinci Resolve.",
                                         "project": "Empty", "page": "edit"})

    def test_unknown_action(self):
        for action in ("Status", "play", "", "status "):
            with self.subTest(action=action):
                reply = self.run_script(resolve_state(), action)
                self.assertEqual(reply, {"ok": False, "message": "This command is unavailable."})
                self.assertEqual(self.state().get("calls", []), [])

    def test_failure_inside_resolve_gives_one_reply_and_no_traceback(self):
        state = resolve_state()
        state["explode"] = True
        reply = self.run_script(state, "status")
        self.assertFalse(reply["ok"])
        self.assertEqual(reply["message"], "Resolve scripting failed; make sure Resolve is responding and try again.")

    def test_noise_from_resolves_modules_stays_off_the_reply_line(self):
        state = resolve_state()
        state["noisy"] = True
        self.assertTrue(self.run_script(state, "status")["ok"])

    def test_hanging_resolve_is_answered_well_inside_three_seconds(self):
        state = resolve_state()
        state["delay"] = 20
        reply = self.run_script(state, "status")
        self.assertEqual(reply, {"ok": False, "message": "Resolve did not answer in time; close any open dialog in "
                                                         "Resolve and try again."})
        self.assertLess(self.elapsed, 2.95)
        if self.serving:  # a script stuck in a call to Resolve can serve no more: it ends
            self.assertEqual(self.serving.process.wait(timeout=5), 0)


class Pages(ResolveScriptCase):
    def test_cut_edit_and_color_open_their_page(self):
        for action in ("cut", "edit", "color"):
            with self.subTest(action=action):
                reply = self.run_script(resolve_state(page="media"), action)
                self.assertTrue(reply["ok"])
                self.assertEqual(reply["page"], action)
                self.assertEqual(self.state()["page"], action)
                self.assertEqual(reply["project"], "Documentary")

    def test_page_that_does_not_open_is_reported(self):
        state = resolve_state(page="media")
        state["openPageFails"] = True
        reply = self.run_script(state, "color")
        self.assertFalse(reply["ok"])
        self.assertEqual(reply["message"], "Resolve did not open the Color page; close any open dialog in Resolve "
                                           "and try again.")
        self.assertEqual(self.state()["page"], "media")

    def test_page_opens_without_a_timeline(self):
        reply = self.run_script({"page": "media", "project": {"name": "Empty", "timeline": None}}, "edit")
        self.assertEqual(reply, {"ok": True, "message": "", "project": "Empty", "page": "edit"})


class Jog(ResolveScriptCase):
    def test_frame_arithmetic(self):
        # (frame rate, drop-frame setting, start, end, current, value, expected timecode)
        hour24 = 86400
        cases = [
            ("24", "0", hour24, hour24 + 14400, "01:00:00:00", "10", "01:00:00:10"),
            ("24", "0", hour24, hour24 + 14400, "01:00:00:20", "5", "01:00:01:01"),
            ("24", "0", hour24, hour24 + 14400, "01:00:01:01", "-5", "01:00:00:20"),
            ("23.976", "0", hour24, hour24 + 14400, "01:00:59:23", "1", "01:01:00:00"),
            ("25", "0", 0, 90000, "00:59:59:24", "1", "01:00:00:00"),
            ("30", "0", 0, 108000, "00:00:59:29", "1", "00:01:00:00"),
            ("29.97", "0", 0, 108000, "00:00:59:29", "1", "00:01:00:00"),
            ("29.97", "1", 0, 107892, "00:00:59;29", "1", "00:01:00;02"),
            ("29.97", "1", 0, 107892, "00:01:00;02", "-1", "00:00:59;29"),
            ("29.97", "1", 0, 107892, "00:09:59;29", "1", "00:10:00;00"),
            ("29.97", "1", 0, 107892, "00:10:00;00", "-1", "00:09:59;29"),
            ("29.97", "1", 107892, 215784, "01:00:00;00", "30", "01:00:01;00"),
            ("29.97 DF", "0", 0, 107892, "00:00:59;29", "3", "00:01:00;04"),
            ("59.94", "1", 0, 215784, "00:00:59;59", "1", "00:01:00;04"),
            ("59.94", "1", 0, 215784, "00:01:00;04", "-1", "00:00:59;59"),
            ("60", "0", 0, 216000, "00:00:59:59", "1", "00:01:00:00"),
        ]
        for rate, drop, start, end, current, value, expected in cases:
            with self.subTest(rate=rate, current=current, value=value):
                reply = self.run_script(resolve_state(frameRate=rate, dropFrame=drop, start=start, end=end,
                                                      timecode=current), "jog", value)
                self.assertTrue(reply["ok"], reply["message"])
                self.assertEqual(self.set_timecodes(), [expected])
                self.assertEqual(reply["timecode"], expected)
                self.assertEqual(self.state()["project"]["timeline"]["timecode"], expected)

    def test_playhead_stays_within_the_timeline(self):
        # 24 fps, start 01:00:00:00, end 100 frames later (01:00:04:04).
        cases = [
            ("01:00:00:05", "-240", "01:00:00:00"),
            ("01:00:00:00", "-1", "01:00:00:00"),
            ("01:00:03:20", "240", "01:00:04:04"),
            ("01:00:04:04", "1", "01:00:04:04"),
            ("01:00:02:00", "0", "01:00:02:00"),
        ]
        for current, value, expected in cases:
            with self.subTest(current=current, value=value):
                self.run_script(resolve_state(start=86400, end=86500, timecode=current), "jog", value)
                self.assertEqual(self.set_timecodes(), [expected])

    def test_value_beyond_the_limit_moves_240_frames(self):
        for value, expected in (("1000", "01:00:20:00"), ("-1000", "01:00:00:00"), ("junk", "01:00:10:00")):
            with self.subTest(value=value):
                self.run_script(resolve_state(timecode="01:00:10:00"), "jog", value)
                self.assertEqual(self.set_timecodes(), [expected])

    def test_refused_move_is_reported(self):
        reply = self.run_script(resolve_state(setFails=True), "jog", "4")
        self.assertFalse(reply["ok"])
        self.assertEqual(reply["message"], "Resolve did not move the playhead; close any open dialog in Resolve and "
                                           "try again.")

    def test_unreadable_timecode_is_reported(self):
        for rate, current in (("24", "soon"), ("fast", "01:00:00:00")):
            with self.subTest(rate=rate, current=current):
                reply = self.run_script(resolve_state(frameRate=rate, timecode=current), "jog", "4")
                self.assertFalse(reply["ok"])
                self.assertEqual(reply["message"], "Resolve reported a timecode the companion cannot read; check the "
                                                   "timeline settings.")
                self.assertEqual(self.set_timecodes(), [])


class Encoding(ResolveScriptCase):
    """Texts from Resolve that UTF-8 cannot carry: a lone surrogate is what Python makes of a file name that is
    not UTF-8."""

    def test_unencodable_text_is_written_with_the_replacement_character(self):
        # (the fake Resolve's timeline, the fields the reply carries)
        cases = [
            ({"clip": "Take\udcff.mov"}, {"clip": "Take\ufffd.mov", "viewer": "Take\ufffd.mov · 01:00:00:00"}),
            ({"clip": "\udcc3\udca9t\u00e9"}, {"clip": "\ufffd\ufffdt\u00e9"}),
            ({"clip": "\ud83d"}, {"clip": "\ufffd"}),
            ({"name": "Cut \udc80", "clip": None}, {"timeline": "Cut \ufffd", "viewer": "Cut \ufffd · 01:00:00:00"}),
        ]
        for timeline_fields, written in cases:
            with self.subTest(ascii(timeline_fields)):
                reply = self.run_script(resolve_state(**timeline_fields), "status")
                self.assertTrue(reply["ok"], reply["message"])
                self.assertEqual({key: reply.get(key) for key in written}, written)

    def test_unencodable_project_name_in_a_failure_reply(self):
        reply = self.run_script({"page": "edit", "project": {"name": "Doc\udcfe", "timeline": None}}, "status")
        self.assertEqual(reply, {"ok": False, "message": "Open a timeline in DaVinci Resolve.",
                                 "project": "Doc\ufffd", "page": "edit"})

    def test_reply_without_a_json_form_becomes_the_failure_reply(self):
        # Loaded as a module, so the reply writer can be handed a reply no Resolve gives.
        found = importlib.util.spec_from_file_location("resolve_under_test", SCRIPT)
        script = importlib.util.module_from_spec(found)
        caching, sys.dont_write_bytecode = sys.dont_write_bytecode, True  # no caches left in the source tree
        try:
            found.loader.exec_module(script)
        finally:
            sys.dont_write_bytecode = caching
        read_end, write_end = os.pipe()
        try:
            script._reply_fd = write_end
            script._reply({"ok": True, "message": "", "clip": object()})
            script._reply({"ok": True, "message": "a second reply is never written"})
            os.close(write_end)
            write_end = None
            with os.fdopen(read_end, "rb") as output:
                read_end = None
                lines = output.read().decode("utf-8").split("\n")
        finally:
            for end in (read_end, write_end):
                if end is not None:
                    os.close(end)
        self.assertEqual(lines[-1], "")
        self.assertEqual([json.loads(line) for line in lines[:-1]],
                         [{"ok": False, "message": "Resolve scripting failed; make sure Resolve is responding and "
                                                   "try again."}])


@unittest.skipUnless(FUSIONSCRIPT, "the fake fusionscript library was not built")
class FusionscriptLibrary(ResolveScriptCase):
    """Python 3.12 and later: the stock module cannot load the library (no imp), so the script loads it."""

    def test_status_through_the_library_when_the_module_fails(self):
        broken = os.path.join(self.dir.name, "Modules")
        os.makedirs(broken)
        with open(os.path.join(broken, "DaVinciResolveScript.py"), "w", encoding="utf-8") as file:
            file.write("import sys\nprint('Unable to find module fusionscript')\n"
                       "raise ModuleNotFoundError(\"No module named 'imp'\")\n")
        reply = self.run_script(resolve_state(timecode="01:00:01:00"), "status", api=self.dir.name,
                                lib=FUSIONSCRIPT)
        self.assertTrue(reply["ok"], reply["message"])
        self.assertEqual(reply["project"], "Documentary")
        self.assertEqual(reply["timecode"], "01:00:01:00")


def _serving(case):
    return type(case.__name__ + "Serving", (case,), {"mode": "warm", "__doc__": case.__doc__})


for _case in (Status, Unavailable, Pages, Jog, Encoding, FusionscriptLibrary):
    globals()[_case.__name__ + "Serving"] = _serving(_case)
del _case


NOT_ANSWERING = "Resolve did not answer in time; close any open dialog in Resolve and try again."


class Serving(ResolveScriptCase):
    """What only the serving script has: a connection kept between requests, and request lines."""

    mode = "warm"

    def status(self, state):
        return self.run_script(state, "status")

    def test_connection_is_kept_and_resolve_gone_and_back_is_found_again(self):
        expected = {"ok": True, "message": "", "project": "Documentary", "timeline": "Assembly",
                    "clip": "A001_C002", "timecode": "01:00:00:00", "page": "edit",
                    "viewer": "A001_C002 · 01:00:00:00"}
        # (what Resolve does before the request, the reply, whether Resolve was looked up for it)
        steps = [
            ({}, expected, True),
            ({}, expected, False),
            ({"instance": 1}, expected, True),  # quit and started again between two requests
            ({"instance": 1}, expected, False),
            ({"instance": 1, "reachable": False}, dict(ok=False, message=UNREACHABLE, **NO_SCRIPTING), True),  # quit
            ({"instance": 2}, expected, True),  # back
            ({"instance": 2}, expected, False),
            ({"instance": 2, "mode": "none"}, dict(ok=False, message=UNREACHABLE, **NO_SCRIPTING), True),  # off
            ({"instance": 2, "mode": "none"}, dict(ok=False, message=UNREACHABLE, **NO_SCRIPTING), True),
            ({"instance": 2, "mode": "ok"}, expected, True),  # on again: found at the next request
            ({"instance": 2, "mode": "ok"}, expected, False),
        ]
        for number, (resolve, reply, looked_up) in enumerate(steps):
            with self.subTest(step=number, resolve=resolve):
                state = resolve_state()
                state.update(resolve)
                self.assertEqual(self.status(state), reply)
                self.assertEqual(len(self.calls("scriptapp")), 1 if looked_up else 0)

    def test_failed_call_on_the_kept_connection_has_resolve_looked_up_again(self):
        self.assertTrue(self.status(resolve_state())["ok"])
        state = resolve_state()
        state["explode"] = True
        self.assertEqual(self.status(state)["message"], "Resolve scripting failed; make sure Resolve is "
                                                        "responding and try again.")
        self.assertTrue(self.status(resolve_state())["ok"])
        self.assertEqual(len(self.calls("scriptapp")), 1)

    def test_resolve_hanging_on_the_kept_connection_is_answered_in_time_and_ends_the_script(self):
        self.assertTrue(self.status(resolve_state())["ok"])
        state = resolve_state()
        state["callDelay"] = 20
        self.assertEqual(self.status(state), {"ok": False, "message": NOT_ANSWERING})
        self.assertLess(self.elapsed, 2.95)
        self.assertEqual(self.serving.process.wait(timeout=5), 0)

    def test_each_request_has_its_whole_time_however_long_the_script_waited_for_it(self):
        self.assertTrue(self.status(resolve_state())["ok"])
        time.sleep(2.5)
        state = resolve_state()
        state["callDelay"] = 1
        self.assertTrue(self.status(state)["ok"])

    def test_lines_that_are_not_requests_are_refused_one_reply_each(self):
        self.write_state(resolve_state())
        serving = self.serving_script(self.environment())
        lines = [b"status 0\n", b'["status"]\n', b'["status", 0]\n', b'{"action": "status"}\n',
                 b'["status", "0", "1"]\n', b"\xff\n"]
        serving.send(b"\n   \n" + b"".join(lines))  # blank lines are no requests
        for line in lines:
            with self.subTest(line=line):
                self.assertEqual(self.reply_of(serving.line(10)),
                                 {"ok": False, "message": "This command is unavailable."})
        self.assertEqual(self.state().get("calls", []), [])
        self.assertTrue(self.status(None)["ok"])

    def test_end_of_input_ends_the_script_at_once(self):
        self.assertTrue(self.status(resolve_state())["ok"])
        started = time.monotonic()
        self.end_serving()
        self.assertLess(time.monotonic() - started, 2)


if __name__ == "__main__":
    unittest.main()
