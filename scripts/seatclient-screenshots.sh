#!/bin/sh
# Takes the seat client's pictures for docs/screenshots under Xvfb with openbox and a CJK font
# (fonts-wqy-microhei): the main window and the call window, drawn on a real X server; then the
# main window with the goods and music pages and a notice (Qt WebEngine, the real core); the
# member log-in window with its mail suggestions; the four page windows with the stand-in member
# site's pages; the lock screen the console's lock puts over a seat, and a seat waiting for its
# core on a desktop without a tray (the real seat and core on an Xvfb desktop of the test's own,
# fonts-noto-color-emoji); the song upload window in its states and the main window in two skins
# with the skin chooser.
set -eu
build=${1:-build}
out=$(cd "$(dirname "$0")/.." && pwd)/docs/screenshots
mkdir -p "$out"
display=:93
. "$(dirname "$0")/xdesktop.sh"
start_xdesktop $display
DISPLAY=$display QT_QPA_PLATFORM=xcb QUORVAN_SCREENSHOT_DIR="$out" \
  "$build/tests/SeatClientWindowTests" --gtest_filter='*ScreenshotsForTheDocs*'
if [ -x "$build/tests/SeatClientPageTests" ]; then
  DISPLAY=$display QT_QPA_PLATFORM=xcb QUORVAN_SCREENSHOT_DIR="$out" QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox \
    "$build/tests/SeatClientPageTests" --gtest_filter='*FixturePagesShowHostileNamesAsData*:PageWindows.ScreenshotsForTheDocs'
fi
if [ -x "$build/tests/SeatClientMemberTests" ]; then
  DISPLAY=$display QT_QPA_PLATFORM=xcb QUORVAN_SCREENSHOT_DIR="$out" \
    "$build/tests/SeatClientMemberTests" --gtest_filter='*MemberPanel.ScreenshotForTheDocs*'
fi
if [ -x "$build/tests/SeatClientSongSkinTests" ]; then
  DISPLAY=$display QT_QPA_PLATFORM=xcb QUORVAN_SCREENSHOT_DIR="$out" \
    "$build/tests/SeatClientSongSkinTests" --gtest_filter='SongUpload*:SkinnedWindowTest.WearsTheConfigured*'
fi
if [ -x "$build/tests/SeatClientProgramTests" ]; then
  QT_QPA_PLATFORM=offscreen QUORVAN_SCREENSHOT_DIR="$out" \
    "$build/tests/SeatClientProgramTests" --gtest_filter='*TheConsolesLockCoversTheSeat*:*WithoutATrayASeatWaitingForTheCore*'
fi
ls -l "$out"/QuorvanClt*.png
