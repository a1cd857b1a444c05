// The shipped DLL, loaded by path as the softphone loads it, driving the virtual VK-71
// minidriver through Wine's HID class driver: the search, the reports as the device
// receives them, the keys, an unplug and a plug-in, and the handles. Real time: the DLL
// runs on the system clock, so every wait is a bounded poll for a condition.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "DriverEnvironment.h"
#include "HandleCount.h"
#include "LoadedPlugin.h"
#include "WineHidDriver.h"
#include "hid/HidDevice.h"
#include "hid/HidPlatform.h"

namespace {

using Report = std::vector<uint8_t>;  // the report id, then the payload

WineHidDriver* driver = nullptr;

// Segments a to g of the characters the LCD can show, one bit each as the date line
// takes them; the number line takes each byte with its halves exchanged.
uint8_t Glyph(char c) {
    static const struct {
        char c;
        uint8_t segments;
    } font[] = {{'-', 0x40}, {'0', 0xBE}, {'1', 0x06}, {'2', 0x7C}, {'3', 0x5E}, {'4', 0xC6},
                {'5', 0xDA}, {'6', 0xFA}, {'7', 0x0E}, {'8', 0xFE}, {'9', 0xDE}, {'_', 0x10}};
    for (const auto& f : font) {
        if (f.c == c) {
            return f.segments;
        }
    }
    return 0;
}

uint8_t Swapped(uint8_t b) {
    return static_cast<uint8_t>((b << 4) | (b >> 4));
}

Report EmptyFrame() {
    Report r(34, 0);
    r[1] = 0x03;
    r[2] = 0x11;
    return r;
}

// Payload byte n of a report is r[1 + n].
Report NumberFrame(const std::string& text, bool registered) {
    Report r = EmptyFrame();
    for (size_t i = 0; i < text.size() && i < 10; ++i) {
        r[1 + 32 - i] = Swapped(Glyph(text[i]));
    }
    r[1 + 17] = static_cast<uint8_t>(0x01 | (registered ? 0x10 : 0));
    return r;
}

Report ClockFrame(const SYSTEMTIME& t, bool registered) {
    Report r = EmptyFrame();
    char date[8];
    char digits[12];
    snprintf(date, sizeof(date), "%02u-%02u", t.wMonth, t.wDay);
    snprintf(digits, sizeof(digits), "    %02u%02u%02u", t.wHour, t.wMinute, t.wSecond);
    for (int i = 0; i < 5; ++i) {
        r[1 + 18 + i] = Glyph(date[i]);
    }
    for (int i = 0; i < 10; ++i) {
        r[1 + 32 - i] = Swapped(Glyph(digits[i]));
    }
    r[1 + 25] |= 0x10;
    r[1 + 26] |= 0x10;
    // Sunday to Saturday: the byte and bit of each weekday's mark.
    static const int weekdayByte[7] = {24, 23, 18, 19, 20, 21, 22};
    static const uint8_t weekdayBit[7] = {0x10, 0x10, 0x01, 0x01, 0x01, 0x01, 0x01};
    r[1 + weekdayByte[t.wDayOfWeek]] |= weekdayBit[t.wDayOfWeek];
    if (registered) {
        r[1 + 17] |= 0x10;
    }
    return r;
}

Report RingReport(bool on) {
    Report r(34, 0);
    r[1] = 0x01;
    r[2] = on ? 0xFF : 0x00;
    r[3] = 0x11;
    return r;
}

SYSTEMTIME LocalNow() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return t;
}

// Whether the frame is the clock of some second from 'from' to 'to', a second either side.
bool IsClockBetween(const Report& frame, const SYSTEMTIME& from, const SYSTEMTIME& to,
                    bool registered) {
    FILETIME f, l;
    SystemTimeToFileTime(&from, &f);
    SystemTimeToFileTime(&to, &l);
    ULARGE_INTEGER first{}, last{};
    first.LowPart = f.dwLowDateTime;
    first.HighPart = f.dwHighDateTime;
    last.LowPart = l.dwLowDateTime;
    last.HighPart = l.dwHighDateTime;
    const uint64_t second = 10000000;
    for (uint64_t at = first.QuadPart - second; at <= last.QuadPart + second; at += second) {
        ULARGE_INTEGER value{};
        value.QuadPart = at;
        FILETIME ft{value.LowPart, value.HighPart};
        SYSTEMTIME t;
        FileTimeToSystemTime(&ft, &t);
        if (ClockFrame(t, registered) == frame) {
            return true;
        }
    }
    return false;
}

std::string Hex(const Report& r) {
    std::string text;
    char byte[4];
    for (uint8_t b : r) {
        snprintf(byte, sizeof(byte), "%02X ", b);
        text += byte;
    }
    return text;
}

// The index of the first occurrence of wanted at or after from, or -1.
int Find(const std::vector<Report>& reports, const Report& wanted, size_t from = 0) {
    for (size_t i = from; i < reports.size(); ++i) {
        if (reports[i] == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line + "\n"));
}

class DriverDllTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(driver, nullptr);
        ASSERT_TRUE(plugin.Loaded()) << LoadedPlugin::BuiltDll();
        std::vector<Report> old;
        for (VirtualDevice device :
             {VirtualDevice::OtherVendor, VirtualDevice::Handset, VirtualDevice::SecondHandset}) {
            ASSERT_TRUE(driver->TakeOutputs(device, old)) << driver->Error();
        }
        plugin.SetCallbacks();
    }

    void TearDown() override {
        plugin.Disconnect();
        driver->HoldWrites(VirtualDevice::Handset, false);
        driver->HoldReads(VirtualDevice::Handset, false);
        for (VirtualDevice device : {VirtualDevice::Handset, VirtualDevice::SecondHandset}) {
            for (DriverOperation operation :
                 {DriverOperation::Open, DriverOperation::Read, DriverOperation::Write}) {
                driver->SetFailure(device, operation, FailureMode::None);
            }
        }
        if (driver->InterfacePath(VirtualDevice::Handset).empty()) {
            EXPECT_TRUE(driver->Plug(VirtualDevice::Handset)) << driver->Error();
        }
    }

    DeviceStatus Status(VirtualDevice device) {
        DeviceStatus status;
        EXPECT_TRUE(driver->Status(device, status)) << driver->Error();
        return status;
    }

    // The handset's output reports so far in this test, oldest first.
    const std::vector<Report>& Outputs() {
        EXPECT_TRUE(driver->TakeOutputs(VirtualDevice::Handset, outputs)) << driver->Error();
        return outputs;
    }

    template <class Condition>
    bool Poll(Condition done, int timeoutMs, int stepMs = 10) {
        for (int waited = 0; waited < timeoutMs; waited += stepMs) {
            if (done()) {
                return true;
            }
            Sleep(stepMs);
        }
        return done();
    }

    bool WaitForOutput(const Report& wanted, int timeoutMs, size_t from = 0) {
        return Poll([&] { return Find(Outputs(), wanted, from) >= 0; }, timeoutMs);
    }

    // Handles are released by the class driver a moment after CloseHandle returns.
    bool WaitForOpenHandles(VirtualDevice device, int count) {
        return Poll([&] { return Status(device).openHandles == count; }, 3000);
    }

    void Input(uint8_t key, uint8_t hook) {
        ASSERT_TRUE(driver->QueueKeys(VirtualDevice::Handset, key, hook)) << driver->Error();
    }

    // Connects and waits for the handset to be opened; the open attempt is on the first
    // tick, so it takes well under a second.
    void ConnectAndWait() {
        ASSERT_EQ(plugin.Connect(), 0);
        ASSERT_TRUE(plugin.WaitForLog("VK-71 connected", 3000));
        ASSERT_TRUE(WaitForOpenHandles(VirtualDevice::Handset, 3));
    }

    void DisconnectAndCheckBlankAndHandles() {
        ASSERT_EQ(plugin.Disconnect(), 0);
        ASSERT_FALSE(Outputs().empty());
        EXPECT_EQ(Hex(Outputs().back()), Hex(EmptyFrame())) << "the blank frame comes last";
        for (VirtualDevice device :
             {VirtualDevice::OtherVendor, VirtualDevice::Handset, VirtualDevice::SecondHandset}) {
            EXPECT_TRUE(WaitForOpenHandles(device, 0))
                << "device " << static_cast<int>(device) << " keeps " << Status(device).openHandles
                << " handles";
        }
    }

    // Disconnect, with a watchdog that turns a hang into a failure of the whole program.
    void DisconnectWithin10Seconds() {
        HANDLE thread = CreateThread(nullptr, 0, &DisconnectThread, &plugin, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        if (WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) {
            fprintf(stderr, "Disconnect has not returned within 10 s\n");
            fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        DWORD result = 1;
        GetExitCodeThread(thread, &result);
        CloseHandle(thread);
        EXPECT_EQ(result, 0u);
    }

    static DWORD WINAPI DisconnectThread(LPVOID context) {
        return static_cast<DWORD>(static_cast<LoadedPlugin*>(context)->Disconnect());
    }

    LoadedPlugin plugin;
    std::vector<Report> outputs;
};

TEST_F(DriverDllTest, FoundBehindAnotherVendorsDeviceOnTheFirstTickAndShowsTheClock) {
    const std::vector<std::string> interfaces = WineHidDriver::HidInterfaces();
    auto position = [&](VirtualDevice device) {
        return static_cast<size_t>(
            std::find(interfaces.begin(), interfaces.end(), driver->InterfacePath(device)) -
            interfaces.begin());
    };
    const size_t other = position(VirtualDevice::OtherVendor);
    const size_t handset = position(VirtualDevice::Handset);
    const size_t second = position(VirtualDevice::SecondHandset);
    ASSERT_LT(second, interfaces.size());
    ASSERT_LT(other, handset) << "the other vendor's device is listed first";
    ASSERT_LT(handset, second);

    const uint32_t otherOpens = Status(VirtualDevice::OtherVendor).opensTotal;
    const SYSTEMTIME before = LocalNow();
    ConnectAndWait();
    const std::vector<std::string> logs = plugin.Logs();
    ASSERT_GE(logs.size(), 3u);
    EXPECT_EQ(logs[0], "Phone DLL for VK71 loaded\n");
    EXPECT_EQ(logs[1], "Running VK-71 comm thread\n");
    EXPECT_EQ(logs[2], "VK-71 connected\n") << "opened by the first attempt";

    EXPECT_GT(Status(VirtualDevice::OtherVendor).opensTotal, otherOpens)
        << "the search opened the other vendor's device before the handset";
    EXPECT_TRUE(WaitForOpenHandles(VirtualDevice::OtherVendor, 0)) << "and passed over it";
    EXPECT_EQ(Status(VirtualDevice::SecondHandset).openHandles, 0) << "the first VK-71 is taken";

    ASSERT_TRUE(Poll([&] { return !Outputs().empty(); }, 3000));
    const SYSTEMTIME after = LocalNow();
    EXPECT_TRUE(IsClockBetween(Outputs().front(), before, after, false)) << Hex(Outputs().front());

    DisconnectAndCheckBlankAndHandles();
    std::vector<Report> elsewhere;
    ASSERT_TRUE(driver->TakeOutputs(VirtualDevice::OtherVendor, elsewhere));
    ASSERT_TRUE(driver->TakeOutputs(VirtualDevice::SecondHandset, elsewhere));
    EXPECT_TRUE(elsewhere.empty()) << "only the handset was written to";
}

TEST_F(DriverDllTest, NumberFrameRingReportsAndBlankFrameArriveByteForByte) {
    ConnectAndWait();
    plugin.SetRegistrationState(1);
    plugin.SetCallState(1, "0123456789");
    plugin.Ring(1);
    const Report number = NumberFrame("0123456789", true);
    ASSERT_TRUE(WaitForOutput(RingReport(true), 3000)) << Hex(Outputs().back());
    const int numberAt = Find(Outputs(), number);
    ASSERT_GE(numberAt, 0) << Hex(Outputs().back());
    const int ringAt = Find(Outputs(), RingReport(true));
    EXPECT_EQ(ringAt, numberAt + 1) << "the ring stage follows the display stage";

    plugin.Ring(0);
    ASSERT_TRUE(WaitForOutput(RingReport(false), 3000, ringAt + 1));
    EXPECT_EQ(CountLines(plugin.Logs(), "UpdateRing, ringState = 1"), 1u);
    EXPECT_EQ(CountLines(plugin.Logs(), "UpdateRing, ringState = 0"), 1u);

    DisconnectAndCheckBlankAndHandles();
    const std::vector<Report>& all = Outputs();
    const std::vector<Report> tail(all.begin() + numberAt, all.end());
    EXPECT_EQ(tail.size(), 4u) << "during a call nothing is redrawn unasked";
}

TEST_F(DriverDllTest, KeyPressesReleasesAndHookChangesReachLpKey) {
    ConnectAndWait();
    // The first report after the opening is the reference only.
    Input(0x00, 0x00);
    const struct {
        uint8_t key;
        uint8_t hook;
    } reports[] = {
        {0x02, 0x00},  // key 3 down
        {0x00, 0x00},  // and up
        {0x00, 0x01},  // handset lifted
        {0x15, 0x01},  // key 0 down
        {0x00, 0x00},  // key 0 up and the handset replaced, in one report
    };
    for (const auto& r : reports) {
        Input(r.key, r.hook);
    }
    const std::vector<std::pair<int, int>> expected = {{3, 1}, {3, 0}, {12, 0},
                                                       {0, 1}, {0, 0}, {12, 1}};
    ASSERT_TRUE(plugin.WaitForKeys(expected.size(), 5000)) << plugin.Keys().size();
    std::vector<std::pair<int, int>> got;
    for (const auto& event : plugin.Keys()) {
        got.emplace_back(event.key, event.state);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(CountLines(plugin.Logs(), "Update buttons 00 -> 02"), 1u);
    EXPECT_EQ(CountLines(plugin.Logs(), "Update hook 01"), 1u);
    DisconnectAndCheckBlankAndHandles();
}

TEST_F(DriverDllTest, UnplugUnderAReadFailsAtOnceAndTheReplugRestoresNumberAndRinger) {
    ConnectAndWait();
    plugin.SetCallState(1, "5551234");
    plugin.Ring(1);
    const Report number = NumberFrame("5551234", false);
    ASSERT_TRUE(WaitForOutput(RingReport(true), 3000));
    ASSERT_GE(Find(Outputs(), number), 0);

    // The worker keeps its read pending from tick to tick: unplugged at any moment, the
    // read fails at once.
    ASSERT_GT(Status(VirtualDevice::Handset).readsTotal, 0u);
    const int64_t readStarted = LoadedPlugin::Now();
    ASSERT_TRUE(driver->Unplug(VirtualDevice::Handset)) << driver->Error();
    const double unplugMs = LoadedPlugin::Milliseconds(LoadedPlugin::Now() - readStarted);
    ASSERT_TRUE(plugin.WaitForLog("VK-71: error reading report", 3000));
    const double failedMs = LoadedPlugin::Milliseconds(LoadedPlugin::Now() - readStarted);
    if (unplugMs < 80) {
        EXPECT_LT(failedMs, 100) << "the pending read fails with the unplug, not at its time-out";
    }
    EXPECT_EQ(CountLines(plugin.Logs(), "VK-71: error reading report"), 1u);
    EXPECT_EQ(Status(VirtualDevice::Handset).openHandles, 0);

    const size_t reportsBefore = Outputs().size();
    ASSERT_TRUE(driver->Plug(VirtualDevice::Handset)) << driver->Error();
    const size_t logsAtPlug = plugin.Logs().size();
    // Closed, the worker tries every 100 ticks of about 50 ms.
    ASSERT_TRUE(plugin.WaitForLog("VK-71 connected", 15000, 2));
    const std::vector<std::string> logs = plugin.Logs();
    for (size_t i = logsAtPlug; i < logs.size(); ++i) {
        EXPECT_NE(logs[i].rfind("Error opening VK-71", 0), 0u) << "the next attempt opens it";
    }
    ASSERT_TRUE(WaitForOutput(RingReport(true), 3000, reportsBefore));
    const int numberAgain = Find(Outputs(), number, reportsBefore);
    EXPECT_GE(numberAgain, 0) << "the number is shown again";
    EXPECT_EQ(Find(Outputs(), RingReport(true), reportsBefore), numberAgain + 1)
        << "and the ringer rings again";
    EXPECT_TRUE(WaitForOpenHandles(VirtualDevice::Handset, 3));
    DisconnectAndCheckBlankAndHandles();
}

// Unplugged on the hook, lifted, plugged in again: the first report after the reopening
// tells the host of the lift. The key held in it is not announced; its release is.
TEST_F(DriverDllTest, HookLiftedWhileUnpluggedIsToldAfterTheReplug) {
    ConnectAndWait();
    Input(0x00, 0x00);  // the reference: on the hook
    Input(0x00, 0x01);
    Input(0x00, 0x00);
    ASSERT_TRUE(plugin.WaitForKeys(2, 5000)) << "lifted and put down while open";
    ASSERT_TRUE(driver->Unplug(VirtualDevice::Handset)) << driver->Error();
    ASSERT_TRUE(WaitForOpenHandles(VirtualDevice::Handset, 0));
    ASSERT_TRUE(driver->Plug(VirtualDevice::Handset)) << driver->Error();
    ASSERT_TRUE(plugin.WaitForLog("VK-71 connected", 15000, 2));
    ASSERT_TRUE(WaitForOpenHandles(VirtualDevice::Handset, 3));
    Input(0x02, 0x01);  // lifted, with key 3 held
    Input(0x00, 0x01);
    const std::vector<std::pair<int, int>> expected = {{12, 0}, {12, 1}, {12, 0}, {3, 0}};
    ASSERT_TRUE(plugin.WaitForKeys(expected.size(), 5000)) << plugin.Keys().size();
    std::vector<std::pair<int, int>> got;
    for (const auto& event : plugin.Keys()) {
        got.emplace_back(event.key, event.state);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(CountLines(plugin.Logs(), "Update hook 01"), 2u);
    EXPECT_EQ(CountLines(plugin.Logs(), "Update buttons 02 -> 00"), 1u);
    DisconnectAndCheckBlankAndHandles();
}

// Key 5 held when the handset is unplugged, and let go meanwhile: the first report after
// the replug releases it to the host, and the next press is told as usual.
TEST_F(DriverDllTest, KeyHeldWhenUnpluggedIsReleasedAfterTheReplug) {
    ConnectAndWait();
    Input(0x00, 0x00);  // the reference
    Input(0x09, 0x00);  // key 5 down
    ASSERT_TRUE(plugin.WaitForKeys(1, 5000));
    ASSERT_TRUE(driver->Unplug(VirtualDevice::Handset)) << driver->Error();
    ASSERT_TRUE(WaitForOpenHandles(VirtualDevice::Handset, 0));
    ASSERT_TRUE(driver->Plug(VirtualDevice::Handset)) << driver->Error();
    ASSERT_TRUE(plugin.WaitForLog("VK-71 connected", 15000, 2));
    ASSERT_TRUE(WaitForOpenHandles(VirtualDevice::Handset, 3));
    Input(0x00, 0x00);
    Input(0x10, 0x00);  // key 7 down
    const std::vector<std::pair<int, int>> expected = {{5, 1}, {5, 0}, {7, 1}};
    ASSERT_TRUE(plugin.WaitForKeys(expected.size(), 5000)) << plugin.Keys().size();
    std::vector<std::pair<int, int>> got;
    for (const auto& event : plugin.Keys()) {
        got.emplace_back(event.key, event.state);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(CountLines(plugin.Logs(), "Update buttons 09 -> 00"), 1u);
    DisconnectAndCheckBlankAndHandles();
}

TEST_F(DriverDllTest, FailedWritesAndOpensAtTheDriverReachTheLog) {
    ConnectAndWait();
    ASSERT_TRUE(
        driver->SetFailure(VirtualDevice::Handset, DriverOperation::Write, FailureMode::Once));
    // Both VK-71s, or the search would take the second when the first cannot be opened.
    for (VirtualDevice device : {VirtualDevice::Handset, VirtualDevice::SecondHandset}) {
        ASSERT_TRUE(driver->SetFailure(device, DriverOperation::Open, FailureMode::Once));
    }
    // The next idle redraw fails, the handset is closed, the next open attempt fails and
    // the one after it succeeds.
    ASSERT_TRUE(plugin.WaitForLog("VK-71: error updating, Error calling I/O function", 3000));
    ASSERT_TRUE(plugin.WaitForLog("Error opening VK-71: Device not found", 8000))
        << ::testing::PrintToString(plugin.Logs())
        << " open failures armed: " << static_cast<int>(Status(VirtualDevice::Handset).failing[0])
        << static_cast<int>(Status(VirtualDevice::SecondHandset).failing[0]);
    ASSERT_TRUE(plugin.WaitForLog("VK-71 connected", 8000, 2));
    const size_t reportsBefore = Outputs().size();
    ASSERT_TRUE(Poll([&] { return Outputs().size() > reportsBefore; }, 3000))
        << "the clock is redrawn";
    DisconnectAndCheckBlankAndHandles();
}

// A handset that stops taking output reports holds the write, and no cancel reaches it
// under Wine: the plug-in gives it up after its bound, closes the handset and retries.
TEST_F(DriverDllTest, HeldWriteIsGivenUpAndDisconnectReturnsWhileTheHandsetHoldsIt) {
    ConnectAndWait();
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, true)) << driver->Error();
    // The next idle redraw, within four ticks, is held.
    ASSERT_TRUE(plugin.WaitForLog("VK-71: error updating, Timeout", 5000))
        << ::testing::PrintToString(plugin.Logs());
    EXPECT_TRUE(WaitForOpenHandles(VirtualDevice::Handset, 0)) << "closed after the failure";
    // The next opening's first frame is held too; the host disconnects meanwhile.
    ASSERT_TRUE(plugin.WaitForLog("VK-71 connected", 15000, 2));
    DisconnectWithin10Seconds();
    EXPECT_GE(Status(VirtualDevice::Handset).writesHeld, 1u);

    // The handset answers again: the writes given up reach it late, and a new Connect
    // finds a handset that works.
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, false)) << driver->Error();
    EXPECT_EQ(Status(VirtualDevice::Handset).writesHeld, 0u);
    ConnectAndWait();
    const size_t before = Outputs().size();
    ASSERT_TRUE(Poll([&] { return Outputs().size() > before; }, 3000)) << "the clock is shown";
    EXPECT_EQ(Outputs()[before][1], 0x03);
    Input(0x00, 0x00);
    Input(0x02, 0x00);
    ASSERT_TRUE(plugin.WaitForKeys(1, 5000));
    EXPECT_EQ(plugin.Keys()[0].key, 3);
    EXPECT_EQ(plugin.Keys()[0].state, 1);
    DisconnectAndCheckBlankAndHandles();
}

