#!/usr/bin/python3
"""Sonvik end to end on Wayland: the real program on Qt's Wayland platform in a headless
compositor (no X server at all), with a real sound server, driven through the
accessibility tree and MPRIS as on X11 (see e2e.py, whose pieces this uses).

    wayland.py --server pulse|pipewire --compositor weston|mutter --sonvik build/app/sonvik
               --fixtures DIR --out DIR

The two compositors differ where it matters: weston 10 can take screenshots (its debug
protocol) and offers neither a seat nor xdg-foreign; mutter 43, GNOME's, offers a seat,
xdg-foreign (its first version) and xdg-activation, takes no screenshot from outside, and
logs every request a client makes, which is read here as what the compositor was asked.

What it checks: the window is shown (on weston its screenshot shows the status bar; on
mutter the compositor was given the app id "sonvik"), the song from the command line plays
and is heard, the buttons answer and are heard (pause, mute, stop), the Open dialog (on
mutter attached to the window, on weston the crash of Qt's text fields there contained),
the desktop's side (playerctl, a second launch handing its song over, MPRIS in full), and
File > Exit ends the program with its sound. Run with Debian's python3. Prints "N passed,
M failed".
"""
import argparse
import os
import re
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


def drawn_and_playing(s, rec, fx, services):
    """Started with a song on the command line: the window is mapped and drawn by the
    compositor (on weston its status bar's green fills a good part of the screenshot; on
    mutter, which takes none, the window shows and its toplevel's app id is "sonvik"), it
    plays the song, and the song is heard."""
    wait_for(lambda: s.caption() == "long_12s.mp3" and s.status(1) == " PLAYING", 10, "the song from the command line")
    started = time.monotonic()
    if services.compositor == "weston":
        # The compositor draws the window once Qt has committed its first frame: until
        # then a screenshot shows the desktop alone. At twice the scale it is drawn at
        # twice the size, and by Qt itself: its surfaces say their buffers are at scale 2
        # (the compositor would otherwise stretch what Qt drew at scale 1).
        green = 2000 * services.scale ** 2
        shot = wait_for(lambda: (lambda p: p if pixels_of(p, STATUS_GREEN) > green else None)(
            s.screenshot("wayland_playing.png")), 10, "the window drawn on weston")
        print("  drawn at scale %d: %d pixels of the status bar's green in %s"
              % (services.scale, pixels_of(shot, STATUS_GREEN), shot), flush=True)
        if services.scale > 1:
            expect(re.search(r'wl_surface@\d+\.set_buffer_scale\(%d\)' % services.scale, services.compositor_requests()),
                   "the window was not drawn at scale %d" % services.scale)
    else:
        wait_for(lambda: s.window.getState().contains(s.pyatspi.STATE_SHOWING), 10, "the window shown on mutter")
        expect(re.search(r'xdg_toplevel@\d+\.set_app_id\("sonvik"\)', services.compositor_requests()),
               "mutter was not given the app id sonvik")
    time.sleep(1.0)
    expect(sound(rec, started + 0.3, started + 1.0), "no sound while playing on Wayland")


def the_open_dialog(s, rec, fx, services):
    """File > Open, as a GNOME user has it. On mutter the dialog's own program stands over
    the window: the compositor was asked to export the player's window, then by the same
    handle to make it the parent of the dialog's, and did not end that import. A song
    chosen in the dialog (its name typed through the accessibility tree, then Open) plays.
    On weston, which offers no seat, Qt's text fields crash in their text-input code: the
    dialog's program crashes there, and the player says so and plays on (Play answers)."""
    if services.compositor == "weston":
        s.menu("Open")
        wait_for(lambda: s.status(0) == "The Open dialog could not be shown", 15, "the dialog's crash told")
        s.press("push button", "Play")
        wait_for(lambda: s.status(1) == " PLAYING", 5, "the player to play on after the dialog's crash")
        return
    s.menu("Open")
    dialog = s.modal("Open")
    expect(s._child(s.app, "dialog", "Open") is None, "the Open dialog runs in the player's own process")
    log = services.compositor_requests()
    handles = re.findall(r'-> zxdg_exported_v[12]@\d+\.handle\("(.*)"\)', log)
    expect(handles, "the player's window was not exported")
    imports = [m for m in re.finditer(r'zxdg_importer_v[12]@\d+\.import(?:_toplevel)?\(new id (zxdg_imported_v[12]@\d+), "(.*)"\)',
                                      log) if m.group(2) == handles[-1]]
    expect(imports, "no import of the handle %r" % handles[-1])
    imported, after = imports[-1].group(1), log[imports[-1].end():]
    expect(imported + ".set_parent_of(wl_surface@" in after, "the dialog was not made a child of the window")
    expect("-> %s.destroyed()" % imported not in after, "mutter ended the import")
    print("  attached: %s, handle of %d characters" % (imported, len(handles[-1])), flush=True)
    song = os.path.join(fx, "song_c.mp3")
    s.find("text", "File name:", dialog).queryEditableText().setTextContents(song)
    s.press("push button", "Open", dialog)
    wait_for(lambda: s.caption() == "song_c.mp3" and s.status(1) == " PLAYING", 10, "the song chosen in the dialog")
    started = time.monotonic()
    time.sleep(0.8)
    expect(sound(rec, started + 0.2, started + 0.7), "no sound from the song chosen in the dialog")


