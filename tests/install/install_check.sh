#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what landed, as a packager would:
# the program starts from there, its private library resolves through its RUNPATH and
# exports the decoder's API only, and the desktop entry and metainfo validate.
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
expected="control_message_send decoder_get_api_version decoder_heard_microseconds decoder_params_to_message decoder_use_sink player_delete player_new "
[ "$exported" = "$expected" ] || fail "the library exports: $exported"
others=$(nm -D --defined-only "$prefix"/lib*/sonvik/libsonvikdecoder.so.3 | awk '$2 != "T" && $2 != "A"' | wc -l)
[ "$others" -eq 0 ] || fail "the library exports $others data or weak symbols"

desktop-file-validate "$prefix/share/applications/sonvik.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/io.github.sonvik.Sonvik.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"
echo "install check passed"
