// Output reports that the virtual VK-71 holds pending, as a device that has stopped
// taking them does, seen through Wine's HID class driver with plain Win32 calls on the
// handset's interface: a held write waits until released, cancelled from below or
// unplugged, and what Wine does with one that its writer cancels and closes. Real time:
// every wait is a generous watchdog on an event or a bounded poll for a condition.
#include <windows.h>

#include <winioctl.h>  // before hidclass.h, for its request codes

#include <hidclass.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DriverEnvironment.h"
#include "WineHidDriver.h"

namespace {

using Report = std::vector<uint8_t>;  // the report id, then the payload

constexpr DWORD kWatchdogMs = 10000;
// Long enough for a write that was going to complete to have done so; a write that is
// held shows in the driver's status before this check.
constexpr DWORD kStillPendingMs = 300;
// What the system leaves in OVERLAPPED.Internal: the request's NTSTATUS.
using NtStatus = LONG;
constexpr NtStatus kStatusPending = 0x00000103;
constexpr NtStatus kStatusSuccess = 0;

WineHidDriver* driver = nullptr;

// A report the handset takes: report id 0 and 33 payload bytes, told apart by the last.
Report OutputReport(uint8_t mark) {
    Report r(34, 0);
    r[1] = 0x03;
    r[2] = 0x11;
    r[33] = mark;
    return r;
}

// How a report is sent: as the plug-in writes, or as HidD_SetOutputReport does.
enum class Sender { WriteFile, SetOutputReport };

// A write in flight. The system writes into its OVERLAPPED when it completes, so it
// lives on the heap and is freed only once its event is signalled.
struct InFlight {
    Report report;
    OVERLAPPED overlapped{};
    DWORD startError = 0;  // ERROR_IO_PENDING, or 0 when it completed at once
};

class DriverHoldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(driver, nullptr);
        std::vector<Report> old;
        ASSERT_TRUE(driver->TakeOutputs(VirtualDevice::Handset, old)) << driver->Error();
    }

    void TearDown() override {
        if (driver->InterfacePath(VirtualDevice::Handset).empty()) {
            EXPECT_TRUE(driver->Plug(VirtualDevice::Handset)) << driver->Error();
        }
        EXPECT_TRUE(driver->HoldWrites(VirtualDevice::Handset, false)) << driver->Error();
        for (HANDLE handle : handles) {
            CloseHandle(handle);
        }
        for (InFlight* write : writes) {
            // One that never ended keeps its memory: the system may still complete it.
            if (WaitForSingleObject(write->overlapped.hEvent, kWatchdogMs) == WAIT_OBJECT_0) {
                CloseHandle(write->overlapped.hEvent);
                delete write;
            } else {
                ADD_FAILURE() << "a write never ended; its memory is left to it";
            }
        }
        EXPECT_TRUE(WaitForOpenHandles(0)) << Status().openHandles << " handles stay open";
    }

    DeviceStatus Status() {
        DeviceStatus status;
        EXPECT_TRUE(driver->Status(VirtualDevice::Handset, status)) << driver->Error();
        return status;
    }

    std::vector<Report> Outputs() {
        std::vector<Report> reports;
        EXPECT_TRUE(driver->TakeOutputs(VirtualDevice::Handset, reports)) << driver->Error();
        return reports;
    }

    template <class Condition>
    bool Poll(Condition done, int timeoutMs = 5000) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (done()) {
                return true;
            }
            Sleep(10);
        }
        return done();
    }

    bool WaitForHeld(uint32_t count) {
        return Poll([&] { return Status().writesHeld == count; });
    }

    // The class driver releases a handle a moment after CloseHandle returns.
    bool WaitForOpenHandles(int count) {
        return Poll([&] { return Status().openHandles == count; });
    }

    // The handset's HID interface, opened as the plug-in opens it; closed at the end
    // unless the test closes it first (Close).
    HANDLE Open() {
        const std::string path = driver->InterfacePath(VirtualDevice::Handset);
        EXPECT_FALSE(path.empty());
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
        if (handle != INVALID_HANDLE_VALUE) {
            handles.push_back(handle);
        }
        return handle;
    }

    void Close(HANDLE handle) {
        for (size_t i = 0; i < handles.size(); ++i) {
            if (handles[i] == handle) {
                handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(i));
                EXPECT_TRUE(CloseHandle(handle)) << GetLastError();
                return;
            }
        }
        ADD_FAILURE() << "not a handle of this test";
    }

    // Starts the write; null if the system refused it at once.
    InFlight* Start(HANDLE handle, const Report& report, Sender how = Sender::WriteFile) {
        auto* write = new InFlight;
        write->report = report;
        write->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        BOOL done = FALSE;
        if (how == Sender::WriteFile) {
            done = WriteFile(handle, write->report.data(), static_cast<DWORD>(report.size()),
                             nullptr, &write->overlapped);
        } else {
            done = DeviceIoControl(handle, IOCTL_HID_SET_OUTPUT_REPORT, write->report.data(),
                                   static_cast<DWORD>(report.size()), nullptr, 0, nullptr,
                                   &write->overlapped);
        }
        write->startError = done ? 0 : GetLastError();
        if (!done && write->startError != ERROR_IO_PENDING) {
            ADD_FAILURE() << "the write was refused: error " << write->startError;
            CloseHandle(write->overlapped.hEvent);
            delete write;
            return nullptr;
        }
        writes.push_back(write);
        return write;
    }

    // The write's result once its event is signalled (a watchdog, not a measure):
    // GetOverlappedResult's, with the error it leaves.
    ::testing::AssertionResult Ended(HANDLE handle, InFlight* write, BOOL& result, DWORD& error,
                                     DWORD& bytes) {
        if (WaitForSingleObject(write->overlapped.hEvent, kWatchdogMs) != WAIT_OBJECT_0) {
            return ::testing::AssertionFailure() << "the write did not end";
        }
        result = GetOverlappedResult(handle, &write->overlapped, &bytes, FALSE);
        error = result ? 0 : GetLastError();
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult Succeeded(HANDLE handle, InFlight* write) {
        BOOL result = FALSE;
        DWORD error = 0;
        DWORD bytes = 0;
        ::testing::AssertionResult ended = Ended(handle, write, result, error, bytes);
        if (!ended) {
            return ended;
        }
        if (!result) {
            return ::testing::AssertionFailure() << "the write failed: error " << error;
        }
        return ::testing::AssertionSuccess();
    }

    static bool StillPending(InFlight* write) {
        return WaitForSingleObject(write->overlapped.hEvent, kStillPendingMs) == WAIT_TIMEOUT;
    }

    std::vector<HANDLE> handles;
    std::vector<InFlight*> writes;
};