// A driver that holds a read past its cancel: the worker keeps that read pending from
// tick to tick, and at the stop gives it up after its cancel, its record kept until the
// read ends. The worker draws and blanks the LCD meanwhile, Disconnect returns, and the
// read ends late.
TEST_F(DriverDllTest, ReadHeldPastItsCancelIsGivenUpAndDisconnectReturns) {
    ASSERT_TRUE(driver->HoldReads(VirtualDevice::Handset, true)) << driver->Error();
    ConnectAndWait();
    ASSERT_TRUE(Poll([&] { return Status(VirtualDevice::Handset).readsHeld > 0; }, 3000));
    const uint32_t readsBefore = Status(VirtualDevice::Handset).readsTotal;
    const size_t before = Outputs().size();
    ASSERT_TRUE(Poll([&] { return Outputs().size() > before + 1; }, 3000))
        << "the worker goes on drawing the clock";
    EXPECT_EQ(Status(VirtualDevice::Handset).readsTotal, readsBefore)
        << "one read pending from tick to tick, none cancelled and started again";
    DisconnectWithin10Seconds();
    EXPECT_EQ(Hex(Outputs().back()), Hex(EmptyFrame()));
    EXPECT_EQ(Status(VirtualDevice::Handset).readsHeld, 1u) << "given up, still pending";

    // What the worker was spared: such a read outlives its cancel, so a wait for its end
    // would have held Disconnect until the driver let go.
    HANDLE handle = CreateFileA(driver->InterfacePath(VirtualDevice::Handset).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    static uint8_t bytes[65];  // the system may write here until the read ends
    static OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(ReadFile(handle, bytes, sizeof(bytes), nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    CancelIoEx(handle, &overlapped);
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 300), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the cancel did not end the held read";

    ASSERT_TRUE(driver->HoldReads(VirtualDevice::Handset, false)) << driver->Error();
    EXPECT_EQ(Status(VirtualDevice::Handset).readsHeld, 0u);
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(overlapped.hEvent);
    CloseHandle(handle);
    EXPECT_TRUE(WaitForOpenHandles(VirtualDevice::Handset, 0));
    ConnectAndWait();
    Input(0x00, 0x00);
    Input(0x02, 0x00);
    ASSERT_TRUE(plugin.WaitForKeys(1, 5000)) << "a handset that works after";
    DisconnectAndCheckBlankAndHandles();
}

TEST_F(DriverDllTest, UnplugDuringAHeldWriteIsNoticedAndANormalReopeningFollows) {
    ConnectAndWait();
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, true)) << driver->Error();
    ASSERT_TRUE(Poll([&] { return Status(VirtualDevice::Handset).writesHeld > 0; }, 3000));
    ASSERT_TRUE(driver->Unplug(VirtualDevice::Handset)) << driver->Error();
    // The held write fails with the unplug, unless the bound ran out first.
    ASSERT_TRUE(plugin.WaitFor(
        [](const std::vector<std::string>& lines, const std::vector<LoadedPlugin::KeyEvent>&) {
            for (const std::string& line : lines) {
                if (line.rfind("VK-71: error updating, ", 0) == 0) {
                    return true;
                }
            }
            return false;
        },
        3000));
    EXPECT_TRUE(WaitForOpenHandles(VirtualDevice::Handset, 0));
    ASSERT_TRUE(driver->Plug(VirtualDevice::Handset)) << driver->Error();
    EXPECT_FALSE(Status(VirtualDevice::Handset).holdingWrites) << "plugged in, it takes writes";
    ASSERT_TRUE(plugin.WaitForLog("VK-71 connected", 15000, 2));
    const size_t before = Outputs().size();
    ASSERT_TRUE(Poll([&] { return Outputs().size() > before; }, 3000)) << "the clock is shown";
    DisconnectAndCheckBlankAndHandles();
}

