/*
 * Simulates HID devices in memory behind the HidPlatform interface. Each Port has its own handles
 * and input queue; devices, recorded reports and scheduled input belong to the bus and are guarded
 * by its lock. Input passes through Queue to the open read handles and is fetched by ReadInput,
 * while output and feature reports pass through Record to the device's list and then to the
 * listener. Blocking calls share Wait, which moves virtual time on if the bus has a virtual clock
 * and otherwise waits in real time.
 */
#include "sim/VirtualHidBus.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr size_t kInputQueueSize = 64;
// Room set aside per device, so that recording does not reallocate the list until it has more
// reports than this.
constexpr size_t kReportsReserved = 4096;
constexpr char kPathPrefix[] = "virtual:";

// Reads the number behind the prefix: "virtual:12" gives 12. A wrong prefix, no digits or another
// character gives -1. The bound on id is tested before the next digit is added, so the value stays
// far below the int limit however long the path is.
int DeviceFromPath(const std::string& path) {
    const size_t prefix = sizeof(kPathPrefix) - 1;
    if (path.compare(0, prefix, kPathPrefix) != 0 || path.size() == prefix) {
        return -1;
    }
    int id = 0;
    for (size_t i = prefix; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9' || id > 100000) {
            return -1;
        }
        id = id * 10 + (path[i] - '0');
    }
    return id;
}

}  // namespace

// The input reports waiting on one open read handle. As the system's HID class keeps one
// per open handle, a report sent while no handle is open reaches no one, and what a
// handle had not read is gone when it closes.
struct VirtualHidBus::InputQueue {
    // A ring: head is the oldest report, and the queued ones follow it, wrapping at the end of the
    // array.
    struct Input {
        int length = 0;
        uint8_t bytes[kMaxPayload] = {};
    };
    Input queue[kInputQueueSize];
    size_t head = 0;
    size_t queued = 0;

    // The length must already lie within 0 to kMaxPayload, as the callers of Queue see to, because
    // Pop copies as many bytes as are stored here.
    void Push(const uint8_t* payload, int length) {
        if (queued == kInputQueueSize) {
            return;  // the handle's buffer is full: the report is lost, as on a real one
        }
        // The first free slot: with head 60 and 10 queued it is 70 % 64 = 6.
        Input& input = queue[(head + queued) % kInputQueueSize];
        input.length = length;
        // Slots are used again, so what an earlier, longer report left behind is wiped.
        std::memset(input.bytes, 0, sizeof(input.bytes));
        if (length > 0) {
            std::memcpy(input.bytes, payload, static_cast<size_t>(std::min(length, kMaxPayload)));
        }
        ++queued;
    }

    // Needs a queued report; ReadInput tests for one first. The payload goes in from the second
    // byte, since the first is the place of the report ID, and is left as it was.
    int Pop(ReportBuffer& buffer) {
        const Input& input = queue[head];
        std::memcpy(buffer + 1, input.bytes, static_cast<size_t>(input.length));
        head = (head + 1) % kInputQueueSize;
        --queued;
        return input.length;
    }

    void Clear() {
        head = 0;
        queued = 0;
    }
};

// State of one simulated device, guarded by the bus lock. Unplugging leaves the object in place
// with its recorded reports and settings, so the same number can be plugged in again.
struct VirtualHidBus::Device {
    DeviceTraits traits;
    bool present = true;
    uint64_t generation = 0;  // grows at every plugging in; a handle lives for one
    // The last key and hook sent, kept so that SetKey and SetHook can change one and repeat the
    // other.
    uint8_t key = 0;
    uint8_t hook = 0;
    uint8_t feature[kMaxPayload] = {};
    // Indexed by the value of Operation, which therefore has to stay below 3.
    bool failOnce[3] = {};
    bool failAlways[3] = {};
    bool holdingWrites = false;       // output reports are not taken until released
    uint32_t writeDelayMs = 0;        // how long each output report takes to be taken
    uint32_t systemWriteBoundMs = 0;  // 0: a held write waits as long as its writer asks
    std::vector<Report> reports;
    std::vector<Report> heldWrites;  // given up by their writers, still to be taken

