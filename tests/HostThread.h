// A thread of the host, as the softphone makes them: on Windows a native thread from
// CreateThread (not a winpthreads thread, whose join can hang once native threads
// that used its locks have come and gone), elsewhere a std::thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#if defined(_WIN32)
#include <windows.h>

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
            WaitForSingleObject(handle, INFINITE);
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
#include <thread>

class HostThread {
  public:
    explicit HostThread(std::function<void()> body) : thread(std::move(body)) {}
    ~HostThread() { Join(); }
    HostThread(HostThread&&) = default;
    void Join() {
        if (thread.joinable()) {
            thread.join();
        }
    }

  private:
    std::thread thread;
};
#endif