// The write records behind the plug-in's HID access, without a worker: each write that is
// given up keeps its record until the system ends it, so that its bytes stay valid; while
// the handset holds as many as the process allows, opening it fails.
TEST_F(DriverDllTest, GivenUpWritesAreCappedAndTheirRecordsFreedOnceTheyEnd) {
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, true)) << driver->Error();
    int given = 0;
    for (; given < 16; ++given) {
        HidDevice device(CreateSystemHidPlatform());
        const HidResult opened = device.Open(0x04B4, 0x0302, nullptr, nullptr);
        if (opened != HidResult::Ok) {
            EXPECT_EQ(opened, HidResult::IoError);
            EXPECT_EQ(device.LastSystemError(), static_cast<uint32_t>(ERROR_BUSY));
            break;
        }
        uint8_t frame[33] = {0x03, 0x11, static_cast<uint8_t>(given)};
        ASSERT_EQ(device.WriteReport(ReportType::Output, 0, frame, 33, 50), HidResult::Timeout);
        frame[2] = 0xEE;  // the caller's buffer is free again at once
    }
    EXPECT_EQ(given, 8) << "eight records at a time";
    EXPECT_EQ(Status(VirtualDevice::Handset).writesHeld, 8u);

    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, false)) << driver->Error();
    ASSERT_TRUE(Poll([&] { return Outputs().size() >= 8; }, 3000));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Outputs()[static_cast<size_t>(i)][3], i) << "given up in this order, intact";
    }
    HidDevice device(CreateSystemHidPlatform());
    ASSERT_EQ(device.Open(0x04B4, 0x0302, nullptr, nullptr), HidResult::Ok);
    const uint8_t frame[33] = {0x03, 0x11};
    EXPECT_EQ(device.WriteReport(ReportType::Output, 0, frame, 33, 1000), HidResult::Ok);
    device.Close();
    EXPECT_TRUE(WaitForOpenHandles(VirtualDevice::Handset, 0));
}