    // Asking uses up a single failure, so this is called once per attempt and after the handle has
    // been checked. While failAlways is set, a pending single failure is kept for later.
    bool Fails(Operation operation) {
        const int i = static_cast<int>(operation);
        if (failAlways[i]) {
            return true;
        }
        if (failOnce[i]) {
            failOnce[i] = false;
            return true;
        }
        return false;
    }
};

// One user's view of the bus, with two separate sets of handles: deviceHandle for attributes,
// strings and feature reports, transferHandle for output and input reports. It enters itself in
// bus.ports so that Queue can find its read handle, and holds a reference to the bus, which must
// outlive it.
class VirtualHidBus::Port final : public HidPlatform {
  public:
    explicit Port(VirtualHidBus& bus) : bus(bus) {
        std::lock_guard<std::mutex> guard(bus.lock);
        bus.ports.push_back(this);
    }

    ~Port() override {
        // Close takes the bus lock itself, so it has to run before the guard below; the mutex
        // cannot be locked twice by one thread.
        Close();
        std::lock_guard<std::mutex> guard(bus.lock);
        bus.ports.erase(std::find(bus.ports.begin(), bus.ports.end(), this));
    }

    // The queue of this port's read handle when it is open on device id: where that
    // device's input reports go (called under the lock).
    InputQueue* ReadQueueOn(int id) {
        // Alive gives null for a handle from before the last unplugging, and null matches no
        // device, so such a handle hears nothing.
        return transferHandles == 2 &&
                       Alive(transferHandle) == bus.devices[static_cast<size_t>(id)].get()
                   ? &input
                   : nullptr;
    }

    // Takes a snapshot of the devices present, so the indexes given to InterfacePath do not shift
    // if one is plugged in or out meanwhile. With devices 0 and 2 present, index 1 gives
    // "virtual:2".
    void BeginEnumeration() override {
        std::lock_guard<std::mutex> guard(bus.lock);
        listed.clear();
        for (size_t i = 0; i < bus.devices.size(); ++i) {
            if (bus.devices[i]->present) {
                listed.push_back(static_cast<int>(i));
            }
        }
    }

    bool InterfacePath(uint32_t index, std::string& path) override {
        if (index >= listed.size()) {
            return false;
        }
        path = kPathPrefix + std::to_string(listed[index]);
        return true;
    }

    void EndEnumeration() override { listed.clear(); }

    bool OpenDeviceHandle(const std::string& path) override {
        // The old handle goes first, even if the new path turns out to be unusable. This locks the
        // bus itself and so comes before the guard.
        CloseDeviceHandle();
        const int id = DeviceFromPath(path);
        std::lock_guard<std::mutex> guard(bus.lock);
        if (id < 0 || static_cast<size_t>(id) >= bus.devices.size()) {
            return false;
        }
        Device& device = *bus.devices[static_cast<size_t>(id)];
        if (!device.present || !device.traits.openable) {
            return false;
        }
        // The generation ties the handle to this plugging in: after an unplug and a new plug the
        // numbers differ and the handle stays dead.
        deviceHandle = Handle{id, device.generation};
        ++bus.openHandles;
        return true;
    }

    void CloseDeviceHandle() override {
        // Tested so that a second close does not lower the bus's count again.
        if (deviceHandle.device >= 0) {
            std::lock_guard<std::mutex> guard(bus.lock);
            deviceHandle.device = -1;
            --bus.openHandles;
        }
    }

    bool GetAttributes(uint16_t& vendorId, uint16_t& productId) override {
        std::lock_guard<std::mutex> guard(bus.lock);
        Device* device = Alive(deviceHandle);
        if (device == nullptr || !device->traits.attributesReadable) {
            return false;
        }
        vendorId = device->traits.vendorId;
        productId = device->traits.productId;
        return true;
    }

    bool GetManufacturerString(uint16_t (&units)[kDeviceStringUnits]) override {
        return GetString(units, &DeviceTraits::manufacturer);
    }

    bool GetProductString(uint16_t (&units)[kDeviceStringUnits]) override {
        return GetString(units, &DeviceTraits::product);
    }