TEST_F(DriverHoldTest, HeldWritesWaitUntilReleasedThenArriveInOrder) {
    const struct {
        const char* label;
        Sender how;
    } senders[] = {{"WriteFile", Sender::WriteFile},
                   {"IOCTL_HID_SET_OUTPUT_REPORT", Sender::SetOutputReport}};
    for (const auto& sender : senders) {
        SCOPED_TRACE(sender.label);
        HANDLE handle = Open();
        ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, true)) << driver->Error();
        InFlight* first = Start(handle, OutputReport(1), sender.how);
        InFlight* second = Start(handle, OutputReport(2), sender.how);
        ASSERT_TRUE(first != nullptr && second != nullptr);
        EXPECT_EQ(first->startError, static_cast<DWORD>(ERROR_IO_PENDING));
        ASSERT_TRUE(WaitForHeld(2)) << Status().writesHeld << " held";
        EXPECT_TRUE(Status().holdingWrites);
        EXPECT_TRUE(StillPending(first));
        EXPECT_TRUE(StillPending(second));
        EXPECT_TRUE(Outputs().empty()) << "a held report has not reached the device";

        ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, false)) << driver->Error();
        EXPECT_TRUE(Succeeded(handle, first));
        EXPECT_TRUE(Succeeded(handle, second));
        if (sender.how == Sender::WriteFile) {
            DWORD bytes = 0;
            ASSERT_TRUE(GetOverlappedResult(handle, &first->overlapped, &bytes, FALSE));
            EXPECT_EQ(bytes, 34u) << "the writer sees the whole report written";
        }
        EXPECT_EQ(Outputs(), (std::vector<Report>{OutputReport(1), OutputReport(2)}));
        const DeviceStatus released = Status();
        EXPECT_FALSE(released.holdingWrites);
        EXPECT_EQ(released.writesHeld, 0u);

        InFlight* later = Start(handle, OutputReport(3), sender.how);
        ASSERT_NE(later, nullptr);
        EXPECT_TRUE(Succeeded(handle, later)) << "later writes go through";
        EXPECT_EQ(Outputs(), std::vector<Report>{OutputReport(3)});
        Close(handle);
        EXPECT_TRUE(WaitForOpenHandles(0));
    }
}

