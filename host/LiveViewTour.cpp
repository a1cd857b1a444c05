#include "LiveViewTour.h"

namespace {

struct Step {
    int atMs;
    int ch;
};

// Registration, a call that rings and is answered by lifting the handset, a key pressed
// in the call, hang-up by replacing the handset; then a number dialled with the handset
// lifted and called with #, and hang-up.
constexpr Step kSteps[] = {
    {1500, 'r'},  {3000, 'i'},  {5500, 'h'},  {7000, '5'},  {8500, 'h'},  {10000, 'h'},
    {10700, '1'}, {11400, '2'}, {12100, '3'}, {13000, '#'}, {14500, 'h'},
};

struct Caption {
    int fromMs;
    const char* text;
};

constexpr Caption kCaptions[] = {
    {0, "tour: the plug-in opens the handset and shows the date and the clock"},
    {1500, "tour: r registers: the LCD's REGISTERED mark lights"},
    {3000, "tour: i, a call comes in: the number shows and the handset rings"},
    {5500, "tour: h lifts the handset: the call is answered, the ringer stops"},
    {7000, "tour: 5 pressed in the call reaches the host as key 5 (no audio here)"},
    {8500, "tour: h replaces the handset: the call ends, the clock comes back"},
    {10000, "tour: h lifts it again, and 1 2 3 dial a number on the handset"},
    {13000, "tour: # calls the number dialled"},
    {14500, "tour: h replaces the handset: the call ends"},
    {16000, "the tour is over: try the keys yourself (? lists them), q quits"},
};

}  // namespace

const char* LiveTour::Caption(int64_t elapsedMs) {
    const char* caption = kCaptions[0].text;
    for (const auto& c : kCaptions) {
        caption = elapsedMs >= c.fromMs ? c.text : caption;
    }
    return caption;
}

std::vector<int> LiveTour::KeysDue(int64_t elapsedMs) {
    std::vector<int> due;
    while (next < sizeof(kSteps) / sizeof(kSteps[0]) && elapsedMs >= kSteps[next].atMs) {
        due.push_back(kSteps[next++].ch);
    }
    return due;
}