    // Replaces both transfer handles. The write handle is opened first and the read handle second,
    // and a failure between the two leaves the state that transferHandles 1 stands for.
    HidResult OpenHandles(const std::string& path) override {
        const int id = DeviceFromPath(path);
        std::lock_guard<std::mutex> guard(bus.lock);
        ReleaseTransferHandles();
        if (id < 0 || static_cast<size_t>(id) >= bus.devices.size()) {
            return HidResult::IoError;
        }
        Device& device = *bus.devices[static_cast<size_t>(id)];
        if (!device.present) {
            return HidResult::IoError;
        }
        transferHandle = Handle{id, device.generation};
        transferHandles = 1;  // the write handle
        ++bus.openHandles;
        // The write handle stays open and counted until Close or the next OpenHandles. Output
        // reports can still be written, but ReadInput gives IoError.
        if (device.Fails(Operation::Open)) {
            return HidResult::IoError;  // the read handle could not be opened
        }
        transferHandles = 2;
        ++bus.openHandles;
        input.Clear();  // a new handle has heard nothing yet
        return HidResult::Ok;
    }

    void Close() override {
        CloseDeviceHandle();
        std::lock_guard<std::mutex> guard(bus.lock);
        ReleaseTransferHandles();
    }

    HidResult WriteOutput(const uint8_t* buffer, uint32_t count, uint32_t timeoutMs) override {
        return Record(ReportType::Output, buffer, static_cast<int>(count), transferHandle,
                      timeoutMs);
    }

    // The report is recorded and passed to the listener, but does not change what GetFeature
    // returns; that comes from SetFeatureReport. The timeout of 0 has no effect, as Record waits
    // for output reports only.
    bool SetFeature(ReportBuffer& buffer) override {
        return Record(ReportType::Feature, buffer, sizeof(buffer), deviceHandle, 0) ==
               HidResult::Ok;
    }

    bool GetFeature(ReportBuffer& buffer) override {
        std::lock_guard<std::mutex> guard(bus.lock);
        Device* device = Alive(deviceHandle);
        if (device == nullptr || device->Fails(Operation::Read)) {
            return false;
        }
        std::memcpy(buffer + 1, device->feature, sizeof(device->feature));
        return true;
    }

    // Takes a queued report at once, or waits up to timeoutMs for one. A handle that no longer
    // reaches its device gives IoError, while a wait that ends with nothing queued, by time or by
    // a wake, gives Timeout.
    HidResult ReadInput(ReportBuffer& buffer, int& count, uint32_t timeoutMs,
                        Clock* wake) override {
        std::unique_lock<std::mutex> guard(bus.lock);
        Device* device = transferHandles == 2 ? Alive(transferHandle) : nullptr;
        if (device == nullptr || device->Fails(Operation::Read)) {
            return HidResult::IoError;
        }
        // Input scheduled for the present moment or earlier has to arrive before the queue is
        // looked at, or the read would wait for a report that is already due.
        bus.DeliverDue();
        if (input.queued > 0) {
            count = 1 + input.Pop(buffer);
            return HidResult::Ok;
        }
        // Counted after the queue was found empty, so reads answered at once are left out.
        ++bus.inputWaits;
        bus.Wait(guard, timeoutMs, &Port::InputOrGone, this, wake);
        // The device may have been unplugged during the wait, so the earlier pointer says nothing
        // about the handle now.
        device = Alive(transferHandle);
        if (device == nullptr) {
            return HidResult::IoError;
        }
        if (input.queued == 0) {
            return HidResult::Timeout;
        }
        input.Pop(buffer);
        count = kReportBufferSize;
        return HidResult::Ok;
    }

    // Only virtual time models the Windows wait that a wake ends.
    bool ReadEndsAtWake(Clock&) override { return bus.virtualClock != nullptr; }

  private:
    // A device of -1 means closed. Otherwise the handle works only while its generation equals the
    // device's.
    struct Handle {
        int device = -1;
        uint64_t generation = 0;
    };

    // The device behind a handle, if the handle still reaches it (called under the lock).
    Device* Alive(const Handle& handle) const {
        if (handle.device < 0) {
            return nullptr;
        }
        Device& device = *bus.devices[static_cast<size_t>(handle.device)];
        return device.present && device.generation == handle.generation ? &device : nullptr;
    }

    // Conditions for Wait, which takes a plain function and a context. A lost device ends the wait
    // too, so the caller has to look at the handle again to tell the two cases apart.
    static bool InputOrGone(void* context) {
        Port* port = static_cast<Port*>(context);
        return port->Alive(port->transferHandle) == nullptr || port->input.queued > 0;
    }

