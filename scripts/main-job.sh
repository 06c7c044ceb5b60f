#!/usr/bin/env bash
# The suite's main job, end to end on a fresh machine folder.
# Installs what it needs, builds the suite, provisions an emulated Windows
# machine and shows what is there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${NUVEXA_BUILD:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target winhost
export NUVEXA_MACHINE=${NUVEXA_MACHINE:-$PWD/machine}
rm -rf "$NUVEXA_MACHINE"
WINHOST="$BUILD_DIR/bin/winhost"

echo "== machine folder: $NUVEXA_MACHINE"
"$WINHOST" reg add 'HKLM\SOFTWARE\Nuvexa\pdf' /v path /d 'C:\Program Files\Nuvexa\' >/dev/null
"$WINHOST" reg query 'HKLM\SOFTWARE\Nuvexa\pdf'
echo
echo "== drive C:"
find "$NUVEXA_MACHINE/drive_c" -maxdepth 3 -type d | sed "s|$NUVEXA_MACHINE/||" | sort
