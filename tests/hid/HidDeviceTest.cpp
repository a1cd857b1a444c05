// HidDevice over the virtual handset: the search of Open, the report framing, results.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Fixture.h"
#include "hid/HidDevice.h"
#include "hid/HidPlatform.h"

namespace {

// Runs HidDevice against a simulated bus, where the test sets the handsets, their input and their
// failures, and waiting advances a virtual clock. Each device gets a platform made by the bus, so
// its open handles and written reports can be counted there, and input sent on the bus comes back
// through ReadReport. A successful Open must come before reads and writes, and an unplugging calls
// for another Open. The last test leaves the bus and asks the real system.
constexpr HidResult Ok = HidResult::Ok;
constexpr HidResult InvalidParameter = HidResult::InvalidParameter;
constexpr HidResult DeviceNotFound = HidResult::DeviceNotFound;
constexpr HidResult IoError = HidResult::IoError;
constexpr HidResult Timeout = HidResult::Timeout;

using Traits = VirtualHidBus::DeviceTraits;

// The default traits carry the ids 0x04B4 and 0x0302 that the tests search for; the helpers below
// each change just what their case needs.
Traits Vk71() {
    return Traits{};
}
Traits OtherVendor() {
    Traits traits;
    traits.vendorId = 0x046D;
    return traits;
}
Traits OtherProduct() {
    Traits traits;
    traits.productId = 0x0303;
    return traits;
}
Traits Vk71With(std::u16string manufacturer, std::u16string product = u"VK-71 USB Phone") {
    Traits traits;
    traits.manufacturer = std::move(manufacturer);
    traits.product = std::move(product);
    return traits;
}
Traits Unopenable() {
    Traits traits;
    traits.openable = false;
    return traits;
}
Traits NoAttributes() {
    Traits traits;
    traits.attributesReadable = false;
    return traits;
}
Traits NoStrings() {
    Traits traits;
    traits.stringsReadable = false;
    return traits;
}

class HidDeviceTest : public ::testing::Test {
  protected:
    // Must stay declared before bus, which is constructed with it: members are initialised in
    // order of declaration.
    VirtualClock clock;
    VirtualHidBus bus{clock};
};

TEST_F(HidDeviceTest, OpenTakesTheFirstInterfaceThatPassesEveryTest) {
    // When no interface passes, the order decides the result. An unreadable string gives IoError
    // if only devices with other ids follow, but a later handset whose string can be read and
    // differs turns that into DeviceNotFound. A later match wins over both.
    const struct {
        const char* label;
        std::vector<Traits> devices;  // in enumeration order, numbered from 1
        const char* manufacturer;
        const char* product;
        HidResult result;
        int opened;  // number of the device opened, 0 for none
    } cases[] = {
        {"nothing present", {}, nullptr, nullptr, DeviceNotFound, 0},
        {"the handset alone", {Vk71()}, nullptr, nullptr, Ok, 1},
        {"other vendor before it", {OtherVendor(), Vk71()}, nullptr, nullptr, Ok, 2},
        {"two handsets: the first", {Vk71(), Vk71()}, nullptr, nullptr, Ok, 1},
        {"vendor or product differs",
         {OtherVendor(), OtherProduct()},
         nullptr,
         nullptr,
         DeviceNotFound,
         0},
        {"cannot be opened", {Unopenable(), Vk71()}, nullptr, nullptr, Ok, 2},
        {"attributes cannot be read", {NoAttributes()}, nullptr, nullptr, DeviceNotFound, 0},
        {"strings unreadable but not asked for", {NoStrings()}, nullptr, nullptr, Ok, 1},
        {"manufacturer matches", {Vk71With(u"Acme")}, "Acme", nullptr, Ok, 1},
        {"manufacturer is case-sensitive", {Vk71With(u"Acme")}, "ACME", nullptr, DeviceNotFound, 0},
        {"second handset by manufacturer", {Vk71With(u"A"), Vk71With(u"B")}, "B", nullptr, Ok, 2},
        {"above U+00FF is one ?", {Vk71With(u"Caf\u00e9 \u0141td")}, "Caf\xe9 ?td", nullptr, Ok, 1},
        {"outside the basic plane is two ?", {Vk71With(u"Tel\U0001F4DE")}, "Tel??", nullptr, Ok, 1},
        {"product matches", {Vk71With(u"Acme", u"VK-71")}, "Acme", "VK-71", Ok, 1},
        {"product differs", {Vk71With(u"Acme", u"VK-72")}, nullptr, "VK-71", DeviceNotFound, 0},
        {"unreadable string, then only other devices",
         {NoStrings(), OtherVendor()},
         "VK",
         nullptr,
         IoError,
         0},
        {"unreadable product string", {NoStrings()}, nullptr, "VK-71 USB Phone", IoError, 0},
        {"unreadable, then a different string",
         {NoStrings(), Vk71With(u"X")},
         "VK",
         nullptr,
         DeviceNotFound,
         0},
        {"unreadable, then a match", {NoStrings(), Vk71With(u"VK")}, "VK", nullptr, Ok, 2},
    };
    for (const auto& c : cases) {
        VirtualHidBus caseBus(clock);
        // A new bus already has a handset plugged in. It is removed so that the search sees the
        // devices of the case alone.
        caseBus.Unplug(0);
        for (const Traits& traits : c.devices) {
            caseBus.AddDevice(traits);
        }
        HidDevice device(caseBus.CreatePlatform());
        EXPECT_EQ(device.Open(0x04B4, 0x0302, c.manufacturer, c.product), c.result) << c.label;
        if (c.opened != 0) {
            // Open does not tell which device it chose, so one report is written and looked for on
            // the device with the expected number.
            const uint8_t probe[1] = {0x42};
            EXPECT_EQ(device.WriteReport(ReportType::Output, 0, probe, 1, 100), Ok) << c.label;
            EXPECT_EQ(caseBus.ReportCount(c.opened), 1u) << c.label << ": the device opened";
            // An open device holds three handles. The count stays at three when earlier candidates
            // were rejected, so theirs must have been released during the search.
            EXPECT_EQ(caseBus.OpenHandleCount(), 3) << c.label;
        } else {
            EXPECT_EQ(caseBus.OpenHandleCount(), 0)
                << c.label << ": no handle left after a failed search";
        }
        device.Close();
        EXPECT_EQ(caseBus.OpenHandleCount(), 0) << c.label;
    }
}

TEST_F(HidDeviceTest, NoDevicePresent) {
    bus.Unplug();
    HidDevice device(bus.CreatePlatform());
    EXPECT_EQ(device.Open(0x04B4, 0x0302, nullptr, nullptr), DeviceNotFound);
    EXPECT_EQ(ResultText(DeviceNotFound), "Device not found");
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST(DeviceStrings, WideStringsNarrowAsTheirUtf16Units) {
    const struct {
        const char* label;
        const wchar_t* wide;
        const char* narrowed;
    } cases[] = {
        {"Latin-1 keeps its bytes", L"Caf\u00e9", "Caf\xe9"},
        {"above U+00FF is one ?", L"\u0141td", "?td"},
        {"outside the basic plane is two ?", L"Tel\U0001F4DE.", "Tel??."},
        {"empty", L"", ""},
    };
    for (const auto& c : cases) {
        // Goes through UTF-16 units even where wchar_t has 32 bits. U+1F4DE becomes the pair D83D
        // DCDE, and as both units are above 0xFF, each narrows to its own question mark.
        uint16_t units[kDeviceStringUnits];
        WideToDeviceUnits(c.wide, units);
        EXPECT_EQ(NarrowDeviceString(units, kDeviceStringUnits), c.narrowed) << c.label;
    }
    // One unit is kept for the terminating zero, so kDeviceStringUnits - 1 characters remain.
    const std::wstring longest(400, L'x');
    uint16_t units[kDeviceStringUnits];
    WideToDeviceUnits(longest.c_str(), units);
    EXPECT_EQ(NarrowDeviceString(units, kDeviceStringUnits),
              std::string(kDeviceStringUnits - 1, 'x'))
        << "cut to the buffer, zero-terminated";
}

TEST_F(HidDeviceTest, ResultTexts) {
    // Success and codes outside the known range share the empty text, so an empty text does not
    // prove success. The rows -1 and 6 probe below and above the range.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "Invalid parameter"},
        {2, "Device not found"},
        {3, "Error calling I/O function"},
        {4, "Timeout"},
        {5, ""},
        {-1, ""},
        {6, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResultText(c.code), c.text) << c.code;
    }
}

TEST_F(HidDeviceTest, WriteFraming) {
    HidDevice device(bus.CreatePlatform());
    ASSERT_EQ(device.Open(0x04B4, 0x0302, nullptr, nullptr), Ok);
    // One byte more than the limit, so that the refused length of 65 still describes memory that
    // exists.
    uint8_t payload[kMaxPayload + 1];
    for (int i = 0; i <= kMaxPayload; ++i) {
        // The values run from 0xA0 to 0xE0: none is zero, so payload cannot be confused with
        // padding, and each position has its own value.
        payload[i] = static_cast<uint8_t>(0xA0 + i);
    }
    const struct {
        const char* label;
        ReportType type;
        int length;
        HidResult result;
        int sent;  // bytes of the transfer; 0 when nothing is sent
    } cases[] = {
        {"output -1", ReportType::Output, -1, InvalidParameter, 0},
        {"output 0: the id alone", ReportType::Output, 0, Ok, 1},
        {"output 33", ReportType::Output, 33, Ok, 34},
        {"output 64", ReportType::Output, 64, Ok, 65},
        {"output 65", ReportType::Output, 65, InvalidParameter, 0},
        {"feature 3: always 65", ReportType::Feature, 3, Ok, 65},
        {"feature 65", ReportType::Feature, 65, InvalidParameter, 0},
        {"input is not written", ReportType::Input, 3, InvalidParameter, 0},
    };
    for (const auto& c : cases) {
        // Reports accumulate on the bus, so the earlier cases have to be dropped before counting.
        bus.ClearReports();
        EXPECT_EQ(device.WriteReport(c.type, 7, payload, c.length, 100), c.result) << c.label;
        const std::vector<VirtualHidBus::Report> reports = bus.Reports();
        if (c.sent == 0) {
            EXPECT_TRUE(reports.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(reports.size(), 1u) << c.label;
        EXPECT_EQ(reports[0].type, c.type) << c.label;
        ASSERT_EQ(reports[0].length, c.sent) << c.label;
        EXPECT_EQ(reports[0].bytes[0], 7) << c.label;
        for (int i = 1; i < c.sent; ++i) {
            // The id shifts the payload by one byte. For the feature report of length 3, bytes 1
            // to 3 are A0 A1 A2 and bytes 4 to 64 must be zero.
            EXPECT_EQ(reports[0].bytes[i], i <= c.length ? payload[i - 1] : 0)
                << c.label << " byte " << i;
        }
    }
}

TEST_F(HidDeviceTest, ReadFraming) {
    Traits shortReports;
    // Shorter than the 17 bytes asked for below, so the read completes with less than was wanted.
    shortReports.inputLength = 8;
    bus.Unplug();
    bus.AddDevice(shortReports);
    HidDevice device(bus.CreatePlatform());
    ASSERT_EQ(device.Open(0x04B4, 0x0302, nullptr, nullptr), Ok);

    uint8_t data[20];
    // A filler that no expected byte equals, which makes it visible where the copying stopped.
    std::memset(data, 0xEE, sizeof(data));
    int length = 17;
    bus.SendInput(0x05, 0x01, 1);
    ASSERT_EQ(device.ReadReport(ReportType::Input, 0, data, length, 100), Ok);
    EXPECT_EQ(length, 9) << "the count of the completed read, id included";
    // The id is counted in length but not copied to data. The count of 9 therefore takes in the 8
    // payload bytes and one zero after them.
    const uint8_t expected[] = {0, 0x05, 0x01, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(data, expected, sizeof(expected))) << "8 payload bytes and one zero";
    EXPECT_EQ(data[9], 0xEE) << "nothing beyond what was copied";

    std::memset(data, 0xEE, sizeof(data));
    length = 17;
    const uint64_t before = clock.Now();
    EXPECT_EQ(device.ReadReport(ReportType::Input, 0, data, length, 100), Timeout);
    // The length changes on a time-out too: 65 is the id plus the largest payload, not a number of
    // bytes received.
    EXPECT_EQ(length, 65);
    EXPECT_EQ(data[0], 0xEE) << "data untouched after a time-out";
    // The clock is virtual, so the wait can be compared exactly with the 100 asked for.
    EXPECT_EQ(clock.Now() - before, 100u) << "the wait ran on the clock";

    // The length shows how far a refused call got. A wrong report type is refused after length has
    // been set to 65, so 17 becomes 65; a length out of range is refused with its value kept, as
    // -1 shows.
    const struct {
        const char* label;
        ReportType type;
        int length;
        int lengthAfter;
    } refused[] = {
        {"output is not read", ReportType::Output, 17, 65},
        {"wanted -1", ReportType::Input, -1, -1},
        {"wanted 65", ReportType::Input, 65, 65},
    };
    for (const auto& r : refused) {
        length = r.length;
        EXPECT_EQ(device.ReadReport(r.type, 0, data, length, 100), InvalidParameter) << r.label;
        EXPECT_EQ(length, r.lengthAfter) << r.label;
        EXPECT_EQ(data[0], 0xEE) << r.label;
    }

    const uint8_t feature[] = {9, 8, 7, 6, 5};
    bus.SetFeatureReport(feature, sizeof(feature), 1);
    // Fewer bytes than the report has: four are copied, again without the id, while length still
    // comes back as 65.
    length = 4;
    EXPECT_EQ(device.ReadReport(ReportType::Feature, 3, data, length, 100), Ok);
    EXPECT_EQ(length, 65);
    EXPECT_EQ(0, std::memcmp(data, feature, 4));
    EXPECT_EQ(data[4], 0xEE);
}

TEST_F(HidDeviceTest, UnpluggedOrNeverOpenedGivesIoError) {
    // Without any Open, both directions must fail with a result of their own kind rather than
    // DeviceNotFound.
    HidDevice never(bus.CreatePlatform());
    uint8_t data[17] = {};
    int length = 17;
    EXPECT_EQ(never.WriteReport(ReportType::Output, 0, data, 17, 100), IoError);
    EXPECT_EQ(never.ReadReport(ReportType::Input, 0, data, length, 100), IoError);

    HidDevice device(bus.CreatePlatform());
    ASSERT_EQ(device.Open(0x04B4, 0x0302, nullptr, nullptr), Ok);
    bus.Unplug();
    EXPECT_EQ(device.WriteReport(ReportType::Output, 0, data, 17, 100), IoError);
    EXPECT_EQ(device.WriteReport(ReportType::Feature, 0, data, 17, 100), IoError);
    // ReadReport writes to length, so it is set again before each use.
    length = 17;
    EXPECT_EQ(device.ReadReport(ReportType::Input, 0, data, length, 100), IoError);
    bus.Plug();
    EXPECT_EQ(device.WriteReport(ReportType::Output, 0, data, 17, 100), IoError)
        << "a handle does not survive the unplugging";
    // The same object recovers through a new Open, with no Close needed in between.
    EXPECT_EQ(device.Open(0x04B4, 0x0302, nullptr, nullptr), Ok);
    EXPECT_EQ(device.WriteReport(ReportType::Output, 0, data, 17, 100), Ok);
}

TEST_F(HidDeviceTest, HandlesAreReleasedAfterEveryCycle) {
    HidDevice device(bus.CreatePlatform());
    // Close has to be harmless on a device that was never opened, and when repeated.
    device.Close();
    device.Close();
    EXPECT_EQ(bus.OpenHandleCount(), 0);

    // Makes one opening fail after two of the three handles exist. This is the case where a failed
    // Open leaves handles behind, unlike a search that finds nothing.
    bus.FailOnce(VirtualHidBus::Operation::Open);
    EXPECT_EQ(device.Open(0x04B4, 0x0302, nullptr, nullptr), IoError);
    EXPECT_EQ(bus.OpenHandleCount(), 2) << "device and write handles stay until the next Open";
    EXPECT_EQ(device.Open(0x04B4, 0x0302, nullptr, nullptr), Ok);
    // Three and not five: Open first released the two left by the failure.
    EXPECT_EQ(bus.OpenHandleCount(), 3);
    EXPECT_EQ(device.Open(0x04B4, 0x0302, nullptr, nullptr), Ok)
        << "a second Open replaces the first";
    EXPECT_EQ(bus.OpenHandleCount(), 3);
    device.Close();
    device.Close();
    EXPECT_EQ(bus.OpenHandleCount(), 0);
    // A handle lost in each cycle would add up here and show in the final count.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(device.Open(0x04B4, 0x0302, nullptr, nullptr), Ok);
        device.Close();
    }
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

// As the system's HID class does, the virtual handset keeps an input queue per open
// handle: a handle hears every report sent while it is open and nothing from before,
// and what it has not read goes with it when it closes.
TEST_F(HidDeviceTest, EachOpenHandleHasItsOwnInputQueue) {
    HidDevice first(bus.CreatePlatform());
    HidDevice second(bus.CreatePlatform());
    // The key byte of the report read, -1 on a time-out, -2 on another result.
    auto key = [](HidDevice& device) {
        uint8_t data[17] = {};
        int length = 17;
        const HidResult result = device.ReadReport(ReportType::Input, 0, data, length, 100);
        // A key byte is widened to int and lies between 0 and 255, so the two negative values
        // cannot be mistaken for one.
        return result == Ok ? data[1] : result == Timeout ? -1 : -2;
    };
    bus.SendInput(0x01, 0);
    EXPECT_EQ(bus.QueuedInputCount(), 0u) << "no handle open: heard by no one";
    ASSERT_EQ(first.Open(0x04B4, 0x0302, nullptr, nullptr), Ok);
    EXPECT_EQ(key(first), -1) << "sent before the opening";

    ASSERT_EQ(second.Open(0x04B4, 0x0302, nullptr, nullptr), Ok);
    bus.SendInput(0x02, 0);
    EXPECT_EQ(bus.QueuedInputCount(), 2u) << "one for each handle";
    EXPECT_EQ(key(first), 0x02);
    EXPECT_EQ(key(second), 0x02);

    // 0x03 enters both queues, but 0x04 only the second, as the first handle is closed by then.
    // Reopening gives first an empty queue, while second still reads both in order.
    bus.SendInput(0x03, 0);
    first.Close();
    bus.SendInput(0x04, 0);
    ASSERT_EQ(first.Open(0x04B4, 0x0302, nullptr, nullptr), Ok);
    EXPECT_EQ(key(first), -1) << "left unread at the closing, or sent while closed";
    EXPECT_EQ(key(second), 0x03) << "the other handle is not touched";
    EXPECT_EQ(key(second), 0x04);

    bus.SendInput(0x05, 0);
    bus.Unplug();
    bus.SendInput(0x06, 0);
    bus.Plug();
    // Sent with the handset back in place, yet neither device has a live handle: plugging in does
    // not revive the old ones.
    bus.SendInput(0x07, 0);
    EXPECT_EQ(key(first), -2) << "the handle did not survive the unplugging";
    ASSERT_EQ(first.Open(0x04B4, 0x0302, nullptr, nullptr), Ok);
    EXPECT_EQ(key(first), -1) << "nothing from before the opening";
    bus.SendInput(0x08, 0);
    EXPECT_EQ(key(first), 0x08);
}

}  // namespace

namespace {

TEST(SystemHid, NoHandsetOnThisSystem) {
    // Needs a machine without this handset attached. The virtual bus is not involved.
    HidDevice device(CreateSystemHidPlatform());  // SetupAPI on Windows, hidraw here
    EXPECT_EQ(device.Open(0x04B4, 0x0302, nullptr, nullptr), DeviceNotFound);
    uint8_t data[17] = {};
    int length = 17;
    // After a failed Open the device behaves like one that was never opened.
    EXPECT_EQ(device.WriteReport(ReportType::Output, 0, data, 17, 100), IoError);
    EXPECT_EQ(device.ReadReport(ReportType::Input, 0, data, length, 10), IoError);
}

}  // namespace
