"""Moments when the machine stopped one of the CPUs the tests run on, from stall_watch
(tests/support/stall_watch.cpp): realtime sleepers that nothing but the machine itself
can hold off their CPUs. On a virtual machine the host does that for milliseconds at a
time, and a sound stream on a 5 ms cycle then misses a cycle however little it does in
each. A sound check that finds a gap or a step asks whether every one it found came
just after such a stall, or where the test's own recorder missed a cycle of the sink (it
then writes silence in its place: a gap and two steps the sink never played).
MachineStalls.check is the one rule for such a check: asserted unless every fault is
explained so, or the build is sanitized (slow enough to run dry on its own). Only a stall
of a CPU that one of the sound's threads was on can explain a fault (stall_watch tells
which, by the processes in WATCHED); verdict() prints at the end of a suite how often
chance alone would have excused a fault, and fails a suite that was excused too often."""
import os
import subprocess
import threading
import time

REPORTED_MS = 1.5  # stall_watch prints every wake-up later than this
# A stall well short of the graph's 256-frame cycle (5.3 ms) leaves a stream time to make
# its cycle: such stalls come and go on an idle virtual machine (about two a second over
# 15 CPUs), and excuse nothing. But on two CPUs busy with the whole graph, a player and an
# X server, faults came 8 and 13 ms after stalls of 2.0 and 1.9 ms with no longer stall
# near them (2 of 3 such faults in a day, where chance puts a stall of 1.5 ms or more in
# a fault's window a few times in a hundred): from 1.8 ms a stall excuses.
LONG_MS = 1.8
# What a stream misses is heard a cycle or two later, after the sink's own delay, and the
# recording is placed in time to a few ms: a stall may start from 35 ms before the fault
# heard to 10 ms after it.
HEARD_WITHIN = (-0.035, 0.010)  # s, the stall's start less the fault's time
# The processes whose threads make or carry the sound (by their comm, cut at 15
# characters): the players, the servers, the recorders.
WATCHED = ("sonvik", "sonvik-probe", "pulseaudio", "pipewire", "pipewire-pulse", "monitor_recorde", "pulse_monitor_r",
           "parec", "pw-record")
# A suite whose faults were set aside more often than this failed on more than the
# machine: a few long stalls in a run are the machine's, a habit is the player's.
MOST_EXCUSED = 3
# A step at either end of a stretch the recorder missed, or a quiet stretch that begins
# with it, is timed to the millisecond. The cycle after the stretch is the recorder's too:
# on a busy machine a full-scale step came one cycle after a stretch it missed, with no
# stall near it. A recorder that runs a cycle late reads the graph's time of the next
# cycle beside the late cycle's sound, so it tells the late one lost and keeps its sound a
# cycle late, and where the graph then passes it over for that next cycle, the sound
# jumps on from there. The sound tests run the graph at 256 frames, 48 kHz.
UNRECORDED_EDGE = 0.002  # s
UNRECORDED_CYCLE = 256 / 48000  # s


