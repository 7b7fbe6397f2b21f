#!/usr/bin/python3
"""Sonvik end to end: the real program in a real X server with a real sound server.

Starts Xvfb, a session bus with the accessibility bus, and PulseAudio with a null
sink; starts the sonvik binary with Qt's accessibility on; presses its menu items and
buttons through the accessibility tree (keys through xdotool where a user would type);
reads captions, list lines, menu states and status texts back from the tree; records
the sink's monitor (parec, or on PipeWire tests/support/monitor_recorder) and checks
what was heard.
Screenshots go to --out.

Run with Debian's python3, which has pyatspi. Prints "N passed, M failed".
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

FRAME_BYTES = 4  # s16le stereo


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from machine_stalls import MachineStalls  # noqa: E402
from sound_server import (SINE_CHANGE, Monitor, SoundServer, gaps_beside_the_change, largest_sample, largest_step,  # noqa: E402
                          outline, quiet_heard_at, sine_heard, sound_stretches, steps_heard_at, stop_servers_when_terminated,
                          wait_for)
from tally import Tally  # noqa: E402


class Services:
    """A display (Xvfb, or with `wayland` a headless Wayland compositor: weston's, or
    mutter's, GNOME's own), D-Bus, the accessibility bus, and a sound server with a null
    sink."""

    def __init__(self, work, server, screen="1024x768x24", wayland=False, compositor="weston", scale=1):
        self.work = work
        self.screen = screen
        self.server_kind = server
        self.wayland = wayland
        self.compositor = compositor
        self.scale = scale  # weston's output scale
        self.env = dict(os.environ)
        self.procs = []
        self.sound = None

    def start(self):
        # A home and runtime folder of their own before any daemon starts: the bus
        # launcher puts the accessibility bus's socket there, and a second suite running
        # at the same time must share nothing with this one.
        home = os.path.join(self.work, "home")
        run = os.path.join(self.work, "run")
        os.makedirs(home, exist_ok=True)
        os.makedirs(run, mode=0o700, exist_ok=True)
        self.env["HOME"] = home
        self.env["XDG_RUNTIME_DIR"] = run
        if not self.wayland:
            self._start_xvfb()
            self._start_buses()
        elif self.compositor == "weston":
            self._start_weston(run)
            self._start_buses()
        else:
            self._start_session_bus()  # mutter talks to the session bus from its start
            self._start_mutter(run)
            self._start_buses()

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        xvfb_log = os.path.join(self.work, "xvfb.log")
        with open(xvfb_log, "wb") as log:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen, "-nolisten", "tcp"],
                                    pass_fds=[write_fd], stdout=log, stderr=log)
        os.close(write_fd)
        self.procs.append(xvfb)
        # Xvfb writes the number and its newline apart: hanging up before the newline has
        # come kills it (it cannot write it, and fails), so read the whole line.
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(read_fd, 64)
            if not chunk:
                break
            display += chunk
        os.close(read_fd)
        if not display.strip():
            with open(xvfb_log, errors="replace") as log:
                raise RuntimeError("Xvfb did not start: " + log.read()[-800:])
        self.env["DISPLAY"] = ":" + display.decode().strip()

    def _start_weston(self, run):
        """weston's headless compositor, drawn in software, with its screenshot protocol
        (--debug) for the screenshots, at the output scale asked."""
        self._start_compositor(run, "weston", ["weston", "--backend=headless-backend.so", "--use-pixman", "--debug",
                                               "--idle-time=0", "--socket=wayland-sonvik", "--scale=%d" % self.scale,
                                               "--width=%s" % self.screen.split("x")[0],
                                               "--height=%s" % self.screen.split("x")[1]], 10)

    def _start_mutter(self, run):
        """mutter's headless compositor with one virtual monitor and no Xwayland."""
        self._start_compositor(run, "mutter", ["mutter", "--headless", "--wayland", "--no-x11", "--sm-disable",
                                               "--virtual-monitor", self.screen.rsplit("x", 1)[0],
                                               "--wayland-display", "wayland-sonvik"], 15)

    def _start_compositor(self, run, name, command, timeout):
        """A compositor listening on wayland-sonvik. Nothing of X is left in the
        environment, so that a client that fell back to X would fail instead. It logs every
        request its clients make and every event it sends them (libwayland's own log):
        what the compositor was asked, in its own terms, is read from there."""
        self.env.pop("DISPLAY", None)
        socket = "wayland-sonvik"
        self.compositor_log = os.path.join(self.work, name + ".log")
        log = open(self.compositor_log, "wb")
        self.procs.append(subprocess.Popen(command, env=dict(self.env, WAYLAND_DEBUG="server"), stdout=log, stderr=log))
        # A client that comes before the compositor listens gets no connection.
        wait_for(lambda: os.path.exists(os.path.join(run, socket + ".lock")) and
                 subprocess.run(["weston-info"], env=dict(self.env, WAYLAND_DISPLAY=socket),
                                capture_output=True).returncode == 0,
                 timeout, name + " to take clients")
        self.env["WAYLAND_DISPLAY"] = socket

    def compositor_requests(self):
        """What the compositor's log holds so far (see _start_compositor)."""
        with open(self.compositor_log, errors="replace") as log:
            return log.read()

    def _start_session_bus(self):
        if getattr(self, "dbus_pid", None):
            return  # started already (before mutter)
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True, env=self.env).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = out[0]
        self.dbus_pid = int(out[1])

    def _start_buses(self):
        self._start_session_bus()
        self.procs.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # A client that asks before the accessibility bus and its registry answer finds no
        # registry for good: wait for the bus's address, then for the registry on it (on
        # a loaded machine it comes up well after the bus).
        def a11y_address():
            out = subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply=literal",
                                  "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True,
                                 text=True)
            return out.stdout.strip() if out.returncode == 0 else None
        address = wait_for(a11y_address, 10, "the accessibility bus")
        wait_for(lambda: subprocess.run(["dbus-send", "--bus=" + address, "--dest=org.a11y.atspi.Registry",
                                         "--print-reply", "/org/a11y/atspi/registry", "org.freedesktop.DBus.Peer.Ping"],
                                        env=self.env, capture_output=True).returncode == 0, 20,
                 "the accessibility registry")
        self.start_sound()
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")
                           if k in self.env})

    def start_sound(self):
        self.sound = SoundServer(self.server_kind, self.work, env=self.env).start()
        self.env = self.sound.env

    def stop_sound(self):
        self.sound.stop()

    def stop(self):
        if self.sound is not None:
            self.sound.stop()
        for p in reversed(self.procs):
            p.terminate()
        for p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        if getattr(self, "dbus_pid", None):
            try:
                os.kill(self.dbus_pid, 15)
            except ProcessLookupError:
                pass


class Recorder(Monitor):
    """What the null sink played, with the time the capture began."""

    def sounding_seconds(self, start, end):
        """How long there was sound, in 10 ms steps."""
        s = self.samples(start, end)
        step = self.rate // 100 * 2
        return sum(1 for i in range(0, len(s), step) if max((abs(x) for x in s[i:i + step]), default=0) > 500) / 100.0


RECORDER = None  # tests/support/monitor_recorder, built: PipeWire's monitor recorded by it (see Monitor)
DRAG_SOURCE = None  # tests/support/drag_source, built: what drags files onto the window
STALLED_READ_SHIM = None  # tests/support/stalled_read_shim.so, built: a disk that stops answering


def record_sink(env, path):
    """A recording of the null sink's monitor, the one the sound checks now read."""
    rec = Recorder(env, path, recorder=RECORDER)
    STALLS.recording = rec
    return rec


