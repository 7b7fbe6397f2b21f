#!/usr/bin/python3
"""bench/sound_bench: the decoding library on a real sound server, for PulseAudio and
PipeWire in turn (each started privately, with a null sink whose monitor is recorded).
Prints figures beside the anchor measured in the same run; no pass or fail.

    bench/sound_bench.py --probe build/decoder/sonvik-probe --songs /tmp/bench-songs \\
                         --fixtures build/fixtures [--server pulse|pipewire]

Times at the sink come from the monitor's recording, lined up with the monotonic clock
on the assumption that its last sample is "now" (the capture asks for 5 ms of latency),
so they carry a few milliseconds of that uncertainty.
"""
import argparse
import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "device"))
from sound_server import Monitor, SoundServer, sine_heard, stop_servers_when_terminated, wait_for  # noqa: E402
from device_tests import Probe  # noqa: E402

QUIET = 300
LOUD = 2000
SONG_RATE = 44100  # the test songs'


def changes_heard(args, srv, mon, rounds):
    """Ms from each command to the change being heard (its fade's start), by command, over
    `rounds` plays of a near-full-scale 60 Hz sine, whose amplitude at the sink dips the
    moment a fade, a mute or a seek's join begins."""
    changes = {"pause": [], "mute": [], "seek": [], "stop": []}
    for _ in range(rounds):
        p = Probe(args.probe, srv.env, os.path.join(args.fixtures, "sine60_8s.mp3"))
        p.send("play")
        p.expect("state 1")
        for command, then in (("pause", "play"), ("mute", "unmute"), ("seek 60 400", None), ("stop", "play")):
            time.sleep(0.5)
            t = p.send(command)
            time.sleep(0.3)
            ms = change_heard_from(mon, t)
            if ms is not None:
                changes[command.split()[0]].append(ms)
            if then:
                p.send(then)
        p.quit()
    return changes


def summary(values, unit="ms"):
    if not values:
        return "no figures"
    return "median %.1f %s, max %.1f %s over %d" % (statistics.median(values), unit, max(values), unit, len(values))


def silent_from(monitor, t, span=0.4):
    """Ms after t at which the sink fell silent for good (within span)."""
    s = monitor.samples(t, t + span, channel=0)
    block = monitor.rate // 1000  # 1 ms
    blocks = [max((abs(x) for x in s[i:i + block]), default=0) for i in range(0, len(s), block)]
    last_loud = max((i for i, b in enumerate(blocks) if b > QUIET), default=-1)
    return (last_loud + 1) * 1.0


def change_heard_from(monitor, t, hz=60, span=0.2, drop=0.9):
    """Ms after t at which a sine of `hz` at the sink first fell below `drop` of its
    amplitude just before t: where a fade, a mute or a cut began to be heard, not where
    it ended. The amplitude is read at each sample from the sine and its slope, which
    for a pure sine is the same at every point of the wave; averaged over 0.5 ms."""
    rate = monitor.rate
    before = int(0.05 * rate)
    s = monitor.samples(t - before / rate, t + span, channel=0)
    step = 2 * math.sin(2 * math.pi * hz / rate)
    amp = [math.hypot(s[i], (s[i + 1] - s[i - 1]) / step) for i in range(1, len(s) - 1)]
    block = max(1, rate // 2000)
    means = [sum(amp[i:i + block]) / block for i in range(0, len(amp) - block + 1, block)]
    first_after = (before - 1) // block + 1
    if first_after < 2 or first_after >= len(means):
        return None
    level = statistics.median(means[:first_after])
    if level < LOUD:
        return None
    i = next((i for i in range(first_after, len(means)) if means[i] < drop * level), None)
    return None if i is None else (1 + i * block - before) * 1000.0 / rate


def sound_from(monitor, t, span=1.0):
    """Ms after t of the first loud sample at the sink."""
    at = monitor.loud_from(t, t + span, LOUD)
    return None if at is None else (at - t) * 1000.0


def lead_in_ms(path):
    """Ms of the song's own quiet start, as libmpg123 decodes it (through mpg123): a song
    without a gapless header keeps its encoder's delay, 25 ms of near-silence."""
    raw = subprocess.run(["mpg123", "-q", "-s", "-n", "40", path], capture_output=True, check=True).stdout
    left = memoryview(raw).cast("h")[0::2]
    return next((i for i, x in enumerate(left) if abs(x) > LOUD), 0) * 1000.0 / SONG_RATE


def cpu_ns(pid):
    """CPU time of the process's threads so far, in ns, by thread (their schedstat: finer
    than the 10 ms ticks of /proc/PID/stat)."""
    total = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total[task] = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def cpu_of(pids):
    """CPU ns so far of each thread of these processes."""
    total = {}
    for pid in pids:
        total.update({(pid, task): ns for task, ns in cpu_ns(pid).items()})
    return total


def cpu_seconds_between(before, after):
    """CPU seconds of the threads that lived through both readings of cpu_ns or cpu_of."""
    return sum(after[t] - before[t] for t in before.keys() & after.keys()) / 1e9


def wakeups(pid):
    """Voluntary context switches so far, by thread."""
    counts = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                counts[task] = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))
        except (FileNotFoundError, StopIteration):
            pass
    return counts


