// The process-wide log: formats a line and hands it to the host at once.
#pragma once

#include <mutex>
#include <new>

#if defined(_WIN32) && !defined(__clang__)
#define VK71_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define VK71_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

template <class T>
class CSingleton {
  public:
    // Created by the first call, from whichever thread, exactly once, and never destroyed,
    // so that it outlives the library's static objects: a worker that still runs while the
    // process ends may log. It lives in storage of the library's own rather than on the
    // heap, so that a library loaded and unloaded many times leaves nothing behind. A
    // function-local static: the language makes its initialisation once-only for
    // concurrent first calls, with no flag or lock of ours to keep beside it.
    static T& Instance() {
        alignas(T) static unsigned char storage[sizeof(T)];
        static T* const instance = new (storage) T();
        return *instance;
    }
};

class CLog : public CSingleton<CLog> {
  public:
    // Longest line text kept; the rest is dropped without a mark.
    static constexpr int kMaxLineChars = 1021;

    virtual ~CLog() = default;

    // Formats printf-style, keeps at most kMaxLineChars characters, adds one "\n" and
    // passes the line to the host. No heap is used per line.
    void Print(const char* format, ...) VK71_PRINTF_FORMAT(2, 3);
};