class MachineStalls:
    def __init__(self, binary, sanitized=""):
        # Under a sanitizer the player runs two to several times slower than built for
        # use: there the runs look for memory errors and data races, and a sound check that
        # a stream running dry would fail (a click, a gap, a deadline) is printed, not
        # asserted. The plain run asserts the same checks.
        self.sanitized = sanitized
        self.stalls = []  # (start s, length ms, CPU, held), CLOCK_MONOTONIC as time.monotonic()
        self.excused_faults = 0
        self.watched_from = None  # the first "seen": the time over which stalls were counted
        self.seen_until = 0.0  # every stall that began before this has been read
        self.lock = threading.Lock()
        self.proc = None
        self.recording = None  # the Monitor the checks read, once the test has made one
        self.why_not = "no stall_watch given"
        if not binary:
            return
        if os.access(binary, os.X_OK):
            self.proc = subprocess.Popen([binary, str(REPORTED_MS)] + list(WATCHED), stdout=subprocess.PIPE, text=True)
            first = self.proc.stdout.readline().split()
            if first[:1] == ["watching"]:
                self.why_not = None
                self.reader = threading.Thread(target=self._read, daemon=True)
                self.reader.start()
                return
            self.why_not = "stall_watch: %s" % (" ".join(first) or "ended")
            if self.proc.poll() is None:
                self.proc.kill()  # it would watch on, unread
            self.proc.wait()
            self.proc = None
        else:
            self.why_not = "no program %s" % binary
        print("machine stalls are not watched for (%s): a sound check is set aside only where the recorder missed "
              "the sink's sound" % self.why_not)

    def _read(self):
        for line in self.proc.stdout:
            words = line.split()
            with self.lock:
                if words[:1] == ["stall"] and len(words) == 5:
                    self.stalls.append((int(words[2]) / 1e9, int(words[3]) / 1e6, int(words[1]), words[4] == "1"))
                elif words[:1] == ["seen"] and len(words) == 2:
                    self.seen_until = int(words[1]) / 1e9
                    if self.watched_from is None:
                        self.watched_from = self.seen_until

    def watching(self):
        return self.proc is not None

    def long_stall_before(self, heard_at):
        """The longest stall of LONG_MS or more, of a CPU a sound thread was on, that a
        fault heard at `heard_at` (monotonic s) may come from, as (start, ms, CPU, held),
        or None. Waits until the watcher has reported past that moment."""
        if self.proc is None:
            return None
        deadline = time.monotonic() + 2
        while True:
            with self.lock:
                if self.seen_until >= heard_at + HEARD_WITHIN[1] or self.proc.poll() is not None:
                    found = [s for s in self.stalls if s[1] >= LONG_MS and s[3] and
                             heard_at + HEARD_WITHIN[0] <= s[0] <= heard_at + HEARD_WITHIN[1]]
                    return max(found, key=lambda s: s[1], default=None)
            if time.monotonic() > deadline:
                return None  # the watcher fell silent: nothing is excused
            time.sleep(0.01)

    def explain(self, heard_at):
        """For faults heard at the monotonic times `heard_at`: a sentence on the stall or
        the missed stretch that explains each, or None where one of them has neither (or
        there are none)."""
        why = []
        for t in heard_at:
            reason = self._reason(t)
            if reason is None:
                self._tell_unexplained(t, t - heard_at[0])
                return None
            why.append(reason)
        return ("each fault came just after the machine stopped a CPU or where the recorder missed the sink's "
                "sound: " + "; ".join(why)) if why else None

    def _reason(self, t):
        """What explains a fault heard at `t`, in words, or None."""
        stall = self.long_stall_before(t)
        if stall is not None:
            return "CPU %d stopped for %.1f ms, %.0f ms before" % (stall[2], stall[1], (t - stall[0]) * 1000)
        missed = next((m for m in self._unrecorded()
                       if m[0] - UNRECORDED_EDGE <= t <= m[1] + UNRECORDED_CYCLE + UNRECORDED_EDGE), None)
        if missed is not None:
            return "the recorder missed %.1f ms of the sink there" % ((missed[1] - missed[0]) * 1000)
        return None

    def _tell_unexplained(self, t, after_first):
        """Prints how near a fault nothing explains came to a stall and to a missed stretch."""
        if self.watching():
            with self.lock:
                near = min(self.stalls, key=lambda s: abs(s[0] - t), default=None)
            nearest = ("none reported within 100 ms" if near is None or abs(near[0] - t) > 0.1 else
                       "the nearest: CPU %d for %.1f ms, %.0f ms before%s" % (
                           near[2], near[1], (t - near[0]) * 1000, "" if near[3] else ", a CPU no sound thread was on"))
            print("  a fault %.3f s after the first came after no long stall of the machine (%s)"
                  % (after_first, nearest))
        missed = min(self._unrecorded(), key=lambda m: abs(m[0] - t), default=None)
        if missed is not None and abs(missed[0] - t) <= 0.1:
            print("  the recorder missed %.1f ms of the sink %.0f ms before it" % (
                (missed[1] - missed[0]) * 1000, (t - missed[0]) * 1000))

    def _unrecorded(self):
        """The stretches the recorder of the checks' recording missed, if it tells them."""
        return self.recording.unrecorded() if self.recording is not None else []

    def excused(self, message, heard_at):
        """Whether a failed check (`message`), whose faults were heard at the monotonic
        times `heard_at`, failed on the machine's stalls; if so it is printed with them."""
        why = self.explain(heard_at)
        if why:
            self.excused_faults += 1
            print("  (not asserted: %s: %s)" % (message, why))
        return why is not None

    def chance_of_an_excuse(self):
        """How often a moment picked at random would have found a stall that excuses in
        its window over the run so far, as (that share, the stalls counted, the seconds
        watched); None where nothing was watched."""
        with self.lock:
            if self.watched_from is None or self.seen_until <= self.watched_from:
                return None
            starts = sorted(s[0] for s in self.stalls if s[1] >= LONG_MS and s[3] and s[0] >= self.watched_from)
            watched = self.seen_until - self.watched_from
        # The share of the time lying within a window after (or just before) some stall.
        covered, reach = 0.0, self.watched_from
        for start in starts:
            begin, end = max(start - HEARD_WITHIN[1], reach), start - HEARD_WITHIN[0]
            if end > begin:
                covered += end - begin
                reach = end
        return min(1.0, covered / watched), len(starts), watched

    def verdict(self):
        """At the end of a suite: prints how often chance alone would have excused a fault
        and how many were excused; True where that was more than MOST_EXCUSED (the suite
        fails)."""
        chance = self.chance_of_an_excuse()
        if chance is not None:
            print("machine stalls: %d of %.1f ms or more on a CPU that held a sound thread, in %.0f s: a fault at a "
                  "moment picked at random would have been excused %.1f %% of the time" % (
                      chance[1], LONG_MS, chance[2], chance[0] * 100))
        print("faults excused by the machine or the recorder: %d (more than %d fails the suite)" % (
            self.excused_faults, MOST_EXCUSED))
        return self.excused_faults > MOST_EXCUSED

    def check(self, condition, message, heard_at=()):
        """A sound check: `heard_at` are the monotonic times each fault behind a false
        `condition` was heard. Asserted, unless the build is sanitized or every fault came
        from the machine's stalls or the recorder's misses (printed then)."""
        if condition:
            return
        if self.sanitized:
            print("  (built with %s: not asserted: %s)" % (self.sanitized, message))
            return
        if not self.excused(message, heard_at):
            raise AssertionError(message)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            self.reader.join(timeout=5)  # it ends with the watcher's output
            self.proc.stdout.close()
