#!/usr/bin/env bash
# scripts/setup.sh installs per use: the demo gets what building and running
# need, never the PostgreSQL server or the test tools; the tests get all of it.
# Usage: tst_setup.sh SOURCE_DIR BUILD_DIR
source "$(dirname "$0")/common.sh"

list() { bash "$src/scripts/setup.sh" "$1" --list; }
has() { grep -qx "$2" <<<"$1"; }

run=$(list run) || fail "setup.sh run --list failed"
test=$(list test) || fail "setup.sh test --list failed"
package=$(list package) || fail "setup.sh package --list failed"

for p in postgresql-15 clang-14 libfuzzer-14-dev clang-format poppler-utils; do
  ! has "$run" "$p" || fail "the demo would install $p"
  has "$test" "$p" || fail "the tests would lack $p"
done
# What run.sh needs to build and show the program without a display.
for p in qt6-base-dev libpq-dev libsqlite3-dev xvfb x11vnc novnc websockify openbox procps; do
  has "$run" "$p" || fail "the demo would lack $p"
done
# The tests run the demo script too, so they need all it needs.
while read -r p; do
  has "$test" "$p" || fail "the tests would lack $p, which the demo needs"
done <<<"$run"
has "$package" dpkg-dev || fail "packaging would lack dpkg-dev"
! has "$package" postgresql-15 || fail "packaging would install postgresql-15"

if bash "$src/scripts/setup.sh" demo --list >/dev/null 2>"$scratch/err"; then
  fail "an unknown use was accepted"
fi
grep -q 'usage: scripts/setup.sh \[run|package|test\]' "$scratch/err" || fail "no usage for an unknown use: $(cat "$scratch/err")"
pass "setup.sh installs per use; only the tests get the PostgreSQL server"
