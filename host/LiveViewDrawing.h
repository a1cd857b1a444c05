// The live view's picture, laid out for an 80 by 24 terminal: the title, the handset's
// LCD, ringer, hook and cable, the host's side, and the feed of log lines and key
// events (or the keys, while asked for), with the keys line at the foot. A smaller
// window gets a plain note of the size it needs instead.
#pragma once

#include <string>

#include "HandsetControl.h"
#include "Host.h"
#include "LiveViewModel.h"
#include "Softphone.h"
#include "Terminal.h"

// Everything the picture is drawn from.
struct LiveScreen {
    const HostOptions& options;
    const HandsetControl* handset;  // null: the real handset, which shows its own LCD
    const char* tourCaption;        // null without --tour
    std::string recording;          // the file the session goes to; empty without --record
    const LiveModel::Snapshot& model;
    const HandsetSide& handsetSide;
    const Softphone& softphone;
    bool showHelp;
    bool terminalFollowsResize;  // false: a note that it is too small cannot ask to enlarge it
};

// The size the picture needs.
inline constexpr int kViewColumns = 80;
inline constexpr int kViewRows = 24;

// Whether the picture fits a window of that size; a smaller one shows only a note, and
// only q and Ctrl-C act behind it.
constexpr bool ViewFits(int columns, int rows) {
    return columns >= kViewColumns && rows >= kViewRows;
}

void DrawLiveView(Canvas& canvas, const LiveScreen& screen);
