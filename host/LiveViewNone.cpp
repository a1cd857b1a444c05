#include <cstdio>

#include "LiveView.h"

int RunLiveView(const HostOptions&, bool) {
    std::fprintf(stderr, "vk71-host: this build has no live view; use --script FILE\n");
    return 2;
}
