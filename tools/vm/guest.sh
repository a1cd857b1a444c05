#!/usr/bin/env bash
# Runs one command in a virtual machine: Debian's stock kernel under qemu (TCG), with a
# USB gadget bus (dummy_hcd) and the kernel's own USB HID drivers, chrooted into this
# machine's root shared read-only, so that it runs this machine's programs and build
# tree. The run's directory is shared writable at the same path, and the command runs
# in the current directory with VK71_VM_RUN naming that directory.
#
#   tools/vm/guest.sh [--name NAME] [--timeout SECONDS] [--cpus N] [--memory MB]
#                     [--console] [--share DIR]... -- COMMAND [ARG...]
#
# NAME (default "guest") names the run's directory, build/vm/runs/NAME, emptied first.
# The run is stopped after SECONDS (default 300). Without --console the command's
# output goes to NAME/output.log and is printed when the guest ends, and the console to
# NAME/console.log; with --console, the command has this terminal. Each --share DIR
# (an existing directory) is shared writable at its own path as well. Exits with the
# command's exit code; when the guest could not start, did not finish in time or gave
# no result, prints why with the console log's path and its end, and exits 125.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
name=guest
limit=300
cpus=2
memory=2048
console=
shares=()
while [ $# -gt 0 ]; do
    case $1 in
        --name) name=$2; shift 2 ;;
        --timeout) limit=$2; shift 2 ;;
        --cpus) cpus=$2; shift 2 ;;
        --memory) memory=$2; shift 2 ;;
        --console) console=1; shift ;;
        --share) shares+=("$(cd "$2" && pwd)") || exit 2; shift 2 ;;
        --) shift; break ;;
        *) echo "usage: $0 [--name NAME] [--timeout S] [--cpus N] [--memory MB] [--console] -- COMMAND" >&2
           exit 2 ;;
    esac
done
[ $# -gt 0 ] || { echo "$0: no command" >&2; exit 2; }

fail() {
    echo "vm: FAILED: $*" >&2
    if [ -s "${log:-}" ]; then
        echo "vm: console log $log, its end:" >&2
        tail -n 25 "$log" | sed 's/^/    /' >&2
    fi
    exit 125
}

# Paths reach the guest on the kernel's command line, whose words end at a space, and in
# qemu's options, whose values end at a comma: there they are written %-encoded (init
# decodes them) and with doubled commas.
cmdline_path() { printf '%s' "$1" | sed -e 's/%/%25/g' -e 's/ /%20/g' -e 's/,/%2C/g'; }
qemu_path() { printf '%s' "$1" | sed 's/,/,,/g'; }
for path in "$root" "${shares[@]}"; do
    case $path in *[$'\t\n']*) fail "the path '$path' has a tab or a line break in it" ;; esac
done

command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed"
images=$("$root/tools/vm/kernel.sh") || fail "no kernel for the guest"
kernel=$(sed -n 1p <<<"$images")
initramfs=$(sed -n 2p <<<"$images")

run=${VK71_VM_DIR:-$root/build/vm}/runs/$name
rm -rf "$run"
mkdir -p "$run"
run=$(cd "$run" && pwd)
log=$run/console.log

# The command as the guest's bash runs it: here, in this directory, with these words.
{
    echo 'export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin'
    echo "export HOME=/tmp TERM=${TERM:-linux} LANG=C.UTF-8 VK71_VM_RUN=$(printf %q "$run")"
    if [ -n "$console" ]; then
        echo "stty rows $(tput lines 2>/dev/null || echo 24) cols $(tput cols 2>/dev/null || echo 80) 2>/dev/null"
    fi
    echo "cd $(printf %q "$PWD") || exit 125"
    if [ -z "$console" ]; then
        echo "exec >$(printf %q "$run/output.log") 2>&1"
    fi
    printf 'exec'
    printf ' %q' "$@"
    echo
} >"$run/.command"

qemu=(qemu-system-x86_64 -accel tcg -cpu max,-smap -smp "$cpus" -m "$memory"
    -nodefaults -no-user-config -display none -no-reboot
    -kernel "$kernel" -initrd "$initramfs"
    -virtfs "local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap"
    -virtfs "local,path=$(qemu_path "$run"),mount_tag=out,security_model=none,multidevs=remap")
share_list=
for i in "${!shares[@]}"; do
    qemu+=(-virtfs "local,path=$(qemu_path "${shares[$i]}"),mount_tag=share$i,security_model=none,multidevs=remap")
    share_list+=${share_list:+,}$(cmdline_path "${shares[$i]}")
done
qemu+=(-append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init vk71.out=$(cmdline_path "$run") vk71.shares=$share_list vk71.project=$(cmdline_path "$root")")

pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        sleep 1
        kill -9 "$pid" 2>/dev/null
    fi
    wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

started=$(date +%s)
if [ -n "$console" ]; then
    exec 3<&0
    # The guest's serial line is this terminal; qemu's own keys stay on Ctrl-A.
    # A command run in the background reads /dev/null unless told otherwise.
    "${qemu[@]}" -serial mon:stdio 2>"$run/qemu.log" <&3 &
    pid=$!
    # Ctrl-C goes to the guest through the terminal.
    trap '' INT
else
    "${qemu[@]}" -serial "file:$log" 2>"$run/qemu.log" &
    pid=$!
fi
# The time limit, without a process that outlives this script.
deadline=$(($(date +%s) + limit))
while kill -0 "$pid" 2>/dev/null; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
        kill "$pid"
        wait "$pid" 2>/dev/null
        pid=
        [ -z "$console" ] && [ -f "$run/output.log" ] && cat "$run/output.log"
        fail "the guest did not finish within $limit s ($name)"
    fi
    sleep 0.2
done
wait "$pid"
qemu_rc=$?
pid=
elapsed=$(($(date +%s) - started))
[ -z "$console" ] && [ -f "$run/output.log" ] && cat "$run/output.log"
if [ ! -f "$run/.started" ]; then
    [ -s "$run/qemu.log" ] && sed 's/^/qemu: /' "$run/qemu.log" >&2
    fail "the guest did not start ($name; qemu exit code $qemu_rc)"
fi
if [ ! -f "$run/.rc" ]; then
    fail "the guest ended without the command's result ($name)"
fi
rc=$(cat "$run/.rc")
echo "vm: $name: exit code $rc after $elapsed s" >&2
[ "$rc" -eq 0 ] || echo "vm: console log $log" >&2
exit "$rc"
