#!/usr/bin/python3
"""bench/app: the whole program against its anchors, measured in the same run.

  bench/app_bench.py --sonvik build/app/sonvik --baseline build/bench/baseline_dialog \
                     --songs DIR_WITH_one_minute.mp3 --fixtures build/fixtures

Prints figures; no pass or fail. Starts its own Xvfb, session bus and PulseAudio with
a null sink (the helpers of the end-to-end test), kept busy by a silent stream so that
an idle sink does not delay the first sound. Sink times come from a parec capture of
the monitor and include parec's own latency (about 20 ms), so they err on the long side.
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

HZ = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / HZ


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def mapped_after(cmd, env):
    """Seconds from exec to the first visible window of the process, and its RSS 3 s later."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(proc.pid)], env=env,
                   capture_output=True, timeout=20)
    mapped = time.monotonic() - start
    time.sleep(3)
    rss = status_kib(proc.pid, "VmRSS")
    proc.terminate()
    proc.wait()
    return mapped, rss


def first_index(samples, start, loud):
    """First 1 ms block at or after `start` that is loud (or silent)."""
    step = 44 * 2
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
    index = first_index(samples, int(0.05 * 44100) * 2, loud)
    return None if index is None else (index / 2 / 44100 - 0.05) * 1000


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return "no measurement"
    return "median %.0f ms  max %.0f ms  (%d tries)" % (statistics.median(values), max(values), len(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sonvik", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--songs", required=True)
    parser.add_argument("--fixtures", required=True)
    args = parser.parse_args()
    song = os.path.abspath(os.path.join(args.songs, "one_minute.mp3"))

    work = tempfile.mkdtemp(prefix="sonvik-bench-")
    services = e2e.Services(work)
    services.start()
    try:
        env = services.env
        # 1. Start-up: exec to window mapped, and memory 3 s later.
        rows = {"sonvik": [], "baseline": []}
        for _ in range(5):
            rows["sonvik"].append(mapped_after([args.sonvik], env))
            rows["baseline"].append(mapped_after([args.baseline], env))
        for name, runs in rows.items():
            print("%-8s exec to window mapped: median %.0f ms   resident 3 s later: %.1f MiB" % (
                name, statistics.median(r[0] for r in runs) * 1000, statistics.median(r[1] for r in runs) / 1024))
        print("         ratio %.2f, memory above the minimal dialog %.1f MiB" % (
            statistics.median(r[0] for r in rows["sonvik"]) / statistics.median(r[0] for r in rows["baseline"]),
            (statistics.median(r[1] for r in rows["sonvik"]) - statistics.median(r[1] for r in rows["baseline"])) / 1024))

        rec = e2e.Recorder(env, os.path.join(work, "sink.raw"))
        # 2. Playing 30 s, as a user runs it (no accessibility bridge), opened from the
        # keyboard: the program against mpg123 -q -o pulse on the same song.
        plain = subprocess.Popen([args.sonvik], env=dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="0"),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(plain.pid)], env=env, capture_output=True)
        time.sleep(0.5)
        for keys in (["key", "alt+f"], ["key", "o"]):
            subprocess.run(["xdotool"] + keys, env=env)
            time.sleep(0.5)
        subprocess.run(["xdotool", "type", "--delay", "8", song], env=env)
        subprocess.run(["xdotool", "key", "Return"], env=env)
        time.sleep(1.0)
        cpu0 = cpu_seconds(plain.pid)
        heard0 = time.monotonic()
        time.sleep(30)
        ours_cpu = cpu_seconds(plain.pid) - cpu0
        ours_peak = status_kib(plain.pid, "VmHWM")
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
            to_sound.append(transition_ms(rec, click(s, "PLAY"), loud=True))
        print("Pause to silence at the sink: " + summary(to_silence))
        print("Play to sound at the sink:    " + summary(to_sound))

        # 4. The gap between two play-list songs.
        s.press("push button", "STOP")
        for name in ("song_a.mp3", "song_b.mp3"):
            s.open_file(os.path.join(args.fixtures, name))
        s.press("push button", "STOP")
        e2e.wait_for(lambda: s.status(1) == "STOPPED", 5, "STOPPED")
        history = s.lines("History List")
        s.select_line("History List", len(history) - 2)
        s.press("push button", "Add to Playlist")
        s.press("push button", "Add to Playlist")
        e2e.wait_for(lambda: len(s.lines("My Play List")) == 2, 5, "the play list")
        pressed = time.monotonic()
        s.press("push button", "PlayList")
        e2e.wait_for(lambda: s.caption() == "song_a.mp3", 5, "the first song")
        e2e.wait_for(lambda: s.caption() == "song_b.mp3", 6, "the second song")
        time.sleep(1.0)
        samples = rec.samples(pressed, time.monotonic())
        # From the first sound on, the longest silence is the gap between the songs.
        step = 44 * 2
        blocks = [max(abs(x) for x in samples[i:i + step]) for i in range(0, len(samples) - step, step)]
        first = next((i for i, peak in enumerate(blocks) if peak > 500), len(blocks))
        longest = run = 0
        for peak in blocks[first:]:
            run = run + 1 if peak <= 500 else 0
            longest = max(longest, run)
        print("gap between play-list songs at the sink: %d ms" % longest)
        s.key("Escape")
        s.wait_exit(5)
        s.kill()

        mpg = subprocess.Popen(["mpg123", "-q", "-o", "pulse", "-n", str(30 * 44100 // 1152), song], env=env)
        _, _, usage = os.wait4(mpg.pid, 0)
        mpg.returncode = 0
        theirs_cpu = usage.ru_utime + usage.ru_stime
        print("playing 30 s: sonvik CPU %.2f s, peak memory %.1f MiB; mpg123 -o pulse CPU %.2f s, peak %.1f MiB;"
              " CPU ratio %.2f" % (ours_cpu, ours_peak / 1024, theirs_cpu, usage.ru_maxrss / 1024, ours_cpu / theirs_cpu))
        rec.stop()
    finally:
        services.stop()


if __name__ == "__main__":
    main()
