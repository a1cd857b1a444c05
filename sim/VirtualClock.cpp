/*
 * Keeps time as a millisecond counter that its callers move, and works out the calendar from that
 * counter and a base in seconds. The stepped clock adds a handshake between two threads under one
 * mutex: the worker parks at the end of a tick, and the controller grants ticks and waits until
 * they are used up and the worker is parked again.
 */
#include "sim/VirtualClock.h"

#include <chrono>

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last: January and February belong to
    // the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year from 1 March. For 2024-03-06 it is 5, and the result is 5 * 146097 + 8771 -
    // 719468 = 19788.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, through the same years from March: 19788 gives back 2024-03-06.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

}  // namespace

VirtualClock::VirtualClock() : baseSeconds(0) {
    SetCalendar(2024, 3, 6, 9, 5, 7);
}

bool VirtualClock::Sleep(uint32_t ms) {
    if (woken.load()) {
        return true;
    }
    now.fetch_add(ms);
    return false;
}

void VirtualClock::SetCalendar(int year, int month, int day, int hour, int minute, int second) {
    baseSeconds.store(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second);
}

bool VirtualClock::LocalTime(std::tm& out) {
    if (!calendarAvailable.load()) {
        return false;
    }
    const int64_t seconds = baseSeconds.load() + static_cast<int64_t>(now.load() / 1000);
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division rounds towards zero, so a moment before 1970 needs a step back: -1 second becomes
    // day -1, second 86399.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int year = 0, month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    out = std::tm{};
    out.tm_year = year - 1900;
    out.tm_mon = month - 1;
    out.tm_mday = day;
    out.tm_hour = static_cast<int>(rest / 3600);
    out.tm_min = static_cast<int>(rest / 60 % 60);
    out.tm_sec = static_cast<int>(rest % 60);
    // The 11 is 4 for Thursday plus 7 to keep the sum positive: day 19788 gives (6 + 11) % 7 = 3,
    // a Wednesday.
    out.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    out.tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
    out.tm_isdst = 0;
    return true;
}

bool SteppedClock::SleepTicks(uint32_t ticks, uint32_t tickMs) {
    for (uint32_t i = 0; i < ticks; ++i) {
        if (Sleep(tickMs)) {
            return true;
        }
        Park();
    }
    // A wake during the last Park, or with no ticks asked for, is still reported.
    return Woken();
}

void SteppedClock::TickEnded(uint32_t) {
    Park();
}

void SteppedClock::Park() {
    std::unique_lock<std::mutex> guard(lock);
    parked = true;
    changed.notify_all();
    // A worker being stopped is let go at once, so that Disconnect never waits on a grant.
    changed.wait(guard, [&] { return granted > 0 || Woken(); });
    // A wake lets the worker through without a grant, and the unsigned count must not drop below
    // 0.
    if (granted > 0) {
        --granted;
    }
    parked = false;
    ++ended;
    changed.notify_all();
}

void SteppedClock::Wake() {
    // Under the lock, the wake cannot fall between Park's test of its condition and its wait,
    // where the notification would be lost.
    std::lock_guard<std::mutex> guard(lock);
    VirtualClock::Wake();
    changed.notify_all();
}

bool SteppedClock::WaitUntilParked(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, limit, [&] { return parked && granted == 0; });
}

bool SteppedClock::RunTicks(uint64_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    const uint64_t target = ended + n;
    granted += n;
    changed.notify_all();
    // A tick is counted in ended when its grant is taken, before it runs, so parked is needed to
    // know that the last one has finished.
    return changed.wait_for(guard, limit,
                            [&] { return ended >= target && parked && granted == 0; });
}
