#include "hid/TransferRecordsWin32.h"

namespace {

// The event is signalled while no transfer runs: at its creation, and when the system
// ends a transfer; starting one resets it.
bool Ended(const TransferRecord& record) {
    return WaitForSingleObject(record.overlapped.hEvent, 0) == WAIT_OBJECT_0;
}

// On the process heap, which stays when the library goes.
TransferRecord* New() {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (event == nullptr) {
        return nullptr;
    }
    void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TransferRecord));
    if (memory == nullptr) {
        CloseHandle(event);
        return nullptr;
    }
    auto* record = static_cast<TransferRecord*>(memory);
    record->overlapped.hEvent = event;
    return record;
}

void Delete(TransferRecord* record) {
    CloseHandle(record->overlapped.hEvent);
    HeapFree(GetProcessHeap(), 0, record);
}

}  // namespace

TransferRecords::~TransferRecords() {
    // A record still owned by a device is pending only in a process that ends with its
    // worker cut off in a transfer: it is left, as a given-up one is.
    for (Slot& slot : slots) {
        if (slot.record != nullptr && Ended(*slot.record)) {
            Delete(slot.record);
        }
    }
}

TransferRecord* TransferRecords::Take() {
    std::lock_guard<std::mutex> guard(lock);
    FreeEnded();
    for (Slot& slot : slots) {
        if (slot.record == nullptr) {
            slot.record = New();
            slot.givenUp = false;
            return slot.record;
        }
    }
    return nullptr;
}

void TransferRecords::Return(TransferRecord* record) {
    std::lock_guard<std::mutex> guard(lock);
    for (Slot& slot : slots) {
        if (slot.record == record) {
            Delete(slot.record);
            slot.record = nullptr;
        }
    }
    FreeEnded();
}

void TransferRecords::GiveUp(const TransferRecord* record) {
    std::lock_guard<std::mutex> guard(lock);
    for (Slot& slot : slots) {
        if (slot.record == record) {
            slot.givenUp = true;
        }
    }
    FreeEnded();
}

void TransferRecords::FreeEnded() {
    for (Slot& slot : slots) {
        if (slot.record != nullptr && slot.givenUp && Ended(*slot.record)) {
            Delete(slot.record);
            slot.record = nullptr;
            slot.givenUp = false;
        }
    }
}
