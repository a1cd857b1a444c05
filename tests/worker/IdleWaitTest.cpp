// An open, idle handset is waited on once per clock redraw where a wake ends the wait:
// the host's changes, the handset's reports and a stop that come in that wait are taken
// on the tick, and at the time, they were taken when every tick waited on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "Fixture.h"
#include "ForwardingHidPlatform.h"
#include "bench/WakeUpCountingClock.h"

namespace {

using Lines = std::vector<std::string>;

// Something that comes while the worker waits, at a virtual time after the opening.
struct Arrival {
    enum Kind { Registration, Call, Ring, Key } kind;
    uint64_t at;
};

// A worker in virtual time that opens the handset, sends the reference report, and
// runs ticks ticks while arrivals come. What the host heard and the handset received,
// each with its time, and the time at the end.
struct Transcript {
    Lines heard;
    Lines received;
    uint64_t end = 0;
};

struct TimedLines {
    VirtualClock* clock;
    Lines* lines;
    static int PHONE_API OnLog(void* cookie, const char* text) {
        auto* self = static_cast<TimedLines*>(cookie);
        self->lines->push_back(std::to_string(self->clock->Now()) + " " + text);
        return 0;
    }
    static int PHONE_API OnKey(void* cookie, int code, int state) {
        auto* self = static_cast<TimedLines*>(cookie);
        self->lines->push_back(std::to_string(self->clock->Now()) + " key " + std::to_string(code) +
                               " " + std::to_string(state));
        return 0;
    }
};

// oneTickAtATime: the worker is granted one tick per call, so that no wait covers more
// than one tick: the schedule as it was, which the long waits must reproduce.
Transcript RunIdle(const std::vector<Arrival>& arrivals, uint32_t ticks, bool oneTickAtATime) {
    VirtualClock clock;
    VirtualHidBus bus(clock);
    PhoneState phone;
    Transcript out;
    TimedLines host{&clock, &out.heard};
    StoreHostCallbacks(HostCallbacks{&host, &TimedLines::OnLog, IgnoreConnect, &TimedLines::OnKey});
    HandsetTicker worker(phone, WorkerEnvironment{&clock, &bus, nullptr, nullptr});
    worker.Tick(1);  // opens the handset
    bus.SendInput(0, 0);
    struct Change {
        PhoneState* phone;
        Arrival::Kind kind;
    };
    std::vector<Change> changes;
    changes.reserve(arrivals.size());
    for (const Arrival& arrival : arrivals) {
        if (arrival.kind == Arrival::Key) {
            bus.SendInputAt(arrival.at, 0x02, 0);
            continue;
        }
        changes.push_back(Change{&phone, arrival.kind});
        bus.CallAt(
            arrival.at,
            [](void* context) {
                const Change& change = *static_cast<Change*>(context);
                if (change.kind == Arrival::Registration) {
                    change.phone->SetRegistration(1);
                } else if (change.kind == Arrival::Call) {
                    change.phone->SetCall(1, "42");
                } else {
                    change.phone->SetRing(1);
                }
            },
            &changes.back());
    }
    for (uint32_t done = 1; done < ticks;) {
        done += worker.Tick(oneTickAtATime ? 1 : ticks - done);
    }
    EXPECT_FALSE(clock.Woken()) << "a change's wake is not left for a stop";
    out.end = clock.Now();
    for (const VirtualHidBus::Report& report : bus.Reports()) {
        out.received.push_back(std::to_string(report.at) + " " +
                               DescribeReport(DecodeReport(report.bytes + 1, report.length - 1)));
    }
    worker.Shutdown();
    StoreHostCallbacks(HostCallbacks{});
    return out;
}

// The opening's tick ends at 50; tick 1 draws the first frame and reads the reference
// at once, so tick 2 starts at 100. Tick k (k >= 2) then starts at 100 + 150 (k - 2)
// while nothing comes, its input stage ending 100 ms later. Tick 4 redraws the clock
// and waits over ticks 5 to 7 at once, from 550 to 1000.
TEST(IdleWait, ChangesAndReportsInALongWaitAreTakenOnTheirOwnTick) {
    const struct {
        const char* what;
        std::vector<Arrival> arrivals;
        uint64_t drawnAt;  // the frame or the ring report that the change brings
        const char* drawn;
    } cases[] = {
        {"a registration in tick 5's input stage is drawn at tick 6",
         {{Arrival::Registration, 560}},
         700,
         "registered"},
        {"a call in tick 6's pause is drawn at tick 7", {{Arrival::Call, 820}}, 850, "42"},
        {"a ring in tick 7 is sent at tick 8, after its pause",
         {{Arrival::Ring, 900}},
         1030,
         "ring"},
        {"a change just past a tick's start waits for the next", {{Arrival::Call, 701}}, 850, "42"},
        {"a key in tick 5's input stage ends that tick 50 ms later",
         {{Arrival::Key, 600}, {Arrival::Call, 700}},
         800,
         "42"},
        {"a key in tick 5's pause leaves the ticks as they were",
         {{Arrival::Key, 680}, {Arrival::Call, 690}},
         700,
         "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Transcript once = RunIdle(c.arrivals, 12, true);
        const Transcript joined = RunIdle(c.arrivals, 12, false);
        EXPECT_EQ(joined.heard, once.heard);
        EXPECT_EQ(joined.received, once.received);
        EXPECT_EQ(joined.end, once.end);
        const auto drawn = std::find_if(
            joined.received.begin(), joined.received.end(),
            [&](const std::string& report) { return report.find(c.drawn) != std::string::npos; });
        ASSERT_NE(drawn, joined.received.end()) << ::testing::PrintToString(joined.received);
        EXPECT_EQ(std::stoull(*drawn), c.drawnAt) << *drawn;
    }
}

// A platform wait that a wake cannot end, as hidapi's on Linux: the virtual handset's
// reads, with the wake not seen.
class UnwakeableSource final : public HidPlatformSource {
  public:
    explicit UnwakeableSource(HidPlatformSource& inner) : inner(inner) {}
    std::unique_ptr<HidPlatform> CreatePlatform() override {
        return std::make_unique<Port>(inner.CreatePlatform());
    }

  private:
    class Port final : public ForwardingHidPlatform {
      public:
        using ForwardingHidPlatform::ForwardingHidPlatform;
        HidResult ReadInput(ReportBuffer& buffer, int& count, uint32_t timeoutMs, Clock*) override {
            return ForwardingHidPlatform::ReadInput(buffer, count, timeoutMs, nullptr);
        }
        bool ReadEndsAtWake(Clock&) override { return false; }
    };
    HidPlatformSource& inner;
};

// Counted through the bench's clock and the bus's count of reads that waited: an idle
// worker wakes once per redraw where the wake ends its reads, and once per tick where
// it does not.
TEST(IdleWait, IdleOpenWorkerWakesOncePerRedrawWhereAWakeEndsItsReads) {
    for (const bool wakeable : {true, false}) {
        SCOPED_TRACE(wakeable ? "a wake ends the reads" : "the reads run out their time");
        VirtualClock time;
        WakeUpCountingClock clock(time);
        VirtualHidBus bus(time);
        UnwakeableSource unwakeable(bus);
        PhoneState phone;
        HandsetTicker worker(
            phone, WorkerEnvironment{&clock,
                                     wakeable ? static_cast<HidPlatformSource*>(&bus) : &unwakeable,
                                     nullptr, nullptr});
        StoreHostCallbacks(HostCallbacks{});
        worker.Tick(1);  // opens the handset
        bus.SendInput(0, 0);
        for (uint32_t done = 0; done < 3;) {
            done += worker.Tick(3 - done);  // ticks 1 to 3: the first frame, the reference
        }
        const WakeUpCountingClock::Counts before = clock.Read();
        const uint64_t readsBefore = bus.InputWaitCount();
        const uint64_t from = time.Now();
        for (uint32_t done = 0; done < 400;) {
            done += worker.Tick(400 - done);
        }
        const WakeUpCountingClock::Counts after = clock.Read();
        EXPECT_EQ(after.ticks - before.ticks, 400u);
        EXPECT_EQ(time.Now() - from, 400u * 150) << "every tick kept its length";
        EXPECT_EQ(after.WakeUps() - before.WakeUps(), 0u) << "no wait on the clock";
        EXPECT_EQ(bus.InputWaitCount() - readsBefore, wakeable ? 100u : 400u);
        EXPECT_EQ(bus.ReportCount(), 1u + 100) << "the first frame, then every redraw";
    }
}

// A stop that comes with a change in a long wait is kept: the worker clears the change's
// wake, not the stop's, and its tick ends at once.
TEST(IdleWait, StopThatComesWithAChangeEndsTheLongWait) {
    VirtualClock clock;
    VirtualHidBus bus(clock);
    PhoneState phone;
    std::atomic<bool> run{true};
    StoreHostCallbacks(HostCallbacks{});
    HandsetTicker worker(phone, WorkerEnvironment{&clock, &bus, nullptr, nullptr}, 0, &run);
    worker.Tick(1);
    struct Stop {
        PhoneState* phone;
        std::atomic<bool>* run;
        Clock* clock;
    } stop{&phone, &run, &clock};
    bus.CallAt(
        100,
        [](void* context) {
            auto* s = static_cast<Stop*>(context);
            s->phone->SetCall(1, "1");  // wakes the worker as a change
            s->run->store(false);       // then the owner stops it
            s->clock->Wake();
        },
        &stop);
    EXPECT_EQ(worker.Tick(), 1u) << "the tick of the first frame, ended by the stop";
    EXPECT_EQ(clock.Now(), 100u);
    EXPECT_TRUE(clock.Woken());
    worker.Shutdown();
}

}  // namespace