TEST_F(DriverHoldTest, AWriteCancelledFromBelowFailsUnreceivedAndHoldingGoesOn) {
    HANDLE handle = Open();
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, true)) << driver->Error();
    InFlight* cancelled = Start(handle, OutputReport(1));
    ASSERT_NE(cancelled, nullptr);
    ASSERT_TRUE(WaitForHeld(1));

    ASSERT_TRUE(driver->CancelHeldWrites(VirtualDevice::Handset)) << driver->Error();
    BOOL result = TRUE;
    DWORD error = 0;
    DWORD bytes = 0;
    ASSERT_TRUE(Ended(handle, cancelled, result, error, bytes));
    EXPECT_FALSE(result);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    const DeviceStatus status = Status();
    EXPECT_EQ(status.writesHeld, 0u);
    EXPECT_TRUE(status.holdingWrites);

    InFlight* next = Start(handle, OutputReport(2));
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(WaitForHeld(1)) << "the next write is held as well";
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, false)) << driver->Error();
    EXPECT_TRUE(Succeeded(handle, next));
    EXPECT_EQ(Outputs(), std::vector<Report>{OutputReport(2)}) << "the cancelled one never arrives";
}

TEST_F(DriverHoldTest, AnUnplugFailsTheHeldWritesAndThePluggedInDeviceTakesWrites) {
    HANDLE handle = Open();
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, true)) << driver->Error();
    InFlight* first = Start(handle, OutputReport(1));
    InFlight* second = Start(handle, OutputReport(2));
    ASSERT_TRUE(first != nullptr && second != nullptr);
    ASSERT_TRUE(WaitForHeld(2));

    ASSERT_TRUE(driver->Unplug(VirtualDevice::Handset)) << driver->Error();
    for (InFlight* write : {first, second}) {
        BOOL result = TRUE;
        DWORD error = 0;
        DWORD bytes = 0;
        ASSERT_TRUE(Ended(handle, write, result, error, bytes));
        EXPECT_FALSE(result);
    }
    Close(handle);
    EXPECT_TRUE(Outputs().empty());

    ASSERT_TRUE(driver->Plug(VirtualDevice::Handset)) << driver->Error();
    EXPECT_FALSE(Status().holdingWrites) << "a plug-in starts without holding";
    handle = Open();
    InFlight* after = Start(handle, OutputReport(3));
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(Succeeded(handle, after));
    EXPECT_EQ(Outputs(), std::vector<Report>{OutputReport(3)});
    Close(handle);
}

