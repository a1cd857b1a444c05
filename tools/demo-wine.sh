#!/usr/bin/env bash
# The shipped DLL at work on the virtual VK-71 driver under Wine, in the Windows build's
# live view: installs what the Windows build needs (as root, or through sudo), builds the host,
# the DLL, the driver and its tool vk71-winedriver.exe (which the self-test needs),
# and starts vk71-host.exe with PhoneVK71.dll loaded by path and the handset of the
# virtual driver, in the Wine prefix build/win32/wineprefix-driver. The host installs
# the driver there (clearing an earlier one) and removes it when it quits. Run it in a
# terminal of at least 80 by 24. Arguments go to the host: --tour plays a short call.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
vk71_writable_tree win32
vk71_install all
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target vk71-host PhoneVK71 vk71hid vk71-winedriver
exec bash tests/win32/run-in-driver-prefix.sh build/win32/bin/vk71-host.exe \
    --plugin PhoneVK71.dll --handset wine-driver "$@"