class Sonvik:
    """The running program, seen through the accessibility tree."""

    @staticmethod
    def wayland(env):
        return "WAYLAND_DISPLAY" in env and "DISPLAY" not in env

    @staticmethod
    def environment(env):
        platform = "wayland" if Sonvik.wayland(env) else "xcb"
        return dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM=platform)

    def __init__(self, binary, env, shots, args=(), proc=None):
        """Starts the program, or with `proc` follows one already started."""
        import pyatspi  # after the session bus is known
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.GLib = GLib
        self.env = Sonvik.environment(env)
        self.shots = shots
        self.proc = proc or subprocess.Popen([binary] + list(args), env=self.env, stdout=subprocess.PIPE,
                                             stderr=subprocess.STDOUT)
        self.app = wait_for(self._find_app, 15, "the sonvik application on the accessibility bus")
        self.window = wait_for(lambda: self._child(self.app, "dialog"), 10, "the main window")
        # On Wayland a client has no window id of its own to know.
        self.xid = None if Sonvik.wayland(self.env) else wait_for(self._xid, 10, "the main window's X id")

    def _find_app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == "sonvik" and app.get_process_id() == self.proc.pid:
                return app
        return None

    def _xid(self):
        out = subprocess.run(["xdotool", "search", "--pid", str(self.proc.pid), "--onlyvisible", "--class", "sonvik"],
                             env=self.env, capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    @staticmethod
    def _child(acc, role, name=None):
        for c in acc:
            if c is not None and c.getRoleName() == role and (name is None or c.name == name):
                return c
        return None

    def find(self, role, name, root=None):
        def walk(acc):
            for c in acc:
                if c is None:
                    continue
                if (role is None or c.getRoleName() == role) and c.name == name:
                    return c
                found = walk(c)
                if found is not None:
                    return found
            return None
        return walk(root or self.app)

    def press(self, role, name, root=None):
        """Presses a control through its action, as a screen reader does, and waits for
        the program's answer (every action answers at once, also one that opens a box).
        Returns how long the answer took, in ms."""
        acc = self.find(role, name, root)
        if acc is None:
            raise AssertionError("no %s named %r" % (role, name))
        action = acc.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        index = names.index("Press") if "Press" in names else names.index("Toggle")  # a toggle button
        asked = time.monotonic()
        action.doAction(index)
        return (time.monotonic() - asked) * 1000

    def act(self, role, name, action_name, root=None):
        acc = self.find(role, name, root)
        action = acc.queryAction()
        action.doAction([action.getName(i) for i in range(action.nActions)].index(action_name))

    def menu(self, name):
        return self.press("menu item", name, self.find_menubar())

    def find_menubar(self):
        return self._child(self.window, "menu bar")

    def caption(self):
        return self.window.name

    def status(self, part):
        bar = self._child(self._child(self.window, "filler"), "status bar")
        return bar.getChildAtIndex(part).name

    def lines(self, name):
        box = self.find("list", name)
        return [c.name for c in box if c is not None]

    def select_line(self, name, index):
        item = [c for c in self.find("list", name) if c is not None][index]
        action = item.queryAction()
        action.doAction([action.getName(i) for i in range(action.nActions)].index("Toggle"))

    def item_state(self, name, root=None):
        acc = self.find("menu item", name, root or self.find_menubar())
        states = acc.getState()
        return states.contains(self.pyatspi.STATE_ENABLED), states.contains(self.pyatspi.STATE_CHECKED)

    def description(self, role, name):
        return self.find(role, name).description

    def helper_apps(self):
        """The program's helpers on the accessibility bus: its Open dialog runs as a child
        process of its own."""
        helpers = []
        for app in self.pyatspi.Registry.getDesktop(0):
            try:
                pid = app.get_process_id() if app is not None else None
                with open("/proc/%d/stat" % pid) as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, TypeError, ValueError, IndexError, self.GLib.Error):
                continue
            if parent == self.proc.pid:
                helpers.append(app)
        return helpers

    def top_level(self, title):
        """A window of the program's other than the main one: a dialog, a file chooser or
        a message box, its own or a helper's."""
        for app in [self.app] + self.helper_apps():
            for role in ("dialog", "file chooser", "alert"):
                found = self._child(app, role, title)
                if found is not None and not (app == self.app and role == "dialog" and title == self.window.name):
                    return found
        return None

    def modal(self, title, timeout=10):
        return wait_for(lambda: self.top_level(title), timeout, "the %r dialog" % title)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), env=self.env, check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "8", text], env=self.env, check=True)

    def screenshot(self, name):
        """The whole screen as `name` in the screenshots' folder; its path."""
        path = os.path.join(self.shots, name)
        if not Sonvik.wayland(self.env):
            subprocess.run(["import", "-window", "root", path], env=self.env, capture_output=True)
            return path
        # weston-screenshooter writes a file of its own name into its working folder, and
        # returns once the compositor has handed the pixels over.
        folder = tempfile.mkdtemp(prefix="sonvik-shot-", dir=self.shots)
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=folder, capture_output=True, timeout=10)
        made = os.listdir(folder)
        if made:
            os.replace(os.path.join(folder, made[0]), path)
        shutil.rmtree(folder, ignore_errors=True)
        return path

    def open_file(self, path, shot=None):
        self.menu("Open")
        self.modal("Open")
        if shot:
            self.screenshot(shot)
        self.type(path)
        self.key("Return")
        base = os.path.basename(path)
        wait_for(lambda: self.caption() == base, 10, "the caption %r" % base)

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait()


def fresh_folder(path):
    """An empty folder at `path` (what was there goes); its absolute path."""
    path = os.path.abspath(path)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def copy_of_the_songs(fixtures):
    """The test songs, copied to a folder of their own that scenarios may add to (not the
    albums' folders): its path."""
    fx = tempfile.mkdtemp(prefix="sonvik-songs-")
    for name in os.listdir(fixtures):
        if os.path.isfile(os.path.join(fixtures, name)):
            shutil.copy(os.path.join(fixtures, name), fx)
    return fx


# The checks a stream that missed its cycles would fail (a gap, a step) are not asserted
# under a sanitizer, nor where each fault was heard just after the machine stopped a CPU
# for a third of a graph cycle or more (see machine_stalls.py): printed then, with the reason.
STALLS = MachineStalls(None)


def expect_unless_stalled(condition, message, heard_at):
    """`heard_at`: the monotonic time each fault behind a false `condition` was heard."""
    STALLS.check(condition, message, heard_at)


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def remaining(text):
    """Seconds in a "Time Remaining  hh:mm:ss" text."""
    h, m, sec = (int(x) for x in text.split()[-1].split(":"))
    return h * 3600 + m * 60 + sec


def envelope(rec, start, end):
    """The peak of every 100 ms, for the log of a failed check."""
    steps = int((end - start) * 10)
    recorded = os.path.getsize(rec.path) / (rec.rate * FRAME_BYTES)
    return " ".join("%d" % rec.peak(start + i / 10, start + (i + 1) / 10) for i in range(steps)) + \
        " (recorded %.2f s of %.2f s)" % (recorded, time.monotonic() - rec.t0)


def sound(rec, start, end):
    ok = rec.peak(start, end) > 2000
    if not ok:
        print("  heard, 100 ms steps from 2 s before:", envelope(rec, start - 2, end + 0.5), flush=True)
    return ok


def silence(rec, start, end):
    ok = rec.peak(start, end) == 0
    if not ok:
        print("  heard, 100 ms steps from 2 s before:", envelope(rec, start - 2, end + 0.5), flush=True)
    return ok


# ---------------------------------------------------------------------------------- scenarios

