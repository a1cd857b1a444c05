// The live view's picture, laid out for an 80 by 24 terminal: the title, the handset's
// LCD, ringer, hook and cable, the host's side, and the feed of log lines and key
// events (or the keys, while asked for), with the keys line at the foot.
#pragma once

#include "HandsetControl.h"
#include "Host.h"
#include "LiveViewModel.h"
#include "Softphone.h"
#include "Terminal.h"

// Everything the picture is drawn from.
struct LiveScreen {
    const HostOptions& options;
    const HandsetControl* handset;  // null: the real handset, which shows its own LCD
    bool tour;
    const LiveModel::Snapshot& model;
    const HandsetSide& handsetSide;
    const Softphone& softphone;
    bool showHelp;
};

void DrawLiveView(Canvas& canvas, const LiveScreen& screen);
