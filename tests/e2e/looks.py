#!/usr/bin/env python3
"""The window as it is drawn and as a screen reader reads it, in a real X server.

Sonvik is started under Xvfb with a song playing, at the default font, at a 14 pt
font, at QT_SCALE_FACTOR=2, and with a dark theme (the last three through Qt's GTK
platform theme, as a GNOME desktop gives them). Each screenshot is checked pixel by
pixel: no label's text reaches its label's edge (a cut text is clipped there), the
status bar's texts read on their green (contrast 4.5:1 or more) and every enabled
button's glyph stands out from its face (3:1 or more). With the default settings the
accessibility tree is checked against a table: every control's role, name and states.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import Services, Sonvik, expect, fresh_folder, wait_for  # noqa: E402

TEXT_FLOOR = 4.5
GLYPH_FLOOR = 3.0

# name, environment, GTK settings.ini lines (None: no GTK platform theme)
SETTINGS = [
    ("default", {}, None),
    ("font_14pt", {}, ["gtk-font-name=DejaVu Sans 14"]),
    ("scale_2", {"QT_SCALE_FACTOR": "2"}, None),
    ("dark", {"GTK_THEME": "Adwaita:dark"}, ["gtk-application-prefer-dark-theme=true"]),
]

# Every control while a song plays: role, name, states that must be set, states that
# must not be.
CONTROLS = [
    ("push button", "Open", {"enabled", "focusable"}, set()),
    ("push button", "Play", {"enabled"}, set()),
    ("push button", "Stop", {"enabled"}, set()),
    ("push button", "Pause", {"enabled"}, set()),
    ("push button", "Mute", {"enabled"}, {"checked"}),  # checked while muted (the e2e test)
    ("push button", "Fast forward", {"enabled"}, set()),
    ("push button", "Rewind", {"enabled"}, set()),
    ("push button", "Next song", {"enabled"}, set()),
    ("push button", "Previous song", {"enabled"}, set()),
    ("push button", "Play the play list", {"enabled"}, set()),
    ("push button", "Add to play list", {"enabled"}, set()),
    ("push button", "Move up", {"enabled"}, set()),
    ("push button", "Move down", {"enabled"}, set()),
    ("push button", "Remove from play list", {"enabled"}, set()),
    ("slider", "Position", {"enabled", "focusable"}, set()),
    ("progress bar", "Progress", {"enabled"}, set()),
    ("list", "History List", {"enabled", "focusable"}, set()),
    ("list", "My Play List", {"enabled", "focusable"}, set()),
    ("label", "History List", {"enabled"}, set()),
    ("label", "My Play List", {"enabled"}, set()),
    ("status bar", "", {"enabled"}, set()),
    ("menu bar", "", {"enabled"}, set()),
]


def luminance(rgb):
    def channel(v):
        v /= 255.0
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


class Shot:
    """A screenshot of the whole screen as RGB pixels."""

    def __init__(self, env, path):
        subprocess.run(["import", "-window", "root", path], env=env, check=True, capture_output=True)
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
        fields, at = [], 0
        while len(fields) < 4:  # P6, width, height, maximum
            while ppm[at:at + 1].isspace():
                at += 1
            end = at
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[at:end])
            at = end
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = ppm[at + 1:]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def region(self, rect):
        x, y, w, h = rect
        return [[self.pixel(x + i, y + j) for i in range(w)] for j in range(h)]


def most_common(rows):
    counts = {}
    for row in rows:
        for p in row:
            counts[p] = counts.get(p, 0) + 1
    return max(counts, key=counts.get)


def strongest(rows, background):
    """The pixel that stands out most from the background, and by how much."""
    best, ratio = background, 1.0
    for row in rows:
        for p in row:
            r = contrast(p, background)
            if r > ratio:
                best, ratio = p, r
    return best, ratio


def button_face(shot, rect, frame):
    """A button's face: themes shade it, so the median pixel of the ring between its
    frame and the glyph's middle half."""
    x, y, w, h = rect
    ring = [shot.pixel(i, j) for j in range(y + 3 * frame, y + h - 3 * frame) for i in range(x + 3 * frame, x + w - 3 * frame)
            if not (x + w // 4 <= i < x + w - w // 4 and y + h // 4 <= j < y + h - h // 4)]
    ring.sort(key=luminance)
    return ring[len(ring) // 2]


def inked_columns(rows, background):
    width = len(rows[0]) if rows else 0
    return [i for i in range(width) if any(contrast(row[i], background) > 1.5 for row in rows)]


def shrink(rect, by):
    x, y, w, h = rect
    return (x + by, y + by, max(0, w - 2 * by), max(0, h - 2 * by))


class Layout:
    """The controls' places on the screen, from the accessibility tree. Qt reports them
    in its own (unscaled) pixels; the window's X geometry gives the scale."""

    def __init__(self, s):
        self.s = s
        info = subprocess.run(["xwininfo", "-id", s.xid], env=s.env, capture_output=True, text=True).stdout
        values = {}
        for line in info.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                values[key] = value.strip()
        self.window = (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                       int(values["Width"]), int(values["Height"]))
        self.origin = self.extents(s.window)
        self.scale = self.window[2] / float(self.origin[2])

    @staticmethod
    def extents(acc):
        e = acc.queryComponent().getExtents(0)
        return (e.x, e.y, e.width, e.height)

    def on_screen(self, acc):
        x, y, w, h = self.extents(acc)
        ox, oy = self.origin[0], self.origin[1]
        k = self.scale
        return (self.window[0] + round((x - ox) * k), self.window[1] + round((y - oy) * k), round(w * k), round(h * k))


def controls(acc):
    """The controls a screen reader presents: those on screen (the template's hidden
    OK and Cancel are not)."""
    import pyatspi
    for c in acc:
        if c is None or not c.getState().contains(pyatspi.STATE_SHOWING):
            continue
        yield c
        if c.getRoleName() not in ("menu bar", "list"):
            yield from controls(c)


def check_drawing(name, s, shot, layout, failures):
    k = max(1, round(layout.scale))
    labels, parts, buttons = [], [], []
    for c in controls(s.window):
        role = c.getRoleName()
        if role == "label":
            (parts if c.parent.getRoleName() == "status bar" else labels).append(c)
        elif role == "push button" and layout.extents(c)[2] > 0:
            buttons.append(c)
    expect(len(parts) == 4 and len(buttons) >= 14, "%s: found %d status parts, %d buttons" % (name, len(parts), len(buttons)))

    for c in labels + parts:
        frame = k if c in parts else 0
        rect = shrink(layout.on_screen(c), frame)
        rows = shot.region(rect)
        background = most_common(rows)
        columns = inked_columns(rows, background)
        if not columns:
            failures.append("%s: label %r shows no text" % (name, c.name))
        elif columns[0] == 0 or columns[-1] == rect[2] - 1:
            failures.append("%s: label %r is cut (ink from column %d to %d of %d)" %
                            (name, c.name, columns[0], columns[-1], rect[2]))
    for c in parts:
        rows = shot.region(shrink(layout.on_screen(c), k))
        background = most_common(rows)
        ink, ratio = strongest(rows, background)
        if ratio < TEXT_FLOOR:
            failures.append("%s: status text %r at %.2f:1 (%s on %s)" % (name, c.name, ratio, ink, background))
    for c in buttons:
        if not c.getState().contains(s.pyatspi.STATE_ENABLED):
            continue  # grayed on purpose
        x, y, w, h = layout.on_screen(c)
        face = button_face(shot, (x, y, w, h), k)
        glyph, ratio = strongest(shot.region((x + w // 4, y + h // 4, w // 2, h // 2)), face)
        if ratio < GLYPH_FLOOR:
            failures.append("%s: button %r glyph at %.2f:1 (%s on %s)" % (name, c.name, ratio, glyph, face))


STATE_NAMES = {"enabled": "STATE_ENABLED", "focusable": "STATE_FOCUSABLE", "checked": "STATE_CHECKED"}


def check_tree(s, failures):
    found = {}
    for c in controls(s.window):
        found.setdefault((c.getRoleName(), c.name), c)
    for role, label, wanted, unwanted in CONTROLS:
        c = found.get((role, label))
        if c is None:
            failures.append("tree: no %s named %r" % (role, label))
            continue
        states = c.getState()
        for state in wanted:
            if not states.contains(getattr(s.pyatspi, STATE_NAMES[state])):
                failures.append("tree: %s %r is not %s" % (role, label, state))
        for state in unwanted:
            if states.contains(getattr(s.pyatspi, STATE_NAMES[state])):
                failures.append("tree: %s %r is %s" % (role, label, state))
    # No control is named by an icon caption or a template's placeholder.
    for (role, label), _ in found.items():
        if role in ("push button", "slider", "progress bar", "list") and (label.isupper() or label[-1:].isdigit()):
            failures.append("tree: %s named %r" % (role, label))


def run(binary, services, song, shots, name, extra_env, gtk_lines, failures, widths):
    env = dict(services.env, **extra_env)
    if gtk_lines is not None:
        config = os.path.join(services.work, "config-" + name)
        os.makedirs(os.path.join(config, "gtk-3.0"), exist_ok=True)
        with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\n" + "\n".join(gtk_lines) + "\n")
        env.update(QT_QPA_PLATFORMTHEME="gtk3", XDG_CONFIG_HOME=config)
    s = Sonvik(binary, env, shots, [song])
    try:
        wait_for(lambda: s.status(1) == " PLAYING", 10, "PLAYING")
        wait_for(lambda: "Remaining" in s.status(3), 5, "the time remaining")
        layout = Layout(s)
        widths[name] = layout.window[2]
        shot = Shot(env, os.path.join(shots, "looks_%s.png" % name))
        check_drawing(name, s, shot, layout, failures)
        if name == "default":
            check_tree(s, failures)
    finally:
        s.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sonvik", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", help="check this one setting")
    args = parser.parse_args()
    shots = fresh_folder(args.out)
    work = tempfile.mkdtemp(prefix="sonvik-looks-")
    services = Services(work, "pulse", screen="2400x1600x24")
    failures, widths = [], {}
    try:
        services.start()
        song = os.path.join(args.fixtures, "long_12s.mp3")
        for name, extra_env, gtk_lines in SETTINGS:
            if args.only and name != args.only:
                continue
            before = len(failures)
            try:
                run(args.sonvik, services, song, shots, name, extra_env, gtk_lines, failures, widths)
            except Exception as e:  # one setting that cannot start does not hide the others
                failures.append("%s: %s" % (name, e))
            print("PASS" if len(failures) == before else "FAIL", name, flush=True)
    finally:
        services.stop()
        shutil.rmtree(work, ignore_errors=True)
    # Larger text and a larger scale make a larger window, not a cut one.
    if "default" in widths:
        for name, factor in (("font_14pt", 1.2), ("scale_2", 1.9)):
            if name in widths and widths[name] < widths["default"] * factor:
                failures.append("%s: the window is %d px wide against %d at the default" %
                                (name, widths[name], widths["default"]))
    for f in failures:
        print("  " + f)
    print("%d problems; widths %s" % (len(failures), widths))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
