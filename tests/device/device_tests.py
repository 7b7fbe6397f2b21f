#!/usr/bin/python3
"""The decoding library on a real sound server: sonvik-probe plays into a null sink
and the sink's monitor is recorded, so each check is about what was heard.

    device_tests.py --server pulse|pipewire --probe build/decoder/sonvik-probe --fixtures DIR

Prints PASS/FAIL per case and "N passed, M failed". Run with Debian's python3.
"""
import argparse
import collections
import math
import os
import queue
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from machine_stalls import MachineStalls  # noqa: E402
from tally import Tally  # noqa: E402
from sound_server import (SINE_CHANGE, Monitor, SoundServer, gaps_beside_the_change, largest_step, outline,  # noqa: E402
                          quiet_heard_at, sine_heard, steps_heard_at, stop_servers_when_terminated, wait_for)

LOUD = 2000


class Probe:
    """sonvik-probe driven line by line; its notifications carry monotonic times."""

    def __init__(self, binary, env, song, then=()):
        following = [arg for name in then for arg in ("--then", name)]
        self.proc = subprocess.Popen([binary, song, "--no-play", "--stdin", "--clock"] + following, env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("input 0")

    def _read(self):
        for line in self.proc.stdout:
            t, _, text = line.rstrip("\n").partition(" ")
            try:
                self.lines.put((float(t), text))
            except ValueError:
                self.lines.put((time.monotonic(), line.rstrip("\n")))
        self.lines.put(None)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return time.monotonic()

    def next_line(self, matches, what, timeout):
        """The (time, text) of the next line that `matches`; fails after `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                item = self.lines.get(timeout=max(0.01, left))
            except queue.Empty:
                item = ()
            if item is None or left <= 0 or item == ():
                raise AssertionError("no %s within %.1f s; seen %r" % (what, timeout, self.seen[-8:]))
            self.seen.append(item[1])
            if matches(item[1]):
                return item

    def expect(self, text, timeout=3.0):
        """The time of the next line that is `text`."""
        return self.next_line(lambda line: line == text, repr(text), timeout)[0]

    def expect_prefix(self, prefix, timeout=3.0):
        """The next line that starts with `prefix`."""
        return self.next_line(lambda line: line.startswith(prefix), "line %r..." % prefix, timeout)[1]

    def said_so_far(self):
        """Every line printed up to now and not yet read by an expect."""
        lines = []
        while True:
            try:
                item = self.lines.get_nowait()
            except queue.Empty:
                return lines
            if item is None:
                return lines
            self.seen.append(item[1])
            lines.append(item[1])

    def quit(self):
        """Sends quit; returns how long deleting the player took, in ms."""
        self.proc.stdin.write("quit\n")
        self.proc.stdin.flush()
        while True:
            item = self.lines.get(timeout=10)
            if item is None:
                raise AssertionError("the probe ended without deleting its player")
            words = item[1].split()
            if words[:1] == ["deleted"]:
                self.proc.wait(timeout=5)
                return float(words[1])

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


# The checks a stream that missed its cycles would fail are not asserted under a sanitizer,
# nor where each fault they found was heard just after the machine had stopped a CPU for a
# third of a graph cycle or more (see machine_stalls.py): printed then, with the reason.
STALLS = MachineStalls(None)


def expect_in_time(condition, message, heard_at=()):
    """`heard_at`: the monotonic time each fault behind a false `condition` was heard."""
    STALLS.check(condition, message, heard_at)


def expect_when_not_sanitized(condition, message):
    """A check that a stream running dry fails, of a recording not placed in time (so no
    stall can excuse it): asserted, except in a sanitized build, where it is printed."""
    if not condition and STALLS.sanitized:
        print("  (built with %s: not asserted: %s)" % (STALLS.sanitized, message))
        return
    expect(condition, message)


def tone_frequency(samples, rate, band=1000):
    """Hz of a steady tone recorded at `rate`, from its rising crossings through a band
    around zero (so a resampler's small ripples near zero do not count twice)."""
    crossings, low = [], False
    for i, x in enumerate(samples):
        if x < -band:
            low = True
        elif x > band and low:
            crossings.append(i)
            low = False
    if len(crossings) < 3:
        return 0.0
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


# ----------------------------------------------------------------------------- cases

def each_song_at_its_own_speed(ctx):
    """Three songs of one pitch in turn, each in another format: each sounds at 440 Hz
    for its 2 s, also after a song of another format."""
    probe = ctx.probe("a440_44k_stereo.mp3")
    try:
        for name in ("a440_44k_stereo.mp3", "a440_22k_mono.mp3", "a440_48k_stereo.mp3", "a440_44k_stereo.mp3"):
            probe.send("open " + ctx.song(name))
            probe.expect("input 0")
            started = probe.send("play")
            probe.expect("state 3", timeout=5)
            time.sleep(0.3)
            heard = ctx.monitor.samples(started - 0.1, time.monotonic(), channel=0)
            loud = [i for i, x in enumerate(heard) if abs(x) > LOUD]
            expect(loud, "%s was not heard" % name)
            hz = tone_frequency(heard[loud[0]:loud[-1]], ctx.monitor.rate)
            length = (loud[-1] - loud[0]) / ctx.monitor.rate
            print("  %s: %.1f Hz for %.2f s" % (name, hz, length))
            expect(abs(hz - 440) < 440 * 0.02, "%s sounded at %.1f Hz" % (name, hz))
            expect(abs(length - 2.0) < 0.12, "%s sounded for %.2f s" % (name, length))
    finally:
        ctx.done(probe)


def a_name_that_is_not_utf8_sounds(ctx):
    """A song whose file name is Latin-1 plays: the server takes only UTF-8 for the
    stream's name, so the player gives it one."""
    latin1 = os.path.join(os.fsencode(ctx.work), b"caf\xe9.mp3")
    shutil.copy(ctx.song("a440_44k_stereo.mp3"), latin1)
    probe = Probe(ctx.args.probe, ctx.server.env, latin1)
    try:
        started = probe.send("play")
        probe.expect("state 3", timeout=5)  # heard to its end
        time.sleep(0.3)
        heard = ctx.monitor.samples(started, time.monotonic(), channel=0)
        loud = [i for i, x in enumerate(heard) if abs(x) > LOUD]
        expect(loud and (loud[-1] - loud[0]) / ctx.monitor.rate > 1.8,
               "the song with a Latin-1 name was not heard whole")
    finally:
        ctx.done(probe)


def a_sound_shorter_than_the_buffer_is_heard(ctx):
    """A song of 0.15 s, less than a stream holds before it starts to play, is heard whole,
    at its pitch, and told ended (it once went unheard on PulseAudio, told ended at once)."""
    probe = ctx.probe("blip_150ms.mp3")
    try:
        started = probe.send("play")
        probe.expect("state 3", timeout=5)
        time.sleep(0.3)
        heard = ctx.monitor.samples(started, time.monotonic(), channel=0)
        loud = [i for i, x in enumerate(heard) if abs(x) > LOUD]
        expect(loud, "the 0.15 s song was not heard")
        length = (loud[-1] - loud[0]) / ctx.monitor.rate
        hz = tone_frequency(heard[loud[0]:loud[-1]], ctx.monitor.rate)
        print("  heard %.3f s at %.0f Hz" % (length, hz))
        expect(length > 0.13, "only %.3f s of the 0.15 s song was heard" % length)
        expect(abs(hz - 440) < 10, "the 0.15 s song sounded at %.0f Hz" % hz)
    finally:
        ctx.done(probe)


def no_click_at_any_transition(ctx):
    """A 60 Hz sine near full scale through every transition (pause, play, mute, unmute,
    seeks forward and back, stop, play, another song, the next song while playing, quit):
    at the monitor no step from one sample to the next is more than a few times the
    sine's own largest."""
    # At the end a seek to the end, as Next in a play list does: the probe then stops,
    # opens the song given with --then and plays it, as the window would.
    probe = ctx.probe("sine60_8s.mp3", then=("sine60_8s.mp3",))
    try:
        start = probe.send("play")
        probe.expect("state 1")
        sent = []
        for command, settle in (("pause", 0.4), ("play", 0.5), ("mute", 0.4), ("unmute", 0.4), ("seek 150 400", 0.5),
                                ("seek 60 400", 0.4), ("stop", 0.4), ("play", 0.5),
                                ("open " + ctx.song("sine60_next.mp3"), 0.05), ("play", 0.6), ("seek 400 400", 0.5)):
            time.sleep(settle)
            sent.append((probe.send(command), command))
        probe.expect("state 3")
        probe.expect("state 1")
        time.sleep(0.5)
        probe.quit()
        time.sleep(0.4)
        heard = ctx.monitor.samples(start - 0.2, time.monotonic(), channel=0)
        peak = max(abs(x) for x in heard)
        own = 2 * math.pi * 60 / ctx.monitor.rate * peak
        step = largest_step(heard)
        if step > 4 * own:
            i = max(range(1, len(heard)), key=lambda i: abs(heard[i] - heard[i - 1]))
            at = start - 0.2 + i / ctx.monitor.rate
            print("  at %.3f s after play: %r" % (at - start, heard[i - 6:i + 6]))
            print("  the largest step came %s" % ", ".join("%+.0f ms after %s" % ((at - t) * 1000, c) for t, c in sent
                                                          if at > t - 0.2))
        expect(peak > 20000, "the sine was not heard (peak %d)" % peak)
        expect_in_time(step <= 4 * own, "a step of %d against the sine's own %.0f (peak %d)" % (step, own, peak),
                       steps_heard_at(heard, start - 0.2, ctx.monitor.rate, 4 * own))
    finally:
        probe.kill()


def mute_is_heard_at_once(ctx):
    """Mute and unmute are heard within a few tens of milliseconds, not after what the
    server already holds."""
    probe = ctx.probe("sine60_8s.mp3")
    try:
        probe.send("play")
        probe.expect("state 1")
        times = []
        for command in ("mute", "unmute", "mute", "unmute"):
            time.sleep(0.6)
            times.append((probe.send(command), command))
        time.sleep(0.6)
        for sent, command in times:
            heard = ctx.monitor.samples(sent, sent + 0.5, channel=0)
            window = ctx.monitor.rate // 100  # 10 ms: a 60 Hz sine is loud somewhere in every such stretch
            loud = [max(abs(x) for x in heard[i:i + window]) > LOUD for i in range(0, len(heard) - window, window // 2)]
            want = command == "unmute"
            first = next((i for i, l in enumerate(loud) if l == want), None)
            expect(first is not None, "%s was never heard" % command)
            ms = first * (window // 2) / ctx.monitor.rate * 1000
            print("  %s heard after %.0f ms" % (command, ms))
            expect(ms < 80, "%s was heard only after %.0f ms" % (command, ms))
    finally:
        ctx.done(probe)


def position_follows_what_is_heard(ctx):
    """One second of silence, then a tone: the time code reaches one second when the
    tone is heard at the monitor."""
    probe = ctx.probe("tone_after_1s.mp3")
    try:
        probe.send("play")
        probe.expect("state 1")
        reported = probe.expect("time 0 0 1", timeout=3)
        time.sleep(0.5)
        onset = ctx.monitor.loud_from(reported - 0.5, reported + 0.5, LOUD)
        expect(onset is not None, "no tone at the monitor")
        error_ms = (reported - onset) * 1000
        print("  time code against the monitor: %+.1f ms" % error_ms)
        expect(abs(error_ms) < 60, "the time code was %+.0f ms from what was heard" % error_ms)
    finally:
        ctx.done(probe)


def position_after_a_seek_is_told_when_heard(ctx):
    """A seek while playing, from the second of silence a song starts with into its tone:
    the position of the place sought is told when the tone from there is heard at the
    monitor, not when the command was taken (the old sound's fade and what the server
    holds are heard first)."""
    errors = []
    for _ in range(3):
        probe = ctx.probe("tone_after_1s.mp3")
        try:
            probe.send("play")
            probe.expect("state 1")
            time.sleep(0.3)
            sought = probe.send("seek 200 400")  # 1.5 s, in the tone
            told = probe.expect("position 200")
            at = wait_for(lambda: ctx.monitor.loud_from(sought, sought + 0.4, LOUD), 2, "the tone at the monitor")
            errors.append((told - at, at))
        finally:
            ctx.done(probe)
    print("  position told minus the sound from there heard: %s" % ", ".join(
        "%+.1f ms" % (e * 1000) for e, _ in errors))
    middle = sorted(e for e, _ in errors)[1]
    expect_in_time(abs(middle) < 0.010, "the position after a seek was told %+.0f ms from when it was heard (median of 3)"
                   % (middle * 1000), [at for e, at in errors if abs(e) >= 0.010])
    worst = max(errors, key=lambda e: abs(e[0]))
    expect_in_time(abs(worst[0]) < 0.025, "a position after a seek was told %+.0f ms from when it was heard"
                   % (worst[0] * 1000), [worst[1]])


def our_stream_properties(ctx):
    """What pactl lists for the probe's (or the program's) stream: its index first. None
    while there is none."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], env=ctx.server.env, capture_output=True, text=True).stdout
    return next((block for block in out.split("Sink Input #")[1:]
                 if 'application.name = "sonvik-probe"' in block or 'application.name = "Sonvik"' in block), None)


def our_stream_volume(ctx):
    """The probe's stream on the server and its volume in percent, from pactl."""
    block = our_stream_properties(ctx)
    if block is None:
        return None
    for line in block.splitlines():
        line = line.strip()
        if line.startswith("Volume:"):
            return block.split()[0], int(line.split("/")[1].strip().rstrip("%"))
    return None


def quiet_stretch_ms(samples, rate, below=60):
    """The longest run of near-silent samples recorded at `rate`, in ms."""
    longest = run = 0
    for x in samples:
        run = run + 1 if abs(x) < below else 0
        longest = max(longest, run)
    return longest * 1000 / rate


def volume_is_the_streams(ctx):
    """The volume command sets the stream's volume on the server (what its mixer shows),
    heard at the monitor on the mixer's cubic curve, each change without a click and
    within a short dip; a change made in the mixer comes back as a volume notification."""
    probe = ctx.probe("sine60_8s.mp3")
    try:
        probe.send("play")
        probe.expect("state 1")
        time.sleep(0.5)
        full = ctx.monitor.peak(time.monotonic() - 0.3, time.monotonic())
        own = 2 * math.pi * 60 / ctx.monitor.rate * full
        index = None
        for percent in (50, 80, 30, 100):
            changed = probe.send("volume %d 100" % percent)
            probe.expect("volume %d" % (percent * 65536 // 100))
            shown = wait_for(lambda: (our_stream_volume(ctx) or (None, None))[1] == percent and our_stream_volume(ctx), 3,
                             "the mixer to show %d%%: %r" % (percent, our_stream_volume(ctx)))
            index = shown[0]
            time.sleep(0.5)
            level = ctx.monitor.peak(changed + 0.2, changed + 0.45) / full
            heard = ctx.monitor.samples(changed - 0.05, changed + 0.3, channel=0)
            step = largest_step(heard)
            dip = quiet_stretch_ms(heard, ctx.monitor.rate)
            want = (percent / 100) ** 3
            print("  %d%%: heard at %.3f of full (the mixer's curve: %.3f); largest step %d (the sine's own %.0f);"
                  " quiet for %.0f ms" % (percent, level, want, step, own, dip))
            expect(abs(level - want) < 0.15 * want + 0.01, "%d%% was heard at %.3f of full" % (percent, level))
            expect_in_time(step <= 4 * own, "the change to %d%% stepped by %d" % (percent, step),
                           steps_heard_at(heard, changed - 0.05, ctx.monitor.rate, 4 * own))
            expect_in_time(dip < 120, "the change to %d%% was silent for %.0f ms" % (percent, dip))
        subprocess.run(["pactl", "set-sink-input-volume", index, "25%"], env=ctx.server.env, check=True)
        probe.expect("volume %d" % round(0.25 * 65536), timeout=3)
        print("  the mixer's 25% came back as a notification")
    finally:
        # WirePlumber keeps an application's last volume for its next stream: full again,
        # also after a failure here, or the cases after this one would play softly.
        probe.send("volume 1 1")
        wait_for(lambda: (our_stream_volume(ctx) or (None, None))[1] == 100, 3, "the mixer back at 100%")
        ctx.done(probe)


def tone_begins_in(path):
    """Where the tone of a song of silence and then a tone begins, in seconds of the song
    as the reference decoder decodes it (an encoder's filter can move it a little)."""
    raw = subprocess.run(["mpg123", "-q", "--mono", "-r", "44100", "-e", "s16", "-s", path], capture_output=True,
                         check=True).stdout
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw[: len(raw) // 2 * 2])
    return next(i for i, x in enumerate(samples) if abs(x) > LOUD) / 44100


HEARD_CLOCK_SONGS = (
    # song, what it is, whether the clock keeps the wall clock's pace all along
    ("tone_after_1s_40s.mp3", "a 40 s song, whose reports of the place come seldom", True),
    # Each change of format waits for the stream before the last to play out: there the
    # sound, and the clock with it, may pause a moment.
    ("tone_after_mixed_formats.mp3", "silence that changes format a dozen times", False),
)


def heard_clock_follows_the_monitor(ctx):
    """Asked at any moment, the heard place agrees with the monitor: silence, then a tone;
    when the tone starts at the monitor, the clock reads where the tone begins in the song.
    Also where the format changed a dozen times before the tone."""
    for song, what, steady in HEARD_CLOCK_SONGS:
        heard_clock_at_the_tone(ctx, song, what, steady)


def heard_clock_at_the_tone(ctx, song, what, steady):
    begins = tone_begins_in(ctx.song(song))
    probe = ctx.probe(song)
    try:
        probe.send("play")
        probe.expect("state 1")
        readings = []
        deadline = time.monotonic() + begins + 0.6
        while time.monotonic() < deadline:
            asked = probe.send("heard")
            readings.append((asked, int(probe.expect_prefix("heard ").split()[1]) / 1e6))
            time.sleep(0.01)
        time.sleep(0.4)
        start = readings[0][0]  # after the play: nothing of a song before it
        at = ctx.monitor.loud_from(start, readings[-1][0] + 0.3, LOUD)
        expect(at is not None, "%s: no tone at the monitor" % what)
        before = [r for r in readings if r[0] <= at]
        after = [r for r in readings if r[0] > at]
        expect(before and after, "%s: no readings around the tone's start" % what)
        (t0, v0), (t1, v1) = before[-1], after[0]
        value = v0 + (v1 - v0) * (at - t0) / (t1 - t0)
        print("  %s: the clock read %.4f s when the tone began at the monitor, %+.1f ms from where it begins in the song"
              % (what, value, (value - begins) * 1000))
        # The recording is placed in time to a few milliseconds.
        if abs(value - begins) >= 0.015:
            print("  the tone began %.3f s after the first reading; the first readings: %r" % (
                at - start, [(round(t - start, 3), v) for t, v in readings[:6]]))
            print("  the monitor's peak in each 50 ms from the first reading: %r" % [
                ctx.monitor.peak(start + i * 0.05, start + (i + 1) * 0.05) for i in range(30)])
        expect(abs(value - begins) < 0.015, "%s: the heard clock read %.4f s at the tone's start, which begins at %.4f s"
               % (what, value, begins))
        expect(all(b[1] >= a[1] - 0.001 for a, b in zip(readings, readings[1:])), "%s: the heard clock went back" % what)
        moving = [(t, v) for t, v in readings if v > 0.05]
        expect(moving, "%s: the heard clock never moved" % what)
        ahead = [v - (t - moving[0][0]) for t, v in moving]
        print("  against the wall clock it ran %.1f to %.1f ms from where it began" % (
            (min(ahead) - ahead[0]) * 1000, (max(ahead) - ahead[0]) * 1000))
        if steady:
            # Read every 10 ms, it keeps pace with the wall clock between the player's
            # reports, rather than standing still and then jumping on.
            expect(max(ahead) - min(ahead) < 0.025, "the heard clock strayed %.0f ms from the wall clock" % (
                (max(ahead) - min(ahead)) * 1000))
        else:
            expect(max(ahead) - ahead[0] < 0.015, "%s: the heard clock ran %.0f ms ahead of the wall clock" % (
                what, (max(ahead) - ahead[0]) * 1000))
    finally:
        ctx.done(probe)


def a_stream_of_many_formats_plays_to_its_end(ctx):
    """A stream cut from five formats, five frames of each in turn: every change is a
    stream of its own on the server, a few tenths of a second apart. It plays to its end in
    about its own length (no stream left waiting), and no time code comes before its second
    could have been heard."""
    probe = ctx.probe("mixed_every_5_frames.mp3")
    try:
        probe.expect_prefix("duration ")
        probe.send("length")
        length = int(probe.expect_prefix("length ").split()[1]) / 1e6
        probe.send("play")
        playing = probe.expect("state 1")
        told = []
        while True:
            t, text = probe.next_line(lambda line: line.startswith("time ") or line == "state 3", "the end", 8.0)
            if text == "state 3":
                break
            h, m, sec = (int(x) for x in text.split()[1:4])
            told.append((t - playing, h * 3600 + m * 60 + sec))
        took = t - playing
        print("  %.3f s of song ended %.3f s after Play; time codes at %s" % (
            length, took, ", ".join("%d s: %.3f s" % (second, at) for at, second in told)))
        # The end is told 0.1 s before its last sound; a change may pause the sound a moment.
        expect_when_not_sanitized(length - 0.15 < took < length + 0.5, "the song of %.3f s ended %.3f s after Play"
                                  % (length, took))
        early = [(second, at) for at, second in told if at < second - 0.015]
        expect(not early, "time codes told before their second could be heard: %r" % early)
    finally:
        ctx.done(probe)


def fault_sink_suspended(ctx, probe):
    subprocess.run(["pactl", "suspend-sink", "null", "1"], env=ctx.server.env, check=True)
    probe.expect("state 0", timeout=3)
    probe.send("stop")
    probe.expect("state 0")
    subprocess.run(["pactl", "suspend-sink", "null", "0"], env=ctx.server.env, check=True)
    if ctx.server.kind == "pipewire":
        # pipewire-pulse's suspend leaves the sink running with one of each stream's two
        # links paused, and the sink plays nothing at all while any such stream is linked;
        # a recorder of its monitor from before records silence ever after. The test's own
        # keep-alive and recorder are made again, as the player's stream is.
        ctx.remake_own_streams(".s")


def stop_is_answered(probe):
    asked = probe.send("stop")
    answered = probe.expect("state 0", timeout=2)
    expect_in_time(answered - asked < 0.06, "Stop answered after %.0f ms" % ((answered - asked) * 1000))


def fault_server_frozen(ctx, probe):
    pids = ctx.server.player_server_pids()
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    try:
        stop_is_answered(probe)
    finally:
        for pid in pids:
            os.kill(pid, signal.SIGCONT)


def frozen_for(seconds):
    """The server stops for a while in mid-song: the player says it stopped (it does not
    go on telling PLAYING in silence), and answers while the server is still frozen."""
    def fault(ctx, probe):
        pids = ctx.server.player_server_pids()
        frozen = time.monotonic()
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
        try:
            told = probe.expect("state 0", timeout=3)
            print("  frozen %d s: stopped %.2f s after the server froze" % (seconds, told - frozen))
            # Judged from the server's silence to a question, not from a long wait.
            expect_in_time(told - frozen < 0.7, "Playing was told over %.2f s of a frozen server" % (told - frozen),
                           (told,))
            stop_is_answered(probe)
            time.sleep(max(0.0, frozen + seconds - time.monotonic()))
        finally:
            for pid in pids:
                os.kill(pid, signal.SIGCONT)
        # PipeWire's null sink makes up for the cycles it missed, back to back, as soon as
        # it runs again (a device would not): a stream started then is taken at many
        # times real time. The next Play waits until the server answers and the sink
        # runs in real time again.
        ctx.server.wait_until_settled()
    fault.__name__ = "fault_server_frozen_%ds" % seconds
    return fault


def fault_server_killed_while_playing(ctx, probe):
    ctx.restart_server()
    probe.expect("state 0", timeout=3)


def fault_server_killed_while_paused(ctx, probe):
    probe.send("pause")
    probe.expect("state 2")
    ctx.restart_server()
    probe.expect("state 0", timeout=3)


def our_stream_is_on_the_default_sink(ctx):
    env = ctx.server.env
    default = subprocess.run(["pactl", "get-default-sink"], env=env, capture_output=True, text=True).stdout.strip()
    sinks = subprocess.run(["pactl", "list", "short", "sinks"], env=env, capture_output=True, text=True).stdout
    index = next((line.split()[0] for line in sinks.splitlines() if line.split()[1:2] == [default]), None)
    out = subprocess.run(["pactl", "list", "sink-inputs"], env=env, capture_output=True, text=True).stdout
    return any(("Sink: %s\n" % index) in block and "sonvik" in block.lower() for block in out.split("Sink Input #")[1:])


def fault_sink_unloaded(ctx, probe):
    """The stream goes to the new default sink (WirePlumber makes one when the last goes),
    or the player stops and says so (PulseAudio ends the stream)."""
    unload_null_sink(ctx, "null")
    said = []
    outcome = wait_for(lambda: (said.extend(probe.said_so_far()) or "state 0" in said and "stopped") or
                       (our_stream_is_on_the_default_sink(ctx) and "moved"), 3,
                       "the player to stop or its stream to go to the new default sink")
    print("  sink_unloaded: %s" % ("the player stopped" if outcome == "stopped" else "on the new default sink"))
    expect("state 1" not in said, "the player said it plays again: %r" % said)
    probe.send("stop")
    probe.expect("state 0")
    ctx.monitor.stop()
    load_null_sink(ctx, "null")
    subprocess.run(["pactl", "set-default-sink", "null"], env=ctx.server.env, check=True, capture_output=True)
    ctx.remake_own_streams(".2")


def load_null_sink(ctx, name):
    subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=" + name], env=ctx.server.env, check=True,
                   capture_output=True)
    ctx.server.wait_for_null_sink(name)


def unload_null_sink(ctx, name):
    out = subprocess.run(["pactl", "list", "short", "modules"], env=ctx.server.env, capture_output=True,
                         text=True).stdout
    def made_it(line):
        words = line.split("\t")
        if words[1:2] != ["module-null-sink"]:
            return False
        args = words[2] if len(words) > 2 else ""
        return "sink_name=%s" % name in args or (name == "null" and "sink_name=" not in args)
    index = next(line.split()[0] for line in out.splitlines() if made_it(line))
    subprocess.run(["pactl", "unload-module", index], env=ctx.server.env, check=True)


FAULTS = (fault_sink_suspended, fault_server_frozen, frozen_for(5), frozen_for(30), fault_server_killed_while_playing,
          fault_server_killed_while_paused, fault_sink_unloaded)


def device_faults(ctx):
    """Each fault while a song plays: the player answers and tells its state truthfully,
    and the next Play sounds the first time; with the device frozen, deleting the player
    is prompt."""
    for fault in FAULTS:
        name = fault.__name__[len("fault_"):]
        probe = ctx.probe("long_12s.mp3")
        try:
            probe.send("play")
            probe.expect("state 1")
            time.sleep(0.5)
            fault(ctx, probe)
            played = probe.send("play")
            probe.expect("state 1")
            time.sleep(0.8)
            peak = ctx.monitor.peak(played + 0.3, played + 0.8)
            expect(peak > LOUD, "%s: no sound after Play (peak %d)" % (name, peak))
            # Frozen again, in mid-song: deleting the player does not wait for the server.
            pids = ctx.server.player_server_pids()
            for pid in pids:
                os.kill(pid, signal.SIGSTOP)
            try:
                took = probe.quit()
            finally:
                for pid in pids:
                    os.kill(pid, signal.SIGCONT)
            expect(took < 200, "%s: deleting the player took %.0f ms with the server frozen" % (name, took))
            print("  %s: answered; sound on the next Play; delete %.1f ms" % (name, took))
        finally:
            probe.kill()




def sine_parts_heard(ctx, env=None, on_play=None):
    """The three songs cut from one 60 Hz sine, played as a play list is (at each end of
    stream: stop, open the next, play), as the monitor heard them (left channel, from
    just before the play), with the monotonic time of the first sample. `on_play(probe)`
    runs once the first plays."""
    probe = ctx.probe("sine60_part1.mp3", then=("sine60_part2.mp3", "sine60_part3_48k.mp3"), env=env)
    try:
        start = probe.send("play")
        if on_play is not None:
            probe.expect("state 1")
            on_play(probe)
        for _ in range(3):
            probe.expect("state 3", timeout=8)
        wait_for(lambda: ctx.monitor.peak(time.monotonic() - 0.05, time.monotonic()) < LOUD / 10, 3,
                 "the last song's end to be heard")
        samples = ctx.monitor.samples(start - 0.1, time.monotonic(), channel=0)
        probe.quit()
        return samples, start - 0.1
    finally:
        probe.kill()


def songs_follow_each_other(ctx):
    """One 60 Hz sine cut into three songs, played as a play list is. The first two have
    one format: the second's first sample follows the first's last with no gap and no
    step. The third is at 48 kHz: it follows within 15 ms, both sides faded, so the change
    clicks nowhere."""
    samples, t0 = sine_parts_heard(ctx)
    rate = ctx.monitor.rate
    heard = sine_heard(samples, rate)
    expect(heard, "nothing was heard")
    print("  heard %.3f s (the sine is 5 s); quiet stretches %s; largest step %d against the sine's own %.0f"
          % (heard.seconds, ["%.3f s: %.1f ms" % q for q in heard.quiet], heard.step, heard.own))
    sound_from = t0 + heard.first / rate
    before_change = [q for q in heard.quiet if q[0] < SINE_CHANGE - 0.05]
    expect_in_time(not before_change, "a gap between the songs of one format: %r" % before_change,
                   quiet_heard_at(before_change, sound_from))
    silence = sum(length for _, length in heard.quiet)
    expect_in_time(silence <= 15, "the song of another format followed after %.1f ms of silence" % silence,
                   gaps_beside_the_change(heard.quiet, sound_from, 15))
    expect_in_time(heard.step <= 4 * heard.own, "a step of %d against the sine's own %.0f" % (heard.step, heard.own),
                   steps_heard_at(samples, t0, rate, 4 * heard.own))


def songs_follow_each_other_on_pipewire_pulse(ctx):
    """Where PipeWire's own socket cannot be reached (a sandbox that lets only the pulse
    socket through), the PulseAudio output plays on pipewire-pulse, which cannot rewrite
    what it holds. The songs of songs_follow_each_other: the two of one format join with
    no gap and no step. The second ends at full level (the sine was cut there) and cannot
    be faded once sent: its end is followed by itself played backwards, fading, so that
    the change to 48 kHz cuts nowhere (the largest step there is the song's own: the
    encoder's ringing at the cut); the third follows after its stream's start-up."""
    if ctx.server.kind != "pipewire":
        print("  on PulseAudio itself: see songs_follow_each_other")
        return

    def on_pipewire_pulse(probe):
        properties = wait_for(lambda: our_stream_properties(ctx), 3, "the probe's stream on the server")
        expect('client.api = "pipewire-pulse"' in properties, "the stream is not pipewire-pulse's: %s" % properties)

    env = dict(ctx.server.env, PIPEWIRE_REMOTE=os.path.join(ctx.work, "no-such-socket"))
    samples, t0 = sine_parts_heard(ctx, env=env, on_play=on_pipewire_pulse)
    heard = sine_heard(samples, ctx.monitor.rate)
    expect(heard, "nothing was heard")
    rate = ctx.monitor.rate
    first = heard.first
    sound_from = t0 + first / rate
    cut = first + int((SINE_CHANGE - 0.05) * rate)  # the join's side of the change of format
    # The change itself: up to 10 ms after the silence nearest it; past that the third song plays.
    change_quiet = [start + ms / 1000 for start, ms in heard.quiet if abs(start - SINE_CHANGE) < 0.05]
    settled = first + int(((change_quiet[0] if change_quiet else SINE_CHANGE) + 0.01) * rate)
    joined = sine_heard(samples[:cut], rate)
    changed = largest_step(samples[cut:settled])
    after = largest_step(samples[settled:])
    print("  heard %.3f s (the sine is 5 s); quiet stretches %s; largest step %d before the change, %d at it, %d "
          "after it, against the sine's own %.0f" % (heard.seconds, ["%.3f s: %.1f ms" % q for q in heard.quiet],
                                                     joined.step, changed, after, joined.own))
    expect(heard.seconds > 4.9, "the three songs were not heard: %.3f s" % heard.seconds)
    expect_in_time(not joined.quiet, "a gap between the songs of one format: %r" % joined.quiet,
                   quiet_heard_at(joined.quiet, sound_from))
    expect_in_time(joined.step <= 4 * joined.own, "a step of %d against the sine's own %.0f" % (joined.step, joined.own),
                   steps_heard_at(samples[:cut], t0, rate, 4 * joined.own))
    # A stream that ran dry cuts the sound the same way, so a sanitized build only prints it.
    expect_in_time(changed < 8000, "a step of %d at the change of format: the song before was cut" % changed,
                   steps_heard_at(samples[cut:settled], t0 + cut / rate, rate, 7999))
    expect_in_time(after <= 4 * joined.own, "a step of %d in the song of another format" % after,
                   steps_heard_at(samples[settled:], t0 + settled / rate, rate, 4 * joined.own))
    silence = sum(length for _, length in heard.quiet)
    expect_in_time(silence <= 25, "the song of another format followed after %.1f ms of silence" % silence,
                   gaps_beside_the_change(heard.quiet, sound_from, 25))


def sound_follows_the_default_sink(ctx):
    """A second sink made the default while a song plays: the song goes on there."""
    probe = ctx.probe("long_12s.mp3")
    other = None
    try:
        probe.send("play")
        probe.expect("state 1")
        time.sleep(0.5)
        load_null_sink(ctx, "other")
        other = Monitor(ctx.server.env, ctx.monitor.path + ".other", sink="other", recorder=ctx.args.recorder)
        changed = time.monotonic()
        subprocess.run(["pactl", "set-default-sink", "other"], env=ctx.server.env, check=True, capture_output=True)
        wait_for(lambda: other.peak(changed, time.monotonic()) > LOUD, 3, "the song on the new default sink")
        moved = time.monotonic()
        time.sleep(0.3)
        expect(other.peak(moved, moved + 0.3) > LOUD, "the song did not stay on the new default sink")
        said = probe.said_so_far()
        expect(not any(line.startswith("state ") for line in said), "the player's state changed: %r" % said)
        print("  on the new default sink within %.2f s" % (moved - changed))
    finally:
        subprocess.run(["pactl", "set-default-sink", "null"], env=ctx.server.env, capture_output=True)
        if other is not None:
            other.stop()
        unload_null_sink(ctx, "other")
        ctx.done(probe)


def the_pipewire_client_loads_what_a_stream_needs(ctx):
    """On PipeWire the output reads its own client configuration: while a song plays, the
    probe has the modules of a playback stream mapped and none of those that export
    devices, metadata or session objects."""
    if ctx.server.kind != "pipewire":
        print("  on PulseAudio: the output is not a PipeWire client")
        return
    probe = ctx.probe("a440_44k_stereo.mp3")
    try:
        probe.send("play")
        probe.expect("state 3", timeout=5)
        with open("/proc/%d/maps" % probe.proc.pid) as maps:
            mapped = {os.path.basename(line.split()[-1]) for line in maps if "libpipewire-module-" in line}
        print("  modules: " + " ".join(sorted(name[len("libpipewire-module-"):-3] for name in mapped)))
        for name in ("rt", "protocol-native", "client-node", "adapter"):
            expect("libpipewire-module-%s.so" % name in mapped, "module %s was not loaded" % name)
        for name in ("client-device", "metadata", "session-manager"):
            expect("libpipewire-module-%s.so" % name not in mapped, "module %s was loaded" % name)
    finally:
        ctx.done(probe)


# From Play to the heard clock's first second: the song's first sound within 0.5 s, by
# the server's own account of what the stream played.
FIRST_SECOND_HEARD_BY = 1.5


def plays_at_once(ctx, state, monitor, sink_set_by_others=False):
    """A song played in `state`: Playing is told and stays, the heard clock runs from the
    first second on, pause, play and stop are answered, and what the (passive) recording
    heard is the song, with no step larger than the song's own at Play, Pause or Stop.
    The song is heard at once, unless `sink_set_by_others`: on PulseAudio a stream that
    joins a sink another holds at a shorter latency than it rendered ahead waits for that
    to play out, whatever it asks (the sink can rewind no further than the latency asked
    of it)."""
    probe = ctx.probe("sine60_8s.mp3", quiet_check=False)
    try:
        mark = monitor.recorded()
        played = probe.send("play")
        probe.expect("state 1")
        first = probe.expect("time 0 0 1", timeout=4)
        print("  %s: the heard clock told 1 s %.2f s after Play" % (state, first - played))
        if not (sink_set_by_others and ctx.server.kind == "pulse"):
            expect_when_not_sanitized(first - played < FIRST_SECOND_HEARD_BY, "%s: the first second was heard %.2f s "
                                      "after Play" % (state, first - played))
        # A sink that is still starting is no stall: the player goes on, and says nothing.
        time.sleep(0.5)
        said = probe.said_so_far()
        expect("state 0" not in said, "%s: the player stopped: %r" % (state, said))
        for command, answer in (("pause", "state 2"), ("play", "state 1")):
            asked = probe.send(command)
            told = probe.expect(answer, timeout=2)
            expect_when_not_sanitized(told - asked < 0.1, "%s: %s answered after %.0f ms" % (
                state, command, (told - asked) * 1000))
            time.sleep(0.6)
        probe.send("stop")
        probe.expect("state 0", timeout=2)
        time.sleep(0.3)
        samples = monitor.recorded_since(mark, channel=0)
        heard = sine_heard(samples, monitor.rate)
        expect(heard, "%s: the recording heard nothing" % state)
        print("  %s: heard %.2f s of the sine; largest step %d against its own %.0f" % (
            state, heard.seconds, heard.step, heard.own))
        expect(heard.seconds > 1.0, "%s: only %.2f s of the sine was heard" % (state, heard.seconds))
        if ctx.server.kind == "pipewire":
            # Where in time each step was heard is not sure in this recording: none is excused.
            expect_when_not_sanitized(heard.step <= 4 * heard.own, "%s: a step of %d against the sine's own %.0f" % (
                state, heard.step, heard.own))
        # On PulseAudio the passive recording places chunks by the sink's latency as last
        # told, which changes under it as streams come and go: it may put silence where
        # none was played, so its steps are printed, not judged.
    finally:
        ctx.done(probe)


SINE_SECONDS = 4.95  # the three songs cut from one sine: 5 s, less what of their ends is under the loud level


def songs_follow_in(ctx, state, monitor):
    """On PipeWire, whose passive recording is what was played: the three songs cut from
    one 60 Hz sine follow each other in `state` as they do beside the keep-alive (no gap
    between the two of one format, the third within 15 ms, no step)."""

    def whole_sine():
        recorded = monitor.recorded_since(mark, channel=0)
        heard = sine_heard(recorded, monitor.rate)
        return recorded if heard is not None and heard.seconds >= SINE_SECONDS else None

    probe = ctx.probe("sine60_part1.mp3", then=("sine60_part2.mp3", "sine60_part3_48k.mp3"), quiet_check=False)
    try:
        mark = monitor.recorded()
        probe.send("play")
        for _ in range(3):
            probe.expect("state 3", timeout=8)
        # The end is told before the last sound is heard: the player stays until all of
        # the sine (5 s) is in the recording.
        try:
            samples = wait_for(whole_sine, 8, "%s: the three songs, %.2f s, in the recording" % (state, SINE_SECONDS))
        except AssertionError:
            print("  the recording, loud or quiet in 50 ms: %s" % outline(monitor.recorded_since(mark, channel=0),
                                                                         monitor.rate))
            raise
    finally:
        ctx.done(probe)
    heard = sine_heard(samples, monitor.rate)
    print("  %s: the songs following, %.3f s heard; quiet stretches %s; largest step %d against the sine's own %.0f" % (
        state, heard.seconds, ["%.3f s: %.1f ms" % q for q in heard.quiet], heard.step, heard.own))
    before_change = [q for q in heard.quiet if q[0] < SINE_CHANGE - 0.05]
    expect_when_not_sanitized(not before_change, "%s: a gap between the songs of one format: %r" % (state, before_change))
    silence = sum(length for _, length in heard.quiet)
    expect_when_not_sanitized(silence <= 15, "%s: the song of another format followed after %.1f ms of silence" % (
        state, silence))
    expect_when_not_sanitized(heard.step <= 4 * heard.own, "%s: a step of %d against the sine's own %.0f" % (
        state, heard.step, heard.own))


def plays_in_every_state_a_desktop_has(ctx):
    """The player alone on a sink that the server's own idle policy suspended (PulseAudio's
    module-suspend-on-idle, WirePlumber's suspend of idle nodes), on an idle sink, beside
    a stream of the default latency, beside a low-latency stream started just before,
    and on a server that has just started: each time the song plays at once and stays
    playing. The test's keep-alive is gone meanwhile, and the recording is passive."""
    ctx.monitor.stop()
    ctx.server.stop_keepalive()
    module = ctx.server.suspend_when_idle()
    others = []
    try:
        monitor = ctx.passive_monitor(".alone")
        wait_for(lambda: ctx.server.sink_state() == "SUSPENDED", 15, "the idle sink to be suspended")
        plays_at_once(ctx, "alone on a suspended sink", monitor)
        plays_at_once(ctx, "alone on an idle sink", monitor)
        if ctx.server.kind == "pipewire":
            wait_for(lambda: ctx.server.sink_state() == "SUSPENDED", 15, "the idle sink to be suspended again")
            songs_follow_in(ctx, "alone on a suspended sink", monitor)
        others.append(ctx.server.stream_beside())
        plays_at_once(ctx, "beside a stream of the default latency", monitor)
        if ctx.server.kind == "pipewire":
            songs_follow_in(ctx, "beside a stream of the default latency", monitor)
        others.append(ctx.server.stream_beside(latency_ms=20))
        plays_at_once(ctx, "beside a 20 ms stream started just before", monitor, sink_set_by_others=True)
        monitor.stop()
    finally:
        for other in others:
            other.terminate()
            other.wait(timeout=5)
        ctx.server.end_suspend_when_idle(module)
    # Just started: the server's first streams find the sink at its idle latency.
    ctx.restart_server(keepalive=False)
    try:
        ctx.monitor.stop()
        monitor = ctx.passive_monitor(".started")
        plays_at_once(ctx, "on a server just started", monitor)
        monitor.stop()
    finally:
        ctx.remake_own_streams(".after")


CASES = (each_song_at_its_own_speed, a_name_that_is_not_utf8_sounds, a_sound_shorter_than_the_buffer_is_heard, no_click_at_any_transition, mute_is_heard_at_once,
         position_follows_what_is_heard, position_after_a_seek_is_told_when_heard, volume_is_the_streams, heard_clock_follows_the_monitor,
         a_stream_of_many_formats_plays_to_its_end,
         songs_follow_each_other, songs_follow_each_other_on_pipewire_pulse, sound_follows_the_default_sink,
         the_pipewire_client_loads_what_a_stream_needs, device_faults, plays_in_every_state_a_desktop_has)


class Context:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.server = SoundServer(args.server, work).start()
        self.monitor = self._record(os.path.join(work, "monitor.raw"))

    def _record(self, path):
        """A recording of the null sink's monitor, the one the checks now read."""
        monitor = Monitor(self.server.env, path, recorder=self.args.recorder)
        STALLS.recording = monitor
        return monitor

    def song(self, name):
        return os.path.join(self.args.fixtures, name)

    def probe(self, name, then=(), env=None, quiet_check=True):
        # The last case's sound may still be on its way out (a player quits before the
        # graph has played its fade): each case starts at a quiet sink.
        if quiet_check:
            wait_for(lambda: self.monitor.peak(time.monotonic() - 0.1, time.monotonic()) < LOUD / 10, 3,
                     "a quiet sink before the next case")
        return Probe(self.args.probe, env or self.server.env, self.song(name), [self.song(n) for n in then])

    def done(self, probe):
        took = probe.quit()
        expect(took < 200, "deleting the player took %.0f ms" % took)

    def remake_own_streams(self, suffix):
        """The test's keep-alive and monitor recorder, made again on the null sink (after the
        server lost or broke them); the new recording goes to the monitor's path + suffix."""
        self.monitor.stop()
        self.server.start_keepalive()
        self.monitor = self._record(self.monitor.path + suffix)

    def restart_server(self, keepalive=True):
        self.monitor.stop()
        self.server.stop()
        self.server = SoundServer(self.args.server, self.work, env=self.server.env).start(keepalive=keepalive)
        self.monitor = self._record(self.monitor.path + ".r")

    def passive_monitor(self, suffix):
        """A recording of the null sink that leaves it idle or suspended (see Monitor),
        returned once the server lists it."""
        before = len(self.server.listed("source-outputs"))
        monitor = Monitor(self.server.env, self.monitor.path + suffix, recorder=self.args.recorder, passive=True)
        wait_for(lambda: len(self.server.listed("source-outputs")) > before, 5, "the passive recording on the server")
        return monitor

    def close(self):
        self.monitor.stop()
        self.server.stop()


def show_server_log(work, lines=60):
    """The end of the sound server's own log: what it said about a failure is gone with
    the work folder otherwise."""
    for name in ("pipewire.log", "pulse.log"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                tail = collections.deque(f, lines)
            print("--- the last %d lines of %s ---" % (len(tail), name))
            sys.stdout.write("".join(tail))


def main():
    stop_servers_when_terminated()
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--only")
    parser.add_argument("--sanitized", default="", help="the sanitizers the library was built with")
    parser.add_argument("--recorder", help="tests/support/monitor_recorder, built (see Monitor)")
    parser.add_argument("--stall-watch", help="tests/support/stall_watch, built (see expect_in_time)")
    args = parser.parse_args()
    global STALLS
    STALLS = MachineStalls(args.stall_watch, args.sanitized)
    work = tempfile.mkdtemp(prefix="sonvik-device-")
    tally = Tally()
    ctx = Context(args, work)
    try:
        for case in CASES:
            if args.only and args.only != case.__name__:
                continue
            tally.run(case.__name__, lambda: case(ctx))
    finally:
        ctx.close()
        STALLS.stop()
        if tally.failed:
            show_server_log(work)
        shutil.rmtree(work, ignore_errors=True)
    return tally.finish(STALLS, args.server)


if __name__ == "__main__":
    sys.exit(main())
