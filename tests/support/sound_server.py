#!/usr/bin/python3
"""A private sound server with a null sink, for tests: PulseAudio, or PipeWire with
WirePlumber and pipewire-pulse. Both speak the pulse protocol at PULSE_SERVER; the sink
is "null" and its monitor "null.monitor". A silent keep-alive stream keeps the sink
running, so that its monitor records in real time and the first sound is not delayed by
an idle sink waking up.

As a command it runs one program with the server's environment and stops the server
afterwards (by PID):

    sound_server.py --server pipewire -- decoder_tests --gtest_filter=Device*

Run with Debian's python3.
"""
import argparse
import bisect
import collections
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

SERVERS = ("pulse", "pipewire")
FRAME_BYTES = 4  # s16le stereo


def wait_for(probe, timeout, what):
    """The first true value `probe` gives, asked every 50 ms (an exception counts as not
    yet); fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = probe()
        except Exception:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class SoundServer:
    def __init__(self, kind, work, env=None):
        if kind not in SERVERS:
            raise ValueError("unknown sound server %r" % kind)
        self.kind = kind
        self.work = work
        self.env = dict(env or os.environ)
        self.procs = []  # pipewire's daemons, stopped by PID
        self.keepalive = None
        self.own_bus = None
        run = os.path.join(work, "run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        home = self.env.get("HOME") if env else os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        self.env["HOME"] = home
        self.env["XDG_RUNTIME_DIR"] = run
        self.env["PULSE_SERVER"] = "unix:" + os.path.join(run, "pulse", "native")

    def start(self, keepalive=True):
        """Starts the server; with `keepalive`, also the silent stream that keeps its sink
        running (see start_keepalive)."""
        if self.kind == "pulse":
            # As root PulseAudio warns that it should not be; with -D and a private HOME
            # and runtime folder it serves this test alone.
            subprocess.run(["pulseaudio", "-D", "--exit-idle-time=-1", "-n", "--load=module-null-sink",
                            "--load=module-native-protocol-unix",
                            "--log-target=file:" + os.path.join(self.work, "pulse.log")],
                           env=self.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._wait_for_server()
        else:
            if "DBUS_SESSION_BUS_ADDRESS" not in self.env:
                # WirePlumber needs a session bus; a test without one gets its own.
                out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                                     capture_output=True, text=True, check=True, env=self.env).stdout.split()
                self.env["DBUS_SESSION_BUS_ADDRESS"] = out[0]
                self.own_bus = int(out[1])
            log = open(os.path.join(self.work, "pipewire.log"), "ab")
            socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "pipewire-0")
            for daemon in ("pipewire", "wireplumber", "pipewire-pulse"):
                self.procs.append(subprocess.Popen([daemon], env=self.env, stdout=log, stderr=log))
                if daemon == "pipewire":
                    # Its clients give up at once when the daemon is not listening yet.
                    wait_for(lambda: os.path.exists(socket), 10, "the pipewire daemon's socket")
            self._wait_for_server()
            subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=null"], env=self.env, check=True,
                           capture_output=True)
            self.wait_for_null_sink()
            # pipewire-pulse keeps the default sink in the session manager's "default"
            # metadata, and refuses to set it until WirePlumber has made that.
            wait_for(self._default_metadata_made, 10, "the session manager's default metadata")
            subprocess.run(["pactl", "set-default-sink", "null"], env=self.env, check=True, capture_output=True)
        if keepalive:
            self.start_keepalive()
        return self

    def _default_metadata_made(self):
        out = subprocess.run(["pw-dump"], env=self.env, capture_output=True, text=True).stdout
        try:
            objects = json.loads(out) if out.strip() else []
        except ValueError:  # a dump cut short by an object going meanwhile
            return False
        return any(o.get("type") == "PipeWire:Interface:Metadata" and (o.get("props") or {}).get("metadata.name") == "default"
                   for o in objects)

    def wait_for_null_sink(self, name="null"):
        """Until the server lists the sink `name` (pipewire-pulse adds it a moment after
        it answered the load)."""
        def listed():
            out = subprocess.run(["pactl", "list", "short", "sinks"], env=self.env, capture_output=True, text=True)
            return any(line.split()[1:2] == [name] for line in out.stdout.splitlines())
        wait_for(listed, 10, "the sink " + name)

    def listed(self, kind):
        """The lines of `pactl list short KIND` (sinks, sink-inputs, source-outputs, ...),
        each split at its tabs."""
        out = subprocess.run(["pactl", "list", "short", kind], env=self.env, capture_output=True, text=True).stdout
        return [line.split("\t") for line in out.splitlines()]

    def sink_state(self, name="null"):
        """The sink's state as the server tells it (RUNNING, IDLE, SUSPENDED)."""
        return next((line[4] for line in self.listed("sinks") if line[1:2] == [name]), None)

    def stream_beside(self, latency_ms=None):
        """A silent stream on the null sink, as a browser's or another player's is: at pacat's
        default latency (2 s asked) or at `latency_ms`; returned once the server lists it."""
        before = len(self.listed("sink-inputs"))
        latency = ["--latency-msec=%d" % latency_ms] if latency_ms else []
        proc = subprocess.Popen(["pacat", "--playback", "-d", "null", "--raw", "--format=s16le", "--rate=44100",
                                 "--channels=2"] + latency + ["/dev/zero"], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: len(self.listed("sink-inputs")) > before, 5, "the other stream on the server")
        return proc

    def suspend_when_idle(self):
        """Has the idle null sink suspended as a desktop's server does: PulseAudio by
        module-suspend-on-idle (after 1 s here), PipeWire by WirePlumber's own policy.
        Returns what to give back to end_suspend_when_idle."""
        if self.kind != "pulse":
            return None
        return subprocess.run(["pactl", "load-module", "module-suspend-on-idle", "timeout=1"], env=self.env,
                              check=True, capture_output=True, text=True).stdout.strip()

    def end_suspend_when_idle(self, module):
        if module:
            subprocess.run(["pactl", "unload-module", module], env=self.env, capture_output=True)

    def start_keepalive(self):
        """(Re)starts the silent stream on the null sink, and waits for the sink to settle."""
        self.stop_keepalive()
        # A small latency for it, or the sink would delay every stream as much.
        self.keepalive = subprocess.Popen(["pacat", "--playback", "-d", "null", "--raw", "--format=s16le",
                                           "--rate=44100", "--channels=2", "--latency-msec=20", "/dev/zero"],
                                          env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._wait_for_settled_sink()

    def wait_until_settled(self):
        """After the server was stopped for a while: until it answers and its sink runs
        near real time."""
        self._wait_for_server()
        self._wait_for_settled_sink()

    def _wait_for_settled_sink(self):
        """A null sink that has just started renders ahead by its default latency (up to
        2 s) before the keep-alive's small latency takes effect: wait until it reports
        a latency near real time, so that streams and the monitor run as a device would."""
        def settled():
            out = subprocess.run(["pactl", "list", "sinks"], env=self.env, capture_output=True, text=True).stdout
            for line in out.splitlines():
                words = line.split()
                if words[:1] == ["Latency:"] and len(words) > 1 and words[1].isdigit() and int(words[1]) < 100000:
                    return True
            return False
        wait_for(settled, 10, "the null sink to settle near real time")

    def _wait_for_server(self):
        wait_for(lambda: subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0, 10,
                 "the %s server to answer" % self.kind)

    def pids(self):
        """The server's processes (for their CPU time)."""
        if self.kind == "pipewire":
            return [p.pid for p in self.procs]
        return self.player_server_pids()

    def player_server_pids(self):
        """The processes a player's stream is served by, to freeze in a test: PulseAudio,
        or the pipewire daemon. pipewire-pulse and WirePlumber stay: they serve the test's
        own recorder and keep-alive. (Frozen with it for 30 s on two cores, pipewire-pulse
        once had dropped the keep-alive and did not answer for 10 s after.)"""
        if self.kind == "pipewire":
            return [self.procs[0].pid]
        with open(os.path.join(self.env["XDG_RUNTIME_DIR"], "pulse", "pid")) as f:
            return [int(f.read().split()[0])]

    def stop_keepalive(self):
        """Ends the silent stream on the null sink, if it runs."""
        if self.keepalive is not None and self.keepalive.poll() is None:
            self.keepalive.terminate()
            self.keepalive.wait(timeout=5)

    def stop(self):
        self.stop_keepalive()
        if self.kind == "pulse":
            subprocess.run(["pulseaudio", "--kill"], env=self.env, capture_output=True)
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGCONT)
                p.terminate()
        for p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        self.procs = []
        wait_for(lambda: subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode != 0, 10,
                 "the %s server to stop" % self.kind)
        if self.own_bus:
            try:
                os.kill(self.own_bus, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.own_bus = None
            self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)