// The class driver keeps an input queue per open handle: every open handle hears every
// report, and a report sent while no handle is open, or left unread when one closes,
// reaches no later handle. The virtual handset of the native tests does the same.
TEST_F(DriverDllTest, EachOpenHandleHasItsOwnInputQueue) {
    // The key byte of the report read, -1 on a time-out, -2 on another result.
    auto key = [](HidDevice& device, uint32_t timeoutMs) {
        uint8_t data[17] = {};
        int length = 17;
        const HidResult result = device.ReadReport(ReportType::Input, 0, data, length, timeoutMs);
        return result == HidResult::Ok ? data[1] : result == HidResult::Timeout ? -1 : -2;
    };
    Input(0x01, 0x00);
    // The class driver asks for the next report only once it has dealt with the last, so
    // a new read pending means the report has gone wherever it goes.
    ASSERT_TRUE(Poll(
        [&] {
            const DeviceStatus status = Status(VirtualDevice::Handset);
            return status.inputQueued == 0 && status.readPending;
        },
        3000))
        << "the class driver takes input with no handle open";
    HidDevice first(CreateSystemHidPlatform());
    ASSERT_EQ(first.Open(0x04B4, 0x0302, nullptr, nullptr), HidResult::Ok);
    EXPECT_EQ(key(first, 300), -1) << "sent before the opening";

    HidDevice second(CreateSystemHidPlatform());
    ASSERT_EQ(second.Open(0x04B4, 0x0302, nullptr, nullptr), HidResult::Ok);
    Input(0x02, 0x00);
    EXPECT_EQ(key(first, 3000), 0x02);
    EXPECT_EQ(key(second, 3000), 0x02);

    Input(0x03, 0x00);
    EXPECT_EQ(key(second, 3000), 0x03) << "and so it is in the first handle's queue too";
    first.Close();
    Input(0x04, 0x00);
    EXPECT_EQ(key(second, 3000), 0x04);
    ASSERT_EQ(first.Open(0x04B4, 0x0302, nullptr, nullptr), HidResult::Ok);
    EXPECT_EQ(key(first, 300), -1) << "left unread at the closing, or sent while closed";
    first.Close();
    second.Close();
    EXPECT_TRUE(WaitForOpenHandles(VirtualDevice::Handset, 0));
}

