#!/usr/bin/python3
"""Sonvik end to end on Wayland: the real program on Qt's Wayland platform in weston's
headless compositor (no X server at all), with a real sound server, driven through the
accessibility tree and MPRIS as on X11 (see e2e.py, whose pieces this uses).

    wayland.py --server pulse|pipewire --sonvik build/app/sonvik --fixtures DIR --out DIR

What it checks: the window is drawn (its screenshot shows the status bar), the song from
the command line plays and is heard, the buttons answer and are heard (pause, mute, stop),
the desktop's side (playerctl, a second launch handing its song over, MPRIS in full), and
File > Exit ends the program with its sound. Run with Debian's python3. Prints "N passed,
M failed".
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import e2e
from e2e import Services, Sonvik, copy_of_the_songs, expect, fresh_folder, pause_and_mute, record_sink, silence, sound, wait_for
from machine_stalls import MachineStalls
from tally import Tally

STATUS_GREEN = (85, 255, 51)  # the status bar's colour


def pixels_of(path, colour):
    """How many pixels of a screenshot are `colour`."""
    out = subprocess.run(["convert", path, "-fill", "black", "+opaque", "rgb(%d,%d,%d)" % colour, "-fill", "white",
                          "-opaque", "rgb(%d,%d,%d)" % colour, "-format", "%[fx:mean*w*h]", "info:"],
                         capture_output=True, text=True)
    try:
        return int(float(out.stdout.strip()))
    except ValueError:
        return 0


def drawn_and_playing(s, rec, fx):
    """Started with a song on the command line: the window is mapped and drawn by the
    compositor (its status bar's green fills a good part of the screenshot), it plays the
    song, and the song is heard."""
    wait_for(lambda: s.caption() == "long_12s.mp3" and s.status(1) == " PLAYING", 10, "the song from the command line")
    started = time.monotonic()
    # The compositor draws the window once Qt has committed its first frame: until then a
    # screenshot shows the desktop alone.
    shot = wait_for(lambda: (lambda p: p if pixels_of(p, STATUS_GREEN) > 2000 else None)(
        s.screenshot("wayland_playing.png")), 10, "the window drawn on weston")
    print("  drawn: %d pixels of the status bar's green in %s" % (pixels_of(shot, STATUS_GREEN), shot), flush=True)
    time.sleep(1.0)
    expect(sound(rec, started + 0.3, started + 1.0), "no sound while playing on Wayland")


def exit_from_the_menu(s, rec, fx):
    """File > Exit ends the program at once, and its sound with it."""
    s.menu("Exit")
    asked = time.monotonic()
    code = s.wait_exit(3.0)
    expect(code == 0, "File > Exit: exit status %r within 3 s" % code)
    time.sleep(0.6)
    expect(silence(rec, asked + 0.3, asked + 0.6), "sound after the program ended")


def main():
    e2e.stop_servers_when_terminated()
    parser = argparse.ArgumentParser()
    parser.add_argument("--sonvik", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--server", choices=("pulse", "pipewire"), default="pulse")
    parser.add_argument("--stall-watch", help="tests/support/stall_watch, built")
    parser.add_argument("--recorder", help="tests/support/monitor_recorder, built (see Monitor)")
    parser.add_argument("--sanitized", default="", help="the sanitizers the program was built with")
    args = parser.parse_args()
    e2e.STALLS = MachineStalls(args.stall_watch, args.sanitized)
    e2e.RECORDER = args.recorder
    shots = fresh_folder(args.out)
    fx = copy_of_the_songs(args.fixtures)
    work = tempfile.mkdtemp(prefix="sonvik-wayland-")
    services = Services(work, args.server, wayland=True)
    tally = Tally()
    try:
        services.start()
        rec = record_sink(services.env, os.path.join(work, "sink.raw"))
        try:
            s = Sonvik(args.sonvik, services.env, shots, args=[os.path.join(fx, "long_12s.mp3")])
            try:
                for scenario in (drawn_and_playing, pause_and_mute, exit_from_the_menu):
                    ok, _ = tally.run(scenario.__name__, lambda: scenario(s, rec, fx),
                                      lambda: s.screenshot("failed_%s.png" % scenario.__name__))
                    if not ok and not s.alive():
                        break
            finally:
                s.kill()
            # The desktop's side, whose checks do not depend on the display: playerctl, a
            # second launch handing its song over, MPRIS in full.
            tally.run("desktop", lambda: e2e.desktop(args.sonvik, services, rec, fx, shots))
        finally:
            rec.stop()
    finally:
        services.stop()
        e2e.STALLS.stop()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(fx, ignore_errors=True)
    return tally.finish(e2e.STALLS, "%s, Wayland" % args.server)


if __name__ == "__main__":
    sys.exit(main())
