// A guard for a call that must return: unless it is destroyed within its limit, it calls
// onHang on a thread of its own, which is to end the program with a clear failure, so that
// a hang fails a test or a benchmark instead of holding it. The hung call's thread cannot
// be joined, so onHang should not return; if it does, destruction still waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class Watchdog {
  public:
    Watchdog(std::chrono::milliseconds limit, std::function<void()> onHang)
        : onHang(std::move(onHang)), thread([this, limit] { Run(limit); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        disarmed.notify_all();
        thread.join();
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    void Run(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(lock);
        if (!disarmed.wait_for(guard, limit, [this] { return done; })) {
            guard.unlock();
            onHang();
        }
    }

    const std::function<void()> onHang;
    std::mutex lock;
    std::condition_variable disarmed;
    bool done = false;
    std::thread thread;  // last: it runs with the members above in place
};
