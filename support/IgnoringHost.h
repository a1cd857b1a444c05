// Host callbacks that take every call and do nothing with it: the set for a host that has
// nothing to hear on a channel (the tests, the fuzz targets, the bench and the stand-in
// host use it). The tests that load the shipped library by path, and so must not include
// the plug-in's headers, keep their own.
#pragma once

#include <cstdint>

#include "core/HostInterface.h"

inline int PHONE_API IgnoreLog(void*, const char*) {
    return 0;
}
inline int PHONE_API IgnoreConnect(void*, uint32_t, uint32_t) {
    return 0;
}
inline int PHONE_API IgnoreKey(void*, int, int) {
    return 0;
}