def open_and_listen(s, rec, fx):
    s.open_file(os.path.join(fx, "long_12s.mp3"), shot="file_dialog.png")
    wait_for(lambda: s.status(1) == " PLAYING", 5, "PLAYING")
    started = time.monotonic()
    expect(s.lines("History List") == ["long_12s.mp3"], "history: %r" % s.lines("History List"))
    expect(s.status(2) == "Single File", "mode %r" % s.status(2))
    # The stream information follows the song's length, which the sound does not wait for.
    wait_for(lambda: s.status(0) == "MPEG-1 Layer-3   128kbits/sec  44.1KHz", 3, "the stream information")
    first = wait_for(lambda: s.status(3).startswith("Time Remaining  00:00:1") and s.status(3), 3, "the time text")
    wait_for(lambda: s.status(3) != first and s.status(3) < first, 3, "the time remaining to count down")
    expect(not s.item_state("Play")[0] and s.item_state("Pause")[0], "Play grayed and Pause enabled while playing")
    s.screenshot("main_playing.png")
    time.sleep(1.0)
    expect(sound(rec, started + 0.3, started + 1.2), "no sound at the sink while playing")
    # The trackbar set through the accessibility interface seeks, and reads as a time.
    bar = s.find("slider", "Position")
    expect(bar is not None, "no slider named Position")
    bar.queryValue().currentValue = 300
    wait_for(lambda: remaining(s.status(3)) <= 4, 3, "the seek set through the accessibility tree: %r" % s.status(3))
    moved = time.monotonic()
    time.sleep(0.6)
    expect(sound(rec, moved + 0.2, moved + 0.5), "no sound after the seek set through the accessibility tree")
    bar.queryValue().currentValue = 40  # back near the start, for what follows
    wait_for(lambda: remaining(s.status(3)) >= 9, 3, "the seek back: %r" % s.status(3))


def no_click_in_the_window(s, rec, fx):
    """A 60 Hz sine near full scale, started and stopped the window's way (the Open dialog,
    then Pause, Play, Stop, Play, Stop): at the sink no step from one sample to the next is
    more than a few times the sine's own largest."""
    # From a stopped window at a quiet sink: what the scenario before left playing is no
    # part of this sound.
    if s.status(1) != "STOPPED":
        s.press("push button", "Stop")
        wait_for(lambda: s.status(1) == "STOPPED", 3, "STOPPED")
    wait_for(lambda: rec.peak(time.monotonic() - 0.1, time.monotonic()) < 200, 3, "a quiet sink")
    began = time.monotonic()
    s.open_file(os.path.join(fx, "sine60_8s.mp3"))
    wait_for(lambda: s.status(1) == " PLAYING", 5, "PLAYING")
    pressed = [(began, "open")]
    for button, state in (("Pause", " PAUSED"), ("Play", " PLAYING"), ("Stop", "STOPPED"), ("Play", " PLAYING"),
                          ("Stop", "STOPPED")):
        time.sleep(0.6)
        pressed.append((time.monotonic(), button))
        s.press("push button", button)
        wait_for(lambda: s.status(1) == state, 3, state)
    time.sleep(0.5)
    heard = rec.samples(began, time.monotonic(), channel=0)
    peak = max((abs(x) for x in heard), default=0)
    own = 2 * math.pi * 60 / rec.rate * peak
    step = largest_step(heard)
    i = max(range(1, len(heard)), key=lambda i: abs(heard[i] - heard[i - 1]))
    at = began + i / rec.rate
    print("  the largest step, %d (the sine's own %.0f), came %s" % (
        step, own, ", ".join("%+.0f ms after %s" % ((at - t) * 1000, what) for t, what in pressed if at > t)))
    expect(peak > 20000, "the sine was not heard (peak %d)" % peak)
    expect_unless_stalled(step <= 4 * own, "a step of %d against the sine's own %.0f (peak %d)" % (step, own, peak),
                          steps_heard_at(heard, began, rec.rate, 4 * own))


def actions_answer_at_once(s, rec, fx):
    """Every press that opens a box or a dialog is answered before the box is up, as a
    screen reader needs: the Mute toggle and a push button refusing with nothing open,
    and the menu items that open the Open dialog and the About box."""
    for role, name, title, close in (("push button", "Mute", "Play", "OK"), ("push button", "Pause", "Pause", "OK"),
                                     ("menu item", "Open", "Open", None), ("menu item", "About Sonvik", "About Sonvik", "OK")):
        root = s.find_menubar() if role == "menu item" else None
        took = s.press(role, name, root)
        print("  %s %r answered after %.0f ms" % (role, name, took), flush=True)
        box = s.modal(title)
        expect(took < 1000, "%s %r answered only after %.0f ms" % (role, name, took))
        if close is None:
            s.key("Escape")
        else:
            s.press("push button", close, box)
        wait_for(lambda: s.top_level(title) is None, 5, "the %r box to close" % title)
    expect(s.status(1) == "", "a state after the refusals: %r" % s.status(1))


def pause_and_mute(s, rec, fx):
    s.press("push button", "Pause")
    wait_for(lambda: s.status(1) == " PAUSED", 3, "PAUSED")
    paused = time.monotonic()
    left_at_pause = s.status(3)
    time.sleep(1.0)
    expect(silence(rec, paused + 0.3, paused + 0.9), "sound while paused (peak %d)" % rec.peak(paused + 0.3, paused + 0.9))
    s.screenshot("main_paused.png")
    s.press("push button", "Play")
    wait_for(lambda: s.status(1) == " PLAYING", 3, "PLAYING again")
    resumed = time.monotonic()
    time.sleep(0.9)
    expect(sound(rec, resumed + 0.3, resumed + 0.8), "no sound after Play")
    left_now = s.status(3)
    expect(0 <= remaining(left_at_pause) - remaining(left_now) <= 2,
           "resumed from elsewhere: %r then %r" % (left_at_pause, left_now))

    s.press("push button", "Mute")
    wait_for(lambda: s.item_state("Mute")[1], 3, "the Mute check mark")
    expect(s.description("push button", "Mute") == "Muted", "the Mute button's icon")
    mute_states = s.find("push button", "Mute").getState()
    expect(mute_states.contains(s.pyatspi.STATE_CHECKED), "Mute is not pressed while muted")
    muted = time.monotonic()
    time.sleep(1.0)
    expect(silence(rec, muted + 0.4, muted + 0.9), "sound while muted (peak %d)" % rec.peak(muted + 0.4, muted + 0.9))
    s.screenshot("main_muted.png")
    s.press("push button", "Mute")
    wait_for(lambda: not s.item_state("Mute")[1], 3, "the Mute check mark to go")
    expect(s.description("push button", "Mute") == "Sound on", "the Mute button's icon back")
    expect(not s.find("push button", "Mute").getState().contains(s.pyatspi.STATE_CHECKED), "Mute still pressed")
    unmuted = time.monotonic()
    time.sleep(0.9)
    expect(sound(rec, unmuted + 0.4, unmuted + 0.8), "no sound after unmuting")
    s.press("push button", "Stop")
    wait_for(lambda: s.status(1) == "STOPPED", 3, "STOPPED")
    stopped = time.monotonic()
    time.sleep(0.8)
    expect(silence(rec, stopped + 0.3, stopped + 0.7), "sound after Stop")


