// The worker's schedule in virtual time: what the host hears and the handset receives,
// tick by tick. The schedule's numbers are written out here on purpose, not taken from
// worker/Schedule.h: a 50 ms pause ends each tick, a read waits 100 ms, a closed handset
// is tried on every hundredth tick, the idle clock is redrawn on every fourth, and 30 ms
// pass before and after a ring report. They check the constants, so that a change there
// shows here as a change of what the handset and the host see.
#include <gtest/gtest.h>

#include <algorithm>

#include "Fixture.h"

namespace {

using Lines = std::vector<std::string>;

class WorkerTest : public WorkerScenario {
  protected:
    // Opens the handset on tick 0 and drops what that said.
    void StartConnected() {
        CreateTicker();
        RunTicks(1);
        host.Take();
        TakeReports();
    }

    void SetCallState(int state, const char* text) { SetCall(state, text); }
};

TEST_F(WorkerTest, HandsetAbsentIsTriedEveryHundredTicks) {
    bus.Unplug();
    CreateTicker();
    RunTicks(250);
    EXPECT_EQ(host.Take(),
              (Lines{"log Running VK-71 comm thread", "log Error opening VK-71: Device not found",
                     "log Error opening VK-71: Device not found",
                     "log Error opening VK-71: Device not found"}));
    EXPECT_EQ(bus.ReportCount(), 0u);
    EXPECT_EQ(clock.Now(), 250u * 50) << "a closed tick only sleeps";
}

TEST_F(WorkerTest, HandsetPluggedInWhileRunningOpensAtTheNextHundred) {
    bus.Unplug();
    CreateTicker();
    RunTicks(50);
    bus.Plug();
    RunTicks(50);
    EXPECT_EQ(host.Take(), (Lines{"log Running VK-71 comm thread",
                                  "log Error opening VK-71: Device not found"}));
    RunTicks(1);  // tick 100
    EXPECT_EQ(host.Take(), (Lines{"log VK-71 connected"}));
    EXPECT_EQ(bus.ReportCount(), 0u) << "a handset opened on a tick is first used on the next";
    bus.SendInput(0x02, 0);  // a key already held: the reference, not a press
    RunTicks(1);
    EXPECT_EQ(TakeReports(),
              (Lines{"display date='03-06' digits='    090512' lit=wed,clock1,clock2"}));
    bus.SendInput(0, 0);
    RunTicks(1);
    EXPECT_EQ(host.Take(), (Lines{"log Update buttons 02 -> 00", "key 3 0"}));
}

TEST_F(WorkerTest, IdleClockIsRedrawnEveryFourthTick) {
    StartConnected();
    RunTicks(8);  // ticks 1 to 8
    EXPECT_EQ(TakeReports().size(), 3u) << "tick 1 after the opening, then ticks 4 and 8";
    SetRegistration(1);
    RunTicks(1);  // tick 9: due because the state changed
    EXPECT_EQ(TakeReports(),
              (Lines{"display date='03-06' digits='    090508' lit=wed,clock1,clock2,registered"}));
    EXPECT_TRUE(host.Take().empty()) << "a handset that never sends input times out silently";
}

TEST_F(WorkerTest, CallShowsTheNumberOnlyWhenTheHostChangesIt) {
    StartConnected();
    SetCallState(1, "0123456789AB");
    RunTicks(1);
    EXPECT_EQ(TakeReports(), (Lines{"display date='     ' digits='0123456789' lit=number"}));
    RunTicks(12);
    EXPECT_TRUE(TakeReports().empty()) << "no redraw during a call until the host speaks";
    SetCallState(1, "0123456789AB");
    RunTicks(1);
    EXPECT_EQ(TakeReports().size(), 1u) << "the same state again still redraws";
    SetCallState(0, "555");
    RunTicks(4);
    EXPECT_EQ(TakeReports(), (Lines{"display date='     ' digits='555       ' lit=number",
                                    "display date='     ' digits='555       ' lit=number"}))
        << "idle with a text: the text, redrawn every fourth tick";
}

TEST_F(WorkerTest, RingReportFollowsEveryChange) {
    StartConnected();
    SetCallState(1, "123");
    RunTicks(1);
    TakeReports();
    SetRing(1);
    SetRing(1);
    RunTicks(3);
    EXPECT_EQ(host.Take(), (Lines{"log UpdateRing, ringState = 1"}));
    EXPECT_EQ(TakeReports(), (Lines{"ring on"}));
    SetRing(1);
    SetRing(0);
    RunTicks(1);
    EXPECT_EQ(host.Take(), (Lines{"log UpdateRing, ringState = 0"}));
    EXPECT_EQ(TakeReports(), (Lines{"ring off"}));
    const uint64_t before = clock.Now();
    SetRing(0);
    SetRing(5);
    RunTicks(1);
    EXPECT_EQ(clock.Now() - before, 30u + 30u + 100u + 50u)
        << "30 ms, write, 30 ms; read; tick sleep";
    EXPECT_EQ(TakeReports(), (Lines{"ring on"}));
}

// A host that repeats Ring with the state the ringer already has, as one that calls
// Ring(1) again while a call rings: the ringer hears nothing of it, each on a tick of its
// own so that no later change in the same tick hides a raised flag.
TEST_F(WorkerTest, RingWithTheStateTheRingerHasSendsNothing) {
    StartConnected();
    SetCallState(1, "123");  // no clock redraws between the ring reports
    RunTicks(1);
    TakeReports();
    const struct {
        const char* label;
        int state;
        bool sent;
    } cases[] = {
        {"silent ringer told to be silent", 0, false},
        {"ringing starts", 1, true},
        {"Ring(1) again while it rings", 1, false},
        {"and once more", 1, false},
        {"ringing stops", 0, true},
        {"Ring(0) again while silent", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetRing(c.state);
        const uint64_t before = clock.Now();
        RunTicks(1);
        const Lines reports = TakeReports();
        const Lines lines = host.Take();
        if (c.sent) {
            EXPECT_EQ(reports, (Lines{c.state != 0 ? "ring on" : "ring off"}));
            EXPECT_EQ(lines, (Lines{"log UpdateRing, ringState = " + std::to_string(c.state)}));
            EXPECT_EQ(clock.Now() - before, 30u + 30u + 100u + 50u);
        } else {
            EXPECT_TRUE(reports.empty());
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(clock.Now() - before, 100u + 50u) << "no pauses: only the read and the sleep";
        }
    }
}

TEST_F(WorkerTest, RingSetWhileAbsentIsSentOnceOpened) {
    bus.Unplug();
    SetRing(1);
    CreateTicker();
    RunTicks(99);
    bus.Plug();
    RunTicks(3);  // opened on tick 100, used on tick 101
    EXPECT_EQ(TakeReports(),
              (Lines{"display date='03-06' digits='    090512' lit=wed,clock1,clock2", "ring on"}));
}

TEST_F(WorkerTest, FailedReadClosesAndReopens) {
    StartConnected();
    SetCallState(1, "1");
    RunTicks(1);
    bus.FailOnce(VirtualHidBus::Operation::Read);
    RunTicks(1);  // tick 2
    EXPECT_EQ(host.Take(), (Lines{"log VK-71: error reading report"}));
    EXPECT_EQ(bus.OpenHandleCount(), 0) << "every handle released at once";
    RunTicks(97);  // ticks 3 to 99: closed, nothing to say
    EXPECT_TRUE(host.Take().empty());
    RunTicks(1);
    EXPECT_EQ(host.Take(), (Lines{"log VK-71 connected"}));
}

TEST_F(WorkerTest, UnpluggedDuringTheReadIsNoticedAtOnce) {
    StartConnected();
    SetCallState(1, "1");
    RunTicks(1);
    bus.Unplug();
    RunTicks(1);
    EXPECT_EQ(host.Take(), (Lines{"log VK-71: error reading report"}));
}

TEST_F(WorkerTest, FailedDisplayWriteSkipsTheRestOfTheTick) {
    StartConnected();
    bus.SendInput(0, 0);
    RunTicks(1);  // the reference report: a later read would report a change
    TakeReports();
    SetRegistration(1);
    SetRing(1);
    bus.FailOnce(VirtualHidBus::Operation::Write);
    bus.SendInput(0x02, 0);
    RunTicks(1);
    EXPECT_EQ(host.Take(), (Lines{"log VK-71: error updating, Error calling I/O function"}))
        << "ring stage and read skipped: the key press was not read";
    EXPECT_TRUE(TakeReports().empty());
    EXPECT_EQ(bus.OpenHandleCount(), 0) << "every handle released at once";
}

TEST_F(WorkerTest, FailedRingWriteSkipsTheRead) {
    StartConnected();
    SetCallState(1, "1");
    bus.SendInput(0, 0);
    RunTicks(1);  // the reference report
    TakeReports();
    SetRing(1);
    bus.FailOnce(VirtualHidBus::Operation::Write);
    bus.SendInput(0x02, 0);
    const uint64_t before = clock.Now();
    RunTicks(1);
    EXPECT_EQ(host.Take(),
              (Lines{"log UpdateRing, ringState = 1", "log Update buttons 00 -> 02", "key 3 1",
                     "log VK-71: error updating, Error calling I/O function"}))
        << "the press is heard in the pause before the ring report";
    EXPECT_EQ(clock.Now() - before, 30u + 30u + 50u) << "the input stage was skipped";
}

TEST_F(WorkerTest, RingReportHasAPauseBeforeAndAfterIt) {
    StartConnected();
    RunTicks(3);  // ticks 1 to 3; tick 4 draws the clock
    TakeReports();
    SetRing(1);
    RunTicks(1);  // tick 4: frame, ring report
    RunTicks(4);  // ticks 5 to 8: the next frame on tick 8
    const std::vector<VirtualHidBus::Report> reports = bus.Reports();
    ASSERT_GE(reports.size(), 3u);
    const VirtualHidBus::Report& frame = reports[reports.size() - 3];
    const VirtualHidBus::Report& ring = reports[reports.size() - 2];
    const VirtualHidBus::Report& next = reports[reports.size() - 1];
    EXPECT_EQ(ring.bytes[1], 0x01);
    EXPECT_EQ(ring.at - frame.at, 30u) << "30 ms between the frame and the ring report";
    EXPECT_EQ(next.at - ring.at, 30u + 100u + 50u + 3 * 150u)
        << "30 ms after it, then the read, the tick's sleep and three idle ticks";
}

// A handset unplugged and plugged in again while ringing during a call rings again and
// shows the number again, although the write that failed had consumed the change.
TEST_F(WorkerTest, ReopenedHandsetIsRestoredWhileRingingDuringACall) {
    StartConnected();
    SetCallState(1, "0123");
    RunTicks(1);
    EXPECT_EQ(TakeReports(), (Lines{"display date='     ' digits='0123      ' lit=number"}));
    SetRing(1);
    bus.Unplug();
    RunTicks(1);  // tick 2: the ring write fails
    EXPECT_EQ(host.Take(), (Lines{"log UpdateRing, ringState = 1",
                                  "log VK-71: error updating, Error calling I/O function"}));
    bus.Plug();
    RunTicks(98);  // ticks 3 to 100: reopened on tick 100
    EXPECT_EQ(host.Take(), (Lines{"log VK-71 connected"}));
    RunTicks(1);
    EXPECT_EQ(TakeReports(),
              (Lines{"display date='     ' digits='0123      ' lit=number", "ring on"}));
    EXPECT_EQ(host.Take(), (Lines{"log UpdateRing, ringState = 1"}));
    RunTicks(8);
    EXPECT_TRUE(TakeReports().empty()) << "restored once, then quiet again";
}

TEST_F(WorkerTest, ReopenedHandsetThatIsSilentStaysSilent) {
    StartConnected();
    bus.FailOnce(VirtualHidBus::Operation::Read);
    RunTicks(1);  // tick 1: frame, then the read fails
    TakeReports();
    RunTicks(99);  // ticks 2 to 100: reopened on tick 100
    host.Take();
    RunTicks(1);
    EXPECT_EQ(TakeReports().size(), 1u) << "only the frame; no ring report while the ringer is off";
    EXPECT_TRUE(host.Take().empty());
}

TEST_F(WorkerTest, StopWhileOpenBlanksTheLcd) {
    StartConnected();
    RunTicks(3);
    worker->Shutdown();
    const Lines reports = TakeReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), "display blank");
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(WorkerTest, StopWhileClosedWritesNothing) {
    bus.Unplug();
    CreateTicker();
    RunTicks(1);
    bus.Plug();
    worker->Shutdown();
    EXPECT_EQ(bus.ReportCount(), 0u);
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

// A handset that stops taking output reports holds each write for as long as the
// worker lets it: one second on the worker's clock, then the write is given up and the
// handset closed, and every later opening tries again.
TEST_F(WorkerTest, HandsetThatHoldsItsWritesIsClosedAfterTheBoundAndRecovers) {
    StartConnected();
    SetCallState(1, "0123");
    bus.SendInput(0, 0);
    RunTicks(1);  // tick 1: the number and the reference report
    TakeReports();
    bus.HoldWrites();
    SetRing(1);
    bus.SendInput(0x02, 0);
    uint64_t before = clock.Now();
    RunTicks(1);  // tick 2
    EXPECT_EQ(host.Take(), (Lines{"log UpdateRing, ringState = 1", "log Update buttons 00 -> 02",
                                  "key 3 1", "log VK-71: error updating, Timeout"}))
        << "the press is heard in the pause before the ring report";
    EXPECT_EQ(clock.Now() - before, 30u + 1000u + 30u + 50u) << "the bound, and no read";
    EXPECT_EQ(bus.OpenHandleCount(), 0);
    EXPECT_EQ(bus.QueuedInputCount(), 0u);

    RunTicks(98);  // ticks 3 to 100: reopened on tick 100, still holding
    EXPECT_EQ(host.Take(), (Lines{"log VK-71 connected"}));
    before = clock.Now();
    RunTicks(1);  // tick 101: the restoring frame is held too
    EXPECT_EQ(host.Take(), (Lines{"log VK-71: error updating, Timeout"}));
    EXPECT_EQ(clock.Now() - before, 1000u + 50u);
    EXPECT_EQ(bus.HeldWriteCount(), 2u);
    EXPECT_TRUE(TakeReports().empty());

    bus.ReleaseWrites();
    EXPECT_EQ(TakeReports(),
              (Lines{"ring on", "display date='     ' digits='0123      ' lit=number"}))
        << "the given-up writes reach the handset late, in order";
    RunTicks(99);  // ticks 102 to 200: reopened on tick 200
    EXPECT_EQ(host.Take(), (Lines{"log VK-71 connected"}));
    RunTicks(1);  // tick 201: restored
    EXPECT_EQ(TakeReports(),
              (Lines{"display date='     ' digits='0123      ' lit=number", "ring on"}));
    EXPECT_EQ(host.Take(), (Lines{"log UpdateRing, ringState = 1"}));
    bus.SendInput(0x02, 0);  // the key still held: the new reference
    RunTicks(1);
    bus.SendInput(0, 0);
    RunTicks(1);
    EXPECT_EQ(host.Take(), (Lines{"log Update buttons 02 -> 00", "key 3 0"}));
}

// On Linux, hidraw bounds a write itself, whatever the worker asks: the USB core's 5 s
// time-out, after which the write has failed and is gone (the USB tests show it with the
// VK-71 gadget). The worker closes the handset after that bound, and the report it could
// not write never arrives; the reopening restores it.
TEST_F(WorkerTest, HeldWriteBoundedByTheSystemFailsAfterItsBoundAndIsGone) {
    bus.SetSystemWriteBound(VirtualHidBus::kLinuxWriteBoundMs);
    StartConnected();
    SetCallState(1, "0123");
    bus.SendInput(0, 0);
    RunTicks(1);
    TakeReports();
    bus.HoldWrites();
    SetRing(1);
    const uint64_t before = clock.Now();
    RunTicks(1);
    EXPECT_EQ(host.Take(),
              (Lines{"log UpdateRing, ringState = 1", "log VK-71: error updating, Timeout"}));
    EXPECT_EQ(clock.Now() - before, 30u + 5000u + 30u + 50u) << "the system's bound, not 1 s";
    EXPECT_EQ(bus.OpenHandleCount(), 0);
    EXPECT_EQ(bus.HeldWriteCount(), 0u);
    bus.ReleaseWrites();
    EXPECT_TRUE(TakeReports().empty()) << "the failed write never reaches the handset";
    RunTicks(99);  // ticks 3 to 100: reopened and restored on tick 100
    EXPECT_EQ(host.Take(), (Lines{"log VK-71 connected", "log UpdateRing, ringState = 1"}));
    EXPECT_EQ(TakeReports(),
              (Lines{"display date='     ' digits='0123      ' lit=number", "ring on"}));
}

// A ring-off report given up may never have reached the handset, which would go on
// ringing: it is sent again after the reopening. One that was taken is not.
TEST_F(WorkerTest, GivenUpRingOffIsSentAgainAfterTheReopening) {
    StartConnected();
    SetRing(1);
    RunTicks(1);  // tick 1: frame, ring on
    EXPECT_EQ(TakeReports().back(), "ring on");
    host.Take();
    bus.HoldWrites();
    SetRing(0);
    RunTicks(3);  // tick 2: the ring-off report is given up
    EXPECT_EQ(host.Take(),
              (Lines{"log UpdateRing, ringState = 0", "log VK-71: error updating, Timeout"}));
    bus.Unplug();  // the held report fails with the handset: it never arrives
    bus.Plug();
    RunTicks(96);  // to tick 100: reopened
    EXPECT_EQ(host.Take(), (Lines{"log VK-71 connected"}));
    RunTicks(1);
    const Lines restored = TakeReports();
    ASSERT_EQ(restored.size(), 2u) << "the clock, then the ringer";
    EXPECT_EQ(restored[1], "ring off");
    EXPECT_EQ(host.Take(), (Lines{"log UpdateRing, ringState = 0"}));

    bus.FailOnce(VirtualHidBus::Operation::Read);
    RunTicks(1);
    host.Take();
    RunTicks(98);  // reopened on tick 200 after a failed read
    RunTicks(1);
    EXPECT_EQ(TakeReports().size(), 1u) << "only the frame: the ring-off was taken";
    EXPECT_EQ(host.Take(), (Lines{"log VK-71 connected"}));
}

TEST_F(WorkerTest, StopWhileTheHandsetHoldsTheBlankFrame) {
    StartConnected();
    host.Take();
    bus.HoldWrites();
    const uint64_t before = clock.Now();
    worker->Shutdown();
    EXPECT_EQ(clock.Now() - before, 1000u) << "the blank frame waits its bound, no longer";
    EXPECT_TRUE(host.Take().empty()) << "a failed blank frame is not logged";
    EXPECT_EQ(bus.HeldWriteCount(), 1u);
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

// A slow handset takes each report some time after it was written. A stop that comes
// while it has one cuts the rest of the tick's writes; the blank frame then has a write
// bound of its own, so a handset that answers is blanked whenever the stop came, within
// two bounds and a tick. Only one whose write was just given up is closed unblanked.
TEST_F(WorkerTest, StopBlanksAHandsetThatTookItsLastWrite) {
    const struct {
        const char* label;
        uint32_t takesMs;     // how long the handset takes each write
        bool duringTheFrame;  // the stop comes as it takes the frame, else after the tick
        uint64_t stopMs;      // from the tick's start to the end of the shutdown
        Lines reports;        // what the handset took by then
        size_t givenUp;
        Lines logs;  // after the start
    } cases[] = {
        {"stop while the handset has the frame",
         900,
         true,
         900 + 100 + 50 + 900,
         {"display date='     ' digits='555       ' lit=number", "display blank"},
         0,
         {}},
        {"stop after the tick",
         900,
         false,
         900 + 30 + 900 + 30 + 100 + 50 + 900,
         {"display date='     ' digits='555       ' lit=number", "ring on", "display blank"},
         0,
         {"log UpdateRing, ringState = 1"}},
        {"stop after a tick whose frame the handset held past its bound",
         1200,
         false,
         1000 + 50,
         {},
         1,
         {"log VK-71: error updating, Timeout"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bus.TakeWritesAfter(0);
        StartConnected();
        bus.TakeWritesAfter(c.takesMs);
        struct Stopper {
            std::atomic<bool>* run;
            bool armed;
        } stopper{&run, c.duringTheFrame};
        bus.SetReportListener(
            [](void* context, int, const VirtualHidBus::Report&) {
                auto* s = static_cast<Stopper*>(context);
                if (s->armed) {
                    s->run->store(false);
                }
            },
            &stopper);
        SetCall(1, "555");
        SetRing(1);
        host.Take();
        const uint64_t before = clock.Now();
        RunTicks(1);
        run.store(false);
        worker->Shutdown();
        bus.SetReportListener(nullptr, nullptr);
        EXPECT_EQ(clock.Now() - before, c.stopMs);
        EXPECT_EQ(TakeReports(), c.reports);
        EXPECT_EQ(bus.HeldWriteCount(), c.givenUp);
        EXPECT_EQ(host.Take(), c.logs) << "a cut ring report is not announced";
        EXPECT_EQ(bus.OpenHandleCount(), 0);
        bus.ReleaseWrites();
        TakeReports();
        SetRing(0);
        phone = std::make_unique<PhoneState>();
    }
}

TEST_F(WorkerTest, TickCountWrapsWithoutEffectBeyondTheSchedule) {
    bus.Unplug();
    CreateTicker(4294967200u);  // a multiple of 100, 96 ticks before the wrap
    RunTicks(97);
    EXPECT_EQ(host.Take(),
              (Lines{"log Running VK-71 comm thread", "log Error opening VK-71: Device not found",
                     "log Error opening VK-71: Device not found"}))
        << "tried at 4294967200 and at 0";
    RunTicks(99);
    EXPECT_TRUE(host.Take().empty()) << "ticks 1 to 99";
    RunTicks(1);
    EXPECT_EQ(host.Take(), (Lines{"log Error opening VK-71: Device not found"})) << "tick 100";
}

TEST_F(WorkerTest, ClockWithoutCalendarTime) {
    clock.SetCalendarAvailable(false);
    StartConnected();
    RunTicks(4);
    EXPECT_EQ(TakeReports(), (Lines{"display date='-----' digits='    ------' lit=clock1,clock2",
                                    "display date='-----' digits='    ------' lit=clock1,clock2"}));
}

// How the waits end. A report that arrives during a pause is decoded when it arrives,
// and the pause goes on to its time; a stop ends every wait at once; a closed handset
// is waited for in one wait until its next open attempt.

// What the host hears, each line with the virtual time at which it heard it.
struct TimedHost {
    VirtualClock* clock;
    std::vector<std::string> heard;

    void Attach() { StoreHostCallbacks(HostCallbacks{this, &OnLog, IgnoreConnect, &OnKey}); }
    void Note(const std::string& what) {
        heard.push_back(std::to_string(clock->Now()) + " " + what);
    }
    static int PHONE_API OnLog(void* cookie, const char* text) {
        std::string line(text);
        line.pop_back();  // the line end
        static_cast<TimedHost*>(cookie)->Note(line);
        return 0;
    }
    static int PHONE_API OnKey(void* cookie, int code, int state) {
        static_cast<TimedHost*>(cookie)->Note("key " + std::to_string(code) + " " +
                                              std::to_string(state));
        return 0;
    }
};

TEST_F(WorkerTest, ReportsAreHeardWhenTheyArriveAndTheTicksKeepTheirLength) {
    SetCallState(1, "5");
    StartConnected();
    bus.SendInput(0, 0);
    RunTicks(1);  // tick 1: the number, the reference report, and the pause
    TimedHost timed{&clock, {}};
    timed.Attach();
    const uint64_t t0 = clock.Now();
    SetRing(1);
    bus.SendInputAt(t0 + 10, 0x02, 0);     // in the pause before the ring report
    bus.SendInputAt(t0 + 40, 0x00, 0);     // in the pause after it
    bus.SendInputAt(t0 + 70, 0x00, 0x01);  // while the input stage waits
    bus.SendInputAt(t0 + 90, 0x03, 0x01);  // in the pause that ends the tick
    bus.SendInputAt(t0 + 95, 0x00, 0x01);
    RunTicks(1);
    const std::string at0 = std::to_string(t0);
    EXPECT_EQ(timed.heard, (Lines{at0 + " UpdateRing, ringState = 1",
                                  std::to_string(t0 + 10) + " Update buttons 00 -> 02",
                                  std::to_string(t0 + 10) + " key 3 1",
                                  std::to_string(t0 + 40) + " Update buttons 02 -> 00",
                                  std::to_string(t0 + 40) + " key 3 0",
                                  std::to_string(t0 + 70) + " Update hook 01",
                                  std::to_string(t0 + 70) + " key 12 0",
                                  std::to_string(t0 + 90) + " Update buttons 00 -> 03",
                                  std::to_string(t0 + 90) + " key 2 1",
                                  std::to_string(t0 + 95) + " Update buttons 03 -> 00",
                                  std::to_string(t0 + 95) + " key 2 0"}));
    const std::vector<VirtualHidBus::Report> reports = bus.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().at, t0 + 30) << "the ring report after its pause";
    // The input stage ended at the report at 70; the pauses went on to their time.
    EXPECT_EQ(clock.Now(), t0 + 30 + 30 + 10 + 50);
}

// Fast dialling with the ringer on, then a flood: every report is heard when it arrives,
// none is lost to the handle's queue, and the host ends with the handset's real state.
TEST_F(WorkerTest, BurstsAndFloodsAreHeardReportByReport) {
    StartConnected();
    bus.SendInput(0, 0);
    RunTicks(1);
    TimedHost timed{&clock, {}};
    timed.Attach();
    const uint64_t t0 = clock.Now();
    // 20 presses and releases at 10 keys a second, the ringer switched every 300 ms.
    std::vector<uint64_t> sent;
    for (int i = 0; i < 20; ++i) {
        sent.push_back(t0 + 3 + 100u * static_cast<unsigned>(i));
        sent.push_back(t0 + 53 + 100u * static_cast<unsigned>(i));
        bus.SendInputAt(sent[sent.size() - 2], 0x02, 0);
        bus.SendInputAt(sent.back(), 0x00, 0);
    }
    for (int i = 0; i < 7; ++i) {
        SetRing(i % 2 == 0 ? 1 : 0);
        RunTicks(2);
    }
    RunTicks(10);
    std::vector<uint64_t> keysAt;
    for (const std::string& line : timed.heard) {
        if (line.find(" key ") != std::string::npos) {
            keysAt.push_back(std::stoull(line));
        }
    }
    EXPECT_EQ(keysAt, sent) << "each event when its report arrived";

    // A flood: a report every millisecond for a second, far more than a handle queues;
    // the last one lets go of the key.
    timed.heard.clear();
    const uint64_t t1 = clock.Now();
    for (unsigned i = 0; i < 1000; ++i) {
        bus.SendInputAt(t1 + i, i % 2 == 0 ? 0x02 : 0x00, 0);
    }
    RunTicks(30);  // a tick's read ends at its report: about 50 ms each in the flood
    const size_t keys = static_cast<size_t>(std::count_if(
        timed.heard.begin(), timed.heard.end(),
        [](const std::string& line) { return line.find(" key ") != std::string::npos; }));
    EXPECT_EQ(keys, 1000u) << "every press and release";
    ASSERT_FALSE(timed.heard.empty());
    EXPECT_NE(timed.heard.back().find("key 3 0"), std::string::npos) << timed.heard.back();
}

TEST_F(WorkerTest, StopEndsEveryWaitAtOnce) {
    StartConnected();
    SetRing(1);
    run.store(false);
    clock.Wake();
    const uint64_t before = clock.Now();
    RunTicks(1);
    EXPECT_EQ(clock.Now(), before) << "no read, no pause";
    EXPECT_EQ(TakeReports(), Lines{}) << "a stop cuts the tick's writes";
    worker->Shutdown();
    EXPECT_EQ(TakeReports(), (Lines{"display blank"}));

    // Closed: the wait for the next open attempt ends too.
    bus.Unplug();
    clock.ClearWake();
    CreateTicker();
    clock.Wake();
    const uint64_t closedAt = clock.Now();
    EXPECT_EQ(worker->Tick(), 100u) << "the ticks until the next attempt, counted";
    EXPECT_EQ(clock.Now(), closedAt);
}

// While the handset is absent the worker wakes only for its open attempts: one wait
// covers the ticks in between, also across the wrap of the tick count.
TEST_F(WorkerTest, AbsentHandsetIsWaitedForInOneWaitPerAttempt) {
    bus.Unplug();
    CreateTicker();
    EXPECT_EQ(worker->Tick(), 100u);
    EXPECT_EQ(clock.Now(), 5000u);
    EXPECT_EQ(worker->Tick(), 100u);
    EXPECT_EQ(clock.Now(), 10000u);
    CreateTicker(4294967290u);
    EXPECT_EQ(worker->Tick(), 6u) << "4294967290 to 4294967295, then 0 is a multiple of 100";
    host.Take();
    worker->Tick();
    EXPECT_EQ(host.Take(), (Lines{"log Error opening VK-71: Device not found"}));
}

}  // namespace
