// The Win32 transfer code against a real Win32 object in the handset's place: a
// message-mode named pipe served by the test, one pipe instance per transfer handle.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "HostThread.h"
#include "core/Clock.h"
#include "hid/HidDevice.h"
#include "hid/HidPlatformWin32.h"

namespace {

constexpr HidResult Ok = HidResult::Ok;
constexpr HidResult IoError = HidResult::IoError;
constexpr HidResult Timeout = HidResult::Timeout;

class PipeHandset {
  public:
    // bufferSize 0: a write of the plug-in stays pending until the handset reads it.
    explicit PipeHandset(const std::string& name, DWORD bufferSize = 4096)
        : path("\\\\.\\pipe\\" + name) {
        for (HANDLE& instance : instances) {
            instance = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX,
                                        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 2,
                                        bufferSize, bufferSize, 0, nullptr);
        }
    }
    ~PipeHandset() {
        for (HANDLE instance : instances) {
            if (instance != INVALID_HANDLE_VALUE) {
                CloseHandle(instance);
            }
        }
    }

    bool Created() const {
        return instances[0] != INVALID_HANDLE_VALUE && instances[1] != INVALID_HANDLE_VALUE;
    }

    // Tells the two instances apart: the one that receives the output report serves the
    // write handle, the other the read handle.
    bool Identify(HidPlatform& platform) {
        const uint8_t probe[] = {0, 0x42};
        if (platform.WriteOutput(probe, sizeof(probe), 1000) != Ok) {
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            DWORD available = 0;
            PeekNamedPipe(instances[i], nullptr, 0, nullptr, &available, nullptr);
            if (available > 0) {
                writeSide = instances[i];
                readSide = instances[1 - i];
                uint8_t got[8];
                DWORD count = 0;
                ReadFile(writeSide, got, sizeof(got), &count, nullptr);
                return true;
            }
        }
        return false;
    }

    // An input report from the handset: the id byte and the payload, as one message.
    bool Send(const uint8_t* bytes, DWORD count) {
        DWORD written = 0;
        return WriteFile(readSide, bytes, count, &written, nullptr) != FALSE;
    }

    std::string ReceiveOutput() {
        uint8_t got[128];
        DWORD count = 0;
        if (!ReadFile(writeSide, got, sizeof(got), &count, nullptr)) {
            return std::string();
        }
        return std::string(reinterpret_cast<char*>(got), count);
    }

    void BreakReadSide() {
        CloseHandle(readSide);
        for (HANDLE& instance : instances) {
            if (instance == readSide) {
                instance = INVALID_HANDLE_VALUE;
            }
        }
        readSide = INVALID_HANDLE_VALUE;
    }

    std::string path;
    HANDLE instances[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    HANDLE writeSide = INVALID_HANDLE_VALUE;
    HANDLE readSide = INVALID_HANDLE_VALUE;
};

const uint8_t kReport[] = {0, 0x00, 0x02, 0x01, 0, 0, 0, 0, 0};

class Win32HidTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int serial = 0;
        pipe = std::make_unique<PipeHandset>("vk71-" + std::to_string(GetCurrentProcessId()) + "-" +
                                             std::to_string(++serial));
        ASSERT_TRUE(pipe->Created());
        platform = std::make_unique<Win32HidPlatform>();
        ASSERT_EQ(platform->OpenHandles(pipe->path), Ok);
        ASSERT_TRUE(pipe->Identify(*platform));
    }

    std::unique_ptr<PipeHandset> pipe;
    std::unique_ptr<Win32HidPlatform> platform;
};

TEST_F(Win32HidTest, OutputReportIsOneWriteOfItsBytes) {
    uint8_t frame[34] = {0, 0x03, 0x11};
    ASSERT_EQ(platform->WriteOutput(frame, sizeof(frame), 1000), Ok);
    EXPECT_EQ(pipe->ReceiveOutput(), std::string(reinterpret_cast<char*>(frame), sizeof(frame)));
}

TEST_F(Win32HidTest, ReadThatCompletesAtOnce) {
    ASSERT_TRUE(pipe->Send(kReport, sizeof(kReport)));
    uint8_t buffer[65] = {};
    int count = 0;
    ASSERT_EQ(platform->ReadInput(buffer, count, 100, nullptr), Ok);
    EXPECT_EQ(count, 9);
    EXPECT_EQ(0, std::memcmp(buffer, kReport, sizeof(kReport)));
}

TEST_F(Win32HidTest, ReadThatCompletesWhileWaitedFor) {
    std::thread handset([&] {
        Sleep(300);  // long after the read has started and is waiting
        pipe->Send(kReport, sizeof(kReport));
    });
    uint8_t buffer[65] = {};
    int count = 0;
    EXPECT_EQ(platform->ReadInput(buffer, count, 10000, nullptr), Ok);
    JoinWithin(handset);
    EXPECT_EQ(count, 65);
    EXPECT_EQ(0, std::memcmp(buffer, kReport, sizeof(kReport)));
}