def play_list(s, rec, fx):
    for name in ("song_a.mp3", "song_b.mp3", "song_c.mp3"):
        s.open_file(os.path.join(fx, name))
    s.press("push button", "Stop")
    wait_for(lambda: s.status(1) == "STOPPED", 3, "STOPPED")
    history = s.lines("History List")
    s.select_line("History List", len(history) - 3)
    for count in (1, 2, 3):
        # A button clicks 100 ms after its press (it shows itself down): presses closer
        # than that are one click, as for Qt's own buttons.
        s.press("push button", "Add to play list")
        wait_for(lambda: len(s.lines("My Play List")) == count, 3, "line %d of the play list" % count)
    expect(s.lines("My Play List") == ["song_a.mp3", "song_b.mp3", "song_c.mp3"], "the play list: %r" % s.lines("My Play List"))
    expect(s.item_state("Play ")[0], "the Play List group enabled")
    s.screenshot("main_play_list.png")
    s.press("push button", "Play the play list")
    wait_for(lambda: s.caption() == "song_a.mp3" and s.status(1) == " PLAYING", 5, "song_a playing")
    expect(s.status(2) == "Play List", "mode %r" % s.status(2))
    s.press("push button", "Next song")
    wait_for(lambda: s.caption() == "song_b.mp3" and s.status(1) == " PLAYING", 5, "Next to song_b")
    time.sleep(0.3)
    s.press("push button", "Previous song")
    wait_for(lambda: s.caption() == "song_a.mp3" and s.status(1) == " PLAYING", 5, "Previous back to song_a")
    seen = []
    deadline = time.monotonic() + 12
    while time.monotonic() < deadline:
        if not seen or seen[-1] != s.caption():
            seen.append(s.caption())
        if s.caption() == "song_c.mp3" and s.status(1) == "STOPPED":
            break
        time.sleep(0.05)
    expect(seen == ["song_a.mp3", "song_b.mp3", "song_c.mp3"], "played in order by themselves: %r" % seen)
    wait_for(lambda: s.status(1) == "STOPPED" and s.status(2) == "Single File", 5, "the list to end")
    ended = time.monotonic()
    time.sleep(0.8)
    expect(silence(rec, ended + 0.2, ended + 0.7), "sound after the list ended")


def play_list_in_one_stream(s, rec, fx):
    """One 60 Hz sine cut into three songs (the third at 48 kHz) played as the play list:
    the window's own end-of-song handling starts each next song, and at the sink the
    first two join with no gap, the third follows within 15 ms, and nothing clicks."""
    s.menu("Empty Play List")
    wait_for(lambda: s.lines("My Play List") == [], 3, "an empty play list")
    parts = ("sine60_part1.mp3", "sine60_part2.mp3", "sine60_part3_48k.mp3")
    for name in parts:
        s.open_file(os.path.join(fx, name))
        wait_for(lambda: s.caption() == name and s.status(1) == " PLAYING", 5, "%s playing" % name)
    s.press("push button", "Stop")
    wait_for(lambda: s.status(1) == "STOPPED", 3, "STOPPED")
    s.select_line("History List", s.lines("History List").index(parts[0]))
    for count in (1, 2, 3):
        s.press("push button", "Add to play list")
        wait_for(lambda: len(s.lines("My Play List")) == count, 3, "line %d of the play list" % count)
    expect(s.lines("My Play List") == list(parts), "the play list: %r" % s.lines("My Play List"))
    wait_for(lambda: rec.peak(time.monotonic() - 0.1, time.monotonic()) < 200, 3, "a quiet sink")
    began = time.monotonic()
    s.press("push button", "Play the play list")
    wait_for(lambda: s.caption() == parts[0] and s.status(1) == " PLAYING", 5, "the first part playing")
    wait_for(lambda: s.caption() == parts[2] and s.status(1) == "STOPPED" and s.status(2) == "Single File", 10,
             "the list to end")
    wait_for(lambda: rec.peak(time.monotonic() - 0.05, time.monotonic()) < 200, 3, "the last sound to be heard")
    samples = rec.samples(began, time.monotonic(), channel=0)
    heard = sine_heard(samples, rec.rate)
    expect(heard, "the play list was not heard")
    print("  heard %.3f s (the sine is 5 s); quiet stretches %s; largest step %d against the sine's own %.0f"
          % (heard.seconds, ["%.3f s: %.1f ms" % q for q in heard.quiet], heard.step, heard.own))
    sound_from = began + heard.first / rec.rate
    before_change = [q for q in heard.quiet if q[0] < SINE_CHANGE - 0.05]
    expect_unless_stalled(not before_change, "a gap between the songs of one format: %r" % heard.quiet,
                          quiet_heard_at(before_change, sound_from))
    expect_unless_stalled(sum(length for _, length in heard.quiet) <= 15,
                          "the song of another format came after a gap: %r" % heard.quiet,
                          gaps_beside_the_change(heard.quiet, sound_from, 15))
    expect_unless_stalled(heard.step <= 4 * heard.own, "a step of %d against the sine's own %.0f" % (heard.step, heard.own),
                          steps_heard_at(samples, began, rec.rate, 4 * heard.own))


def repeat(s, rec, fx):
    s.open_file(os.path.join(fx, "song_a.mp3"))
    wait_for(lambda: s.status(1) == " PLAYING", 5, "PLAYING")
    started = time.monotonic()
    s.menu("Repeat")
    wait_for(lambda: s.item_state("Repeat")[1], 3, "the Repeat check mark")
    # It ends after 2 s and starts again by itself: the time remaining goes back up.
    wait_for(lambda: s.status(3) == "Time Remaining  00:00:01", 4, "the last second of the song")
    wait_for(lambda: s.status(3) == "Time Remaining  00:00:02" and s.status(1) == " PLAYING", 5, "the song to start again")
    again = time.monotonic()
    expect(s.caption() == "song_a.mp3", "the same song again")
    time.sleep(0.8)
    expect(sound(rec, again + 0.2, again + 0.7), "no sound on the repeat")
    heard = rec.sounding_seconds(started - 0.5, again - 0.1)
    expect(1.7 <= heard <= 2.4, "one play of a 2 s song sounded for %.2f s" % heard)
    s.press("push button", "Stop")
    wait_for(lambda: s.status(1) == "STOPPED", 3, "STOPPED")
    stopped = time.monotonic()
    time.sleep(2.5)
    expect(s.status(1) == "STOPPED", "Stop did not stay stopped with Repeat on")
    expect(silence(rec, stopped + 0.3, stopped + 2.4), "sound after Stop with Repeat on")
    s.menu("Repeat")
    wait_for(lambda: not s.item_state("Repeat")[1], 3, "Repeat off")


def bad_files(s, rec, fx):
    """Files that cannot be played: each is refused in words a sighted user sees, where
    the stream information stands for a song that plays."""
    for name in ("random_bytes.mp3", "notes.txt", "empty.mp3", "song.flac", "ogg_named.mp3"):
        path = os.path.join(fx, name)
        s.menu("Open")
        dialog = s.modal("Open")
        mp3_only = s.find("combo box", "MP3 Audio Files (*.mp3)", dialog)
        if not name.endswith(".mp3") and mp3_only is not None:
            # Pick "All Files" first, as a user would to see the file: the filter's list
            # opened, its last line chosen by key.
            s.act("combo box", "MP3 Audio Files (*.mp3)", "ShowMenu", dialog)
            wait_for(lambda: mp3_only.getChildAtIndex(0).getState().contains(s.pyatspi.STATE_SHOWING), 3,
                     "the list of filters")
            s.key("End")
            s.key("Return")
            wait_for(lambda: s.find("combo box", "All Files (*)", dialog), 3, "the filter All Files")
            s.screenshot("file_dialog_all_files.png")
            s.act("text", "File name:", "SetFocus", dialog)
        s.type(path)
        s.key("Return")
        wait_for(lambda: s.caption() == name, 10, "the caption %r" % name)
        wait_for(lambda: s.status(1) == "STOPPED", 3, "the bad file reported stopped")
        wait_for(lambda: s.status(0) == "Not an MPEG audio file", 3, "the reason in sight for %s: %r" % (name, s.status(0)))
        expect(s.alive(), "sonvik died on %s" % name)
        expect(not s.item_state("Play")[0], "Play enabled for %s" % name)
        expect(s.lines("History List")[-1] == name, "history line for %s" % name)
    s.screenshot("main_bad_file.png")
    s.menu("About Sonvik")
    about = s.modal("About Sonvik")
    s.screenshot("about_box.png")
    s.press("push button", "OK", about)
    wait_for(lambda: s._child(s.app, "dialog", "About Sonvik") is None, 5, "the About box to close")


