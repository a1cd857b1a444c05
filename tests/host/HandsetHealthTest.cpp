// What the live view says about a handset that the plug-in closed, from its log lines.
#include <gtest/gtest.h>

#include <string>

#include "host/HandsetHealth.h"

namespace {

// Feeds HandsetHealth log lines with their times and compares the sentence each returns, the
// status text and the closed flag. The object remembers earlier lines, so the order of calls
// matters: an update or read error starts a closing, failed openings count as tries while it
// lasts, and a connected line ends it. Times are milliseconds since midnight, which makes kAt
// 36,123,000.
constexpr int64_t kAt = ((10 * 60 + 2) * 60 + 3) * 1000LL;  // 10:02:03

TEST(HandsetHealth, AStalledHandsetIsClosedUntilThePlugInOpensItAgain) {
    HandsetHealth health;
    EXPECT_EQ(health.OnLog("VK-71 connected", 0), "") << "an opening after none is no news";
    EXPECT_EQ(health.Status(kAt), "");
    EXPECT_EQ(health.OnLog("VK-71: error updating, Timeout", kAt),
              "handset stopped answering at 10:02:03 (error updating, Timeout): the plug-in "
              "closed it; next try by about 10:02:08");
    EXPECT_TRUE(health.Closed());
    // The closing falls between two tries: the next one comes within an interval.
    EXPECT_EQ(health.Status(kAt + 1500), "STOPPED ANSWERING 10:02:03, closed, next try within 4 s");
    // The failed try comes at 10:02:08, and the next is expected one 5 s interval later.
    EXPECT_EQ(health.OnLog("Error opening VK-71: Timeout", kAt + 5000),
              "handset still closed: try 1 failed; next about 10:02:13");
    EXPECT_EQ(health.Status(kAt + 5000), "STOPPED ANSWERING 10:02:03, closed, next try in 5 s");
    EXPECT_EQ(health.OnLog("UpdateRing, ringState = 1", kAt + 6000), "");
    // 10,200 ms after 10:02:03 is 10:02:13.2: the time of day drops the fraction, the duration
    // keeps one decimal.
    EXPECT_EQ(health.OnLog("VK-71 connected", kAt + 10200),
              "handset opened again at 10:02:13, 10.2 s after it was closed");
    EXPECT_FALSE(health.Closed());
    EXPECT_EQ(health.Status(kAt + 10200), "");
}

TEST(HandsetHealth, AFailedReadIsAFailureNotAStall) {
    HandsetHealth health;
    EXPECT_EQ(health.OnLog("VK-71: error reading report", kAt),
              "handset failed at 10:02:03 (error reading report): the plug-in closed it; next "
              "try by about 10:02:08");
    EXPECT_EQ(health.Status(kAt + 9000), "FAILED 10:02:03, closed, next try due now");
    EXPECT_EQ(health.OnLog("VK-71 connected", kAt + 1200),
              "handset opened again at 10:02:04, 1.2 s after it was closed");
}

TEST(HandsetHealth, AbsenceBeforeAnyOpeningIsNoStall) {
    HandsetHealth health;
    EXPECT_EQ(health.OnLog("Error opening VK-71: Device not found", kAt), "");
    EXPECT_FALSE(health.Closed());
    // The last millisecond of the day: rounding up instead of cutting would give 24:00:00.
    EXPECT_EQ(HandsetHealth::TimeOfDay(86399999), "23:59:59");
}

}  // namespace