    static bool WriteTakenOrGone(void* context) {
        Port* port = static_cast<Port*>(context);
        Device* device = port->Alive(port->transferHandle);
        return device == nullptr || !device->holdingWrites;
    }

    // For a delayed write: nothing but the loss of the device cuts the delay short.
    static bool Gone(void* context) {
        Port* port = static_cast<Port*>(context);
        return port->Alive(port->transferHandle) == nullptr;
    }

    // Called under the lock. It takes off as many handles as are open, 0 to 2, so repeating it
    // changes nothing.
    void ReleaseTransferHandles() {
        bus.openHandles -= transferHandles;
        transferHandles = 0;
        transferHandle.device = -1;
        input.Clear();
    }

    bool GetString(uint16_t (&units)[kDeviceStringUnits], std::u16string DeviceTraits::*field) {
        std::lock_guard<std::mutex> guard(bus.lock);
        Device* device = Alive(deviceHandle);
        if (device == nullptr || !device->traits.stringsReadable) {
            return false;
        }
        const std::u16string& text = device->traits.*field;
        // One unit is kept for the closing 0, so a longer text is cut to kDeviceStringUnits - 1
        // units.
        const size_t n = std::min(text.size(), kDeviceStringUnits - 1);
        std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), units);
        units[n] = 0;
        return true;
    }

    // An output report waits up to timeoutMs while the device holds writes; one that is
    // still held then is given up by its writer and taken when the device lets go.
    HidResult Record(ReportType type, const uint8_t* buffer, int count, const Handle& handle,
                     uint32_t timeoutMs) {
        Report report;
        report.type = type;
        report.length = std::min(count, kReportBufferSize);
        std::memcpy(report.bytes, buffer, static_cast<size_t>(report.length));
        int id = -1;
        decltype(bus.listener) listener = nullptr;
        void* context = nullptr;
        {
            std::unique_lock<std::mutex> guard(bus.lock);
            Device* device = Alive(handle);
            // Fails stands last, so a write on a dead handle does not use up a single failure
            // meant for a real attempt.
            if (device == nullptr || (type == ReportType::Output && transferHandles == 0) ||
                device->Fails(Operation::Write)) {
                return HidResult::IoError;
            }
            if (type == ReportType::Output && device->holdingWrites) {
                const uint32_t systemBoundMs = device->systemWriteBoundMs;
                // A system bound replaces the writer's timeout, whether shorter or longer: with a
                // bound of 500 and a timeout of 100 the write waits up to 500 ms.
                bus.Wait(guard, systemBoundMs != 0 ? systemBoundMs : timeoutMs,
                         &Port::WriteTakenOrGone, this, nullptr);
                device = Alive(handle);
                if (device == nullptr) {
                    return HidResult::IoError;
                }
                if (device->holdingWrites) {
                    // A system that bounds the write itself cancels it: it never arrives.
                    if (systemBoundMs == 0) {
                        device->heldWrites.push_back(report);
                    }
                    return HidResult::Timeout;
                }
            } else if (type == ReportType::Output && device->writeDelayMs > 0) {
                const uint32_t delay = device->writeDelayMs;
                // With a delay of 50, a timeout of 80 waits 50 ms and records the report; a
                // timeout of 20 waits 20 ms, gives Timeout and leaves the report among the held
                // writes.
                bus.Wait(guard, std::min(delay, timeoutMs), &Port::Gone, this, nullptr);
                device = Alive(handle);
                if (device == nullptr) {
                    return HidResult::IoError;
                }
                if (timeoutMs < delay) {
                    device->heldWrites.push_back(report);
                    return HidResult::Timeout;
                }
            }
            // Stamped after the waits, so the time is when the device took the report, not when
            // the write began.
            report.at = bus.Now();
            device->reports.push_back(report);
            id = handle.device;
            listener = bus.listener;
            context = bus.listenerContext;
        }
        // Called with the lock released, so the listener can use the bus methods that take it.
        // That is also why it was copied together with its context under the lock.
        if (listener != nullptr) {
            listener(context, id, report);
        }
        return HidResult::Ok;
    }

    VirtualHidBus& bus;
    // Filled by BeginEnumeration and then read without the lock, so one thread at a time may
    // enumerate through a port.
    std::vector<int> listed;
    Handle deviceHandle;
    Handle transferHandle;
    int transferHandles = 0;  // 1: the write handle only, 2: write and read handles
    InputQueue input;         // what the read handle has not read yet
};

