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

  private:
    static constexpr int64_t kLengthMs = 16000;
    std::size_t next = 0;
};