// The process's handle count once it has stopped changing: a worker thread that has
// just finished may still be on its way out.
long SettledHandleCount() {
    long last = ProcessHandleCount();
    for (int i = 0; i < 40; ++i) {
        Sleep(50);
        const long now = ProcessHandleCount();
        if (now == last) {
            return now;
        }
        last = now;
    }
    return last;
}

bool GaveUpOrCouldNotOpen(const std::vector<std::string>& lines,
                          const std::vector<LoadedPlugin::KeyEvent>&) {
    for (const std::string& line : lines) {
        if (line == "VK-71: error updating, Timeout\n" ||
            line.rfind("Error opening VK-71: ", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Polls for a condition, every 10 ms for at most timeoutMs.
template <class Condition>
bool PollUntil(Condition done, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (done()) {
            return true;
        }
        Sleep(10);
    }
    return done();
}

// The handset's outputs since the last call, once it holds no write any more.
std::vector<Report> TakeOutputsOnceNoneHeld() {
    std::vector<Report> taken;
    for (int i = 0; i < 300; ++i) {
        DeviceStatus status;
        EXPECT_TRUE(driver->Status(VirtualDevice::Handset, status)) << driver->Error();
        if (status.writesHeld == 0) {
            break;
        }
        Sleep(10);
    }
    EXPECT_TRUE(driver->TakeOutputs(VirtualDevice::Handset, taken)) << driver->Error();
    return taken;
}

// A fresh load connects and the handset takes its writes: what earlier loads or
// processes left with the handset is out of the way.
void ExpectAFreshLoadDrivesTheHandset(const char* after) {
    LoadedPlugin plugin;
    plugin.SetCallbacks();
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_TRUE(plugin.WaitForLog("VK-71 connected", 5000)) << after;
    std::vector<Report> outputs;
    ASSERT_TRUE(PollUntil(
        [&] { return driver->TakeOutputs(VirtualDevice::Handset, outputs) && !outputs.empty(); },
        3000))
        << "the handset takes the writes of a fresh load " << after;
    ASSERT_EQ(plugin.Disconnect(), 0);
}

// The first session queries the settings and rings, and its first write is given up
// while the handset holds it; the host disconnects, unloads the library and loads it
// again. The new load knows nothing of the old one: its capabilities say the settings
// were not queried, it calls no callback of the old load's (the host may have freed what
// the old cookie points to) before its own SetCallbacks, and its session, which never
// rang, shows no old number and sends no ring report. The write given up reaches the
// handset intact after the library that made it was unloaded.
TEST(Reload, StartsFromAFirstLoadsStateAfterAWriteWasGivenUp) {
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, true)) << driver->Error();
    TakeOutputsOnceNoneHeld();
    LoadedPlugin first;
    ASSERT_TRUE(first.Loaded());
    first.SetCallbacks();
    EXPECT_FALSE(first.SettingsQueried());
    first.GetPhoneSettings();
    ASSERT_TRUE(first.SettingsQueried());
    first.SetCallState(1, "5551234");
    first.Ring(1);
    ASSERT_EQ(first.Connect(), 0);
    ASSERT_TRUE(first.WaitForLog("VK-71: error updating, Timeout", 5000))
        << ::testing::PrintToString(first.Logs());
    ASSERT_EQ(first.Disconnect(), 0);
    first.Unload();
    const size_t firstLines = first.Logs().size();

    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, false)) << driver->Error();
    const std::vector<Report> late = TakeOutputsOnceNoneHeld();
    ASSERT_EQ(late.size(), 1u) << "the write given up ends after the unload";
    EXPECT_EQ(Hex(late[0]), Hex(NumberFrame("5551234", false))) << "from a record still intact";

    LoadedPlugin second;
    ASSERT_TRUE(second.Loaded());
    EXPECT_FALSE(second.SettingsQueried()) << "the capabilities of a first load";
    ASSERT_EQ(second.Connect(), 0);  // before SetCallbacks: nobody is to hear of it
    std::vector<Report> outputs;
    ASSERT_TRUE(PollUntil(
        [&] { return driver->TakeOutputs(VirtualDevice::Handset, outputs) && !outputs.empty(); },
        3000))
        << "the new session opens the handset and draws";
    EXPECT_EQ(first.Logs().size(), firstLines)
        << "a line went to the old load's cookie: " << first.Logs().back();
    second.SetCallbacks();
    // The clock is redrawn every fourth tick: a second frame means the ring stage of the
    // first one's tick is over.
    ASSERT_TRUE(PollUntil(
        [&] { return driver->TakeOutputs(VirtualDevice::Handset, outputs) && outputs.size() >= 2; },
        3000));
    ASSERT_EQ(second.Disconnect(), 0);
    ASSERT_TRUE(driver->TakeOutputs(VirtualDevice::Handset, outputs)) << driver->Error();
    EXPECT_EQ(Find(outputs, NumberFrame("5551234", false)), -1) << "no old number";
    EXPECT_EQ(Find(outputs, RingReport(true)), -1) << "the handset does not ring on its own";
    EXPECT_EQ(CountLines(second.Logs(), "UpdateRing, ringState = 1"), 0u);
    EXPECT_EQ(first.Logs().size(), firstLines);
    EXPECT_EQ(Hex(outputs.back()), Hex(EmptyFrame()));
}

