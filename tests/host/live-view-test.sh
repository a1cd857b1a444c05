#!/usr/bin/env bash
# Drives the stand-in host's live view once in a real terminal (tmux): it starts and
# draws, reacts to keys, and quits cleanly through Disconnect.
set -euo pipefail
host=$1
socket=vk71-live-$$
export TERM=xterm-256color
tm() { tmux -L "$socket" "$@"; }
trap 'tm kill-server 2>/dev/null || true' EXIT

tm new-session -d -s live -x 120 -y 32 "$host; echo \"host exited with \$?\"; sleep 60"

screen() { tm capture-pane -p -t live; }
wait_for() {
    for _ in $(seq 1 100); do
        if screen | grep -qF -- "$1"; then
            return 0
        fi
        sleep 0.1
    done
    echo "FAIL: the screen never showed '$1'; it shows:" >&2
    screen >&2
    exit 1
}

wait_for "VK-71 connected"
wait_for "clock1 clock2"
wait_for "q quit"
tm send-keys -t live i
wait_for "RINGING"
wait_for 'text "0123456789"'
tm send-keys -t live h
wait_for "(hook lifted)"
wait_for "handset LIFTED"
tm send-keys -t live 5
wait_for "key  5 state 1 (pressed)"
wait_for "key  5 state 0 (released)"
tm send-keys -t live q
wait_for "vk71-host: Disconnect returned 0"
wait_for "host exited with 0"
echo "live view: started, redrew, reacted to keys and quit through Disconnect"
