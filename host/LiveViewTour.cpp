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

}  // namespace

std::vector<int> LiveTour::KeysDue(int64_t elapsedMs) {
    std::vector<int> due;
    while (next < sizeof(kSteps) / sizeof(kSteps[0]) && elapsedMs >= kSteps[next].atMs) {
        due.push_back(kSteps[next++].ch);
    }
    return due;
}
