#!/usr/bin/env bash
# Opens the real Velmora window on an X server (Xvfb), checks that it shows
# at its size with the demo lists, presses Exit and expects exit code 0.
# Usage: window_smoke.sh VELMORA DEMO_FOLDER [SCREENSHOT.png]; run it under
# xvfb-run. VELMORA_EMULATOR (Wine, for velmora.exe) goes in front of it;
# VELMORA_ARGS are given to it, which it must ignore.
# With ImageMagick's import at hand, the window is saved as SCREENSHOT.png.
set -euo pipefail
velmora=$1
demo=$2
screenshot=${3:-}
read -r -a emulator <<<"${VELMORA_EMULATOR:-}"
read -r -a arguments <<<"${VELMORA_ARGS:-}"
if [[ -z ${DISPLAY:-} ]]; then
  echo "no X display: run this under xvfb-run"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$demo/fwtypes.cfg" "$demo/ppsize.cfg" "$work/"
cd "$work"

"${emulator[@]}" "$velmora" "${arguments[@]}" &
pid=$!

window=""
# Wine's first start in a fresh prefix takes a while.
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
if [[ -z $window ]]; then
  echo "no Velmora window appeared"
  kill "$pid" 2>/dev/null || true
  exit 1
fi

geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
echo "window $window, $geometry"
[[ $geometry == "201x306" ]] || { echo "unexpected size $geometry"; kill "$pid"; exit 1; }

if [[ -n $screenshot ]] && [[ -x /usr/bin/import ]]; then
  sleep 0.5  # let the controls finish drawing
  /usr/bin/import -window "$window" "$screenshot" && echo "screenshot: $screenshot"
fi

# Exit is at 120,264, 75 x 25.
xdotool mousemove --window "$window" 157 276 click 1
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "Exit did not close the tool"
  kill "$pid"
  exit 1
fi
code=0
wait "$pid" || code=$?
echo "closed with exit code $code"
exit "$code"