// A host that loads, connects, disconnects and unloads the plug-in again and again while
// the handset holds every write: each load starts afresh and has its first frame given
// up, and each unload leaves at most a load's records, an event each, to the process;
// once the handset lets the writes go, they reach it intact, and the handset works.
TEST(Reload, EachUnloadLeavesAtMostALoadsRecordsAndTheirWritesEndIntact) {
    constexpr int kLoads = 10;
    constexpr long kRecordsPerLoad = 8;
    {
        // What a first load and session keep for good (the runtime's and the system's
        // one-time records) is not counted.
        LoadedPlugin warmUp;
        warmUp.SetCallbacks();
        ASSERT_EQ(warmUp.Connect(), 0);
        ASSERT_TRUE(warmUp.WaitForLog("VK-71 connected", 5000));
        ASSERT_EQ(warmUp.Disconnect(), 0);
    }
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, true)) << driver->Error();
    TakeOutputsOnceNoneHeld();
    const long before = SettledHandleCount();
    long keptAfterTwo = 0;
    long keptAfterAll = 0;
    for (int i = 0; i < kLoads; ++i) {
        LoadedPlugin plugin;
        ASSERT_TRUE(plugin.Loaded());
        EXPECT_FALSE(plugin.SettingsQueried()) << "load " << i;
        plugin.GetPhoneSettings();
        plugin.SetCallbacks();
        const std::string text = "55500" + std::to_string(i);
        plugin.SetCallState(1, text.c_str());
        ASSERT_EQ(plugin.Connect(), 0);
        ASSERT_TRUE(plugin.WaitFor(&GaveUpOrCouldNotOpen, 5000))
            << "load " << i << ": " << ::testing::PrintToString(plugin.Logs());
        EXPECT_EQ(CountLines(plugin.Logs(), "VK-71: error updating, Timeout"), 1u);
        ASSERT_EQ(plugin.Disconnect(), 0);
        plugin.Unload();
        const long kept = SettledHandleCount() - before;
        EXPECT_LE(kept, kRecordsPerLoad * (i + 1)) << "load " << i;
        if (i == 1) {
            keptAfterTwo = kept;
        }
        keptAfterAll = kept;
    }
    // The system keeps a few records of its own from the first writes held; from then on
    // each unload leaves the event of its one write still held, and nothing more.
    EXPECT_LE(keptAfterAll - keptAfterTwo, (kLoads - 2) + 2);
    DeviceStatus status;
    ASSERT_TRUE(driver->Status(VirtualDevice::Handset, status)) << driver->Error();
    EXPECT_EQ(status.writesHeld, static_cast<uint32_t>(kLoads));

    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, false)) << driver->Error();
    const std::vector<Report> late = TakeOutputsOnceNoneHeld();
    ASSERT_EQ(late.size(), static_cast<size_t>(kLoads));
    for (int i = 0; i < kLoads; ++i) {
        const std::string text = "55500" + std::to_string(i);
        EXPECT_EQ(Hex(late[static_cast<size_t>(i)]), Hex(NumberFrame(text, false))) << "load " << i;
    }
    ExpectAFreshLoadDrivesTheHandset("after the loads that held writes");
}

