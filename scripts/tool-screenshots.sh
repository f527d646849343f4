#!/bin/bash
# Takes the configuration tools' pictures for docs/screenshots under Xvfb with openbox and a CJK
# font (fonts-wqy-microhei): each tool in a temporary program folder beside its real service,
# which runs through the pid-file controller and sends the tool its link states.
set -eu
build=$(cd "${1:-build}" && pwd)
out=$(cd "$(dirname "$0")/.." && pwd)/docs/screenshots
mkdir -p "$out"
display=:95
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb $display -screen 0 800x600x24 -nolisten tcp -noreset &
pids+=($!)
sleep 1
DISPLAY=$display openbox &
pids+=($!)
sleep 1

# shot TOOL SERVICE_NAME SERVICE_PROGRAM INI_FILE INI_TEXT
shot() {
  local tool=$1 name=$2 program=$3 ini=$4 text=$5
  local dir="$work/$tool"
  mkdir -p "$dir"
  cp "$build/bin/$program" "$dir/$program"
  printf '%b' "$text" > "$dir/$ini"
  printf '[Service]\nDisplayName=%s\nProgram=%s\n' "$name" "$dir/$program" > "$dir/$name.service"
  QUORVAN_SERVICE_NAME=$name "$dir/$program" --home "$dir" >/dev/null 2>&1 &
  local service=$!
  pids+=($service)
  echo $service > "$dir/$name.pid"
  DISPLAY=$display QT_QPA_PLATFORM=xcb QUORVAN_SERVICE_CONTROL=pidfile XDG_RUNTIME_DIR="$work" \
    "$build/bin/$tool" --home "$dir" &
  local window=$!
  pids+=($window)
  sleep 8
  # The tool's window alone, found by its title.
  local id
  id=$(DISPLAY=$display xwininfo -root -tree | grep -F "$6" | awk '{print $1}' | head -1)
  import -display $display -window "$id" "$out/$tool.png"
  kill $window $service 2>/dev/null || true
  wait $window $service 2>/dev/null || true
}

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

shot Tallyset Quorvan_DBInterface QuorvanDBInterface BillingDb.Ini \
  "[Settings]\nControlUdpPort=$(port)\nServerPort=$(port)\nDbType=2\nDbFactory=1\nDbIp=127.0.0.1:$(port)\nUserName=root\n" \
  "计费接口配置"
# The core with the stand-in web service, so that its web link comes up.
web="$work/web"
mkdir -p "$web"
webport=$(port)
"$build/bin/standin-webservice" --root "$web" --port "$webport" >/dev/null 2>&1 &
pids+=($!)
base="http://127.0.0.1:$webport/"
shot Hostwright Quorvan_Server QuorvanServer VexoServer.Ini \
  "[Settings]\nServerPort_Console=$(port)\nVoicePort=$(port)\nBillingPort=$(port)\nServerUdpPort=$(port)\nClientUdpPort=$(port)\nControlUdpPort=$(port)\nServerHttpPort=$(port)\nLocalIp=127.0.0.1\nUserName=123456\nVoiceIp=127.0.0.1\nBillingIp=10.0.0.3\nGetBaseUrl_Addr=${base}getServerUrl.php\nMusicDir=$work/Hostwright/Music\n" \
  "核心服务"
ls -l "$out"/Tallyset.png "$out"/Hostwright.png
