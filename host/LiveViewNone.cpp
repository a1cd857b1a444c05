/*
 * Opening a terminal fails here, with a message pointing to scripted mode.
 */
#include "Terminal.h"

std::unique_ptr<Terminal> OpenTerminal(std::string& error) {
    error = "this build has no live view; use --script FILE";
    return nullptr;
}