def centre(acc):
    e = acc.queryComponent().getExtents(0)  # on the screen
    return e.x + e.width / 2, e.y + e.height / 2


def centred_over(inner, outer):
    (ix, iy), (ox, oy) = centre(inner), centre(outer)
    return abs(ix - ox) <= 2 and abs(iy - oy) <= 2


def a_name_that_is_not_utf8(s, rec, fx):
    """A Latin-1 file name, which Qt's own listing leaves out: the dialog lists it beneath
    its view, a double-click there plays it, and the title shows U+FFFD for its odd byte."""
    folder = os.path.join(fx, "latin1")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(fx, "song_c.mp3"), os.path.join(os.fsencode(folder), b"caf\xe9.mp3"))
    s.menu("Open")
    dialog = s.modal("Open")
    # It opens centred over the window, as a dialog of the program's own process would.
    wait_for(lambda: centred_over(dialog, s.window), 3, "the Open dialog centred over the window")
    s.type(folder + "/")
    s.key("Return")
    listed = lambda: [c.name for c in s.find("list", "Files whose names are not UTF-8", dialog) if c is not None]
    wait_for(lambda: listed() == ["caf\ufffd.mp3"], 5, "caf\ufffd.mp3 beneath the view")
    s.screenshot("file_dialog_not_utf8.png")
    line = s.find("list", "Files whose names are not UTF-8", dialog).getChildAtIndex(0).queryComponent().getExtents(0)
    at = [str(line.x + 10), str(line.y + line.height // 2)]
    # A click first closes the file name's completer, if it is open (its popup takes that
    # click): the dialog's program then shows one window again.
    subprocess.run(["xdotool", "mousemove"] + at + ["click", "1"], env=s.env, check=True)
    dialog_windows = lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "^sonvik-open-dialog$"],
                                            env=s.env, capture_output=True, text=True).stdout.split()
    wait_for(lambda: len(dialog_windows()) == 1, 3, "the completer to close: %d windows" % len(dialog_windows()))
    subprocess.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"], env=s.env, check=True)
    wait_for(lambda: s.caption() == "caf\ufffd.mp3", 5, "the caption caf\ufffd.mp3")
    wait_for(lambda: s.status(1) == " PLAYING", 5, "PLAYING")
    started = time.monotonic()
    time.sleep(0.8)
    expect(sound(rec, started + 0.1, started + 0.7), "no sound from the song with a Latin-1 name")
    expect(s.lines("History List")[-1] == "caf\ufffd.mp3", "history line %r" % s.lines("History List")[-1])
    s.press("push button", "Stop")
    wait_for(lambda: s.status(1) == "STOPPED", 3, "STOPPED")


def pitch(samples, rate):
    """The frequency of a pure tone, from its zero crossings."""
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(samples) / rate)


