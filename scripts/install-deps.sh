#!/usr/bin/env bash
# Installs the Debian 12 packages Slogo needs to build, run and test.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libsdl2-dev libpulse-dev libx11-dev libx11-xcb-dev libxext-dev libxtst-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format strace
  xvfb xdotool x11-utils xauth fonts-dejavu-core
  sox libsndfile1-dev
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber pipewire-bin
  dbus-daemon dbus-bin playerctl
  at-spi2-core python3-pyatspi
  dpkg-dev file adwaita-icon-theme
  xdg-utils libfile-mimeinfo-perl shared-mime-info desktop-file-utils
  stress-ng
  libxml2-dev libzip-dev
  libtag1-dev libavformat-dev libavcodec-dev libavutil-dev ffmpeg
  libsoundtouch-dev
)
# SLOGO_DEPS_EXTRA: a space-separated list of extras.
#   recordings   what sounds/make_recordings.sh needs
#   package      lintian, which the package test then runs
#   screenshots  a window manager and ImageMagick, for SLOGO_SCREENSHOT_DIR
for extra in ${SLOGO_DEPS_EXTRA:-}; do
  case "$extra" in
    recordings) packages+=(espeak-ng python3 python3-numpy) ;;
    package) packages+=(lintian) ;;
    screenshots) packages+=(openbox imagemagick) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