def a_second_launch_asks_for_activation(s, rec, fx, services, launcher_token):
    """On mutter: a second launch started with a launcher's token (asked of the compositor
    as a launcher asks, for the app id "sonvik") hands it to the running player, which asks
    the compositor to activate its window with it: mutter's log shows that token's activate
    request naming the surface the player exported as its window (both requests come on the
    player's own connection, whose ids they share). Whether mutter then activates the
    window is its own call: it does for a launcher's token made from a user's click, and
    only marks the window as wanting attention for a token like this one, made with no
    input event behind it (headless, there is none)."""
    token = subprocess.run([launcher_token, "sonvik"], env=s.env, capture_output=True, text=True, timeout=10).stdout.strip()
    expect(token, "mutter gave the launcher no token")
    second = subprocess.run([s.proc.args[0]], env=dict(s.env, XDG_ACTIVATION_TOKEN=token), capture_output=True, timeout=30)
    expect(second.returncode == 0, "the second launch ended with %r" % second.returncode)
    asked = wait_for(lambda: re.search(r'xdg_activation_v1@\d+\.activate\("%s", (wl_surface@\d+)\)' % re.escape(token),
                                       services.compositor_requests()), 5, "the activation asked with the launcher's token")
    exported = re.findall(r'zxdg_exporter_v[12]@\d+\.export(?:_toplevel)?\(new id zxdg_exported_v[12]@\d+, (wl_surface@\d+)\)',
                          services.compositor_requests())
    expect(exported and asked.group(1) == exported[0], "activated %s, the window exported was %r" % (asked.group(1), exported))
    print("  activation asked for %s with the launcher's token" % asked.group(1), flush=True)


def exit_from_the_menu(s, rec, fx, services):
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
    parser.add_argument("--compositor", choices=("weston", "mutter"), default="weston")
    parser.add_argument("--launcher-token", help="tests/support/launcher_token, built (mutter only)")
    parser.add_argument("--scale", type=int, default=1, help="weston's output scale")
    parser.add_argument("--stall-watch", help="tests/support/stall_watch, built")
    parser.add_argument("--recorder", help="tests/support/monitor_recorder, built (see Monitor)")
    parser.add_argument("--sanitized", default="", help="the sanitizers the program was built with")
    args = parser.parse_args()
    e2e.STALLS = MachineStalls(args.stall_watch, args.sanitized)
    e2e.RECORDER = args.recorder
    shots = fresh_folder(args.out)
    fx = copy_of_the_songs(args.fixtures)
    work = tempfile.mkdtemp(prefix="sonvik-wayland-")
    services = Services(work, args.server, wayland=True, compositor=args.compositor, scale=args.scale)
    tally = Tally()
    try:
        services.start()
        rec = record_sink(services.env, os.path.join(work, "sink.raw"))
        try:
            s = Sonvik(args.sonvik, services.env, shots, args=[os.path.join(fx, "long_12s.mp3")])
            try:
                scenarios = [("drawn_and_playing", drawn_and_playing),
                             ("pause_and_mute", lambda s, rec, fx, services: pause_and_mute(s, rec, fx)),
                             ("the_open_dialog", the_open_dialog)]
                if args.launcher_token:
                    scenarios.append(("a_second_launch_asks_for_activation", lambda s, rec, fx, services:
                                      a_second_launch_asks_for_activation(s, rec, fx, services, args.launcher_token)))
                scenarios.append(("exit_from_the_menu", exit_from_the_menu))
                for name, scenario in scenarios:
                    ok, _ = tally.run(name, lambda: scenario(s, rec, fx, services),
                                      lambda: s.screenshot("failed_%s.png" % name))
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
    return tally.finish(e2e.STALLS, "%s, Wayland (%s, scale %d)" % (args.server, args.compositor, args.scale))


if __name__ == "__main__":
    sys.exit(main())
