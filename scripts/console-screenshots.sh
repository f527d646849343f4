#!/bin/sh
# Takes the console's pictures for docs/screenshots under Xvfb with openbox and a CJK font
# (fonts-wqy-microhei): the log-in window, the call, songs, broadcast and draw pages, the cashier, the
# hand-over, the sales query, the seats page, the notice pop-up (a call, an order, an alarm), the ticker
# (wide, and at the first size of 790 x 591), the trial cafe's broadcasts at that size and the
# back-office window, drawn on a real X server;
# the first start's address dialog on the screen.
set -eu
build=${1:-build}
out=$(cd "$(dirname "$0")/.." && pwd)/docs/screenshots
mkdir -p "$out"
display=:94
. "$(dirname "$0")/xdesktop.sh"
start_xdesktop $display
DISPLAY=$display QT_QPA_PLATFORM=xcb QUORVAN_SCREENSHOT_DIR="$out" \
  "$build/tests/ConsoleLinkTests" --gtest_filter='*Screenshots*'
DISPLAY=$display QT_QPA_PLATFORM=xcb QUORVAN_SCREENSHOT_DIR="$out" \
  "$build/tests/ConsoleDrawTests" --gtest_filter='*Screenshots*'
DISPLAY=$display QT_QPA_PLATFORM=xcb QUORVAN_SCREENSHOT_DIR="$out" \
  "$build/tests/ConsoleEndToEndTests" --gtest_filter='CashierWithCore.ScreenshotsForTheDocs:HandOverWithCore.ScreenshotsForTheDocs'
DISPLAY=$display QT_QPA_PLATFORM=xcb QUORVAN_SCREENSHOT_DIR="$out" \
  "$build/tests/ConsoleSeatTests" --gtest_filter='SeatScreens.ScreenshotsForTheDocs'
DISPLAY=$display QT_QPA_PLATFORM=xcb QUORVAN_SCREENSHOT_DIR="$out" \
  "$build/tests/ConsoleSpeakersEndToEndTests" --gtest_filter='TrialCafeSpeakers.ScreenshotsForTheDocs'
ls -l "$out"/Console*.png
