#!/usr/bin/env bash
# A private PulseAudio daemon for the audio-device tests, in its own runtime
# folder: nothing of a desktop session is used or touched.
#
#   pulse_daemon.sh start DIR   starts it (socket DIR/native, PID in DIR/pid)
#                               with a null sink "tal_null" and a 440 Hz sine
#                               source "tal_sine"; fails loudly when the
#                               daemon does not come up within 10 s
#   pulse_daemon.sh stop DIR    stops exactly that daemon, by its PID
#
# Runs as root in containers too: a per-user daemon (-n: no default.pa, no
# autospawned modules) only warns that it is not meant for root; --system is
# a different, shared daemon and not what the tests want.
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?runtime folder}

stop() {
  [ -f "$dir/pid" ] || return 0
  local pid
  pid=$(cat "$dir/pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$dir/pid"
}

case "$cmd" in
  start)
    command -v pulseaudio >/dev/null || { echo "pulse_daemon: pulseaudio is not installed (scripts/setup)" >&2; exit 1; }
    stop  # a daemon left over from an interrupted run of this build
    rm -rf "$dir"
    mkdir -p "$dir/runtime" "$dir/home" "$dir/state"
    chmod 700 "$dir/runtime"
    export XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime/pulse" HOME="$dir/home" \
      PULSE_STATE_PATH="$dir/state"
    unset PULSE_SERVER DISPLAY DBUS_SESSION_BUS_ADDRESS
    # setsid and closed standard streams: ctest must not wait for the
    # daemon's output, and the daemon must outlive this script.
    setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
      -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
      -L "module-null-sink sink_name=tal_null sink_properties=device.description=TalNull" \
      -L "module-sine-source source_name=tal_sine rate=44100 frequency=440" \
      </dev/null >"$dir/daemon.log" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
      if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
        pactl --server="unix:$dir/native" set-default-sink tal_null
        pactl --server="unix:$dir/native" set-default-source tal_sine
        echo "pulse_daemon: running, PID $(cat "$dir/pid"), socket $dir/native"
        exit 0
      fi
      if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
      sleep 0.1
    done
    echo "pulse_daemon: the daemon did not start; its log:" >&2
    cat "$dir/daemon.log" >&2 || true
    stop
    exit 1
    ;;
  stop)
    stop
    echo "pulse_daemon: stopped"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
