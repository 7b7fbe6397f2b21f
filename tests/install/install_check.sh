#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what landed, as a packager would:
# the program starts from there, its private library resolves through its RUNPATH and
# exports the decoder's API only, the Open dialog's program is where the program looks,
# all of them are hardened, and the desktop entry and metainfo validate.
#   install_check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: install_check.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/sonvik share/applications/sonvik.desktop share/icons/hicolor/scalable/apps/sonvik.svg \
         share/metainfo/io.github.sonvik.Sonvik.metainfo.xml share/man/man1/sonvik.1 share/doc/sonvik/LICENSE; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
for size in 16 22 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/sonvik.png"
  [ -s "$png" ] || fail "no ${size} px icon"
  file "$png" | grep -q "$size x $size" || fail "the ${size} px icon is $(file -b "$png")"
done

version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/sonvik" --version) || fail "--version from the prefix"
[ "$version" = "sonvik 1.0 (decoding by libmpg123)" ] || fail "--version printed '$version'"
resolved=$(ldd "$prefix/bin/sonvik" | awk '/libsonvikdecoder/ {print $3}')
case "$resolved" in
  "$prefix"/bin/../lib*/sonvik/libsonvikdecoder.so.3) ;;
  *) fail "the decoding library resolved to '$resolved'" ;;
esac

exported=$(nm -D --defined-only "$prefix"/lib*/sonvik/libsonvikdecoder.so.3 | c++filt | awk '$2 == "T" {print $3}' | sed 's/(.*//' | sort -u | tr '\n' ' ')
expected="control_message_send decoder_get_api_version decoder_heard_microseconds decoder_length_microseconds decoder_params_to_message decoder_use_sink player_delete player_new "
[ "$exported" = "$expected" ] || fail "the library exports: $exported"
others=$(nm -D --defined-only "$prefix"/lib*/sonvik/libsonvikdecoder.so.3 | awk '$2 != "T" && $2 != "A"' | wc -l)
[ "$others" -eq 0 ] || fail "the library exports $others data or weak symbols"

# The sound servers' sinks: modules beside the library, each exporting its factory only.
for module in sonvik-pulse.so sonvik-pipewire.so; do
  path=$(ls "$prefix"/lib*/sonvik/$module 2>/dev/null) || fail "$module was not installed beside the library"
  exported=$(nm -D --defined-only "$path" | awk '$2 == "T" {print $3}' | tr '\n' ' ')
  [ "$exported" = "sonvik_make_server_sink " ] || fail "$module exports: $exported"
done
# PipeWire's client configuration, which the PipeWire sink reads from beside itself.
ls "$prefix"/lib*/sonvik/sonvik-pipewire.conf >/dev/null 2>&1 || fail "sonvik-pipewire.conf was not installed beside its sink"

# The Open dialog's program, where the program looks for it: in its library folder, the
# one its RUNPATH names.
runpath=$(readelf -d "$prefix/bin/sonvik" | sed -n 's/.*(RUNPATH).*\[\$ORIGIN\/\(.*\)\]/\1/p')
[ -x "$prefix/bin/$runpath/sonvik-open-dialog" ] || fail "no sonvik-open-dialog in bin/$runpath"

# Hardened as a distribution would build it, unless the build is for sanitizers or a debugger.
sanitize=$(sed -n 's/^SONVIK_SANITIZE:STRING=//p' "$build/CMakeCache.txt")
type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
if [ -z "$sanitize" ] && [ "$type" != "Debug" ]; then
  # (Read whole before grep: grep -q would cut the pipe, which pipefail counts as failing.)
  for f in "$prefix/bin/sonvik" "$prefix"/lib*/sonvik/libsonvikdecoder.so.3 "$prefix"/lib*/sonvik/sonvik-*.so \
           "$prefix"/lib*/sonvik/sonvik-open-dialog; do
    dynamic=$(readelf -d "$f"); segments=$(readelf -lW "$f"); symbols=$(nm -D "$f")
    grep -q 'BIND_NOW' <<<"$dynamic" || fail "$f is not linked with -z now"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "$f has no RELRO segment"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$f has no stack protector"
  done
  symbols=$(nm -D "$prefix/bin/sonvik")
  grep -q '_chk@' <<<"$symbols" || fail "the program is not built with FORTIFY"
fi

# The RUNPATH follows the library folder, also an absolute one outside the usual place.
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
lib64=$(mktemp -d)
cmake -S "$src" -B "$lib64" -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=/usr/lib64 >/dev/null
grep -qF 'NEW_RPATH "\$ORIGIN/../lib64/sonvik"' "$lib64/app/cmake_install.cmake" ||
  { rm -rf "$lib64"; fail "with /usr/lib64 the RUNPATH is $(grep -o 'NEW_RPATH "[^"]*"' "$lib64/app/cmake_install.cmake")"; }
rm -rf "$lib64"

desktop-file-validate "$prefix/share/applications/sonvik.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/io.github.sonvik.Sonvik.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"
echo "install check passed"