class Monitor:
    """What the null sink played, recorded from its monitor: a stretch between two
    monotonic times can be read back (left channel, or both interleaved).

    It is recorded at the sink's own rate (`rate`: PulseAudio's null sink runs at 44.1 kHz,
    PipeWire's graph at 48 kHz; a recording resampled to 44.1 kHz now and then lacked a
    graph cycle that a 48 kHz one beside it had). On PipeWire it is recorded by `recorder`
    (tests/support/monitor_recorder) where one is given: each graph cycle placed by the
    graph's own clock, and a cycle it missed written as silence and told (`unrecorded`).
    Without it pw-record records, and a cycle it misses (its thread woke late on a busy
    machine) is simply not there: what follows seems heard a cycle early, with a step or a
    gap the sink never played. Neither asks for a latency of its own (`latency_ms` is
    parec's; with None, parec asks none either and leaves the sink at the latency its
    playing streams ask for), so that the graph's cycle stays the one the streams ask for.

    pw-record's and parec's captures come in chunks (pw-record writes 4 KiB, 21 ms, at a
    time; parec 20 ms at the default latency), so "the last sample is now" would be off by
    up to a chunk, differently at each reading. Each chunk is timed as it arrives instead:
    its last sample was played no later than that, and the earliest such bound over the
    last moments places every sample."""

    WINDOW = 0.5  # s of arrivals the origin is taken from (a server that skipped a stretch moves it)

    def __init__(self, env, path, latency_ms=20, sink="null", recorder=None, passive=False):
        """`recorder`: monitor_recorder, built, for PipeWire (see above). `passive`: a
        recording that leaves the sink as it would be without one (idle, suspended, at its
        own latency): on PipeWire the recorder's node is passive; on PulseAudio, where
        parec's stream holds the sink awake and at parec's latency, pulse_monitor_recorder
        (beside `recorder`) records instead, asking no latency and not keeping the sink
        from suspending. What it cannot show: each chunk is placed by the sink's latency
        as last told, so where the sink rewinds far (a stream joining an idle sink) its
        times are not sure; its samples and steps are."""
        if passive and not recorder:
            raise ValueError("a passive recording needs the recorders (pw-record and parec hold the sink awake)")
        self.path = path
        self.file = open(path, "wb")
        self.cycles = None  # ([monotonic ns], [frame]) of each cycle, from the recorder
        self.missed = []  # what unrecorded() tells
        if os.path.exists(os.path.join(env["XDG_RUNTIME_DIR"], "pipewire-0")):
            self.rate = 48000
            if recorder:
                command = [recorder, sink, str(self.rate)]
                self.cycles = ([], [])
            else:
                command = ["pw-record", "--target", sink, "-P", "stream.capture.sink=true", "--rate", str(self.rate),
                           "--channels", "2", "--format", "s16", "-"]
            if passive:
                command.append("passive")
        else:
            self.rate = 44100
            command = ["parec", "-d", sink + ".monitor", "--raw", "--format=s16le", "--rate=%d" % self.rate,
                       "--channels=2"] + (["--latency-msec=%d" % latency_ms] if latency_ms else [])
            if passive:
                command = [os.path.join(os.path.dirname(recorder), "pulse_monitor_recorder"), sink, str(self.rate)]
                self.cycles = ([], [])
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE if self.cycles is not None else None)
        self.lock = threading.Lock()
        self.size = 0  # bytes written to the file
        self.arrivals = collections.deque()  # (monotonic time, the origin that chunk gives)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if self.cycles is not None:
            threading.Thread(target=self._read_cycles, daemon=True).start()
        if not passive:  # a suspended sink plays nothing, and a passive recording then gets nothing
            wait_for(lambda: self._written() >= self.rate * FRAME_BYTES // 2, 10, "the monitor's capture to flow")

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 1 << 16)
            now = time.monotonic()
            if not chunk:
                return
            self.file.write(chunk)
            self.file.flush()
            with self.lock:
                self.size += len(chunk)
                self.arrivals.append((now, now - self.size // FRAME_BYTES / self.rate))
                while self.arrivals[0][0] < now - self.WINDOW:
                    self.arrivals.popleft()

    def _read_cycles(self):
        """The recorder's cycle times, and the stretches it missed (each told just before
        the cycle that followed it); what else it says (an error) is shown."""
        missed = 0
        for line in self.proc.stderr:
            words = line.decode(errors="replace").split()
            if words[:1] == ["cycle"] and len(words) == 3:
                with self.lock:
                    self.cycles[0].append(int(words[2]))
                    self.cycles[1].append(int(words[1]))
                    if missed:
                        end = int(words[2]) / 1e9
                        self.missed.append((end - missed / self.rate, end))
                missed = 0
            elif words[:1] == ["lost"] and len(words) == 3:
                missed = int(words[2])
            else:
                sys.stderr.write("monitor_recorder: " + " ".join(words) + "\n")

    def unrecorded(self):
        """The stretches, as (start, end) monotonic s, that the recorder missed and wrote as
        silence: what the sink played there is not known."""
        with self.lock:
            return list(self.missed)

    def _frame_at(self, t):
        """The recording's frame played at monotonic time t, by the graph's clock."""
        with self.lock:
            ns, frames = self.cycles
            i = bisect.bisect_right(ns, int(t * 1e9)) - 1
            if i < 0:
                return 0
            frame = frames[i] + int((t * 1e9 - ns[i]) * self.rate / 1e9)
            return min(frame, frames[i + 1]) if i + 1 < len(frames) else frame

    def _written(self):
        with self.lock:
            return self.size

    def _origin(self):
        """The monotonic time of the first sample, by the arrivals."""
        with self.lock:
            return min(origin for _, origin in self.arrivals)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=5)
        self.reader.join(timeout=5)
        self.proc.stdout.close()
        self.file.close()

    def samples(self, start, end, channel=None):
        size = self._written() // FRAME_BYTES * FRAME_BYTES
        if self.cycles is not None:
            frame_at = self._frame_at
        else:
            origin = self._origin()
            frame_at = lambda t: max(0, int((t - origin) * self.rate))  # noqa: E731
        return self._read_between(min(size, frame_at(start) * FRAME_BYTES), min(size, frame_at(end) * FRAME_BYTES),
                                  channel)

    def _read_between(self, a, b, channel):
        """The samples between byte offsets `a` and `b` of the recording."""
        with open(self.path, "rb") as f:
            f.seek(a)
            chunk = f.read(max(0, b - a))
        s = struct.unpack("<%dh" % (len(chunk) // 2), chunk[: len(chunk) // 2 * 2])
        return s if channel is None else s[channel::2]

    def recorded(self):
        """How much has been recorded so far, as a mark for recorded_since."""
        return self._written() // FRAME_BYTES * FRAME_BYTES

    def recorded_since(self, mark, channel=None):
        """What was recorded after `mark` (a recorded() value), by the recording's own order
        and not placed in time: for a passive recording, whose times are not sure."""
        return self._read_between(mark, self.recorded(), channel)

    def time_of(self, index_from, start):
        """The monotonic time of sample `index_from` of a stretch read from `start`."""
        return start + index_from / self.rate

    def peak(self, start, end):
        return max((abs(x) for x in self.samples(start, end)), default=0)

    def loud_from(self, start, end, level):
        """The monotonic time of the first left-channel sample above `level` between
        `start` and `end`, or None."""
        left = self.samples(start, end, channel=0)
        index = next((i for i, x in enumerate(left) if abs(x) > level), None)
        return None if index is None else self.time_of(index, start)


def sound_stretches(samples, rate, loud=2000, quiet_s=0.3, ended_s=0.02):
    """How many stretches of sound `samples` hold, apart by over `quiet_s` of quiet, and
    whether the last is followed by over `ended_s` of quiet (a sink that suspends after
    it gives a passive recording no more)."""
    apart = int(quiet_s * rate)
    count, last_loud = 0, None
    for i, x in enumerate(samples):
        if abs(x) > loud:
            if last_loud is None or i - last_loud > apart:
                count += 1
            last_loud = i
    return count, last_loud is not None and len(samples) - last_loud > ended_s * rate


def outline(samples, rate, loud=2000):
    """'#' for each 50 ms of `samples` with a loud sample, '.' for each without: for the
    log of a failed check."""
    n = rate // 20
    return "".join("#" if largest_sample(samples[i:i + n]) > loud else "." for i in range(0, len(samples), n))


def largest_sample(samples):
    return max((abs(x) for x in samples), default=0)


def largest_step(samples):
    """The largest change from one sample to the next."""
    return max((abs(samples[i] - samples[i - 1]) for i in range(1, len(samples))), default=0)


def steps_heard_at(samples, start, rate, limit):
    """When each step from one sample to the next larger than `limit` was heard, for
    `samples` recorded at `rate` from monotonic time `start`; one time per millisecond."""
    times = []
    for i in range(1, len(samples)):
        if abs(samples[i] - samples[i - 1]) > limit:
            t = start + i / rate
            if not times or t - times[-1] > 0.001:
                times.append(t)
    return times


SINE_CHANGE = 3.5042  # where the third of the sine's three songs (tests/fixtures) begins, in the sine's time


def gaps_beside_the_change(quiet, sound_from, change_ms):
    """For a check of the silence at the change of format in the sine's three songs (the
    quiet stretches of a sine_heard whose sound began at monotonic `sound_from`): when the
    stretches other than the change's own were heard, or none where the change's own took
    longer than `change_ms` (that one is the player's)."""
    at_change = [q for q in quiet if abs(q[0] - SINE_CHANGE) < 0.05]
    if sum(ms for _, ms in at_change) > change_ms:
        return []
    return quiet_heard_at([q for q in quiet if q not in at_change], sound_from)


def quiet_heard_at(quiet, sound_from):
    """When each quiet stretch of a sine_heard whose sound began at monotonic `sound_from`
    was heard."""
    return [sound_from + start for start, _ in quiet]


SineHeard = collections.namedtuple("SineHeard", "seconds quiet step own first")


def sine_heard(samples, rate, hz=60, loud=2000, quiet_below=300):
    """A sine (one song, or songs cut from one) as recorded at `rate`, from its first loud
    sample to its last: its length in seconds, each stretch in it quieter than `quiet_below`
    for over a millisecond as (start s, ms), its largest sample step, the largest step
    of the sine itself at its peak, and the index in `samples` of its first loud sample.
    None when nothing was loud."""
    first = next((i for i, x in enumerate(samples) if abs(x) > loud), None)
    if first is None:
        return None
    last = max(i for i, x in enumerate(samples) if abs(x) > loud)
    sound = samples[first:last + 1]
    quiet, run = [], 0
    for i, x in enumerate(list(sound) + [quiet_below]):
        if abs(x) < quiet_below:
            run += 1
            continue
        if run * 1000 / rate > 1.0:
            quiet.append(((i - run) / rate, run * 1000 / rate))
        run = 0
    own = 2 * math.pi * hz / rate * max(abs(x) for x in sound)
    return SineHeard(len(sound) / rate, quiet, largest_step(sound), own, first)


def stop_servers_when_terminated():
    """A SIGTERM (a test runner's time-out, a user's kill) ends the program as an error
    would, through its `finally` blocks, so that the servers it started are stopped
    instead of left running."""
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))


def main():
    stop_servers_when_terminated()
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", choices=SERVERS, required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    work = tempfile.mkdtemp(prefix="sonvik-%s-" % args.server)
    server = SoundServer(args.server, work)
    try:
        server.start()
        env = dict(server.env, SONVIK_SOUND_SERVER=args.server, SONVIK_SOUND_WORK=work)
        return subprocess.run(command, env=env).returncode
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