// The cast gives null for a clock of another kind, and waits then take real time. Device 0, with
// default traits, exists from the start.
VirtualHidBus::VirtualHidBus(Clock& clock) : virtualClock(dynamic_cast<VirtualClock*>(&clock)) {
    AddDevice(DeviceTraits{});
}

// Defined here, where Device is complete, as the owning pointers need in order to delete it.
VirtualHidBus::~VirtualHidBus() = default;

int VirtualHidBus::AddDevice(const DeviceTraits& traits) {
    auto device = std::make_unique<Device>();
    device->traits = traits;
    // Kept within 3 to kMaxPayload, since SendInputLocked queues this many bytes from an array of
    // kMaxPayload: an inputLength of 0 becomes 3.
    device->traits.inputLength = std::max(3, std::min(traits.inputLength, kMaxPayload));
    device->reports.reserve(kReportsReserved);
    std::lock_guard<std::mutex> guard(lock);
    devices.push_back(std::move(device));
    return static_cast<int>(devices.size() - 1);
}

// Called under the lock. An unknown number throws std::out_of_range, and so does a negative one,
// which turns into a huge index.
VirtualHidBus::Device& VirtualHidBus::At(int device) {
    return *devices.at(static_cast<size_t>(device));
}

const VirtualHidBus::Device& VirtualHidBus::At(int device) const {
    return *devices.at(static_cast<size_t>(device));
}

// Does nothing if the device is already present, so its open handles live on. Otherwise the new
// generation keeps old handles dead and the key starts at 0, while the hook keeps its last value.
void VirtualHidBus::Plug(int device) {
    std::lock_guard<std::mutex> guard(lock);
    Device& d = At(device);
    if (!d.present) {
        d.present = true;
        ++d.generation;
        d.key = 0;
    }
}

// Handles on the device are not closed: they stop working, but stay in the open count until their
// owner closes them.
void VirtualHidBus::Unplug(int device) {
    {
        std::lock_guard<std::mutex> guard(lock);
        Device& d = At(device);
        d.present = false;
        // Writes held by the device fail with it; plugged in again, it takes writes.
        d.heldWrites.clear();
        d.holdingWrites = false;
    }
    // Wakes real-time waits, whose conditions now find the device gone.
    changed.notify_all();
}

bool VirtualHidBus::Present(int device) const {
    std::lock_guard<std::mutex> guard(lock);
    return At(device).present;
}

void VirtualHidBus::Queue(int device, const uint8_t* payload, int length) {
    // Every read handle open on the device hears the report; with none open it is lost.
    for (Port* port : ports) {
        if (InputQueue* queue = port->ReadQueueOn(device)) {
            queue->Push(payload, length);
        }
    }
}

// Called under the lock, with d being the device of that number. Key and hook are remembered even
// while the device is unplugged, though no report is queued then.
void VirtualHidBus::SendInputLocked(Device& d, int device, uint8_t key, uint8_t hook) {
    d.key = key;
    d.hook = hook;
    if (d.present) {
        uint8_t payload[kMaxPayload] = {};
        payload[kHandsetKeyByte] = key;
        payload[kHandsetHookByte] = hook;
        Queue(device, payload, d.traits.inputLength);
    }
}

void VirtualHidBus::SendInput(uint8_t key, uint8_t hook, int device) {
    {
        std::lock_guard<std::mutex> guard(lock);
        SendInputLocked(At(device), device, key, hook);
    }
    // A read waiting in real time tests its queue again only when notified.
    changed.notify_all();
}

void VirtualHidBus::SendInputAt(uint64_t at, uint8_t key, uint8_t hook, int device) {
    std::lock_guard<std::mutex> guard(lock);
    // Called for its check alone: an unknown device is refused here rather than later, in the
    // middle of a delivery.
    At(device);
    Schedule(Scheduled{at, device, key, hook, nullptr, nullptr});
}

// The action runs inside DeliverDue with the bus lock held, so it must not call a bus method that
// takes the lock.
void VirtualHidBus::CallAt(uint64_t at, void (*action)(void*), void* context) {
    std::lock_guard<std::mutex> guard(lock);
    Schedule(Scheduled{at, 0, 0, 0, action, context});
}

