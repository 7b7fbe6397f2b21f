#!/usr/bin/python3
"""bench/app: the whole program against its anchors, measured in the same run.

  bench/app_bench.py --sonvik build/app/sonvik --baseline build/bench/baseline_dialog \
                     --songs DIR_WITH_one_minute.mp3 --fixtures build/fixtures

Prints figures; no pass or fail. Starts its own Xvfb, session bus and PulseAudio (or
with --server pipewire, PipeWire) with a null sink (the helpers of the end-to-end test), kept busy by a silent stream so that
an idle sink does not delay the first sound. Sink times come from a capture of the
monitor (parec, or on PipeWire tests/support/monitor_recorder) and include its own
latency (with parec up to a chunk of about 20 ms), so they err on the long side.

Start-up is timed from exec to the X server's MapNotify of the process's first window
(the root window's substructure events, through python3-xlib), not by polling. Memory
is read from /proc/PID/status while the program runs (VmRSS, VmHWM), never from a
child's ru_maxrss, which counts what the parent held before exec.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import e2e  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sound_bench import cpu_ns, cpu_of, cpu_seconds_between, paused_mpg123, wakeups, wakeups_between  # noqa: E402

def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def memory_breakdown(pid):
    """Resident KiB by kind of mapping, from /proc/PID/smaps."""
    kinds = {}
    kind = "other"
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if not fields[0].endswith(":"):  # a mapping's header: address perms offset dev inode [path]
                path = fields[5] if len(fields) > 5 else ""
                if path in ("", "[heap]"):
                    kind = "heap and anonymous"
                elif path.startswith("[stack"):
                    kind = "stacks"
                elif "libQt6" in path:
                    kind = "Qt libraries"
                elif ".so" in path:
                    kind = "other libraries"
                elif "/fonts/" in path or path.endswith((".ttf", ".otf", ".cache-8")):
                    kind = "fonts"
                else:
                    kind = "other files"
            elif fields[0] == "Rss:":
                kinds[kind] = kinds.get(kind, 0) + int(fields[1])
    return kinds


def trimmed_kib(pid):
    """Resident KiB before and after malloc_trim(0) is called in the process (by gdb);
    None without gdb or without the right to attach."""
    before = status_kib(pid, "VmRSS")
    done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "call (int) malloc_trim(0)"],
                          capture_output=True, text=True)
    if done.returncode != 0 or "$1 =" not in done.stdout:
        return None
    time.sleep(0.5)
    return before, status_kib(pid, "VmRSS")


def window_pid(display, window):
    from Xlib import X
    atom = display.intern_atom("_NET_WM_PID")
    try:
        prop = window.get_full_property(atom, X.AnyPropertyType)
    except Exception:
        return None
    return prop.value[0] if prop is not None and len(prop.value) else None


# A start-up's paints are over once the window has stayed as it is for this long.
SETTLED_AFTER = 0.5


def mapped_after(cmd, env, memory=True):
    """Ms from exec to the MapNotify of the process's first top-level window, ms to the
    last paint of the start-up (the last change of its windows' contents, X Damage, before
    SETTLED_AFTER seconds without one), and its VmRSS 3 s after the map (KiB; None unless
    `memory`)."""
    from Xlib import X, display as xdisplay
    from Xlib.ext import damage
    d = xdisplay.Display(env["DISPLAY"])
    d.set_error_handler(lambda *args: None)  # a window gone before it could be watched
    d.damage_query_version()
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = painted = None
    owners = {}  # window id -> pid, for the windows whose contents are watched
    deadline = start + 20
    while time.monotonic() < deadline:
        while d.pending_events():
            event = d.next_event()
            now = time.monotonic() - start
            if event.type == X.CreateNotify:
                # Watched from its creation: the first paint may come before the map is seen.
                event.window.damage_create(damage.DamageReportNonEmpty)
            elif event.type == X.MapNotify and mapped is None and window_pid(d, event.window) == proc.pid:
                mapped = now
            elif event.type == d.extension_event.DamageNotify:
                d.damage_subtract(event.damage)  # the next change is told again
                window = event.drawable.id
                if window not in owners:
                    owners[window] = window_pid(d, d.create_resource_object("window", window))
                if owners[window] == proc.pid:
                    painted = now
        if mapped is not None and time.monotonic() - start - max(mapped, painted or 0) > SETTLED_AFTER:
            break
        time.sleep(0.001)
    d.close()
    settled = max(mapped, painted) if mapped is not None and painted is not None else None
    rss = None
    if memory:
        time.sleep(max(0.0, start + (mapped or 0) + 3 - time.monotonic()))
        rss = status_kib(proc.pid, "VmRSS")
    proc.terminate()
    proc.wait()
    return (mapped or float("nan")) * 1000, (settled or float("nan")) * 1000, rss


def wakeups_per_second(pid, seconds):
    before = wakeups(pid)
    time.sleep(seconds)
    return wakeups_between(before, wakeups(pid)) / seconds


def first_index(samples, start, loud, rate):
    """First 1 ms block at or after `start` that is loud (or silent), in stereo `samples`
    recorded at `rate`."""
    step = rate // 1000 * 2
    for i in range(start, len(samples) - step, step):
        peak = max(abs(x) for x in samples[i:i + step])
        if (peak > 500) == loud:
            return i
    return None


def click(s, name):
    """A mouse click on a push button, as a user makes it; returns when it was made."""
    acc = s.find("push button", name)
    ext = acc.queryComponent().getExtents(s.pyatspi.DESKTOP_COORDS)
    x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=s.env, check=True)
    at = time.monotonic()
    subprocess.run(["xdotool", "click", "1"], env=s.env, check=True)
    return at


def transition_ms(rec, at, loud, window=1.5):
    time.sleep(window)
    samples = rec.samples(at - 0.05, at + window - 0.1)
    index = first_index(samples, int(0.05 * rec.rate) * 2, loud, rec.rate)
    return None if index is None else (index / 2 / rec.rate - 0.05) * 1000


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return "no measurement"
    return "median %.0f ms  max %.0f ms  (%d tries)" % (statistics.median(values), max(values), len(values))


def spread(values, unit, scale=1.0):
    """min / median / max of a figure over the rounds."""
    v = [x * scale for x in values if x is not None and x == x]
    if not v:
        return "no measurement"
    digits = 3 if unit == "s" else 1
    return "%7.*f %7.*f %7.*f %s" % (digits, min(v), digits, statistics.median(v), digits, max(v), unit)


def median(values):
    v = [x for x in values if x is not None and x == x]
    return statistics.median(v) if v else float("nan")


def playing_figures(cmd, env, seconds, server_pids):
    """CPU seconds over `seconds` of playing (from 1 s after start; threads that live
    through it), those of the main thread alone (Sonvik's window; mpg123's decoding and
    writing), the sound server's CPU seconds meanwhile (on PipeWire a stream's conversion
    to the graph's format runs in the player's process, on pipewire-pulse in the
    server's: the sum is what playing costs), and resident KiB then."""
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    cpu0, server0 = cpu_ns(proc.pid), cpu_of(server_pids)
    time.sleep(seconds)
    cpu1, server1 = cpu_ns(proc.pid), cpu_of(server_pids)
    cpu = cpu_seconds_between(cpu0, cpu1)
    main_cpu = (cpu1[str(proc.pid)] - cpu0[str(proc.pid)]) / 1e9
    server = cpu_seconds_between(server0, server1)
    rss = status_kib(proc.pid, "VmRSS")
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return cpu, main_cpu, server, rss


