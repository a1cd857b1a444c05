// A library with the plug-in's replacements for the runtime's thread keys and one static
// object that uses a key in its destructor, as the runtime's own objects may: the key
// must still hold its value there, since the keys are freed only after every static
// object of the library is gone.
#include <pthread.h>
#include <windows.h>

namespace {

// 1: the destructor found its value under the key; 2: the key was gone.
int* report = nullptr;

struct UsesAKeyOnItsWay {
    UsesAKeyOnItsWay() {
        created = pthread_key_create(&key, nullptr) == 0 && pthread_setspecific(key, &value) == 0;
    }
    ~UsesAKeyOnItsWay() {
        if (report != nullptr) {
            *report = created && pthread_getspecific(key) == &value ? 1 : 2;
        }
    }
    UsesAKeyOnItsWay(const UsesAKeyOnItsWay&) = delete;
    UsesAKeyOnItsWay& operator=(const UsesAKeyOnItsWay&) = delete;

    pthread_key_t key{};
    bool created = false;
    int value = 0;
};
UsesAKeyOnItsWay usesAKey;

}  // namespace

// Where the destructor reports, on the thread that unloads the library.
extern "C" __declspec(dllexport) void ReportInto(int* where) {
    report = where;
}