// Writes keep arriving while the device is held, cancelled and released: however they
// interleave, each write ends once, and the ones that succeeded, only they, arrive in the
// order they were written.
TEST_F(DriverHoldTest, WritesAmongHoldsCancelsAndReleasesEndOnceAndArriveAsTheySucceeded) {
    HANDLE handle = Open();
    std::vector<InFlight*> sent;
    for (uint8_t mark = 0; mark < 40; ++mark) {
        InFlight* write = Start(handle, OutputReport(mark));
        ASSERT_NE(write, nullptr);
        sent.push_back(write);
        if (mark % 5 == 1) {
            ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, true)) << driver->Error();
        } else if (mark % 5 == 3) {
            ASSERT_TRUE(driver->CancelHeldWrites(VirtualDevice::Handset)) << driver->Error();
        } else if (mark % 7 == 6) {
            ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, false)) << driver->Error();
        }
    }
    ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, false)) << driver->Error();

    std::vector<Report> succeeded;
    size_t cancelled = 0;
    for (InFlight* write : sent) {
        BOOL result = FALSE;
        DWORD error = 0;
        DWORD bytes = 0;
        ASSERT_TRUE(Ended(handle, write, result, error, bytes)) << int{write->report[33]};
        if (result) {
            succeeded.push_back(write->report);
        } else {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED)) << int{write->report[33]};
            ++cancelled;
        }
    }
    EXPECT_EQ(Outputs(), succeeded);
    EXPECT_EQ(Status().writesHeld, 0u);
    RecordProperty("cancelled", static_cast<int>(cancelled));
}

// Wine 8's class driver passes a write down as a request of its own: cancelling the
// writer's request or closing its handle does not reach it, so the write stays pending
// until the device answers and then completes as the device answered, handle or not. A
// writer that gives up on a write must keep its buffer and OVERLAPPED until then.
TEST_F(DriverHoldTest, AWriteCancelledAndClosedByItsWriterEndsOnlyWhenTheDeviceAnswers) {
    enum class End { Release, Unplug };
    const struct {
        const char* label;
        bool cancel;
        End end;
    } cases[] = {
        {"CancelIoEx, close, release", true, End::Release},
        {"CancelIoEx, close, unplug", true, End::Unplug},
        {"close, release", false, End::Release},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HANDLE handle = Open();
        ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, true)) << driver->Error();
        InFlight* write = Start(handle, OutputReport(1));
        ASSERT_NE(write, nullptr);
        ASSERT_TRUE(WaitForHeld(1));

        if (c.cancel) {
            EXPECT_TRUE(CancelIoEx(handle, &write->overlapped)) << GetLastError();
            EXPECT_TRUE(StillPending(write)) << "the cancel does not reach the device";
            EXPECT_EQ(Status().writesHeld, 1u);
        }
        Close(handle);
        EXPECT_TRUE(WaitForOpenHandles(0)) << "the handle closes under the pending write";
        EXPECT_TRUE(StillPending(write)) << "the write outlives its handle";
        EXPECT_EQ(Status().writesHeld, 1u);
        EXPECT_EQ(static_cast<NtStatus>(write->overlapped.Internal), kStatusPending);

        if (c.end == End::Release) {
            ASSERT_TRUE(driver->HoldWrites(VirtualDevice::Handset, false)) << driver->Error();
        } else {
            ASSERT_TRUE(driver->Unplug(VirtualDevice::Handset)) << driver->Error();
        }
        // The handle is gone: the result is read from the OVERLAPPED itself.
        ASSERT_EQ(WaitForSingleObject(write->overlapped.hEvent, kWatchdogMs), WAIT_OBJECT_0);
        const NtStatus status = static_cast<NtStatus>(write->overlapped.Internal);
        if (c.end == End::Release) {
            EXPECT_EQ(status, kStatusSuccess) << std::hex << status;
            EXPECT_EQ(write->overlapped.InternalHigh, 34u);
            EXPECT_EQ(Outputs(), std::vector<Report>{OutputReport(1)})
                << "a write its writer cancelled still reaches the device";
        } else {
            EXPECT_LT(status, 0) << "failed: " << std::hex << status;
            EXPECT_TRUE(Outputs().empty());
            ASSERT_TRUE(driver->Plug(VirtualDevice::Handset)) << driver->Error();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DriverEnvironment(driver, {VirtualDevice::Handset}));
    return RUN_ALL_TESTS();
}