def opened_by_keyboard(sonvik, env, song):
    """A window started with no song, which then opens `song` through its Open dialog as a
    user does from the keyboard."""
    proc = subprocess.Popen([sonvik], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(proc.pid)], env=env, capture_output=True)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "alt+f"], env=env)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "o"], env=env)
    # The dialog is a process of its own: its window is found by its title.
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Open$"], env=env,
                           capture_output=True, text=True).stdout.split()
    focused = lambda: subprocess.run(["xdotool", "getwindowfocus"], env=env, capture_output=True, text=True).stdout.strip()
    deadline = time.monotonic() + 5
    while found and focused() != found[0] and time.monotonic() < deadline:
        time.sleep(0.02)
    subprocess.run(["xdotool", "type", "--delay", "8", song], env=env)
    subprocess.run(["xdotool", "key", "Return"], env=env)
    return proc


def after_the_open_dialog(sonvik, env, song):
    """Resident KiB of a window that plays `song`, chosen in its Open dialog, 3 s after."""
    proc = opened_by_keyboard(sonvik, env, song)
    time.sleep(3.0)
    rss = status_kib(proc.pid, "VmRSS")
    proc.terminate()
    proc.wait()
    return rss


def without_a11y(env):
    """The environment of a desktop where no screen reader runs. Qt turns its
    accessibility bridge on when QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set at all, even
    to 0, so the variable is left out rather than set."""
    return {k: v for k, v in env.items() if k not in ("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY")}


