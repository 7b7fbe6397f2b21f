#!/usr/bin/env bash
# The benchmarks' songs, made once: 10-, 4- and 1-minute, 15- and 10-second 128 kbit/s CBR songs, and
# 2-hour and 3-hour VBR songs without a header frame (ten-minute pieces back to back), whose
# length only a scan of the whole file can tell.
set -euo pipefail
out=${1:?usage: make_songs.sh OUTDIR}
mkdir -p "$out"
cd "$out"
[ -f ten_minutes.mp3 ] && [ -f one_minute.mp3 ] && [ -f four_minutes.mp3 ] && [ -f fifteen_seconds.mp3 ] &&
    [ -f ten_seconds.mp3 ] && [ -f three_hours_vbr.mp3 ] && exit 0
sox -R -n -r 44100 -c 2 -b 16 one.wav synth 60 sine 440 sine 660 sine 200-2000 remix - gain -6 2>/dev/null
lame --quiet -b 128 one.wav one_minute.mp3
sox one.wav fifteen.wav trim 0 15
lame --quiet -b 128 fifteen.wav fifteen_seconds.mp3
sox one.wav ten_s.wav trim 0 10
lame --quiet -b 128 ten_s.wav ten_seconds.mp3
sox one.wav one.wav one.wav one.wav four.wav
lame --quiet -b 128 four.wav four_minutes.mp3
sox one.wav one.wav one.wav one.wav one.wav one.wav one.wav one.wav one.wav one.wav ten.wav
lame --quiet -b 128 ten.wav ten_minutes.mp3
lame --quiet -V 4 -t ten.wav ten_vbr.mp3
for i in $(seq 12); do cat ten_vbr.mp3; done > two_hours_vbr.mp3
for i in $(seq 18); do cat ten_vbr.mp3; done > three_hours_vbr.mp3
rm -f one.wav fifteen.wav ten_s.wav four.wav ten.wav ten_vbr.mp3
