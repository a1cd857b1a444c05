#!/usr/bin/env bash
# The shipped library holds only the product: none of the simulator's code or strings
# (the virtual device's product string, its decoder's texts, its class names).
set -u
file=$1
export LC_ALL=C
status=0
for text in 'VirtualHidBus' 'SteppedClock' 'VirtualClock' 'display blank' "digits='" 'virtual:'; do
    if grep -q -a -F -- "$text" "$file"; then
        echo "FAIL: $file holds '$text'"
        status=1
    fi
done
# The virtual device's product string as the device delivers it, in UTF-16.
if grep -q -a -P 'V\x00K\x00-\x007\x001\x00 \x00U\x00S\x00B\x00 \x00P\x00h\x00o\x00n\x00e\x00' "$file"; then
    echo "FAIL: $file holds the virtual device's product string"
    status=1
fi
[ $status -eq 0 ] && echo "$file holds no simulator code or strings"
exit $status