// The child of the test below: loads the DLL, connects while the handset holds every
// write, signals the event named once its first frame is given up, and waits to be
// killed (it ends by itself after a minute, should nobody kill it).
int HoldingChild(const char* eventName) {
    HANDLE given = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
    LoadedPlugin plugin;
    if (given == nullptr || !plugin.Loaded()) {
        return 2;
    }
    plugin.SetCallbacks();
    plugin.SetCallState(1, "5550100");
    plugin.Connect();
    if (!plugin.WaitForLog("VK-71: error updating, Timeout", 10000)) {
        return 3;
    }
    SetEvent(given);
    Sleep(60000);
    return 4;
}

// Processes killed while the handset holds the writes they gave up: the system ends those
// writes, with the processes or when the handset lets them go (Wine: then, intact), and
// the next process that loads the DLL finds a handset that takes its own writes.
TEST(Reload, ProcessesKilledWhileTheirWritesAreHeldLeaveTheHandsetToTheNext) {
    constexpr int kChildren = 3;
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, true)) << driver->Error();
    TakeOutputsOnceNoneHeld();
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    for (int i = 0; i < kChildren; ++i) {
        const std::string eventName = "Local\\vk71-driver-test-given-up-" +
                                      std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(i);
        HANDLE given = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
        ASSERT_NE(given, nullptr);
        std::string command = std::string("\"") + program + "\" --holding-child " + eventName;
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION child{};
        ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &child))
            << GetLastError();
        HANDLE waited[] = {given, child.hProcess};
        const DWORD woke = WaitForMultipleObjects(2, waited, FALSE, 20000);
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        EXPECT_EQ(woke, WAIT_OBJECT_0) << "child " << i << " gave no write up; exit code " << code;
        TerminateProcess(child.hProcess, 9);
        EXPECT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        CloseHandle(given);
    }
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, false)) << driver->Error();
    const std::vector<Report> late = TakeOutputsOnceNoneHeld();
    EXPECT_LE(late.size(), static_cast<size_t>(kChildren)) << "at most the writes given up";
    for (const Report& report : late) {
        EXPECT_EQ(Hex(report), Hex(NumberFrame("5550100", false)));
    }
    DeviceStatus status;
    ASSERT_TRUE(driver->Status(VirtualDevice::Handset, status)) << driver->Error();
    EXPECT_EQ(status.writesHeld, 0u);
    EXPECT_EQ(status.openHandles, 0);

    ExpectAFreshLoadDrivesTheHandset("after the killed processes");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--holding-child") {
        return HoldingChild(argv[2]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DriverEnvironment(
        driver,
        {VirtualDevice::OtherVendor, VirtualDevice::Handset, VirtualDevice::SecondHandset}));
    return RUN_ALL_TESTS();
}