def wakeups_between(before, after):
    """Wake-ups of the threads that lived through both readings."""
    return sum(after[t] - before[t] for t in before.keys() & after.keys())


def paused_mpg123(env, song):
    """mpg123 -R with `song` loaded and paused: the anchor for a paused player's wake-ups.
    Kill it when done: paused, it does not answer a terminate."""
    ref = subprocess.Popen(["mpg123", "-q", "-R", "-o", "pulse"], env=env, stdin=subprocess.PIPE,
                           stdout=subprocess.DEVNULL, text=True)
    ref.stdin.write("LOAD %s\n" % song)
    ref.stdin.flush()
    time.sleep(1)
    ref.stdin.write("PAUSE\n")
    ref.stdin.flush()
    return ref


def run(server, args, work):
    song = lambda name: os.path.join(args.fixtures, name)  # noqa: E731
    long_song = os.path.join(args.songs, "ten_minutes.mp3")
    srv = SoundServer(server, work).start()
    mon = Monitor(srv.env, os.path.join(work, "monitor.raw"), latency_ms=5, recorder=args.recorder)
    print("== %s" % server, flush=True)
    try:
        # Open to sound, whatever the length: to the song's first loud sample, less the
        # quiet it starts with.
        for name in ("ten_minutes.mp3", "two_hours_vbr.mp3", "three_hours_vbr.mp3"):
            lead = lead_in_ms(os.path.join(args.songs, name))
            figures = []
            for _ in range(5):
                p = Probe(args.probe, srv.env, song("a440_44k_stereo.mp3"))
                t = p.send("open " + os.path.join(args.songs, name))
                p.send("play")
                p.expect("state 1", timeout=10)
                time.sleep(0.6)
                ms = sound_from(mon, t)
                if ms is not None:
                    figures.append(ms - lead)
                p.quit()
            print("open to sound, %-20s %s (its own %.1f ms lead-in left out)" % (name + ":", summary(figures), lead))

        # Transitions: from the command to silence (or sound) at the sink.
        results = {"pause": [], "stop": [], "seek": [], "next song": [], "play": []}
        for _ in range(5):
            p = Probe(args.probe, srv.env, long_song)
            p.send("play")
            p.expect("state 1")
            for command in ("pause", "stop"):
                time.sleep(1.0)
                t = p.send(command)
                time.sleep(0.5)
                results[command].append(silent_from(mon, t))
                t = p.send("play")
                time.sleep(0.8)
                ms = sound_from(mon, t)
                if ms is not None:
                    results["play"].append(ms)
            time.sleep(0.5)
            t = p.send("open " + song("tone_after_1s.mp3"))  # the next song starts with a second of silence
            p.send("play")
            time.sleep(0.5)
            results["next song"].append(silent_from(mon, t))
            time.sleep(1.2)  # into its tone
            t = p.send("seek 0 400")  # back into its silence
            time.sleep(0.5)
            results["seek"].append(silent_from(mon, t))
            p.quit()
        for name, figures in results.items():
            print("%-10s to %s at the sink: %s" % (name, "sound" if name == "play" else "silence", summary(figures)))

        # From the command to the change being heard (its fade's start).
        for name, figures in changes_heard(args, srv, mon, 5).items():
            print("%-10s to the change heard at the sink (its start): %s" % (name, summary(figures)))

        # Songs one after the other, as a play list plays them: one 60 Hz sine cut into three
        # (the third at 48 kHz), with the gap at each join and the largest step, against
        # mpg123 given the same three files; interleaved rounds.
        parts = [song("sine60_part1.mp3"), song("sine60_part2.mp3"), song("sine60_part3_48k.mp3")]
        followers = [("ours", None), ("mpg123 -q -o pulse", ["mpg123", "-q", "-o", "pulse"] + parts)]
        gaps = {name: ([], [], []) for name, _ in followers}
        for round_ in range(3):
            for name, command in followers[round_ % 2:] + followers[:round_ % 2]:
                wait_quiet = time.monotonic() + 3
                while mon.peak(time.monotonic() - 0.1, time.monotonic()) > QUIET and time.monotonic() < wait_quiet:
                    time.sleep(0.05)
                t = time.monotonic()
                if command is None:
                    p = Probe(args.probe, srv.env, parts[0], then=parts[1:])
                    p.send("play")
                    for _ in parts:
                        p.expect("state 3", timeout=10)
                    time.sleep(0.3)
                    p.quit()
                else:
                    subprocess.run(command, env=srv.env, capture_output=True, timeout=30)
                    time.sleep(0.3)
                heard = sine_heard(mon.samples(t, time.monotonic(), channel=0), mon.rate, loud=LOUD, quiet_below=QUIET)
                if heard is None:
                    continue
                gaps[name][0].append(sum(ms for at, ms in heard.quiet if at < 3.45))
                gaps[name][1].append(sum(ms for at, ms in heard.quiet if at >= 3.45))
                gaps[name][2].append(heard.step / heard.own)
        for name, _ in followers:
            same, other, steps = gaps[name]
            print("songs following, %s: silence at the join of one format %s; at the change to 48 kHz %s; "
                  "largest step %s x the sine's own" % (name, summary(same), summary(other),
                                                        ", ".join("%.1f" % x for x in steps) or "-"))

        # The time code against what was heard.
        errors = []
        for _ in range(5):
            p = Probe(args.probe, srv.env, song("tone_after_1s.mp3"))
            p.send("play")
            reported = p.expect("time 0 0 1", timeout=3)
            time.sleep(0.5)
            ms = sound_from(mon, reported - 0.5)
            if ms is not None:
                errors.append(500.0 - ms)
            p.quit()
        print("time code minus what was heard: %s" % ", ".join("%+.1f ms" % e for e in errors))

        # The position told after a seek against when the sound from there was heard: from
        # the silence the 3-s song starts with into its tone (1.5 s, position 200 of 400).
        errors = []
        for _ in range(5):
            p = Probe(args.probe, srv.env, song("tone_after_1s.mp3"))
            p.send("play")
            p.expect("state 1")
            time.sleep(0.3)
            t = p.send("seek 200 400")
            told = p.expect("position 200")
            time.sleep(0.5)
            ms = sound_from(mon, t)
            if ms is not None:
                errors.append((told - t) * 1000 - ms)
            p.quit()
        print("position after a seek minus what was heard: %s" % ", ".join("%+.1f ms" % e for e in errors))

        # Commands with the server frozen (SIGSTOP) in mid-song.
        answers, deletes = [], []
        for _ in range(3):
            p = Probe(args.probe, srv.env, long_song)
            p.send("play")
            p.expect("state 1")
            time.sleep(0.5)
            pids = srv.player_server_pids()
            for pid in pids:
                os.kill(pid, signal.SIGSTOP)
            try:
                for command, answer in (("pause", "state 2"), ("play", "state 1"), ("stop", "state 0"),
                                        ("play", "state 1"), ("seek 200 400", "position 200")) * 4:
                    t = p.send(command)
                    answers.append((p.expect(answer, timeout=5) - t) * 1000)
                deletes.append(p.quit())
            finally:
                for pid in pids:
                    os.kill(pid, signal.SIGCONT)
        print("command to answer, server frozen: %s; delete %s" % (summary(answers), summary(deletes)))

        # CPU and wake-ups while playing, against mpg123 -o pulse on the same song (and on
        # PipeWire pw-play of it as a WAV: what the output alone costs), in interleaved
        # rounds whose order turns, medians.
        players = [("ours", None), ("mpg123 -q -o pulse", ["mpg123", "-q", "-o", "pulse", long_song])]
        if server == "pipewire":
            wav = os.path.join(work, "song.wav")
            # The first 40 s, decoded by mpg123 (1600 frames of 1152 samples at 44.1 kHz).
            subprocess.run(["mpg123", "-q", "-n", "1600", "-w", wav, long_song], check=True, capture_output=True)
            players.append(("pw-play (WAV)", ["pw-play", wav]))
        # On PipeWire a stream's conversion to the graph's rate runs in the player's own
        # process, on pipewire-pulse in the server's: the sum is what playing costs.
        compare_playing(srv, args, long_song, players, "playing %d s" % args.seconds)

        # Wake-ups per second while paused, against mpg123 -R paused.
        p = Probe(args.probe, srv.env, long_song)
        p.send("play")
        p.expect("state 1")
        time.sleep(1)
        p.send("pause")
        p.expect("state 2")
        time.sleep(1.5)
        w0 = wakeups(p.proc.pid)
        time.sleep(10)
        ours = wakeups_between(w0, wakeups(p.proc.pid)) / 10
        p.quit()
        ref = paused_mpg123(srv.env, long_song)
        time.sleep(1.5)
        w0 = wakeups(ref.pid)
        time.sleep(10)
        theirs = wakeups_between(w0, wakeups(ref.pid)) / 10
        ref.kill()  # paused, it does not answer a terminate
        ref.wait()
        print("wake-ups per second while paused: ours %.1f, mpg123 -R %.1f" % (ours, theirs))
        missed = mon.unrecorded()
        if missed:
            print("(the recorder missed %d stretches of the monitor, %.1f ms in all: the figures beside them are less sure)"
                  % (len(missed), sum(b - a for a, b in missed) * 1000))
        if server == "pipewire":
            # Everything above ran with the keep-alive holding the graph at a 256-frame
            # cycle; where nothing else plays, each player's stream sets the cycle.
            mon.stop()
            srv.stop_keepalive()
            nothing_else_playing(srv, args, long_song)
    finally:
        mon.stop()
        srv.stop()


