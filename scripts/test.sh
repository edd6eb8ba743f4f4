#!/bin/bash
# Runs every test of every build: the native binaries, the sanitizer builds
# (64-bit and 32-bit x86), the ARM binaries under qemu-user-static, and the
# short fuzz runs.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
for preset in native native-asan aarch64 armhf fuzz i386-asan i386-fuzz; do
  printf '== testing preset %s\n' "$preset"
  ctest --preset "$preset" || status=1
done
exit $status