// Keeps the list sorted by time, which DeliverDue and Wait rely on. Items for the same moment keep
// the order they were added in: with 10, 20 and 30 listed, a new 20 goes between 20 and 30.
void VirtualHidBus::Schedule(const Scheduled& item) {
    scheduled.insert(
        std::upper_bound(scheduled.begin(), scheduled.end(), item,
                         [](const Scheduled& a, const Scheduled& b) { return a.at < b.at; }),
        item);
}

// Called under the lock. Runs the items whose time has come, earliest first, and removes them
// together afterwards, so that positions stay valid during the loop.
void VirtualHidBus::DeliverDue() {
    const uint64_t now = Now();
    size_t due = 0;
    while (due < scheduled.size() && scheduled[due].at <= now) {
        const Scheduled& report = scheduled[due];
        if (report.action != nullptr) {
            report.action(report.context);
        } else {
            SendInputLocked(At(report.device), report.device, report.key, report.hook);
        }
        ++due;
    }
    scheduled.erase(scheduled.begin(), scheduled.begin() + static_cast<std::ptrdiff_t>(due));
}

// Sends bytes as given, without touching the remembered key and hook. The length is brought into 0
// to kMaxPayload, so a negative one gives an empty report.
void VirtualHidBus::SendRawInput(const uint8_t* payload, int length, int device) {
    {
        std::lock_guard<std::mutex> guard(lock);
        Device& d = At(device);
        if (d.present) {
            Queue(device, payload, std::max(0, std::min(length, kMaxPayload)));
        }
    }
    changed.notify_all();
}

// The lock is given back before SendInput, which takes it again.
void VirtualHidBus::SetKey(uint8_t key, int device) {
    uint8_t hook = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        hook = At(device).hook;
    }
    SendInput(key, hook, device);
}

void VirtualHidBus::SetHook(uint8_t hook, int device) {
    uint8_t key = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        key = At(device).key;
    }
    SendInput(key, hook, device);
}

void VirtualHidBus::SetSystemWriteBound(uint32_t boundMs, int device) {
    std::lock_guard<std::mutex> guard(lock);
    At(device).systemWriteBoundMs = boundMs;
}

void VirtualHidBus::SetFeatureReport(const uint8_t* payload, int length, int device) {
    std::lock_guard<std::mutex> guard(lock);
    Device& d = At(device);
    // A payload shorter than the last one leaves no old bytes behind.
    std::memset(d.feature, 0, sizeof(d.feature));
    std::memcpy(d.feature, payload,
                static_cast<size_t>(std::max(0, std::min(length, kMaxPayload))));
}

void VirtualHidBus::FailOnce(Operation operation, int device) {
    std::lock_guard<std::mutex> guard(lock);
    At(device).failOnce[static_cast<int>(operation)] = true;
}

void VirtualHidBus::FailAlways(Operation operation, int device) {
    std::lock_guard<std::mutex> guard(lock);
    At(device).failAlways[static_cast<int>(operation)] = true;
}

// Also drops single failures that have not happened yet.
void VirtualHidBus::StopFailing(int device) {
    std::lock_guard<std::mutex> guard(lock);
    Device& d = At(device);
    std::fill(std::begin(d.failOnce), std::end(d.failOnce), false);
    std::fill(std::begin(d.failAlways), std::end(d.failAlways), false);
}

// Holds output reports that are written from now on; feature reports are still recorded at once.
void VirtualHidBus::HoldWrites(int device) {
    std::lock_guard<std::mutex> guard(lock);
    At(device).holdingWrites = true;
}

// Records the writes that were given up, in the order they were written and stamped with the time
// of release. The listener hears of them after the lock is released, as in Record.
void VirtualHidBus::ReleaseWrites(int device) {
    std::vector<Report> taken;
    decltype(listener) notify = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        Device& d = At(device);
        d.holdingWrites = false;
        taken.swap(d.heldWrites);
        for (Report& report : taken) {
            report.at = Now();
            d.reports.push_back(report);
        }
        notify = listener;
        context = listenerContext;
    }
    changed.notify_all();
    if (notify != nullptr) {
        for (const Report& report : taken) {
            notify(context, device, report);
        }
    }
}

