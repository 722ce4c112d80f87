#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it: the file name,
# the files a desktop needs, the dependencies found by dpkg-shlibdeps, the
# packaged program speaking, and lintian's verdict when lintian is there.
#   check_package.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" > "$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
debs=("$out"/slogo_*_amd64.deb)
deb=${debs[0]}
[ -f "$deb" ] || { ls "$out"; echo "FAIL: no slogo_<version>_amd64.deb"; exit 1; }

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/slogo ./usr/libexec/slogo/slogo-window ./usr/bin/slogo-export \
            ./usr/share/applications/slogo.desktop \
            ./usr/share/icons/hicolor/scalable/apps/slogo.svg \
            ./usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48}/apps/slogo.png \
            ./usr/share/doc/slogo/copyright ./usr/share/doc/slogo/changelog.gz \
            ./usr/share/man/man1/slogo.1.gz ./usr/share/man/man1/slogo-export.1.gz; do
  grep -q " $path\$" <<< "$contents" || fail "the package lacks $path"
done
if grep -q ' \./usr/local/\| \./home/\| \./root/\| \./tmp/' <<< "$contents"; then
  fail "the package holds files outside /usr: $(grep ' \./usr/local/\| \./home/\| \./root/\| \./tmp/' <<< "$contents")"
fi

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6widgets6 libqt6dbus6 libsdl2-2.0-0 libx11-6 libsndfile1 libtag1v5 \
               libavformat59 libavcodec59; do
  grep -q "\b$library\b" <<< "$depends" || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "qt6-wayland" ] || fail "Recommends is not qt6-wayland"

# The packaged program itself speaks a word from the command line.
dpkg-deb -x "$deb" "$out/root"
wav="$out/speech.wav"
if ! env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u SLOGO_ROOT SLOGO_WAV="$wav" \
    "$out/root/usr/bin/slogo" - мама > "$out/run.log" 2>&1; then
  fail "the packaged slogo failed: $(cat "$out/run.log")"
fi
[ "$(stat -c %s "$wav" 2>/dev/null || echo 0)" -gt 44 ] || fail "the packaged slogo voiced nothing"

# The copyright file is machine-readable and names the licence; its contact
# is the package's maintainer.
copyright="$out/root/usr/share/doc/slogo/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in the machine-readable format"
grep -q '^License: GPL-3+$' "$copyright" || fail "the copyright file does not name GPL-3+"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
grep -qxF "Upstream-Contact: $maintainer" "$copyright" \
  || fail "the copyright file's contact is not the maintainer $maintainer"
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$out/root/usr/share/applications/slogo.desktop" > "$out/desktop.log" 2>&1 ||
    fail "desktop-file-validate: $(cat "$out/desktop.log")"
else
  echo "desktop-file-validate is not installed; not run"
fi

if command -v lintian > /dev/null; then
  lintian --allow-root "$deb" > "$out/lintian.log" 2>&1 || true
  cat "$out/lintian.log"
  if grep -q '^[EW]: ' "$out/lintian.log"; then fail "lintian reports errors or warnings"; fi
else
  echo "lintian is not installed; not run"
fi
[ $failed -eq 0 ] && echo "package $(basename "$deb") is complete"
exit $failed
