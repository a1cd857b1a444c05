// An object with static storage that is never destroyed: a worker may still use it
// while a process that did not Disconnect ends, after the destructors of ordinary static
// objects have run.
#pragma once

#include <new>
#include <utility>

template <class T>
class NeverDestroyed {
  public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args) {
        new (storage) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(storage)); }

  private:
    alignas(T) unsigned char storage[sizeof(T)];
};
