#!/bin/sh
# Takes the console's pictures for docs/screenshots under Xvfb with openbox and a CJK font
# (fonts-wqy-microhei): the log-in window and the call page, drawn on a real X server.
set -eu
build=${1:-build}
out=$(cd "$(dirname "$0")/.." && pwd)/docs/screenshots
mkdir -p "$out"
display=:94
Xvfb $display -screen 0 1280x800x24 -nolisten tcp -noreset &
xvfb=$!
trap 'kill $openbox $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display openbox &
openbox=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb QUORVAN_SCREENSHOT_DIR="$out" \
  "$build/tests/ConsoleLinkTests" --gtest_filter='*ScreenshotsForTheDocs*'
ls -l "$out"/Console*.png
