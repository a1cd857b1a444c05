#!/usr/bin/env bash
# Makes the guest's kernel and initramfs in the build tree, once per kernel version:
# Debian's stock kernel package of the day (the one linux-image-amd64 depends on),
# fetched with apt-get download and unpacked under build/vm/ (the machine's own /boot
# stays as it is), and an initramfs of busybox, the USB gadget, HID and 9p modules with
# what they depend on, and tools/vm/init. Prints two lines: the kernel's path, then the
# initramfs's.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
vm=${VK71_VM_DIR:-$root/build/vm}

# In load order; modprobe's dependency list brings in anything else they need.
modules=(configfs usb-common usbcore udc-core dummy_hcd libcomposite usb_f_hid hid usbhid
    hid-generic virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci 9pnet
    9pnet_virtio netfs fscache 9p)

fail() {
    echo "vm: $*" >&2
    exit 1
}

# One maker at a time (a live view and the tests may start together); the others wait
# and find its work done.
mkdir -p "$vm"
exec 9>"$vm/kernel.lock"
flock 9

kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1
}
package=$(kernel_package)
if [ -z "$package" ]; then
    # A fresh machine may not have the package lists yet.
    echo "vm: updating the package lists" >&2
    if [ "$(id -u)" -eq 0 ]; then apt-get update -q >&2; else sudo apt-get update -q >&2; fi
    package=$(kernel_package)
fi
[ -n "$package" ] || fail "apt-cache names no kernel package for linux-image-amd64"
version=${package#linux-image-}
unpacked=$vm/kernel-$version
busybox=/bin/busybox
[ -x "$busybox" ] && file -L "$busybox" | grep -q 'statically linked' ||
    fail "$busybox is not a static busybox (install busybox-static)"

if [ ! -f "$unpacked/.complete" ]; then
    echo "vm: fetching $package" >&2
    rm -rf "$unpacked" "$vm/download"
    mkdir -p "$vm/download"
    (cd "$vm/download" && apt-get download -q "$package" >&2) ||
        fail "apt-get download $package failed"
    dpkg-deb -x "$vm"/download/"$package"_*.deb "$unpacked"
    depmod -b "$unpacked" "$version"
    rm -rf "$vm/download"
    touch "$unpacked/.complete"
fi
kernel=$unpacked/boot/vmlinuz-$version
[ -f "$kernel" ] || fail "no $kernel in $package"

initramfs=$vm/initramfs-$version.cpio.gz
stamp=$(cat "$root/tools/vm/init" "$0" "$busybox" | md5sum | cut -d' ' -f1)
if [ ! -f "$initramfs" ] || [ "$(cat "$initramfs.stamp" 2>/dev/null)" != "$stamp" ]; then
    tree=$vm/initramfs-tree
    rm -rf "$tree"
    mkdir -p "$tree"/{bin,dev,proc,sys,newroot,lib/modules}
    cp "$busybox" "$tree/bin/busybox"
    ln -s busybox "$tree/bin/sh"
    cp "$root/tools/vm/init" "$tree/init"
    chmod +x "$tree/init"
    : >"$tree/lib/modules/order"
    for module in "${modules[@]}"; do
        modprobe -d "$unpacked" -S "$version" --show-depends "$module" |
            sed -n 's/^insmod \(.*\.ko[^ ]*\)\( .*\)\{0,1\}$/\1/p'
    done | awk '!seen[$0]++' | while read -r path; do
        cp "$path" "$tree/lib/modules/"
        basename "$path" >>"$tree/lib/modules/order"
    done
    (cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$initramfs.new"
    mv "$initramfs.new" "$initramfs"
    echo "$stamp" >"$initramfs.stamp"
    rm -rf "$tree"
fi
echo "$kernel"
echo "$initramfs"
