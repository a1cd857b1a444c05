// The tour (--tour): a short call that the live view plays by itself, as keys typed at
// set moments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class LiveTour {
  public:
    // The keys whose moment has come by elapsedMs into the session, each given once, in
    // the order they are typed.
    std::vector<int> KeysDue(int64_t elapsedMs);

    // Whether the tour is still on at elapsedMs.
    static bool Running(int64_t elapsedMs) { return elapsedMs < kLengthMs; }

    // What the tour shows at elapsedMs, a line that says what happens and what to watch;
    // once it is over, that the view stays until q.
    static const char* Caption(int64_t elapsedMs);

  private:
    static constexpr int64_t kLengthMs = 16000;
    std::size_t next = 0;
};
