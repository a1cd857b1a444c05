// What the C++ runtime linked into the DLL asks of threads, served by the system rather
// than by the thread library, whose records of the host's threads and whose key table
// (a lock of two semaphores) are freed only when a thread or the process ends, never when
// the library that holds them is unloaded: a host that loads and unloads the plug-in
// would lose a thread handle, an event and two semaphores every time. The DLL is linked
// with --wrap for each call below, so that the runtime's calls come here.
//
// - pthread_once: libgcc's registration of the unwind tables at every load, libstdc++'s
//   locale and the like. The thread library records each thread it did not create that
//   runs an initialisation; the system's one-time initialisation keeps nothing per
//   thread.
// - Thread-local keys: libgcc's emulated thread-local storage, which libstdc++'s
//   exception globals use, keeps each thread's data under one, so a thrown exception
//   creates one. The thread library keeps a key's values in its record of the thread.
//   Here a key is a fiber-local storage index of the system's, whose callback runs the
//   key's destructor when a thread ends; the keys are freed once the library's static
//   objects are gone, which runs the destructors of the values still held.
#include <errno.h>
#include <pthread.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

static_assert(sizeof(pthread_once_t) == sizeof(INIT_ONCE),
              "the runtime's once record holds the system's one");

namespace {

BOOL CALLBACK RunInit(PINIT_ONCE, PVOID init, PVOID*) {
    reinterpret_cast<void (*)()>(init)();
    return TRUE;
}

// The runtime makes one key; a few more are room to spare.
constexpr unsigned kMaxKeys = 4;

struct Key {
    std::atomic<bool> used{false};
    DWORD index = FLS_OUT_OF_INDEXES;
    void (*destructor)(void*) = nullptr;
};
Key keys[kMaxKeys];

// The system calls back with the value only: one callback per key.
template <unsigned I>
VOID WINAPI RunDestructor(PVOID value) {
    if (value != nullptr && keys[I].destructor != nullptr) {
        keys[I].destructor(value);
    }
}
constexpr PFLS_CALLBACK_FUNCTION kCallbacks[kMaxKeys] = {&RunDestructor<0>, &RunDestructor<1>,
                                                         &RunDestructor<2>, &RunDestructor<3>};

bool Valid(pthread_key_t key) {
    return key < kMaxKeys && keys[key].index != FLS_OUT_OF_INDEXES;
}

void FreeKeys() {
    for (Key& key : keys) {
        if (key.index != FLS_OUT_OF_INDEXES) {
            FlsFree(key.index);
            key.index = FLS_OUT_OF_INDEXES;
        }
    }
}

// The keys go after every static object of the library is destroyed, since any of them
// may use a key on its way. The static objects register their destructors with atexit as
// they are constructed, and the runtime registers its destructor list only after all of
// them, to run first; the registrations run last in, first out. So FreeKeys is
// registered before any of them, by the library's first initialiser.
__attribute__((constructor(101))) void FreeKeysLast() {
    atexit(&FreeKeys);
}

}  // namespace

// The linker's --wrap gives these calls their reserved names.
// NOLINTBEGIN(bugprone-reserved-identifier): the names --wrap requires

// PTHREAD_ONCE_INIT and INIT_ONCE_STATIC_INIT are both all zeros.
extern "C" int __wrap_pthread_once(pthread_once_t* once, void (*init)()) {
    if (once == nullptr || init == nullptr) {
        return EINVAL;
    }
    InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(once), &RunInit, reinterpret_cast<PVOID>(init),
                        nullptr);
    return 0;
}

extern "C" int __wrap_pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    for (unsigned i = 0; i < kMaxKeys; ++i) {
        bool taken = false;
        if (!keys[i].used.compare_exchange_strong(taken, true)) {
            continue;
        }
        keys[i].destructor = destructor;
        keys[i].index = FlsAlloc(kCallbacks[i]);
        if (keys[i].index == FLS_OUT_OF_INDEXES) {
            keys[i].used.store(false);
            return EAGAIN;
        }
        *key = i;
        return 0;
    }
    return EAGAIN;
}

extern "C" int __wrap_pthread_key_delete(pthread_key_t key) {
    if (!Valid(key)) {
        return EINVAL;
    }
    keys[key].destructor = nullptr;  // a deleted key's values are not destroyed
    FlsFree(keys[key].index);
    keys[key].index = FLS_OUT_OF_INDEXES;
    keys[key].used.store(false);
    return 0;
}

extern "C" void* __wrap_pthread_getspecific(pthread_key_t key) {
    return Valid(key) ? FlsGetValue(keys[key].index) : nullptr;
}

extern "C" int __wrap_pthread_setspecific(pthread_key_t key, const void* value) {
    if (!Valid(key)) {
        return EINVAL;
    }
    return FlsSetValue(keys[key].index, const_cast<void*>(value)) ? 0 : ENOMEM;
}

// NOLINTEND(bugprone-reserved-identifier)
