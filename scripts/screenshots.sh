#!/usr/bin/env bash
# Saves a picture of each window the window tests show, drawn by Qt on an
# X server (Xvfb), as PNG files in build/screenshots.
#
#   bash scripts/screenshots.sh [REGEX]
#
# Runs every test program whose name matches REGEX (default: all) and that
# takes screenshots, with:
#   NUVEXA_SCREENSHOTS=<build>/screenshots  window tests save their pictures
#       there: platform::ui::testing::screenshot(window_or_form, "name")
#       writes name.png; a message box answered by a test is saved as
#       msgbox-<title>.png; the tests under a window manager of their own
#       (*_x_tests) save the whole screen, frames and stacking included, as
#       screen-<name>.png;
#   NUVEXA_UI_CLOSE_MODAL=1  windows nobody drives (in programs the tests
#       start) are pictured as <form name>.png and closed, message boxes
#       nobody answers get their cancel answer, so nothing waits.
# A test program that fails is reported; the pictures are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=$(realpath -m "${NUVEXA_BUILD:-build}")
JOBS=${JOBS:-3}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

OUT="$BUILD_DIR/screenshots"
rm -rf "$OUT"
mkdir -p "$OUT"
PATTERN=${1:-.}

programs=()
for t in "$BUILD_DIR"/tests/*_tests; do
  [ -x "$t" ] || continue
  [[ $(basename "$t") =~ $PATTERN ]] || continue
  # Only programs built with the window test helpers take pictures.
  grep -q 'NUVEXA_SCREENSHOTS' "$t" 2>/dev/null || continue
  programs+=("$t")
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "screenshots: no window test program matches '$PATTERN'" >&2
  exit 1
fi

export NUVEXA_SCREENSHOTS="$OUT" NUVEXA_UI_CLOSE_MODAL=1 NUVEXA_BUILD_DIR="$BUILD_DIR" QT_QPA_PLATFORM=xcb
failed=0
for t in "${programs[@]}"; do
  echo "screenshots: $(basename "$t")"
  if ! xvfb-run -a -s "-screen 0 1280x1024x24" "$t" --gtest_brief=1 >"$OUT/$(basename "$t").log" 2>&1; then
    echo "screenshots: $(basename "$t") failed (see $OUT/$(basename "$t").log)" >&2
    failed=1
  fi
done
echo "screenshots: $(find "$OUT" -name '*.png' | wc -l) pictures in $OUT"
find "$OUT" -name '*.png' -printf '  %f\n' | sort
exit $failed
