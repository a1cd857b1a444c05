#!/usr/bin/env bash
# Every test of the project on a fresh Debian machine: installs what is missing (as
# root, or through sudo), builds all five presets and runs their tests: native, under
# AddressSanitizer with UndefinedBehaviorSanitizer, under ThreadSanitizer, the fuzz
# targets over their corpora and for a short seeded run, the Windows build under Wine,
# and both builds on a USB handset in a virtual machine; runs the code checks
# (tools/check-code.sh); then builds the release archives and checks them. Exits
# non-zero if anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
vk71_writable_tree

vk71_install all || { echo "FAILED: installing the build tools"; exit 1; }

jobs=$(nproc)
failed=()

run() {
    local label=$1
    shift
    echo "== $label"
    if ! "$@"; then
        failed+=("$label")
    fi
}

build() {
    cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

for preset in native native-asan native-tsan fuzz win32; do
    run "build $preset" build "$preset"
done

# Formatting, clang-tidy on both builds' sources and cppcheck on src/.
run "code checks" bash tools/check-code.sh -j "$jobs"

run "tests native" ctest --preset native -j "$jobs"
run "tests native-asan" ctest --preset native-asan -j "$jobs"
# ThreadSanitizer needs an address layout without randomisation on some kernels.
run "tests native-tsan" setarch "$(uname -m)" -R ctest --preset native-tsan -j "$jobs"
run "tests fuzz" ctest --preset fuzz -j "$jobs"
run "tests win32 (Wine)" xvfb-run -a ctest --preset win32
# Both builds on the VK-71 as a USB device, through the kernel's own HID drivers, in a
# virtual machine.
run "tests USB (virtual machine)" bash tools/vm/usb-tests.sh
# The release archives, unpacked and loaded with the host-side test programs built above.
run "release" bash tools/release.sh
run "tests release (Wine)" xvfb-run -a bash tests/release/check-release.sh

if [ ${#failed[@]} -gt 0 ]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "All builds and tests passed."