def drop_a_folder(s, rec, fx):
    """A folder dragged out of a file manager onto the window: its songs join the play
    list in the order the file manager shows them ("2 ..." before "10 ..."), and the first
    is heard."""
    if s.status(1) != "STOPPED":
        s.press("push button", "Stop")
        wait_for(lambda: s.status(1) == "STOPPED", 3, "STOPPED")
    album = os.path.join(fx, "dropped album")
    os.makedirs(album)
    shutil.copy(os.path.join(fx, "sine60_8s.mp3"), os.path.join(album, "10 low.mp3"))
    shutil.copy(os.path.join(fx, "a440_44k_stereo.mp3"), os.path.join(album, "2 high.mp3"))
    with open(os.path.join(album, "cover.jpg"), "w") as f:
        f.write("not a song\n")
    before = s.lines("My Play List")
    wait_for(lambda: rec.peak(time.monotonic() - 0.1, time.monotonic()) < 200, 3, "a quiet sink")
    # Read by the recording's own order from here: the first sound after it is the drop's.
    mark = rec.recorded()
    geometry = dict(line.split("=") for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", s.xid], env=s.env, capture_output=True, text=True,
        check=True).stdout.split())
    target = (int(geometry["X"]) + int(geometry["WIDTH"]) // 2, int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2)
    source = subprocess.Popen([DRAG_SOURCE, "file://" + urllib.parse.quote(album)], env=s.env, stdout=subprocess.PIPE,
                              text=True)
    try:
        ready = source.stdout.readline().split()
        expect(ready[:1] == ["ready"], "the drag source said %r" % ready)
        x, y = int(ready[1]), int(ready[2])
        # Pressed on the source, moved over the window in steps as a hand moves, let go there.
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1"], env=s.env, check=True)
        for step in range(1, 9):
            subprocess.run(["xdotool", "mousemove", "--sync", str(x + (target[0] - x) * step // 8),
                            str(y + (target[1] - y) * step // 8)], env=s.env, check=True)
        subprocess.run(["xdotool", "mouseup", "1"], env=s.env, check=True)
        expect(source.stdout.readline().strip() == "dropped", "the window did not take the drop")
        wait_for(lambda: s.lines("My Play List") == before + ["2 high.mp3", "10 low.mp3"], 5,
                 "the folder's songs on the play list: %r" % s.lines("My Play List"))
        wait_for(lambda: s.caption() == "2 high.mp3" and s.status(1) == " PLAYING", 5, "the first song playing")
        # 300 ms of the song from just after it began, once the recording holds them.
        loud = lambda: next((i for i, x in enumerate(rec.recorded_since(mark, channel=0)) if abs(x) > 2000), None)
        onset = wait_for(lambda: loud() is not None and loud() + 1, 3, "the first song heard") - 1
        first = (onset + rec.rate // 20, onset + rec.rate * 7 // 20)
        wait_for(lambda: len(rec.recorded_since(mark, channel=0)) >= first[1], 3, "300 ms of the song recorded")
        heard = pitch(rec.recorded_since(mark, channel=0)[first[0]:first[1]], rec.rate)
        s.screenshot("main_folder_dropped.png")
        expect(abs(heard - 440) < 20, "the first song heard is not the folder's first: %.0f Hz" % heard)
    finally:
        source.kill()
        source.wait()
    s.press("push button", "Stop")
    wait_for(lambda: s.status(1) == "STOPPED", 3, "STOPPED")


def sound_server_restart(s, old_rec, services, work, fx):
    """The sound server goes away in mid-song and comes back: the song stops, the
    program answers, and Play plays again once there is a server. Returns the new
    recorder (the old capture ended with the server)."""
    s.open_file(os.path.join(fx, "long_12s.mp3"))
    wait_for(lambda: s.status(1) == " PLAYING", 5, "PLAYING")
    time.sleep(0.5)
    old_rec.stop()
    services.stop_sound()
    wait_for(lambda: s.status(1) == "STOPPED", 5, "the lost device reported stopped")
    s.press("push button", "Play")  # no server yet: it stays stopped, and says why
    wait_for(lambda: s.status(0) == "No sound output", 3, "the reason for no sound: %r" % s.status(0))
    expect(s.alive() and s.status(1) == "STOPPED", "Play with no sound server: %r" % s.status(1))
    services.start_sound()
    rec = record_sink(services.env, os.path.join(work, "sink-after-restart.raw"))
    s.press("push button", "Play")
    wait_for(lambda: s.status(1) == " PLAYING", 5, "PLAYING on the new server")
    expect(s.status(0) == "MPEG-1 Layer-3   128kbits/sec  44.1KHz", "the stream information back: %r" % s.status(0))
    started = time.monotonic()
    time.sleep(1.0)
    expect(sound(rec, started + 0.3, started + 0.9), "no sound on the new server")
    s.press("push button", "Stop")
    wait_for(lambda: s.status(1) == "STOPPED", 3, "STOPPED")
    return rec


def no_click_in_the_states_a_desktop_has(binary, services, rec, work, fx, shots):
    """The window's Pause, Play, Stop, Play and Stop on a 60 Hz sine near full scale, with
    the test's keep-alive and its recording gone: alone on a sink that the server's idle
    policy suspended, and beside a stream of the default latency (a browser's, another
    player's). The song plays at once and no step from one sample to the next is more than
    a few times the sine's own. Returns the recording for what follows, made again in the
    test's own state.

    What each recording can show: on PipeWire a passive node, placed by the graph's clock,
    records what was played. A PulseAudio sink's monitor is handed what the sink rendered
    ahead, part of it before the sink rewinds to take a rewrite or a stream that joins,
    so that it records neither as played (seen: a pause's fade cut, 0.6 s of pause gone):
    a recording that leaves the sink in these states (pulse_monitor_recorder alone, parec
    asking no latency beside the other stream) shows that the song played and its steps,
    which are printed, not judged. The window's own clock, which counts what the server
    reports played, must run in each state on both servers."""
    rec.stop()
    server = services.sound
    server.stop_keepalive()
    module = server.suspend_when_idle()
    other = None
    try:
        for state in ("alone on a suspended sink", "beside a stream of the default latency"):
            alone = other is None
            monitor = Recorder(server.env, os.path.join(work, "states.raw"), latency_ms=None, recorder=RECORDER,
                               passive=alone or server.kind == "pipewire")
            try:
                if alone:
                    wait_for(lambda: server.sink_state() == "SUSPENDED", 15, "the idle sink to be suspended")
                mark = monitor.recorded()
                s = Sonvik(binary, services.env, shots, args=[os.path.join(fx, "sine60_8s.mp3")])
                try:
                    wait_for(lambda: s.status(1) == " PLAYING", 5, "%s: PLAYING" % state)
                    # Heard, by the window's own clock, before Pause: where the sink rendered
                    # far ahead, the first sound comes later than Play is shown.
                    wait_for(lambda: remaining(s.status(3)) < 8, 5, "%s: the time to count down" % state)
                    for button, shown in (("Pause", " PAUSED"), ("Play", " PLAYING"), ("Stop", "STOPPED"),
                                          ("Play", " PLAYING"), ("Stop", "STOPPED")):
                        time.sleep(0.6)
                        s.press("push button", button)
                        wait_for(lambda: s.status(1) == shown, 3, "%s: %s" % (state, shown))
                finally:
                    s.kill()
                if alone:
                    # The next state's stream. Started now, it also starts PipeWire's graph
                    # again, which stops with our stream and a passive recording with it:
                    # the recording goes on past the last stretch's end.
                    other = server.stream_beside()
                judged = server.kind == "pipewire"
                if judged:
                    # Three stretches of sound (to Pause, to Stop, to Stop), the last ended.
                    try:
                        wait_for(lambda: sound_stretches(monitor.recorded_since(mark, channel=0), monitor.rate) == (3, True),
                                 8, "%s: the three stretches played in the recording" % state)
                    except AssertionError:
                        print("  the recording, loud or quiet in 50 ms: " + outline(monitor.recorded_since(mark, channel=0),
                                                                                   monitor.rate))
                        raise
                else:
                    wait_for(lambda: largest_sample(monitor.recorded_since(mark, channel=0)) > 20000, 8,
                             "%s: the sine in the recording" % state)
                heard = monitor.recorded_since(mark, channel=0)
                peak = largest_sample(heard)
                own = 2 * math.pi * 60 / monitor.rate * peak
                step = largest_step(heard)
                print("  %s: the largest step %d (the sine's own %.0f)%s" % (
                    state, step, own, "" if judged else ", not judged (see the scenario)"))
                expect(peak > 20000, "%s: the sine was not heard (peak %d)" % (state, peak))
                if judged:
                    # Not placed in time: no stall can excuse a step.
                    expect(STALLS.sanitized or step <= 4 * own, "%s: a step of %d against the sine's own %.0f" % (
                        state, step, own))
            finally:
                monitor.stop()
    finally:
        if other is not None:
            other.terminate()
            other.wait(timeout=5)
        server.end_suspend_when_idle(module)
        server.start_keepalive()
    return record_sink(services.env, os.path.join(work, "sink-after-states.raw"))


def close_box(s):
    from Xlib import X, display, protocol
    d = display.Display(s.env["DISPLAY"])
    window = d.create_resource_object("window", int(s.xid))
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    # A round trip before hanging up: Xvfb drops a client's unread requests when it
    # sees the hang-up together with them.
    d.sync()
    d.close()


def closing(binary, services, rec, fx, shots):
    for how in ("Escape", "close box", "File > Exit"):
        s = Sonvik(binary, services.env, shots)
        try:
            s.open_file(os.path.join(fx, "long_12s.mp3"))
            wait_for(lambda: s.status(1) == " PLAYING", 5, "PLAYING")
            time.sleep(0.5)
            if how == "Escape":
                subprocess.run(["xdotool", "windowfocus", "--sync", s.xid], env=s.env, capture_output=True)
                s.find("list", "History List").queryComponent().grabFocus()
                s.key("Escape")
            elif how == "close box":
                close_box(s)
            else:
                s.menu("Exit")
            asked = time.monotonic()
            code = s.wait_exit(3.0)
            print("  %s: ended after %.0f ms" % (how, (time.monotonic() - asked) * 1000), flush=True)
            if code is None:
                # For the log: which windows the program still shows, and where its threads are.
                windows = subprocess.run(["xdotool", "search", "--pid", str(s.proc.pid), "--onlyvisible"], env=s.env,
                                         capture_output=True, text=True).stdout.split()
                print("  still running; visible windows %r (the close went to %s)" % (windows, s.xid), flush=True)
                if shutil.which("gdb"):
                    bt = subprocess.run(["gdb", "-batch", "-p", str(s.proc.pid), "-ex", "thread apply all bt 12"],
                                        capture_output=True, text=True, timeout=60).stdout
                    print("\n".join(line for line in bt.splitlines() if line.startswith(("#", "Thread"))), flush=True)
            expect(code == 0, "%s: exit status %r within 3 s" % (how, code))
            time.sleep(0.6)
            expect(silence(rec, asked + 0.3, asked + 0.6), "%s: sound after the program ended" % how)
        finally:
            s.kill()


def a_fifo(path, fx):
    os.mkfifo(path)
    return {}, None


def a_link_to_dev_zero(path, fx):
    os.symlink("/dev/zero", path)
    return {}, None


def a_song_on_a_stalled_disk(path, fx):
    """A song whose reads by the tag reader never return (the stalled-read shim), and the
    file whose coming says the reader is held."""
    shutil.copy(os.path.join(fx, "long_12s.mp3"), path)
    note = os.path.join(fx, "stall-note")
    # A sanitizer's runtime wants to come first among the libraries; the shim only stands
    # in for a disk.
    return {"LD_PRELOAD": STALLED_READ_SHIM, "SONVIK_STALL_NOTE": note,
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}, note


HOLDING_FILES = (
    # name, what it is, how it is made (the environment it needs, and what shows the
    # reader held, if anything), what the window says of it
    ("fifo.mp3", "a FIFO no one writes", a_fifo, "Cannot read the file"),
    ("zero.mp3", "a link to /dev/zero", a_link_to_dev_zero, "Cannot read the file"),
    ("stalled.mp3", "a song on a disk that stops answering the tag reader", a_song_on_a_stalled_disk,
     "MPEG-1 Layer-3   128kbits/sec  44.1KHz"),
)


def exit_beside_files_that_hold(binary, services, rec, fx, shots):
    """Files named like songs that would hold a reader for good, given on the command line:
    a FIFO, a device that never ends, a song whose disk stops answering the tag reader (the
    stalled-read shim). The window plays or refuses each as its own, the desktop reads its
    metadata, and File > Exit ends the process within a second, its bus names free for the
    next launch."""
    for name, what, make, status in HOLDING_FILES:
        path = os.path.join(fx, name)
        extra, held = make(path, fx)
        s = Sonvik(binary, dict(services.env, **extra), shots, args=[path])
        try:
            wait_for(lambda: s.status(0) == status, 5, "%s: the window says %r: %r" % (what, status, s.status(0)))
            wait_for(lambda: playerctl(services.env, "metadata", "xesam:url") == "file://" + urllib.parse.quote(path),
                     5, "%s: its metadata read by the desktop" % what)
            if held:
                wait_for(lambda: os.path.exists(held), 5, "%s: the tag reader held in its read" % what)
            s.menu("Exit")
            asked = time.monotonic()
            code = s.wait_exit(1.0)
            print("  %s: ended %.0f ms after File > Exit" % (what, (time.monotonic() - asked) * 1000), flush=True)
            expect(code == 0, "%s: exit status %r within 1 s" % (what, code))
            wait_for(lambda: playerctl(services.env, "status") == "", 3, "the bus name to be free")
        finally:
            s.kill()
            os.unlink(path)


def a_renamed_copy(binary, services, rec, fx, shots):
    """A copy of the program under another name is still the desktop's "sonvik": its window
    class, and the application the accessibility tree names (which Sonvik() waits for)."""
    copy = os.path.join(os.path.dirname(binary), "Sonvik-0.9")
    shutil.copy2(binary, copy)
    try:
        s = Sonvik(copy, services.env, shots)
        try:
            wm_class = subprocess.run(["xprop", "-id", s.xid, "WM_CLASS"], env=s.env, capture_output=True,
                                      text=True).stdout
            expect('"sonvik"' in wm_class and "Sonvik-0" not in wm_class, "the window class: %r" % wm_class)
        finally:
            s.kill()
    finally:
        os.unlink(copy)


def playerctl(env, *args):
    out = subprocess.run(["playerctl", "--player=sonvik"] + list(args), env=env, capture_output=True, text=True)
    return out.stdout.strip()


def desktop(binary, services, rec, fx, shots):
    """The command line's songs through the play list, MPRIS through playerctl, and a
    second launch handing its song to the running window."""
    songs = [os.path.join(fx, n) for n in ("song_a.mp3", "long_12s.mp3", "song_c.mp3")]
    s = Sonvik(binary, services.env, shots, args=songs)
    try:
        wait_for(lambda: s.caption() == "song_a.mp3" and s.status(1) == " PLAYING", 10, "song_a from the command line")
        expect(s.status(2) == "Play List", "mode %r" % s.status(2))
        expect(s.lines("My Play List") == ["song_a.mp3", "long_12s.mp3", "song_c.mp3"],
               "the play list: %r" % s.lines("My Play List"))
        env = s.env
        players = subprocess.run(["playerctl", "-l"], env=env, capture_output=True, text=True).stdout.split()
        expect("sonvik" in players, "playerctl lists %r" % players)
        wait_for(lambda: playerctl(env, "status") == "Playing", 5, "MPRIS status Playing")
        playerctl(env, "next")
        wait_for(lambda: s.caption() == "long_12s.mp3", 5, "playerctl next to the second line")
        wait_for(lambda: playerctl(env, "metadata", "xesam:title") == "long_12s.mp3", 5, "the title in the metadata")
        wait_for(lambda: playerctl(env, "metadata", "mpris:length") == "12000000", 5, "the length in the metadata")
        playerctl(env, "pause")
        wait_for(lambda: s.status(1) == " PAUSED", 5, "paused by playerctl")
        paused = time.monotonic()
        time.sleep(0.7)
        expect(silence(rec, paused + 0.3, paused + 0.6), "sound after playerctl pause")
        playerctl(env, "play")
        wait_for(lambda: s.status(1) == " PLAYING", 5, "playing again by playerctl")
        resumed = time.monotonic()
        time.sleep(0.6)
        expect(sound(rec, resumed + 0.2, resumed + 0.5), "no sound after playerctl play")

        # A second launch with a file hands it over and ends.
        second = subprocess.run([binary, os.path.join(fx, "sine60_8s.mp3")], env=env, capture_output=True, timeout=10)
        expect(second.returncode == 0, "the second launch ended with %r" % second.returncode)
        wait_for(lambda: s.caption() == "sine60_8s.mp3" and s.status(1) == " PLAYING", 5, "the handed-over song")
        playerctl(env, "position", "6")
        wait_for(lambda: remaining(s.status(3)) <= 2, 5, "playerctl position 6 in an 8 s song: %r" % s.status(3))
        heard = float(playerctl(env, "position") or "nan")
        expect(5.5 <= heard <= 8.0, "playerctl reads the position as %r s after a seek to 6 s" % heard)
        expect(s.alive(), "the first window went away")
        s.screenshot("main_desktop.png")
        mpris_in_full(s, env, fx)
    finally:
        s.kill()


def sink_input_volume(env):
    """Sonvik's stream on the server, and its volume in percent, as the desktop's mixer shows it."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], env=env, capture_output=True, text=True).stdout
    for block in out.split("Sink Input #")[1:]:
        if 'application.name = "Sonvik"' in block:
            volume = next(l for l in block.splitlines() if l.strip().startswith("Volume:"))
            return block.split()[0], int(volume.split("/")[1].strip().rstrip("%"))
    return None


def mpris_in_full(s, env, fx):
    """What desktop tools read and set through playerctl: the volume (the stream's, which
    the mixer shows, both ways), the loop status (Repeat, both ways), the position to the
    microsecond, and the tags (title, artist, album, track, cover)."""
    wait_for(lambda: s.status(1) == " PLAYING" or s.caption() == "sine60_8s.mp3", 5, "a song")
    subprocess.run([s.proc.args[0], os.path.join(fx, "long_12s.mp3")], env=env, capture_output=True, timeout=30)
    wait_for(lambda: s.caption() == "long_12s.mp3" and s.status(1) == " PLAYING", 5, "long_12s playing")
    playerctl(env, "volume", "0.5")
    stream = wait_for(lambda: (sink_input_volume(env) or (None, 0))[1] == 50 and sink_input_volume(env), 5,
                      "the mixer to show 50%%: %r" % (sink_input_volume(env),))
    expect(playerctl(env, "volume") == "0.500000", "playerctl reads the volume as %r" % playerctl(env, "volume"))
    subprocess.run(["pactl", "set-sink-input-volume", stream[0], "80%"], env=env, check=True)
    wait_for(lambda: abs(float(playerctl(env, "volume")) - 0.8) < 0.001, 5,
             "the mixer's 80%% through MPRIS: %r" % playerctl(env, "volume"))
    playerctl(env, "volume", "1.0")
    wait_for(lambda: (sink_input_volume(env) or (None, 0))[1] == 100, 5, "the mixer back at 100%")

    playerctl(env, "loop", "Track")
    wait_for(lambda: s.item_state("Repeat")[1], 3, "Repeat checked by playerctl loop Track")
    s.menu("Repeat")
    wait_for(lambda: playerctl(env, "loop") == "None", 3, "the window's Repeat off read as loop None")

    readings = []
    for _ in range(3):
        readings.append(float(playerctl(env, "position")))
        time.sleep(0.137)
    expect(any(abs(r - round(r)) > 0.01 for r in readings), "the position in whole seconds only: %r" % readings)
    expect(readings == sorted(readings), "the position went back: %r" % readings)

    subprocess.run([s.proc.args[0], os.path.join(fx, "tagged_v2_cover.mp3")], env=env, capture_output=True, timeout=30)
    wait_for(lambda: playerctl(env, "metadata", "xesam:artist") == "The Artist", 5,
             "the artist from the tags: %r" % playerctl(env, "metadata", "xesam:artist"))
    expect(playerctl(env, "metadata", "xesam:title") == "Grüße – Title", "title %r" % playerctl(env, "metadata", "xesam:title"))
    expect(playerctl(env, "metadata", "xesam:album") == "The Album", "album %r" % playerctl(env, "metadata", "xesam:album"))
    expect(playerctl(env, "metadata", "xesam:trackNumber") == "7", "track %r" % playerctl(env, "metadata", "xesam:trackNumber"))
    art = playerctl(env, "metadata", "mpris:artUrl")
    expect(art.startswith("file:///") and os.path.isfile(urllib.parse.unquote(art[len("file://"):])), "the cover at %r" % art)
    expect(s.caption() == "tagged_v2_cover.mp3", "the caption is the file name: %r" % s.caption())
    url = playerctl(env, "metadata", "xesam:url")
    expect(url == "file://" + urllib.parse.quote(os.path.join(fx, "tagged_v2_cover.mp3")), "the url %r" % url)


def mpris_call(env, interface, method):
    """An MPRIS method through gdbus, which returns once the player has answered."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.sonvik", "--object-path",
                          "/org/mpris/MediaPlayer2", "--method", "%s.%s" % (interface, method)],
                         env=env, capture_output=True, text=True, timeout=10)
    expect(out.returncode == 0, "%s: %s" % (method, out.stderr.strip()))


def one_instance(binary, services, rec, fx, shots):
    """Two launches at once make one window with both songs; several songs handed over
    fill the play list; the toolkit's options after '--' are files; Quit ends the program
    from under its Open dialog and a message box."""
    env = Sonvik.environment(services.env)
    song = lambda name: os.path.join(fx, name)
    s = None
    try:
        for run in range(3):
            a = subprocess.Popen([binary, song("song_a.mp3")], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            b = subprocess.Popen([binary, song("song_c.mp3")], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            ended = wait_for(lambda: [p for p in (a, b) if p.poll() is not None] or None, 20, "one of two launches to end")
            expect(len(ended) == 1, "run %d: both launches ended" % run)
            expect(ended[0].returncode == 0, "run %d: the second launch ended with %r" % (run, ended[0].returncode))
            s = Sonvik(binary, env, shots, proc=b if ended[0] is a else a)
            wait_for(lambda: sorted(s.lines("History List")) == ["song_a.mp3", "song_c.mp3"], 10,
                     "run %d: both songs in the one window's history: %r" % (run, s.lines("History List")))
            expect(s.proc.poll() is None and ended[0].poll() is not None, "run %d: one window" % run)
            if run < 2:
                s.kill()
        print("  two launches at once: one window, both songs (3 of 3)", flush=True)

        handed = subprocess.run([binary, song("long_12s.mp3"), song("song_a.mp3"), song("sine60_8s.mp3"), song("long_12s.mp3")],
                                env=env, capture_output=True, timeout=30)
        expect(handed.returncode == 0, "the hand-over of three songs ended with %r" % handed.returncode)
        wait_for(lambda: s.lines("My Play List") == ["long_12s.mp3", "song_a.mp3", "sine60_8s.mp3"], 10,
                 "the handed-over songs on the play list: %r" % s.lines("My Play List"))
        wait_for(lambda: s.caption() == "long_12s.mp3" and s.status(1) == " PLAYING", 10, "the list playing its first")
        expect(s.status(2) == "Play List", "mode %r" % s.status(2))
        expect(s.top_level("My Play List") is None, "a box came for the song named twice")

        # The toolkit's options after "--" are files: no abort, no invisible player.
        odd = subprocess.run([os.path.abspath(binary), "--", "-display", ":9999"], env=env, capture_output=True, timeout=30, cwd=fx)
        expect(odd.returncode == 0, "'-- -display :9999' ended with %r: %s" % (odd.returncode, odd.stdout[-300:]))
        wait_for(lambda: "-display" in s.lines("History List") and ":9999" in s.lines("History List"), 10,
                 "'-display' and ':9999' handed over as files: %r" % s.lines("History List"))

        # Quit from under the Open dialog, and from under a message box.
        s.menu("Open")
        s.modal("Open")
        mpris_call(env, "org.mpris.MediaPlayer2", "Quit")
        expect(s.wait_exit(3.0) == 0, "Quit under the Open dialog: still running")
        s = Sonvik(binary, env, shots, args=["--", "-platform", "offscreen", song("song_a.mp3")])
        expect(s.xid is not None, "a window on the X display")  # Sonvik() waited for it
        s.press("push button", "Remove from play list")  # no line selected: a box
        s.modal("My Play List")
        mpris_call(env, "org.mpris.MediaPlayer2", "Quit")
        expect(s.wait_exit(3.0) == 0, "Quit under a message box: still running")
    finally:
        if s is not None:
            s.kill()


def main():
    stop_servers_when_terminated()
    parser = argparse.ArgumentParser()
    parser.add_argument("--sonvik", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--server", choices=("pulse", "pipewire"), default="pulse")
    parser.add_argument("--only", help="run this one scenario of those that start their own window")
    parser.add_argument("--stall-watch", help="tests/support/stall_watch, built (see expect_unless_stalled)")
    parser.add_argument("--recorder", help="tests/support/monitor_recorder, built (see Monitor)")
    parser.add_argument("--drag-source", required=True, help="tests/support/drag_source, built")
    parser.add_argument("--stalled-read-shim", required=True, help="tests/support/stalled_read_shim.so, built")
    parser.add_argument("--sanitized", default="", help="the sanitizers the program was built with")
    args = parser.parse_args()
    global STALLS, RECORDER, DRAG_SOURCE, STALLED_READ_SHIM
    STALLS = MachineStalls(args.stall_watch, args.sanitized)
    RECORDER = args.recorder
    DRAG_SOURCE = args.drag_source
    STALLED_READ_SHIM = args.stalled_read_shim
    shots = fresh_folder(args.out)
    fx = copy_of_the_songs(args.fixtures)
    with open(os.path.join(fx, "notes.txt"), "w") as f:
        f.write("Not a song.\n")

    work = tempfile.mkdtemp(prefix="sonvik-e2e-")
    services = Services(work, args.server)
    tally = Tally()
    try:
        services.start()
        rec = record_sink(services.env, os.path.join(work, "sink.raw"))
        try:
            s = Sonvik(args.sonvik, services.env, shots)
            s.screenshot("main_start.png")

            def shot(name):
                return lambda: s.screenshot("failed_%s.png" % name)

            try:
                for scenario in (actions_answer_at_once, open_and_listen, pause_and_mute, play_list, play_list_in_one_stream,
                                 repeat, bad_files, a_name_that_is_not_utf8, drop_a_folder, no_click_in_the_window):
                    if args.only:
                        break
                    ok, _ = tally.run(scenario.__name__, lambda: scenario(s, rec, fx), shot(scenario.__name__))
                    if not ok and not s.alive():
                        break
                if s.alive() and not args.only:
                    ok, restarted = tally.run("sound_server_restart", lambda: sound_server_restart(s, rec, services, work, fx),
                                              shot("sound_server_restart"))
                    if ok:
                        rec = restarted
            finally:
                s.kill()
            if not args.only or args.only == "no_click_in_the_states_a_desktop_has":
                ok, remade = tally.run("no_click_in_the_states_a_desktop_has",
                                       lambda: no_click_in_the_states_a_desktop_has(args.sonvik, services, rec, work, fx, shots))
                rec = remade if ok else record_sink(services.env, os.path.join(work, "sink-after-states-failed.raw"))
            for scenario in (desktop, closing, exit_beside_files_that_hold, a_renamed_copy, one_instance):
                if args.only and scenario.__name__ != args.only:
                    continue
                tally.run(scenario.__name__, lambda: scenario(args.sonvik, services, rec, fx, shots))
        finally:
            rec.stop()
    finally:
        services.stop()
        STALLS.stop()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(fx, ignore_errors=True)
    return tally.finish(STALLS, args.server)


if __name__ == "__main__":
    sys.exit(main())