def measured_seconds(args, length):
    """Seconds of playing measured for a song: the end of a short song (1 s after its
    start, the measuring begins) is not measured."""
    return {"10 s": min(args.seconds, 7), "15 s": min(args.seconds, 12)}.get(length, args.seconds)


def rounds(args, env, songs, server_pids):
    """Every compared figure against its anchor, the two programs taking turns within each
    round (which goes first alternates), so that the machine's drift falls on both alike."""
    on = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    off = without_a11y(env)
    f = {}

    def add(key, value):
        f.setdefault(key, []).append(value)

    for n in range(args.rounds):
        ours_first = n % 2 == 0
        for label, run_env in (("a11y on", on), ("a11y off", off)):
            pair = [("sonvik", [args.sonvik]), ("dialog", [args.baseline])]
            # Start-up spreads widely from one start to the next: several pairs a round, in
            # turns; resident memory from the first.
            for repeat in range(args.starts):
                for name, cmd in pair if (n + repeat) % 2 == 0 else reversed(pair):
                    ms, settled, rss = mapped_after(cmd, run_env, memory=repeat == 0)
                    add(("start", label, name), ms)
                    add(("settled", label, name), settled)
                    if rss is not None:
                        add(("idle", label, name), rss)
        if args.start_only:
            continue
        add(("after dialog",), after_the_open_dialog(args.sonvik, off, songs["1 min"]))
        for length, song in songs.items():
            pair = [("sonvik", [args.sonvik, song]), ("mpg123", ["mpg123", "-q", "-o", "pulse", song])]
            for name, cmd in pair if ours_first else reversed(pair):
                cpu, main_cpu, server, rss = playing_figures(cmd, off, measured_seconds(args, length), server_pids)
                add(("cpu", length, name), cpu)
                add(("cpu main thread", length, name), main_cpu)
                add(("cpu with server", length, name), cpu + server)
                add(("playing", length, name), rss)
        print("  round %d of %d done" % (n + 1, args.rounds), flush=True)

    mib = 1 / 1024
    print("\n%d interleaved rounds: min / median / max; ratios and differences of the medians" % args.rounds)
    for key, title in (("start", "exec to mapped,"), ("settled", "exec to last paint,")):
        for label in ("a11y on", "a11y off"):
            ours, theirs = f[(key, label, "sonvik")], f[(key, label, "dialog")]
            print("%-29s sonvik %s   dialog %s   ratio %.2f" % (
                "%s %s" % (title, label), spread(ours, "ms"), spread(theirs, "ms"), median(ours) / median(theirs)))
    for label in ("a11y on", "a11y off"):
        ours, theirs = f[("idle", label, "sonvik")], f[("idle", label, "dialog")]
        print("resident idle, %-8s       sonvik %s   dialog %s   %+.1f MiB" % (
            label, spread(ours, "MiB", mib), spread(theirs, "MiB", mib), (median(ours) - median(theirs)) * mib))
    if args.start_only:
        return
    dialog = median(f[("idle", "a11y off", "dialog")])
    for length in songs:
        ours = f[("playing", length, "sonvik")]
        print("resident playing %-6s          sonvik %s   (dialog idle %+.1f MiB)   mpg123 %s" % (
            length, spread(ours, "MiB", mib), (median(ours) - dialog) * mib,
            spread(f[("playing", length, "mpg123")], "MiB", mib)))
    ours = f[("after dialog",)]
    print("resident after the Open dialog   sonvik %s   (dialog idle %+.1f MiB)" % (
        spread(ours, "MiB", mib), (median(ours) - dialog) * mib))
    for length in songs:
        ours, theirs = f[("cpu", length, "sonvik")], f[("cpu", length, "mpg123")]
        print("CPU playing %2d s, %-6s         sonvik %s   mpg123 -q -o pulse %s   ratio %.2f" % (
            measured_seconds(args, length), length, spread(ours, "s"), spread(theirs, "s"), median(ours) / median(theirs)))
    for length in songs:
        ours, theirs = f[("cpu main thread", length, "sonvik")], f[("cpu main thread", length, "mpg123")]
        print("  main thread, %-6s             sonvik %s   mpg123 -q -o pulse %s   (the window; decoding)" % (
            length, spread(ours, "s"), spread(theirs, "s")))
    for length in songs:
        ours, theirs = f[("cpu with server", length, "sonvik")], f[("cpu with server", length, "mpg123")]
        print("  with the server's, %-6s       sonvik %s   mpg123 -q -o pulse %s   ratio %.2f" % (
            length, spread(ours, "s"), spread(theirs, "s"), median(ours) / median(theirs)))


