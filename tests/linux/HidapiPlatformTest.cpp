// The Linux HID platform file on its own, against a stand-in for the few hidapi calls
// it makes, linked into this program in place of the library.
#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "hid/HidPlatform.h"
#include "hid/ReportDescriptor.h"

// Implements the hidapi calls in memory and runs the object from CreateSystemHidPlatform against
// them. A handle holds just an index into the shared device list, so a test can queue input, set
// an error or change a descriptor after opening, and the next call sees it. Reads take reports
// from the front of a device's queue, and writes are added to its record. Two counters follow open
// handles and enumeration lists, and the fixture requires both to be back at zero after each of
// its tests. The report descriptor parser is also tested directly, on raw bytes.
struct hid_device_ {
    size_t index;
};

namespace {

struct FakeDevice {
    std::string path;
    uint16_t vendorId;
    uint16_t productId;
    std::wstring manufacturer;
    std::wstring product;
    std::deque<std::vector<uint8_t>> input;
    bool readFails = false;
    std::vector<std::vector<uint8_t>> written;
    int writeErrno = 0;                    // hid_write fails with this, as hidraw's write does
    std::vector<uint8_t> descriptor = {};  // its report descriptor; empty: none to be had
};

std::vector<FakeDevice> devices;
int openDevices = 0;
int liveLists = 0;
// hid_get_device_info returns a pointer into this vector, so the caller must not free it, and it
// stays good only while the number of devices does not grow.
std::vector<hid_device_info> infos;  // what hid_get_device_info answers, per device

}  // namespace

extern "C" {

hid_device_info* hid_enumerate(unsigned short, unsigned short) {
    hid_device_info* head = nullptr;
    // Runs from the last device to the first and puts each node in front, so the finished list has
    // the order of the vector. Testing before the decrement keeps the unsigned index from wrapping
    // below 0.
    for (size_t i = devices.size(); i-- > 0;) {
        auto* info = new hid_device_info{};
        info->path = strdup(devices[i].path.c_str());
        info->vendor_id = devices[i].vendorId;
        info->product_id = devices[i].productId;
        info->next = head;
        head = info;
    }
    // Counts the list even when it is empty and head is null; hid_free_enumeration counts down for
    // null as well, so the two stay balanced.
    ++liveLists;
    return head;
}

void hid_free_enumeration(hid_device_info* devs) {
    while (devs != nullptr) {
        // The next pointer is saved before the node is deleted. The path came from strdup and
        // needs free, while the node came from new and needs delete.
        hid_device_info* next = devs->next;
        free(devs->path);
        delete devs;
        devs = next;
    }
    --liveLists;
}

hid_device* hid_open_path(const char* path) {
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].path == path) {
            ++openDevices;
            return new hid_device{i};
        }
    }
    return nullptr;
}

void hid_close(hid_device* device) {
    --openDevices;
    delete device;
}

hid_device_info* hid_get_device_info(hid_device* device) {
    infos.resize(devices.size());
    hid_device_info& info = infos[device->index];
    info = hid_device_info{};
    info.vendor_id = devices[device->index].vendorId;
    info.product_id = devices[device->index].productId;
    return &info;
}

static int CopyString(const std::wstring& text, wchar_t* out, size_t max) {
    // Keeps one place for the terminating zero and cuts longer text. max must be at least 1,
    // because max - 1 would wrap around at 0.
    const size_t n = std::min(text.size(), max - 1);
    std::wmemcpy(out, text.data(), n);
    out[n] = 0;
    return 0;
}

int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return CopyString(devices[dev->index].manufacturer, string, maxlen);
}

int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return CopyString(devices[dev->index].product, string, maxlen);
}

int hid_write(hid_device* device, const unsigned char* data, size_t length) {
    // A failing write sets errno and returns before anything is recorded, so the written list
    // holds successful writes only.
    if (devices[device->index].writeErrno != 0) {
        errno = devices[device->index].writeErrno;
        return -1;
    }
    devices[device->index].written.emplace_back(data, data + length);
    return static_cast<int>(length);
}

int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int) {
    FakeDevice& fake = devices[device->index];
    // Failure is looked at before the queue, so a device set to fail gives -1 even with reports
    // waiting.
    if (fake.readFails) {
        return -1;
    }
    if (fake.input.empty()) {
        return 0;  // hidapi's time-out
    }
    const std::vector<uint8_t> report = fake.input.front();
    fake.input.pop_front();
    // A report longer than the caller's buffer is cut, and the rest is lost, since the report has
    // already left the queue.
    const size_t n = std::min(length, report.size());
    std::memcpy(data, report.data(), n);
    return static_cast<int>(n);
}

// hidapi's call from 0.14 on: the platform file uses it where the library has it.
int hid_get_report_descriptor(hid_device* device, unsigned char* buffer, size_t size) {
    const std::vector<uint8_t>& descriptor = devices[device->index].descriptor;
    // An empty descriptor stands for a device that gives none and is answered with an error, not
    // with a length of 0.
    if (descriptor.empty()) {
        return -1;
    }
    const size_t n = std::min(size, descriptor.size());
    std::memcpy(buffer, descriptor.data(), n);
    return static_cast<int>(n);
}

