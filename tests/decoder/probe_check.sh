#!/usr/bin/env bash
# The probe's steps count from its own start, whatever clock its printed times are on.
#     probe_check.sh PROBE FIXTURES
set -euo pipefail
probe=$1 fixtures=$2
for clock in "" --clock; do
  # The paced sink plays in real time: the song is not over when the step is due.
  out=$("$probe" "$fixtures/long_12s.mp3" --sink paced --timestamps $clock --at 0.5 quit)
  first=$(head -1 <<<"$out" | cut -d' ' -f1)
  quit=$(grep '> quit$' <<<"$out" | cut -d' ' -f1)
  [ -n "$quit" ] || { echo "no quit step with '$clock':"; echo "$out"; exit 1; }
  if ! awk -v a="$first" -v b="$quit" 'BEGIN { exit !(b - a >= 0.4 && b - a < 5) }'; then
    echo "with '$clock' the step at 0.5 s came $first -> $quit:"; echo "$out"; exit 1
  fi
done
echo "probe steps keep their times"
