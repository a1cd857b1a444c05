// A thread of the host, as the softphone makes them: on Windows a native thread from
// CreateThread (not a winpthreads thread, whose join can hang once native threads
// that used its locks have come and gone), elsewhere a std::thread. Every join of a
// test's thread is bounded: a thread that has not ended within kJoinLimit ends the
// program with the running test's name, so that a hang fails instead of holding the suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "support/Watchdog.h"

// Far beyond what any thread of a test takes to end.
constexpr std::chrono::seconds kJoinLimit{120};

// Ends the program: a thread of the running test has not ended within kJoinLimit.
[[noreturn]] inline void JoinHung() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "hang: a thread of %s.%s has not ended within %lld s\n",
                 test != nullptr ? test->test_suite_name() : "?",
                 test != nullptr ? test->name() : "?", static_cast<long long>(kJoinLimit.count()));
    std::fflush(stderr);
    std::abort();
}

// Joins thread, within kJoinLimit.
inline void JoinWithin(std::thread& thread) {
    if (thread.joinable()) {
        Watchdog watchdog(kJoinLimit, [] { JoinHung(); });
        thread.join();
    }
}

#if defined(_WIN32)
#include <windows.h>

// Waits for a native thread's end, within kJoinLimit.
inline void JoinWithin(HANDLE thread) {
    const DWORD limit = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kJoinLimit).count());
    if (WaitForSingleObject(thread, limit) != WAIT_OBJECT_0) {
        JoinHung();
    }
}

class HostThread {
  public:
    explicit HostThread(std::function<void()> body)
        : work(std::make_unique<std::function<void()>>(std::move(body))),
          handle(CreateThread(nullptr, 0, &HostThread::Start, work.get(), 0, nullptr)) {}
    HostThread(HostThread&& other) noexcept
        : work(std::move(other.work)), handle(std::exchange(other.handle, nullptr)) {}
    ~HostThread() { Join(); }
    void Join() {
        if (handle != nullptr) {
            JoinWithin(handle);
            CloseHandle(handle);
            handle = nullptr;
        }
    }

  private:
    static DWORD WINAPI Start(LPVOID body) {
        (*static_cast<std::function<void()>*>(body))();
        return 0;
    }
    std::unique_ptr<std::function<void()>> work;
    HANDLE handle;
};

#else

class HostThread {
  public:
    explicit HostThread(std::function<void()> body) : thread(std::move(body)) {}
    ~HostThread() { Join(); }
    HostThread(HostThread&&) = default;
    void Join() { JoinWithin(thread); }

  private:
    std::thread thread;
};
#endif
