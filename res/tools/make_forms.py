#!/usr/bin/env python3
"""Writes res/sonvik_dlg.ui and res/about_dlg.ui from the two dialog templates: every
control at its place and size in dialog units, converted to pixels. Labels get a few
pixels more than the template so that their text is never cut. Run it after changing
a template here; the forms it writes are committed."""
import os

FORMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..") + os.sep
SX, SY = 1.5, 1.625   # pixels per dialog unit at 96 dpi (6 x 13 base units)
def px(x, y, w, h):
    return round(x*SX), round(y*SY), round(w*SX), round(h*SY)

def geom(x, y, w, h):
    X, Y, W, H = px(x, y, w, h)
    return f'<property name="geometry"><rect><x>{X}</x><y>{Y}</y><width>{W}</width><height>{H}</height></rect></property>'

def prop(name, kind, value):
    return f'<property name="{name}"><{kind}>{value}</{kind}></property>'

def button(name, cid, caption, x, y, w, h, hidden=False, tab=True, icon=True):
    parts = [geom(x, y, w, h), f'<property name="controlId" stdset="0"><number>{cid}</number></property>']
    if icon:
        parts += [prop("text", "string", ""), prop("toolTip", "string", caption), prop("accessibleName", "string", caption),
                  prop("iconSize", "size", "") ]
        parts[-1] = '<property name="iconSize"><size><width>24</width><height>24</height></size></property>'
    else:
        parts += [prop("text", "string", caption)]
    if hidden: parts.append(prop("visible", "bool", "false"))
    if not tab: parts.append(prop("focusPolicy", "enum", "Qt::NoFocus"))
    return f'<widget class="QPushButton" name="{name}">' + "".join(parts) + '</widget>'

def label(name, text, x, y, w, h, extra_w=0):
    X, Y, W, H = px(x, y, w, h)
    return (f'<widget class="QLabel" name="{name}"><property name="geometry"><rect><x>{X}</x><y>{Y}</y>'
            f'<width>{W+extra_w}</width><height>{H}</height></rect></property>' + prop("text", "string", text) +
            prop("textFormat", "enum", "Qt::PlainText") + '</widget>')

def listbox(name, cid, acc, x, y, w, h):
    return (f'<widget class="QListWidget" name="{name}">' + geom(x, y, w, h) + f'<property name="controlId" stdset="0"><number>{cid}</number></property>' +
            prop("accessibleName", "string", acc) + prop("focusPolicy", "enum", "Qt::ClickFocus") +
            prop("verticalScrollBarPolicy", "enum", "Qt::ScrollBarAlwaysOn") +
            prop("frameShadow", "enum", "QFrame::Sunken") + '</widget>')

W, H = px(0, 0, 301, 125)[2:]
main = [
  button("btnOK", 1, "OK", 177, 100, 50, 14, hidden=True, tab=False, icon=False),
  button("btnCancel", 2, "Cancel", 228, 99, 50, 14, hidden=True, tab=False, icon=False),
  button("btnOpen", 1000, "Open", 0, 1, 24, 22),
  button("btnPlay", 1001, "PLAY", 71, 1, 24, 22),
  button("btnStop", 1002, "STOP", 23, 1, 24, 22),
  button("btnPause", 1003, "Pause", 119, 1, 24, 22),
  button("btnMute", 1004, "Mute", 143, 1, 24, 22),
  '<widget class="CTrackBar" name="slider">' + geom(0, 83, 301, 15) + f'<property name="controlId" stdset="0"><number>{1006}</number></property>' +
      prop("accessibleName", "string", "Slider1") + '</widget>',
  button("btnForward", 1007, "FF", 95, 1, 24, 22),
  '<widget class="QProgressBar" name="progress">' + geom(0, 99, 301, 15) + f'<property name="controlId" stdset="0"><number>{1018}</number></property>' +
      prop("accessibleName", "string", "Progress1") + prop("textVisible", "bool", "false") + prop("value", "number", 0) + '</widget>',
  listbox("listHistory", 1021, "History List", 5, 25, 118, 49),
  label("labelHistory", "History List", 47, 75, 28, 8, extra_w=40),
  listbox("listPlay", 1023, "My Play List", 167, 25, 115, 49),
  label("labelPlayList", "My Play List", 205, 75, 45, 8, extra_w=24),
  button("btnAdd", 1024, "Add to Playlist", 130, 42, 29, 15),
  button("btnRewind", 1025, "Rewind", 47, 1, 24, 22),
  button("btnPlayList", 1026, "PlayList", 203, 1, 24, 22),
  button("btnUp", 1027, "Up", 285, 30, 16, 19),
  button("btnDown", 1028, "Down", 285, 49, 16, 19),
  button("btnRemove", 1030, "Remove", 251, 1, 20, 22),
  button("btnNext", 1032, "Next", 227, 1, 24, 22),
  button("btnPrevious", 1033, "Previous", 179, 1, 24, 22),
]
tab = ["btnOpen","btnPlay","btnStop","btnPause","btnMute","slider","btnForward","btnAdd","btnRewind","btnPlayList","btnUp","btnDown","btnRemove","btnNext","btnPrevious"]
def form(cls, w, h, title, widgets, tabs, custom=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ui version="4.0">\n'
            f' <class>{cls}</class>\n <widget class="QWidget" name="{cls}">\n'
            f'  <property name="geometry"><rect><x>0</x><y>0</y><width>{w}</width><height>{h}</height></rect></property>\n'
            f'  <property name="minimumSize"><size><width>{w}</width><height>{h}</height></size></property>\n'
            f'  <property name="maximumSize"><size><width>{w}</width><height>{h}</height></size></property>\n'
            f'  <property name="windowTitle"><string>{title}</string></property>\n'
            + "".join("  " + x + "\n" for x in widgets) + ' </widget>\n' + custom +
            (' <tabstops>\n' + "".join(f'  <tabstop>{t}</tabstop>\n' for t in tabs) + ' </tabstops>\n' if tabs else '') +
            ' <resources/>\n <connections/>\n</ui>\n')
custom = (' <customwidgets>\n  <customwidget>\n   <class>CTrackBar</class>\n   <extends>QSlider</extends>\n'
          '   <header>track_bar.h</header>\n  </customwidget>\n </customwidgets>\n')
open(FORMS + "sonvik_dlg.ui", "w").write(form("SonvikDlg", W, H, "Sonvik", main, tab, custom))

AW, AH = px(0, 0, 263, 66)[2:]
about = [
  '<widget class="QLabel" name="icon">' + geom(11, 17, 21, 20) + prop("alignment", "set", "Qt::AlignCenter") + '</widget>',
  label("labelVersion", "Sonvik Version 1.0", 40, 10, 119, 8),
  '<widget class="QPushButton" name="btnOK">' + geom(211, 7, 50, 14) + prop("text", "string", "OK") +
      prop("default", "bool", "true") + f'<property name="controlId" stdset="0"><number>{1}</number></property>' + '</widget>',
  label("labelDecoder", "MPEG Audio Decoder provided by XAudio", 40, 47, 144, 8, extra_w=90),
]
open(FORMS + "about_dlg.ui", "w").write(form("AboutDlg", AW, AH, "About Sonvik", about, ["btnOK"]))
print(W, H, AW, AH)