// Claims success for the full length without keeping the data; the matching get call below
// likewise leaves its buffer untouched.
int hid_send_feature_report(hid_device*, const unsigned char*, size_t length) {
    return static_cast<int>(length);
}

int hid_get_feature_report(hid_device*, unsigned char*, size_t length) {
    return static_cast<int>(length);
}

}  // extern "C"

namespace {

class HidapiPlatformTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Replacing the whole list also drops input, errors and written reports left by an earlier
        // test. The handset sits second, so taking the first device would not pass. Both entries
        // end before the descriptor, which stays empty.
        devices = {
            {"/dev/hidraw3", 0x046D, 0xC52B, L"Other", L"Receiver", {}, false, {}, 0},
            {"/dev/hidraw1", 0x04B4, 0x0302, L"VK", L"Caf\u00e9 \U0001F4DE", {}, false, {}, 0},
        };
        platform = CreateSystemHidPlatform();
    }
    void TearDown() override {
        // The platform goes first, so that whatever its destructor releases is included in the two
        // counts.
        platform.reset();
        EXPECT_EQ(openDevices, 0) << "every handle released";
        EXPECT_EQ(liveLists, 0) << "every list released";
    }

    // Opens device 1 (the handset) as HidDevice would.
    void OpenHandset() {
        // The path and the handles are obtained while the enumeration is open; it ends last, and
        // the handset stays open for the test.
        platform->BeginEnumeration();
        std::string path;
        ASSERT_TRUE(platform->InterfacePath(1, path));
        ASSERT_TRUE(platform->OpenDeviceHandle(path));
        ASSERT_EQ(platform->OpenHandles(path), HidResult::Ok);
        platform->EndEnumeration();
    }

    std::unique_ptr<HidPlatform> platform;
};

TEST_F(HidapiPlatformTest, InterfacesInHidapisOrderWithTheirIdsAndStrings) {
    platform->BeginEnumeration();
    std::string first, second, none;
    ASSERT_TRUE(platform->InterfacePath(0, first));
    ASSERT_TRUE(platform->InterfacePath(1, second));
    EXPECT_FALSE(platform->InterfacePath(2, none));
    EXPECT_EQ(first, "/dev/hidraw3");
    EXPECT_EQ(second, "/dev/hidraw1");

    ASSERT_TRUE(platform->OpenDeviceHandle(second));
    uint16_t vendor = 0, product = 0;
    ASSERT_TRUE(platform->GetAttributes(vendor, product));
    EXPECT_EQ(vendor, 0x04B4);
    EXPECT_EQ(product, 0x0302);
    uint16_t units[kDeviceStringUnits] = {};
    ASSERT_TRUE(platform->GetManufacturerString(units));
    EXPECT_EQ(NarrowDeviceString(units, kDeviceStringUnits), "VK");
    ASSERT_TRUE(platform->GetProductString(units));
    EXPECT_EQ(NarrowDeviceString(units, kDeviceStringUnits), "Caf\xe9 ??")
        << "a character outside the basic plane is two UTF-16 units";
    platform->CloseDeviceHandle();
    EXPECT_EQ(openDevices, 0);
    platform->EndEnumeration();
}

TEST_F(HidapiPlatformTest, ReadsTimeOutReportOrFail) {
    OpenHandset();
    uint8_t buffer[65] = {};
    int count = 0;
    EXPECT_EQ(platform->ReadInput(buffer, count, 100, nullptr), HidResult::Timeout)
        << "no report in time is not an error";
    // Three bytes are queued without a report id. The platform puts a 0 in front, so the caller
    // gets 00 00 02 01: four bytes, with 0x02 at index 2 and 0x01 at index 3.
    devices[1].input.push_back({0x00, 0x02, 0x01});
    ASSERT_EQ(platform->ReadInput(buffer, count, 100, nullptr), HidResult::Ok);
    EXPECT_EQ(count, 4) << "the payload and the report id byte";
    EXPECT_EQ(buffer[2], 0x02);
    EXPECT_EQ(buffer[3], 0x01);
    devices[1].readFails = true;
    EXPECT_EQ(platform->ReadInput(buffer, count, 100, nullptr), HidResult::IoError);
}

