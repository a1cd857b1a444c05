#!/usr/bin/env bash
# Drives the stand-in host's live view in a real terminal (tmux, 80 by 24) through a
# call, recorded: the LCD's picture shows the caller's number as segments and the ringer
# rings; lifting the handset answers and silences it, replacing it hangs up; digits
# dialled show on the LCD and # calls them; a handset that stops answering is shown as
# such until it answers again; an unplugged one is dark; ? shows the keys; a resize
# redraws the view, and a window too small says so; Ctrl-C quits through Disconnect, as
# q does. Then the recording replays to the same key events and reports.
#   live-view-test.sh [--fixed-size] HOST [EMULATED-PROGRAM]
# --fixed-size: the console does not follow a resized terminal (Wine's, drawn on a
# terminal, keeps the size it started with), so the resize is not tried.
set -euo pipefail
resize=yes
if [ "${1:-}" = --fixed-size ]; then
    resize=no
    shift
fi
host=("$@")
socket=vk71-live-$$
work=$(mktemp -d)
recording=$work/session.script
export TERM=xterm-256color
tm() { tmux -L "$socket" "$@"; }
trap 'tm kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

tm new-session -d -s live -x 80 -y 24 \
    "$(printf '%q ' "${host[@]}") --record $recording; echo \"host exited with \$?\"; sleep 60"

screen() { tm capture-pane -p -t live | tr -d '\r'; }
fail() {
    echo "FAIL: $1; the screen shows:" >&2
    screen >&2
    exit 1
}
wait_for() {
    for _ in $(seq 1 "${2:-100}"); do
        if screen | grep -qF -- "$1"; then
            return 0
        fi
        sleep 0.1
    done
    fail "the screen never showed '$1'"
}
# The number line alone on the LCD's rows (the date line dark), as the screen holds it:
# behind the indent and the date line, without trailing blanks.
wait_for_number() {
    local line
    line="$(printf '%26s' '')$1"
    for _ in $(seq 1 100); do
        if screen | grep -qxF -- "$line"; then
            return 0
        fi
        sleep 0.1
    done
    fail "the LCD never showed the row '$1'"
}
# A pause between keys, as a person makes, so that each lands in its own worker tick.
key() {
    tm send-keys -t live "$1"
    sleep 0.4
}

# The caller's number, 0123456789, on the number line in seven segments.
number_rows=(
    ' _       _   _       _   _   _   _   _'
    '| |   |  _|  _| |_| |_  |_    | |_| |_|'
    '|_|   | |_   _|   |  _| |_|   | |_|  _|'
)

# Wine may take a while to start.
wait_for "VK-71 connected" 600
# The recording by its file name: its folder (TMPDIR's, of any length) would push the
# title out of 80 columns.
wait_for "REC session.script"
wait_for "CLOCK1 CLOCK2"
wait_for "q quit"
key r
key i
for row in "${number_rows[@]}"; do
    wait_for_number "$row"
done
wait_for 'text "0123456789"'
wait_for "softphone: incoming call from 0123456789"
# The ringer catches the eye: reverse video (ncurses) or a coloured background (the
# Windows console), in the escape sequences just before it.
ringer_marked() {
    tm capture-pane -e -p -t live | grep -oP '(\e\[[0-9;]*m)+ RINGING' |
        grep -qP '[\[;](7|4[0-7]|10[0-7])[;m]'
}
for _ in $(seq 1 50); do
    ringer_marked && break
    sleep 0.1
done
ringer_marked || fail "RINGING is shown plainly"

# Lifting the handset answers: the ringer stops, the call is on.
key h
wait_for "(hook lifted)"
wait_for "handset LIFTED"
wait_for "UpdateRing, ringState = 0"
wait_for "ringer silent"
wait_for "ring 0"
wait_for "softphone: in a call with 0123456789"
key 5
wait_for "key  5 state 1 (5 pressed)"
wait_for "key  5 state 0 (5 released)"
# Replacing it hangs up.
key h
wait_for "(hook replaced)"
wait_for 'call 0   text ""'

# Dialling with the handset lifted: the digits show on the LCD, # calls them.
key h
key 4
key 2
wait_for "softphone: dialling 42"
wait_for_number '     _'
wait_for_number '|_|  _|'
wait_for_number '  | |_'
key '#'
wait_for 'call 1   text "42"'
key h
wait_for 'call 0   text ""'

