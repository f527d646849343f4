# Sourced by the screenshot scripts: an Xvfb display with openbox on it, both ended on exit.
# start_xdesktop DISPLAY [GEOMETRY]
xdesktop_pids=
start_xdesktop() {
  Xvfb "$1" -screen 0 "${2:-1280x800x24}" -nolisten tcp -noreset &
  xdesktop_pids=$!
  trap 'kill $xdesktop_pids 2>/dev/null || true' EXIT
  sleep 1
  DISPLAY=$1 openbox &
  xdesktop_pids="$! $xdesktop_pids"
  sleep 1
}
