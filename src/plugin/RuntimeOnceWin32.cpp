// The one-time initialisations of the C++ runtime linked into the DLL: libgcc's
// registration of the unwind tables at every load, libstdc++'s locale and the like all
// go through pthread_once. The thread library's pthread_once keeps a record of each
// thread that it did not create and that runs an initialisation (a copy of the thread's
// handle and an event), and frees it only when that thread ends: the host thread that
// loads and unloads the library would keep one for every load, since the code that
// could free it is gone with the library. The DLL is linked with --wrap=pthread_once,
// so that the runtime's calls come here and use the system's one-time initialisation,
// which keeps nothing per thread.
#include <pthread.h>
#include <windows.h>

static_assert(sizeof(pthread_once_t) == sizeof(INIT_ONCE),
              "the runtime's once record holds the system's one");

namespace {

BOOL CALLBACK RunInit(PINIT_ONCE, PVOID init, PVOID*) {
    reinterpret_cast<void (*)()>(init)();
    return TRUE;
}

}  // namespace

// PTHREAD_ONCE_INIT and INIT_ONCE_STATIC_INIT are both all zeros.
extern "C" int __wrap_pthread_once(pthread_once_t* once, void (*init)()) {
    if (once == nullptr || init == nullptr) {
        return EINVAL;
    }
    InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(once), &RunInit, reinterpret_cast<PVOID>(init),
                        nullptr);
    return 0;
}
