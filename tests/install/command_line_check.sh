#!/usr/bin/env bash
# The command line without a window: --help, --version, an unknown option and no display,
# each with its exit status and what it prints.
#   command_line_check.sh SONVIK
set -uo pipefail
sonvik=${1:?usage: command_line_check.sh SONVIK}
failed=0
check() {  # name, expected status, expected first line, expected line count (0: any), command...
  local name=$1 status=$2 first=$3 lines=$4
  shift 4
  local out rc
  out=$("$@" 2>&1)
  rc=$?
  local got_first got_lines
  got_first=$(printf '%s\n' "$out" | head -n 1)
  got_lines=$(printf '%s\n' "$out" | wc -l)
  if [ "$rc" != "$status" ] || [ "$got_first" != "$first" ] || { [ "$lines" != 0 ] && [ "$got_lines" != "$lines" ]; }; then
    echo "FAIL $name: status $rc (want $status), $got_lines lines, first '$got_first' (want '$first')"
    failed=1
  else
    echo "PASS $name"
  fi
}
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
check help 0 "Usage: sonvik [FILE...]" 0 "${nodisplay[@]}" "$sonvik" --help
check version 0 "sonvik 1.0 (decoding by libmpg123)" 1 "${nodisplay[@]}" "$sonvik" --version
check unknown_option 2 "sonvik: unknown option --shuffle" 0 "${nodisplay[@]}" "$sonvik" --shuffle song.mp3
check no_display 1 "sonvik: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)" 1 \
  "${nodisplay[@]}" "$sonvik" song.mp3
exit $failed