// hidraw hands over an unnumbered report without its id, a numbered one with it; the
// caller gets the id first either way, as on Windows, so the key and hook bytes sit
// where the worker reads them.
TEST_F(HidapiPlatformTest, ReportsComeWithTheirIdFirstWhetherNumberedOrNot) {
    const std::vector<uint8_t> unnumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                                             0x75, 0x08, 0x95, 0x10, 0x81, 0x02, 0xC0};
    std::vector<uint8_t> numbered = unnumbered;
    // The first seven bytes are three whole items of 3, 2 and 2 bytes, so the new item starts on
    // an item boundary, just inside the collection.
    numbered.insert(numbered.begin() + 7, {0x85, 0x01});  // Report ID (1)
    const struct {
        const char* label;
        std::vector<uint8_t> descriptor;
        std::vector<uint8_t> fromHidraw;
        uint8_t id;
    } cases[] = {
        {"unnumbered", unnumbered, {0x00, 0x02, 0x01}, 0x00},
        {"numbered, input report 1", numbered, {0x01, 0x00, 0x02, 0x01}, 0x01},
        {"no descriptor to be had: unnumbered", {}, {0x00, 0x02, 0x01}, 0x00},
    };
    for (const auto& c : cases) {
        // Set before opening, so that it is in place whenever the platform asks for it. The Close
        // at the end of each round lets the next one open the handset with another descriptor.
        devices[1].descriptor = c.descriptor;
        OpenHandset();
        devices[1].input.push_back(c.fromHidraw);
        uint8_t buffer[65] = {};
        int count = 0;
        ASSERT_EQ(platform->ReadInput(buffer, count, 100, nullptr), HidResult::Ok) << c.label;
        EXPECT_EQ(count, 4) << c.label;
        EXPECT_EQ(buffer[0], c.id) << c.label;
        EXPECT_EQ(buffer[2], 0x02) << c.label << ": the key byte";
        EXPECT_EQ(buffer[3], 0x01) << c.label << ": the hook byte";
        platform->Close();
    }
}

TEST(ReportDescriptor, NumberedWhenAReportIdItemIsThere) {
    // A short item's lowest two bits give its data size, with 3 meaning four bytes, so 0x85 and
    // 0x87 are the same Report ID item with one and four data bytes. The parser has to step from
    // item to item: in 26 85 00 the 0x85 is data of the two-byte item 0x26, and a plain search for
    // the byte would be wrong. Cut-off descriptors must end the walk without reading past the
    // given size.
    const struct {
        const char* label;
        std::vector<uint8_t> descriptor;
        bool numbered;
    } cases[] = {
        {"empty", {}, false},
        {"no report id", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x81, 0x02, 0xC0}, false},
        {"report id", {0x06, 0x00, 0xFF, 0xA1, 0x01, 0x85, 0x02, 0x81, 0x02, 0xC0}, true},
        {"report id with a long size code", {0x87, 0x01, 0x00, 0x00, 0x00}, true},
        {"0x85 as another item's data", {0x26, 0x85, 0x00, 0x81, 0x02}, false},
        {"0x85 inside a long item", {0xFE, 0x02, 0x10, 0x85, 0x01, 0x81, 0x02}, false},
        {"cut off in a long item", {0x81, 0x02, 0xFE}, false},
        {"cut off in an item's data", {0x81, 0x02, 0x27, 0x85}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportsAreNumbered(c.descriptor.data(), c.descriptor.size()), c.numbered)
            << c.label;
    }
}

TEST_F(HidapiPlatformTest, WritesGoOutWholeAndCloseReleasesEverything) {
    OpenHandset();
    // One report id byte of 0 and 33 payload bytes; those not named are zero.
    const uint8_t frame[34] = {0, 0x03, 0x11};
    ASSERT_EQ(platform->WriteOutput(frame, sizeof(frame), 1000), HidResult::Ok);
    ASSERT_EQ(devices[1].written.size(), 1u);
    EXPECT_EQ(devices[1].written[0].size(), 34u);
    platform->Close();
    EXPECT_EQ(openDevices, 0);
    EXPECT_EQ(platform->WriteOutput(frame, sizeof(frame), 1000), HidResult::IoError)
        << "nothing open";
    // Closing again must release nothing: a second hid_close would take the count to -1 and fail
    // in TearDown.
    platform->Close();
}

TEST_F(HidapiPlatformTest, AFailedWriteKeepsTheSystemsReason) {
    // usbhid ends a write that the handset does not take with ETIMEDOUT after its own
    // 5 s: the worker hears a time-out, as on Windows after its bound.
    const struct {
        const char* label;
        int error;
        HidResult result;
    } cases[] = {
        {"held by the handset", ETIMEDOUT, HidResult::Timeout},
        {"unplugged", ENODEV, HidResult::IoError},
        {"refused", EPIPE, HidResult::IoError},
    };
    // Opened once for all rows, so a failed write must leave the handle usable: otherwise the next
    // row could not report its own error.
    OpenHandset();
    const uint8_t frame[34] = {0, 0x03, 0x11};
    for (const auto& c : cases) {
        devices[1].writeErrno = c.error;
        EXPECT_EQ(platform->WriteOutput(frame, sizeof(frame), 1000), c.result) << c.label;
        // The raw errno value must survive next to the coarser result, as ENODEV and EPIPE both
        // come back as IoError and differ only here.
        EXPECT_EQ(platform->LastSystemError(), static_cast<uint32_t>(c.error)) << c.label;
    }
    EXPECT_TRUE(devices[1].written.empty());
}

}  // namespace
