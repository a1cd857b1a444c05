// What an overlapped transfer handed to the system keeps, before and after its device has
// given it up.
//
// The system may end an overlapped transfer long after the plug-in stopped waiting for
// it: after its handle was closed, its worker ended, or the host unloaded the library
// (a HID class driver may pass a write on as a request of its own that no cancel
// reaches). Until then it may write into the transfer's OVERLAPPED and buffer, and it
// signals the transfer's event. So every transfer goes through a record that owns all
// three, and the records keep these promises:
// - A record lives on the process heap and refers to nothing of the library's, its code
//   and its data included: the host may unload the library at any moment, and the next
//   load starts with no record at all, whatever the handset did before. Nothing pins the
//   library.
// - A record stays allocated, and its event open, until the system has ended its
//   transfer. A device returns its record when no transfer of it is pending; a given-up
//   record is freed as soon as this load looks at its records after the transfer ended
//   (a record taken, returned or given up, and the unload).
// - A load holds at most kMaxRecords records at a time, those of open devices included:
//   a handset that holds every transfer cannot take more from the process, and a device
//   finds none to take until one of them has ended.
// - At an unload, the records whose transfers still run are left to the process: at most
//   kMaxRecords for each load, each one heap block of sizeof(TransferRecord) bytes and
//   one event handle, kept for good if the system never ends the transfer.
#pragma once

#include <windows.h>

#include <mutex>

#include "hid/HidReport.h"

// One transfer handed to the system: the record it completes, whose event is the
// record's own (manual reset, signalled while no transfer runs), and the bytes it reads
// into or writes from.
struct TransferRecord {
    OVERLAPPED overlapped;
    ReportBuffer bytes;
};

class TransferRecords {
  public:
    static constexpr int kMaxRecords = 8;

    TransferRecords() = default;
    // The unload: frees every record with no transfer running, and leaves the rest.
    ~TransferRecords();
    TransferRecords(const TransferRecords&) = delete;
    TransferRecords& operator=(const TransferRecords&) = delete;

    // A record for a device, zeroed but for its event. Null when all kMaxRecords are in
    // use or held by transfers that have not ended, or when the system has no memory or
    // event left.
    TransferRecord* Take();
    // The device is done with its record, and no transfer of it is pending.
    void Return(TransferRecord* record);
    // The record's transfer goes on without its device, which must not touch it again.
    void GiveUp(const TransferRecord* record);

  private:
    struct Slot {
        TransferRecord* record = nullptr;
        bool givenUp = false;  // its device let it go while the system still had it
    };
    // Under the lock: frees the given-up records whose transfers have ended.
    void FreeEnded();

    std::mutex lock;
    Slot slots[kMaxRecords];
};
