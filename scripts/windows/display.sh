# Sourced by the Windows scripts: a display for wine's windows, Xvfb on a
# free display number with openbox as its window manager (wine's windows
# get frames, focus and stacking as on a desktop).
#   start_display [WIDTHxHEIGHT]   exports DISPLAY; fails with one line
#   stop_display                   ends both (the EXIT trap's job)
display_pids=()

start_display() {
  local fd number
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 "${1:-1280x1024}x24" -nolisten tcp >/dev/null 2>&1 &
  display_pids+=($!)
  if ! read -r -t 20 -u "$fd" number; then
    exec {fd}<&-
    echo "windows.sh: Xvfb: no display came up" >&2
    return 1
  fi
  exec {fd}<&-
  export DISPLAY=:$number
  openbox >/dev/null 2>&1 &
  display_pids+=($!)
}

stop_display() {
  local pid
  for pid in "${display_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  display_pids=()
}