// Applies while writes are not held; 0 takes them at once again.
void VirtualHidBus::TakeWritesAfter(uint32_t ms, int device) {
    std::lock_guard<std::mutex> guard(lock);
    At(device).writeDelayMs = ms;
}

bool VirtualHidBus::HoldingWrites(int device) const {
    std::lock_guard<std::mutex> guard(lock);
    return At(device).holdingWrites;
}

size_t VirtualHidBus::HeldWriteCount(int device) const {
    std::lock_guard<std::mutex> guard(lock);
    return At(device).heldWrites.size();
}

// Called under the lock; returns whether the condition holds at the end. In virtual time the lock
// is kept and this thread moves the clock itself. At 100, with ms 50 and an item due at 120, the
// clock goes to 120 and the item is delivered; if that meets the condition the wait ends there,
// otherwise it goes on to 150.
bool VirtualHidBus::Wait(std::unique_lock<std::mutex>& guard, uint32_t ms, bool (*ready)(void*),
                         void* context, Clock* wake) {
    if (ready(context)) {
        return true;
    }
    if (virtualClock != nullptr) {
        // A clock already woken ends the wait with no time passed.
        if (wake == nullptr || !wake->Woken()) {
            const uint64_t until = virtualClock->Now() + ms;
            // The time moves on to the next report due within the wait, and it arrives.
            const auto woken = [&] { return wake != nullptr && wake->Woken(); };
            while (!scheduled.empty() && scheduled.front().at <= until && !ready(context) &&
                   !woken()) {
                // An overdue item is delivered at the present time; without the maximum, the
                // unsigned difference below would wrap.
                const uint64_t at = std::max(scheduled.front().at, virtualClock->Now());
                virtualClock->Advance(static_cast<uint32_t>(at - virtualClock->Now()));
                DeliverDue();
            }
            if (!ready(context) && !woken()) {
                virtualClock->Advance(static_cast<uint32_t>(until - virtualClock->Now()));
            }
        }
        return ready(context);
    }
    // Gives up the lock while waiting and does not look at wake, which is why ReadEndsAtWake
    // answers false without a virtual clock.
    return changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return ready(context); });
}

// Without a virtual clock reports are stamped 0, and items scheduled for later than 0 do not come
// due.
uint64_t VirtualHidBus::Now() const {
    return virtualClock != nullptr ? virtualClock->Now() : 0;
}

// Returns a copy made under the lock, so later writes do not change it.
std::vector<VirtualHidBus::Report> VirtualHidBus::Reports(int device) const {
    std::lock_guard<std::mutex> guard(lock);
    return At(device).reports;
}

// Adds up the read handles: one report unread on two open handles counts as 2. Scheduled input
// that has not been delivered is left out.
size_t VirtualHidBus::QueuedInputCount(int device) const {
    std::lock_guard<std::mutex> guard(lock);
    At(device);  // a device that does not exist is refused as everywhere else
    size_t queued = 0;
    for (Port* port : ports) {
        if (const InputQueue* queue = port->ReadQueueOn(device)) {
            queued += queue->queued;
        }
    }
    return queued;
}

size_t VirtualHidBus::ReportCount(int device) const {
    std::lock_guard<std::mutex> guard(lock);
    return At(device).reports.size();
}

// Writes still held stay, and are recorded when released.
void VirtualHidBus::ClearReports(int device) {
    std::lock_guard<std::mutex> guard(lock);
    At(device).reports.clear();
}

uint64_t VirtualHidBus::InputWaitCount() const {
    std::lock_guard<std::mutex> guard(lock);
    return inputWaits;
}

// A port adds up to three: its device handle, its write handle and its read handle.
int VirtualHidBus::OpenHandleCount() const {
    std::lock_guard<std::mutex> guard(lock);
    return openHandles;
}

// The platform refers to this bus and uses it in its destructor, so it has to be destroyed first.
std::unique_ptr<HidPlatform> VirtualHidBus::CreatePlatform() {
    return std::make_unique<Port>(*this);
}

// Function and context change together under the lock, so a report gets a matching pair. A call
// whose pair was copied before the change can still come after it, so the old context must outlast
// writes in progress.
void VirtualHidBus::SetReportListener(void (*newListener)(void*, int, const Report&),
                                      void* context) {
    std::lock_guard<std::mutex> guard(lock);
    listener = newListener;
    listenerContext = context;
}