// A read not ended in time stays pending, into the platform's own buffer: nothing is
// cancelled, and the report that comes later is the next call's.
TEST_F(Win32HidTest, ReadNotEndedInTimeStaysPendingForTheNextCall) {
    struct Guarded {
        uint8_t buffer[65];
        uint8_t guard[16];
    } guarded;
    std::memset(&guarded, 0xEE, sizeof(guarded));
    int count = 0;
    EXPECT_EQ(platform->ReadInput(guarded.buffer, count, 30, nullptr), Timeout);

    // A report that arrives after the call has returned must not land in its buffer...
    ASSERT_TRUE(pipe->Send(kReport, sizeof(kReport)));
    Sleep(100);
    for (uint8_t byte : guarded.buffer) {
        ASSERT_EQ(byte, 0xEE);
    }
    for (uint8_t byte : guarded.guard) {
        ASSERT_EQ(byte, 0xEE);
    }
    // ...and is not lost: the next read delivers it.
    uint8_t buffer[65] = {};
    EXPECT_EQ(platform->ReadInput(buffer, count, 1000, nullptr), Ok);
    EXPECT_EQ(0, std::memcmp(buffer, kReport, sizeof(kReport)));
}

// The wake of the caller's clock ends the wait at once, as a stop does; the read stays
// pending and delivers the report that follows.
TEST_F(Win32HidTest, WakeEndsTheWaitAndTheReadGoesOn) {
    Clock& clock = SystemClock();
    clock.Wake();
    uint8_t buffer[65] = {};
    int count = 0;
    const DWORD before = GetTickCount();
    EXPECT_EQ(platform->ReadInput(buffer, count, 10000, &clock), Timeout);
    EXPECT_LT(GetTickCount() - before, 5000u) << "ended by the wake, not by the time";
    clock.ClearWake();
    ASSERT_TRUE(pipe->Send(kReport, sizeof(kReport)));
    EXPECT_EQ(platform->ReadInput(buffer, count, 1000, &clock), Ok);
    EXPECT_EQ(0, std::memcmp(buffer, kReport, sizeof(kReport)));
}

TEST_F(Win32HidTest, BrokenPipeIsAnIoError) {
    pipe->BreakReadSide();
    uint8_t buffer[65] = {};
    int count = 0;
    EXPECT_EQ(platform->ReadInput(buffer, count, 100, nullptr), IoError);
}

TEST_F(Win32HidTest, BrokenWhileWaitingIsAnIoError) {
    std::thread handset([&] {
        Sleep(100);
        pipe->BreakReadSide();
    });
    uint8_t buffer[65] = {};
    int count = 0;
    EXPECT_EQ(platform->ReadInput(buffer, count, 10000, nullptr), IoError);
    JoinWithin(handset);
}

// A pipe without a buffer holds a write until the handset reads it, as a handset that
// stops taking output reports does; unlike some HID class drivers, it ends the write at
// the cancel.
TEST(Win32HidWrites, WriteNotTakenWithinItsBoundIsATimeOut) {
    const std::string name = "vk71-held-" + std::to_string(GetCurrentProcessId()) + "-";
    auto platform = CreateSystemHidPlatform();
    for (int round = 0; round < 3; ++round) {
        PipeHandset pipe(name + std::to_string(round), 0);
        ASSERT_TRUE(pipe.Created());
        ASSERT_EQ(platform->OpenHandles(pipe.path), Ok);
        const uint8_t frame[34] = {0, 0x03, 0x11};
        EXPECT_EQ(platform->WriteOutput(frame, sizeof(frame), 50), Timeout) << "round " << round;
        EXPECT_EQ(platform->LastSystemError(), static_cast<uint32_t>(ERROR_TIMEOUT));
        platform->Close();
    }
}

// Whether the plug-in's end of a pipe instance has been closed. (Wine keeps no
// process handle count, so the handset's side tells instead.)
bool ClientClosed(HANDLE instance) {
    DWORD available = 0;
    return !PeekNamedPipe(instance, nullptr, 0, nullptr, &available, nullptr) &&
           GetLastError() == ERROR_BROKEN_PIPE;
}

TEST(Win32HidHandles, NoHandleLeftAfterCycles) {
    const std::string name = "vk71-cycles-" + std::to_string(GetCurrentProcessId());
    auto platform = CreateSystemHidPlatform();
    for (int i = 0; i < 5; ++i) {
        PipeHandset pipe(name + "-" + std::to_string(i));
        ASSERT_EQ(platform->OpenHandles(pipe.path), Ok);
        EXPECT_FALSE(ClientClosed(pipe.instances[0]));
        // A read left pending: the close cancels it, and the pipe ends it at once.
        uint8_t buffer[65] = {};
        int count = 0;
        EXPECT_EQ(platform->ReadInput(buffer, count, 1, nullptr), Timeout);
        platform->Close();
        EXPECT_TRUE(ClientClosed(pipe.instances[0])) << "cycle " << i;
        EXPECT_TRUE(ClientClosed(pipe.instances[1])) << "cycle " << i;
    }

    // Only one instance: the write handle opens, the read handle cannot; the write
    // handle stays until Close.
    const std::string lonePath = "\\\\.\\pipe\\" + name + "-lone";
    HANDLE lone =
        CreateNamedPipeA(lonePath.c_str(), PIPE_ACCESS_DUPLEX,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(lone, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform->OpenHandles(lonePath), IoError);
    EXPECT_FALSE(ClientClosed(lone));
    {
        // Opened again after the failure: the handle of the first try is released.
        PipeHandset again(name + "-again");
        ASSERT_EQ(platform->OpenHandles(again.path), Ok);
        EXPECT_TRUE(ClientClosed(lone));
        platform->Close();
    }
    EXPECT_TRUE(ClientClosed(lone));
    CloseHandle(lone);
}

}  // namespace