# A handset that stops taking reports: the next write is given up after its bound and
# the handset closed; let go, it takes them again.
# The waits around it keep the replay's story the same in real time: the write is given
# up before the release, and the handset is open again before the next command.
key w
wait_for "WRITES HELD"
wait_for "VK-71: error updating, Timeout" 300
# Said as what it is: since when, closed, when the plug-in tries next.
wait_for "host handset stopped answering at"
wait_for "next try by about"
wait_for "STOPPED ANSWERING"
wait_for ", closed, next try within"
sleep 1
key w
for _ in $(seq 100); do
    screen | grep -q "WRITES HELD" || break
    sleep 0.1
done
screen | grep -q "WRITES HELD" && fail "the writes are still held"
sleep 6  # the reopening: at most 100 ticks of a closed handset, 50 ms each
wait_for "host handset opened again at"
screen | grep -q "STOPPED ANSWERING" && fail "the handset is open again, yet the view says it stopped"

# Unplugged, the handset's LCD goes dark and its ringer silent; plugged in, it is drawn
# again from what the plug-in sends it.
key u
wait_for "USB UNPLUGGED"
wait_for "(dark: the handset is unplugged)"
screen | grep -qF "CLOCK1" && fail "the unplugged handset's LCD still shows the clock"
key u
wait_for "CLOCK1 CLOCK2" 200

# The keys, and back to the log.
key '?'
wait_for "w         the handset stops taking reports"
wait_for "Keys (the host answers"
key '?'
wait_for "Log lines and key events"

# A resize redraws the whole view at the new size, and back.
if [ $resize = yes ]; then
    tm resize-window -t live -x 100 -y 30
    sleep 0.5
    [ "$(screen | sed -n 30p)" = "$(screen | grep 'q quit')" ] ||
        fail "the keys are not on the last row of 30"
    tm resize-window -t live -x 80 -y 24
    sleep 0.5
    [ "$(screen | sed -n 24p)" = "$(screen | grep 'q quit')" ] ||
        fail "the keys are not on the last row of 24"
    wait_for "VK-71 stand-in host -- virtual handset"
    # Too small for the picture: said plainly rather than clipped.
    tm resize-window -t live -x 60 -y 20
    wait_for "The terminal is too small:"
    wait_for "60 by 20; the live view"
    wait_for "Enlarge it, or q quits."
    # Behind the note no key but q acts: i would bring a call that nobody sees ring.
    key i
    tm resize-window -t live -x 80 -y 24
    wait_for "VK-71 stand-in host -- virtual handset"
    sleep 0.5
    screen | grep -q "RINGING" && fail "a key acted behind the too-small note"
fi

# Ctrl-C quits as q does: through Disconnect, with the terminal given back.
tm send-keys -t live C-c
wait_for "vk71-host: Disconnect returned 0"
wait_for "host exited with 0" 300
echo "live view: drew the call, answered it on lifting, dialled, $([ $resize = yes ] && echo "resized and ")quit"

# The recording replays to the same key events and reports. The replay prints every
# report; the recording notes neither clock frames nor a repeated display frame.
noted() { tr -d '\r' <"$recording" | grep -E '^# (key|report) ' | sed 's/^# //'; }
replayed() {
    "${host[@]}" --script "$recording" | tr -d '\r' |
        awk '/^report display/ { if ($0 == last) next; last = $0; if ($0 ~ /clock1/) next }
             /^(key|report) /'
}
for wanted in 'key 12 0' 'report ring on' 'report ring off' 'key 11 1'; do
    noted | grep -qxF "$wanted" || { echo "FAIL: the recording did not note '$wanted'" >&2; cat "$recording" >&2; exit 1; }
done
if ! diff <(noted) <(replayed); then
    echo "FAIL: the replay differs from the recording (< recorded, > replayed):" >&2
    cat "$recording" >&2
    exit 1
fi
echo "recording: $(grep -c -vE '^(#|wait )' "$recording") commands replayed to the same $(noted | wc -l) key events and reports"

# With a plug-in library on the system's HID access the host has no handset to press
# keys on: the view offers only its own keys, and says why a handset key does nothing.
if [ -n "${VK71_PLUGIN:-}" ]; then
    tm kill-session -t live
    tm new-session -d -s live -x 80 -y 24 \
        "$(printf '%q ' "${host[@]}") --plugin $(printf '%q' "$VK71_PLUGIN"); echo \"host exited with \$?\"; sleep 60"
    wait_for "q quit (no handset)" 300
    screen | grep -qF "zxcv" && fail "the view offers the handset's keys without a handset"
    key 5
    wait_for "no handset here to press '5' on"
    key '?'
    wait_for "no handset keys: the plug-in uses the system's HID access"
    tm send-keys -t live C-c
    wait_for "host exited with 0" 300
    echo "with --plugin: only the host's keys offered"
fi
