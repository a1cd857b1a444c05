#!/usr/bin/env bash
# The plug-in at work: installs what the native build needs (as root, or through
# sudo), builds the stand-in host and the plug-in library (build/native/bin/PhoneVK71.so,
# for --plugin), and starts the stand-in host's live view on the virtual handset.
# Arguments go to the host: --tour plays a short call by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
vk71_writable_tree native
vk71_install native
cmake --preset native >/dev/null
cmake --build --preset native --target vk71-host PhoneVK71
exec build/native/bin/vk71-host.run "$@"
