# Installs what the builds need on a Debian machine. Sourced by the project's commands;
# runs apt through sudo when the user is not root, and only when something is missing.

vk71_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

vk71_missing() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    echo "${missing[@]}"
}

# Packages for the native build, its tests and the stand-in host.
VK71_NATIVE_PACKAGES=(cmake ninja-build g++ pkg-config clang libclang-rt-14-dev googletest
    libhidapi-dev libjsoncpp-dev libncurses-dev tmux file)

# Packages for the fuzz build, which fetches and compiles jsoncpp's Debian source.
VK71_FUZZ_PACKAGES=(dpkg-dev debian-archive-keyring)

# Packages for the Windows build and its tests under Wine.
VK71_WIN32_PACKAGES=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
    mingw-w64-i686-dev wine wine32:i386 xvfb xauth dpkg-dev debian-archive-keyring)

# Packages for the USB tests' virtual machine: the emulator, the guest's initramfs
# (busybox, kmod's modprobe and depmod, cpio) and udev's daemon, whose device events
# tell Wine of a replugged handset.
VK71_VM_PACKAGES=(qemu-system-x86 busybox-static kmod cpio udev)

# Packages for packing the release archives and unpacking them in its test.
VK71_RELEASE_PACKAGES=(zip unzip)

# Packages for the code checks of tools/check-code.sh.
VK71_CHECK_PACKAGES=(clang-format-14 clang-tidy-14 cppcheck jq)

# vk71_install native|fuzz|vm|all (vm: the native build and the USB tests' machine)
vk71_install() {
    local wanted=("${VK71_NATIVE_PACKAGES[@]}")
    if [ "$1" = fuzz ] || [ "$1" = all ]; then
        wanted+=("${VK71_FUZZ_PACKAGES[@]}")
    fi
    if [ "$1" = vm ]; then
        wanted+=("${VK71_VM_PACKAGES[@]}")
    fi
    if [ "$1" = all ]; then
        wanted+=("${VK71_WIN32_PACKAGES[@]}" "${VK71_RELEASE_PACKAGES[@]}" "${VK71_CHECK_PACKAGES[@]}"
            "${VK71_VM_PACKAGES[@]}")
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
            echo "== adding the i386 architecture for Wine's 32-bit part"
            vk71_as_root dpkg --add-architecture i386
            VK71_APT_UPDATED=
        fi
    fi
    local missing
    missing=$(vk71_missing "${wanted[@]}")
    if [ -n "$missing" ]; then
        echo "== installing: $missing"
        if [ -z "${VK71_APT_UPDATED:-}" ]; then
            vk71_as_root apt-get update -q
            VK71_APT_UPDATED=1
        fi
        # shellcheck disable=SC2086
        vk71_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
    fi
}

# The builds go into build/ of this checkout: in one that cannot be written (a
# read-only mount, another user's clone) CMake would fail with errors of its own.
# vk71_writable_tree [PRESET]: exits when build/ (or build/PRESET) cannot be written.
vk71_writable_tree() {
    local where=$PWD
    [ -e build ] && where=$PWD/build
    [ -n "${1:-}" ] && [ -e "build/$1" ] && where=$PWD/build/$1
    if [ ! -w "$where" ]; then
        echo "$(basename "$0"): cannot write $where: the builds go into build/ of this" \
            "checkout; clone it where you may write (git clone $PWD DIR)" >&2
        exit 1
    fi
}