def asked_latency(env):
    """The node.latency of each playback stream in the graph."""
    dump = subprocess.run(["pw-dump"], env=env, capture_output=True, text=True).stdout
    try:
        objects = json.loads(dump) if dump.strip() else []
    except ValueError:
        return "?"
    props = [(o.get("info") or {}).get("props") or {} for o in objects if o.get("type") == "PipeWire:Interface:Node"]
    return ", ".join(p.get("node.latency", "none") for p in props if p.get("media.class") == "Stream/Output/Audio")


def nothing_else_playing(srv, args, song):
    """CPU and wake-ups of ours and of mpg123 -o pulse with no other stream in the graph
    (no keep-alive, no monitor), with the latency each asked."""
    players = [("ours", None), ("mpg123 -q -o pulse", ["mpg123", "-q", "-o", "pulse", song])]
    compare_playing(srv, args, song, players, "nothing else playing, %d s" % args.seconds, ask_latency=True)


def server_wakeups(srv):
    """Wake-ups so far of every thread of the server's processes."""
    counts = {}
    for pid in srv.pids():
        counts.update({(pid, task): n for task, n in wakeups(pid).items()})
    return counts


def compare_playing(srv, args, song, players, title, ask_latency=False):
    """CPU, wake-ups and the server's CPU and wake-ups of each player (None: ours) on
    `song`, in interleaved rounds whose order turns; prints the medians against mpg123 -o
    pulse: the player's own, and the player's with the server's (what the battery pays)."""
    figures = {name: ([], [], [], []) for name, _ in players}
    asked = {}
    for round_ in range(args.rounds):
        for name, command in players[round_ % len(players):] + players[:round_ % len(players)]:
            if command is None:
                p = Probe(args.probe, srv.env, song)
                p.send("play")
                p.expect("state 1")
                pid = p.proc.pid
            else:
                ref = subprocess.Popen(command, env=srv.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                pid = ref.pid
            time.sleep(1)
            if ask_latency:
                asked[name] = " (asks %s)" % asked_latency(srv.env)
            cpu, woke, server, server_woke = cpu_ns(pid), wakeups(pid), cpu_of(srv.pids()), server_wakeups(srv)
            time.sleep(args.seconds)
            figures[name][0].append(cpu_seconds_between(cpu, cpu_ns(pid)))
            figures[name][1].append(wakeups_between(woke, wakeups(pid)) / args.seconds)
            figures[name][2].append(cpu_seconds_between(server, cpu_of(srv.pids())))
            figures[name][3].append(wakeups_between(server_woke, server_wakeups(srv)) / args.seconds)
            if command is None:
                p.quit()
            else:
                ref.terminate()
                ref.wait()
    anchor_cpu, anchor_woke, anchor_server, anchor_server_woke = (
        statistics.median(f) for f in figures["mpg123 -q -o pulse"])
    ratio = lambda a, b: a / b if b else float("nan")  # noqa: E731
    for name, _ in players:
        cpu, woke, server, server_woke = (statistics.median(f) for f in figures[name])
        print("%s, %s%s: CPU median %.3f s (min %.3f, max %.3f; %.2fx mpg123), wake-ups %.0f/s (%.2fx); "
              "with the server's CPU %.3f s (%.2fx), wake-ups %.0f/s (%.2fx)" % (
                  title, name, asked.get(name, ""), cpu, min(figures[name][0]), max(figures[name][0]),
                  ratio(cpu, anchor_cpu), woke, ratio(woke, anchor_woke), cpu + server,
                  ratio(cpu + server, anchor_cpu + anchor_server), woke + server_woke,
                  ratio(woke + server_woke, anchor_woke + anchor_server_woke)))


FIRST_SOUND_STATES = ("on a suspended sink", "on an idle sink", "beside a stream of the default latency",
                      "on a server just started")


def first_sound(server, args, work):
    """From the start of the process to its first sound, ours against mpg123 -q -o pulse,
    each alone on a server started for it, in interleaved rounds, by the server's own
    account of what the stream has played: the probe's heard clock, and for mpg123 the
    same account of its libpulse-simple stream (bench/heard_shim). Neither needs a
    recording: a PulseAudio monitor is handed what the sink rendered ahead, and is no clock
    of when it played. Both are taken where 1 s of the song has been played, less 1 s."""
    song = os.path.join(args.fixtures, "sine60_8s.mp3")
    one_second = SONG_RATE * 4  # bytes of 16-bit stereo

    def ours(srv):
        started = time.monotonic()
        p = Probe(args.probe, srv.env, song)
        p.send("play")
        heard = p.expect("time 0 0 1", timeout=8)
        p.quit()
        return (heard - 1 - started) * 1000

    def mpg123(srv):
        started = time.monotonic()
        p = subprocess.Popen(["mpg123", "-q", "-o", "pulse", song], env=dict(srv.env, LD_PRELOAD=args.shim),
                             stderr=subprocess.PIPE, text=True)
        try:
            for line in p.stderr:
                words = line.split()
                if words[:1] == ["heard"] and int(words[1]) >= one_second:
                    return (int(words[2]) / 1e9 - 1 - started) * 1000
            return None
        finally:
            p.kill()
            p.wait()

    players = [("ours", ours), ("mpg123 -q -o pulse", mpg123)]
    for state in FIRST_SOUND_STATES:
        figures = {name: [] for name, _ in players}
        for round_ in range(args.rounds):
            for name, play in players[round_ % 2:] + players[:round_ % 2]:
                srv = SoundServer(server, work).start(keepalive=False)
                module, other = None, None
                try:
                    if state == "on a suspended sink":
                        module = srv.suspend_when_idle()
                        wait_for(lambda: srv.sink_state() == "SUSPENDED", 15, "the idle sink to be suspended")
                    elif state != "on a server just started":
                        if state.startswith("beside"):
                            other = srv.stream_beside()
                        # The idle sink renders ahead in blocks: the round's own wait puts the
                        # player at another place in the block each time.
                        if server == "pulse":  # a new PipeWire sink waits suspended for its first stream
                            wait_for(lambda: srv.sink_state() in ("IDLE", "RUNNING"), 5, "the sink to run")
                        time.sleep(1.0 + 0.37 * round_)
                    ms = play(srv)
                    if ms is not None:
                        figures[name].append(ms)
                finally:
                    if other is not None:
                        other.kill()
                        other.wait()
                    srv.end_suspend_when_idle(module)
                    srv.stop()
        print("first sound %s: %s" % (state, "; ".join("%s %s" % (name, summary(figures[name])) for name, _ in players)))


def alone_on_the_sink(server, args, work):
    """The player as a user has it: alone on a sink the server may suspend, no keep-alive.
    The time from a command to its change being heard, on PipeWire, recorded by a passive
    node placed by the graph's own clock (on PulseAudio a recording is a stream of the
    sink's, and one that does not hold the sink awake is placed only by the latency the
    server reports: tens of ms off, so none is timed there; run() times commands beside the
    keep-alive, as the sink then runs anyway); then CPU and
    wake-ups of each player and of the server's processes with nothing recording, on a 1-
    and a 4-minute song, against mpg123, mpv and Audacious where they are installed."""
    print("== %s, the player alone on the sink" % server, flush=True)
    if args.shim and os.path.exists(args.shim):
        first_sound(server, args, work)
    else:
        print("(no %s: first sound is not timed)" % args.shim)
    srv = SoundServer(server, work).start(keepalive=False)
    try:
        recorder = args.recorder if server == "pipewire" else None
        if recorder:
            mon = Monitor(srv.env, os.path.join(work, "alone.raw"), recorder=recorder, passive=True)
            try:
                heard = changes_heard(args, srv, mon, args.rounds)
                for command, figures in heard.items():
                    print("alone, %-5s to the change heard: %s" % (command, summary(figures)))
                print("alone, every command to the change heard: %s" % summary([x for f in heard.values() for x in f]))
            finally:
                mon.stop()
        for name in ("one_minute.mp3", "four_minutes.mp3"):
            song = os.path.join(args.songs, name)
            players = [("ours", None), ("mpg123 -q -o pulse", ["mpg123", "-q", "-o", "pulse", song])]
            if shutil.which("mpv"):
                for ao in ("pulse", "pipewire") if server == "pipewire" else ("pulse",):
                    players.append(("mpv --ao=" + ao, ["mpv", "--no-video", "--no-config", "--really-quiet", "--ao=" + ao, song]))
            if shutil.which("audacious"):
                home = os.path.join(work, "audacious-home")
                os.makedirs(home, exist_ok=True)
                players.append(("audacious -H", ["env", "HOME=" + home, "XDG_CONFIG_HOME=" + home, "audacious", "-H", song]))
            compare_playing(srv, args, song, players, "alone, %s, %d s" % (name, args.seconds),
                            ask_latency=server == "pipewire")
    finally:
        srv.stop()


def main():
    stop_servers_when_terminated()
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--songs", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--server", choices=("pulse", "pipewire"))
    parser.add_argument("--recorder", default=os.path.join(HERE, "..", "build", "tests", "monitor_recorder"),
                        help="tests/support/monitor_recorder, built, which times PipeWire's monitor by the graph's clock")
    parser.add_argument("--alone-only", action="store_true", help="measure the player alone on the sink, and stop there")
    parser.add_argument("--shim", default=os.path.join(HERE, "..", "build", "bench", "heard_shim.so"),
                        help="bench/heard_shim, built, which times mpg123's first sound")
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds of the CPU figures")
    parser.add_argument("--seconds", type=float, default=10, help="of playing, per round")
    args = parser.parse_args()
    if args.recorder and not os.path.exists(args.recorder):
        print("(no %s: PipeWire's monitor is timed by when its data arrives)" % args.recorder)
        args.recorder = None
    for server in ([args.server] if args.server else ["pulse", "pipewire"]):
        work = tempfile.mkdtemp(prefix="sonvik-bench-")
        try:
            alone_on_the_sink(server, args, work)
            if not args.alone_only:
                run(server, args, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    main()
