# Sourced by the scripts that run programs under Xvfb.
#
# Xvfb resets itself when its last client disconnects and refuses a client that connects during
# the reset, so one program started right after another has ended can find no display. The
# server therefore runs with -noreset, and each program waits until the display answers.
xvfb_server_args() { echo "-noreset -screen 0 $1"; }

# Waits (up to 10 s) until the X server of $DISPLAY answers a request.
wait_for_display() {
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "no X server answers on display ${DISPLAY:-(unset)}" >&2
  return 1
}