def main():
    e2e.stop_servers_when_terminated()
    parser = argparse.ArgumentParser()
    parser.add_argument("--sonvik", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--songs", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds of the compared figures (5)")
    parser.add_argument("--seconds", type=int, default=20, help="seconds of playing per CPU figure (20)")
    parser.add_argument("--starts", type=int, default=3, help="starts of each program per round and setting (3)")
    parser.add_argument("--only-rounds", action="store_true", help="the compared figures only")
    parser.add_argument("--start-only", action="store_true", help="of those, start-up and idle memory only")
    parser.add_argument("--server", choices=("pulse", "pipewire"), default="pulse",
                        help="the sound server it plays on (pulse)")
    parser.add_argument("--recorder", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build",
                                                           "tests", "monitor_recorder"),
                        help="tests/support/monitor_recorder, built, which records PipeWire's monitor")
    args = parser.parse_args()
    if not os.path.exists(args.recorder):
        print("(no %s: PipeWire's monitor is recorded by pw-record)" % args.recorder)
        args.recorder = None
    song = os.path.abspath(os.path.join(args.songs, "one_minute.mp3"))
    # The shorter the song, the more often its position moves on screen: 40 steps a second
    # for the 10-second song, 27 for the 15-second one (their measuring ends before they do).
    songs = {"10 s": os.path.abspath(os.path.join(args.songs, "ten_seconds.mp3")),
             "15 s": os.path.abspath(os.path.join(args.songs, "fifteen_seconds.mp3")), "1 min": song,
             "4 min": os.path.abspath(os.path.join(args.songs, "four_minutes.mp3"))}

    work = tempfile.mkdtemp(prefix="sonvik-bench-")
    services = e2e.Services(work, args.server)
    services.start()
    try:
        env = services.env
        # 1. Start-up (exec to MapNotify, with and without the accessibility bridge), memory
        # idle, playing and after the Open dialog, and CPU while playing a 15-second, a 1- and
        # a 4-minute song, each against its anchor in interleaved rounds.
        rounds(args, env, songs, services.sound.pids())
        if args.only_rounds or args.start_only:
            return

        rec = e2e.Recorder(env, os.path.join(work, "sink.raw"), recorder=args.recorder)
        # 2. Playing 30 s, as a user runs it (no accessibility bridge), opened from the
        # keyboard: the program against mpg123 -q -o pulse on the same song.
        plain = opened_by_keyboard(args.sonvik, without_a11y(env), song)
        time.sleep(1.0)
        cpu0 = cpu_ns(plain.pid)
        heard0 = time.monotonic()
        time.sleep(30)
        ours_cpu = cpu_seconds_between(cpu0, cpu_ns(plain.pid))
        ours_peak = status_kib(plain.pid, "VmHWM")
        ours_rss = status_kib(plain.pid, "VmRSS")
        # What stays resident after the file dialog has been used once, and what the
        # C library would give back if asked.
        kinds = memory_breakdown(plain.pid)
        print("resident after the file dialog, playing (%.1f MiB): %s" % (
            sum(kinds.values()) / 1024,
            ", ".join("%s %.1f" % (k, v / 1024) for k, v in sorted(kinds.items(), key=lambda kv: -kv[1]))))
        trim = trimmed_kib(plain.pid)
        if trim is None:
            print("malloc_trim(0): not measured (gdb cannot attach)")
        else:
            print("malloc_trim(0) after the dialog: resident %.1f -> %.1f MiB (%.1f MiB returned)" % (
                trim[0] / 1024, trim[1] / 1024, (trim[0] - trim[1]) / 1024))
        if rec.peak(heard0, heard0 + 29) < 2000:
            print("warning: the keyboard-driven instance was not heard; its figures are not of playing")
        plain.terminate()
        plain.wait()

        s = e2e.Sonvik(args.sonvik, env, work)
        s.open_file(song)
        e2e.wait_for(lambda: s.status(1) == " PLAYING", 5, "PLAYING")

        # 3. Pause to silence and Play to sound at the sink.
        to_silence, to_sound = [], []
        for _ in range(10):
            to_silence.append(transition_ms(rec, click(s, "Pause"), loud=False))
            to_sound.append(transition_ms(rec, click(s, "Play"), loud=True))
        print("Pause to silence at the sink: " + summary(to_silence))
        print("Play to sound at the sink:    " + summary(to_sound))

        # 4. The gap between two play-list songs.
        fixtures = os.path.abspath(args.fixtures)  # typed into the dialog, which has its own folder
        try:
            s.press("push button", "Stop")
            for name in ("song_a.mp3", "song_b.mp3"):
                s.open_file(os.path.join(fixtures, name))
            s.press("push button", "Stop")
            e2e.wait_for(lambda: s.status(1) == "STOPPED", 5, "STOPPED")
            history = s.lines("History List")
            s.select_line("History List", len(history) - 2)
            for count in (1, 2):
                # Presses closer than a button's click (100 ms) are one click.
                s.press("push button", "Add to play list")
                e2e.wait_for(lambda: len(s.lines("My Play List")) == count, 5, "line %d of the play list" % count)
            pressed = time.monotonic()
            s.press("push button", "Play the play list")
            e2e.wait_for(lambda: s.caption() == "song_a.mp3", 5, "the first song")
            e2e.wait_for(lambda: s.caption() == "song_b.mp3", 6, "the second song")
            time.sleep(1.0)
            samples = rec.samples(pressed, time.monotonic())
            # From the first sound on, the longest silence is the gap between the songs.
            step = rec.rate // 1000 * 2
            blocks = [max(abs(x) for x in samples[i:i + step]) for i in range(0, len(samples) - step, step)]
            first = next((i for i, peak in enumerate(blocks) if peak > 500), len(blocks))
            longest = run = 0
            for peak in blocks[first:]:
                run = run + 1 if peak <= 500 else 0
                longest = max(longest, run)
            print("gap between play-list songs at the sink: %d ms" % longest)
        except AssertionError as failure:
            print("gap between play-list songs: not measured (%s)" % failure)
        # 5. Wake-ups per second while paused and while stopped, all threads, 30 s each.
        s.open_file(song)
        e2e.wait_for(lambda: s.status(1) == " PLAYING", 5, "PLAYING")
        s.press("push button", "Pause")
        e2e.wait_for(lambda: s.status(1) == " PAUSED", 5, "PAUSED")
        time.sleep(1.0)
        paused = wakeups_per_second(s.proc.pid, 30)
        s.press("push button", "Stop")
        e2e.wait_for(lambda: s.status(1) == "STOPPED", 5, "STOPPED")
        time.sleep(1.0)
        stopped = wakeups_per_second(s.proc.pid, 30)
        s.key("Escape")
        s.wait_exit(5)
        s.kill()
        ref = paused_mpg123(env, song)
        time.sleep(1.0)
        ref_paused = wakeups_per_second(ref.pid, 30)
        ref.kill()  # paused, it does not answer a terminate
        ref.wait()
        print("wake-ups per second (all threads, with the accessibility bridge): paused %.1f, stopped %.1f;"
              " mpg123 -R paused %.1f" % (paused, stopped, ref_paused))

        # 6. Playing 30 s against mpg123 -o pulse; its memory sampled from /proc as it runs.
        mpg = subprocess.Popen(["mpg123", "-q", "-o", "pulse", "-n", str(31 * 44100 // 1152), song], env=env)
        time.sleep(1.0)
        cpu0 = cpu_ns(mpg.pid)
        peak_rss = 0
        for _ in range(29):
            time.sleep(1.0)
            peak_rss = max(peak_rss, status_kib(mpg.pid, "VmRSS"))
        theirs_cpu = cpu_seconds_between(cpu0, cpu_ns(mpg.pid))
        theirs_hwm = status_kib(mpg.pid, "VmHWM")
        mpg.wait()
        print("playing 30 s: sonvik CPU %.2f s, resident %.1f MiB (peak %.1f); mpg123 -o pulse CPU %.2f s,"
              " resident %.1f MiB (peak %.1f); CPU ratio %.2f" % (
                  ours_cpu, ours_rss / 1024, ours_peak / 1024, theirs_cpu, peak_rss / 1024, theirs_hwm / 1024,
                  ours_cpu / theirs_cpu if theirs_cpu else float("nan")))
        rec.stop()
    finally:
        services.stop()


if __name__ == "__main__":
    main()
