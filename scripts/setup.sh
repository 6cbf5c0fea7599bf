#!/usr/bin/env bash
# Installs the Debian 12 packages one use of Plivora needs:
#   scripts/setup.sh run       build the program and the service and run the demo (scripts/run.sh)
#   scripts/setup.sh package   build the Debian packages (scripts/package.sh)
#   scripts/setup.sh test      everything the tests need (scripts/test.sh): the above, the
#                              PostgreSQL server of the service's tests, the document tools the
#                              print tests read with, clang with its sanitizers and libFuzzer,
#                              clang-format (the default)
# Safe to run again: apt-get skips what is already there. With --list after the
# profile it prints the packages, one a line, and installs nothing.
set -euo pipefail

profile=${1:-test}

# Building both programs.
build=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n libgl-dev
  libboost1.81-dev libssl-dev openssl libicu-dev libsqlite3-dev libpq-dev zlib1g-dev libexpat1-dev libsystemd-dev
  fonts-dejavu-core fonts-liberation
)
# Running the demo, also without a display (virtual X server shown in a browser).
run=(
  xvfb xauth openbox x11vnc novnc websockify python3-websockify python3 iproute2 procps
)
package=(dpkg-dev desktop-file-utils)
# The service's tests run once on a throw-away PostgreSQL cluster, and behind
# HAProxy; the report tests read PDF and RTF back; the sanitized tests and the
# fuzz targets need clang.
test=(
  postgresql-15 postgresql-client-15 haproxy
  poppler-utils unrtf curl desktop-file-utils dpkg-dev
  clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-format
)

case $profile in
  run) packages=("${build[@]}" "${run[@]}") ;;
  package) packages=("${build[@]}" "${package[@]}") ;;
  test) packages=("${build[@]}" "${run[@]}" "${test[@]}") ;;
  *) echo "usage: scripts/setup.sh [run|package|test]" >&2; exit 2 ;;
esac

if [ "${2:-}" = --list ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
