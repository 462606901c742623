// The D2XX library over libftdi1: the behaviours the FTDI channel relies on, with fake devices behind
// the libftdi1 call table and virtual time.
#include "link/d2xx_ftdi/d2xx_ftdi.h"
#include "link/d2xx_ftdi/ftdi_calls.h"
#include "link/transports/ftdi245.h"
#include "platform/clock.h"
#include "platform/program_folder.h"
#include "platform/registry.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "tests/d2xx_ftdi/fake_ftdi.h"
#include "tests/support/status_capture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace d2xx_ftdi;
using d2xxtest::bus;
using d2xxtest::FakeDevice;
using Bytes = std::vector<std::uint8_t>;

// Builds a device that only differs in its strings and product; vendor keeps the FakeDevice
// default 0x0403, and the default product 0x6001 is one the listing test shows the library finds
// by itself.
FakeDevice pod(const std::string& serial, const std::string& description, int product = 0x6001) {
    FakeDevice d;
    d.serial = serial;
    d.description = description;
    d.product = product;
    return d;
}

// Each test gets a fresh fake bus on the virtual clock, the fake call table and a reset library;
// XDG_CONFIG_HOME points at a temporary folder so that ids stored under REG_FTDI_IDS land there
// and are removed in TearDown.
class D2xxFtdi : public ::testing::Test {
protected:
    platform::FakeClock clock{1'000'000, 1};
    platform::ScopedClock scoped{clock};
    std::string home;

    void SetUp() override {
        home = testsupport::make_temp_folder("halbrook-d2xx");
        ASSERT_FALSE(home.empty());
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        // Replacing the bus drops devices, opened contexts and counters left by an earlier test;
        // the clock must be set after it, because a fresh FakeBus has no clock and the fake reads
        // and flushes read its time.
        bus() = d2xxtest::FakeBus{};
        bus().clock = &clock;
        set_ftdi_calls(&d2xxtest::fake_calls());
        reset_library();
    }
    void TearDown() override {
        // The library is reset before counting contexts, so contexts still held by open handles
        // are freed first and only a real leak fails the check.
        reset_library();
        EXPECT_EQ(bus().live_contexts, 0) << "a libftdi1 context was not freed";
        set_ftdi_calls(nullptr);
        std::filesystem::remove_all(home);
    }

    // The buffer is prefilled with 'x' and made 8 bytes longer than LIST_TEXT_BUFFER, so a text
    // left without its terminator shows as trailing characters instead of passing by luck; any
    // failing status yields "<failed>".
    std::string list_text(FT_DWORD index, FT_DWORD which, FT_STATUS* status = nullptr) {
        char buf[LIST_TEXT_BUFFER + 8];
        std::memset(buf, 'x', sizeof buf);
        const FT_STATUS s =
            ft_list_devices(reinterpret_cast<void*>(std::uintptr_t(index)), buf, FT_LIST_BY_INDEX | which);
        if (status) *status = s;
        return s == FT_OK ? std::string(buf) : std::string("<failed>");
    }

    FT_HANDLE open_serial(const char* serial) {
        FT_HANDLE h = nullptr;
        EXPECT_EQ(ft_open_ex(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        return h;
    }

    // Queues bytes that reach the chip after_us microseconds from now; the fake read only hands
    // out arrivals whose time has come.
    void arrive(FakeDevice& d, std::uint64_t after_us, const Bytes& bytes) {
        d.incoming.push_back({clock.time() + after_us, bytes});
    }
};

TEST_F(D2xxFtdi, ListsTheTablesDevicesBySerialAndDescription) {
    bus().devices = {pod("VK3001", "Velkor USB-BDM"), pod("OTHER1", "Elsewhere", 0x6015),
                     pod("VK3002", "Velkor USB-BDM 2"), pod("VK3003", "Velkor", 0x1234)};
    bus().devices.push_back(pod("VK3004", "Velkor"));
    bus().devices.back().strings_fail = true;
    // Texts of 80 and 90 characters check that listed serials and descriptions are cut, here to 63
    // characters each.
    bus().devices.push_back(pod(std::string(80, 'S'), std::string(90, 'D')));

    // Preset to 99 so that a call leaving the count untouched cannot pass for an empty bus.
    FT_DWORD count = 99;
    ASSERT_EQ(ft_list_devices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    // Product 0x1234 is not in the table; devices come in table order (0x6001 before 0x6015).
    ASSERT_EQ(count, 5u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"VK3001", "Velkor USB-BDM"},
        {"VK3002", "Velkor USB-BDM 2"},
        {"", ""}, // its strings could not be read: listed, without texts
        {std::string(63, 'S'), std::string(63, 'D')},
        {"OTHER1", "Elsewhere"},
    };
    for (FT_DWORD i = 0; i < count; ++i) {
        EXPECT_EQ(list_text(i, FT_OPEN_BY_SERIAL_NUMBER), expected[i].first) << i;
        EXPECT_EQ(list_text(i, FT_OPEN_BY_DESCRIPTION), expected[i].second) << i;
    }
    FT_STATUS s = FT_OK;
    // An index equal to the count is one past the last device.
    list_text(count, FT_OPEN_BY_SERIAL_NUMBER, &s);
    EXPECT_EQ(s, FT_STATUS(FT_DEVICE_NOT_FOUND));
    char buf[LIST_TEXT_BUFFER];
    EXPECT_EQ(ft_list_devices(nullptr, buf, FT_LIST_BY_INDEX), FT_STATUS(FT_INVALID_PARAMETER));
    EXPECT_EQ(ft_list_devices(nullptr, nullptr, FT_LIST_NUMBER_ONLY), FT_STATUS(FT_INVALID_PARAMETER));

    // The index queries keep answering from the last count until the next one.
    bus().devices.erase(bus().devices.begin());
    EXPECT_EQ(list_text(0, FT_OPEN_BY_SERIAL_NUMBER), "VK3001");
    // Tracing it: five devices were counted, the first is erased, yet index 0 still gave VK3001;
    // the recount gives 4 and moves index 0 to VK3002.
    ASSERT_EQ(ft_list_devices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(list_text(0, FT_OPEN_BY_SERIAL_NUMBER), "VK3002");
}

TEST_F(D2xxFtdi, NoDeviceListsNone) {
    FT_DWORD count = 99;
    // The preset 99 must be overwritten even when the bus has no device.
    ASSERT_EQ(ft_list_devices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(D2xxFtdi, UsbIdsAreParsedAndTheStoreExtendsTheTable) {
    const struct {
        const char* text;
        bool ok;
        UsbId id;
    } cases[] = {
        {"0403:6001", true, {0x0403, 0x6001}},
        {" 0x1A2b : 0xFFFF ", true, {0x1A2B, 0xFFFF}},
        {"15BA:002A", true, {0x15BA, 0x002A}},
        {"0403", false, {}},
        {"0403:", false, {}},
        {"0000:6001", false, {}},
        {"10000:1", false, {}},
        {"04G3:6001", false, {}},
    };
    // The parser takes an optional 0x, spaces around each part and either case; it refuses a
    // missing product, vendor 0, a part wider than 16 bits (0x10000) and a non-hex digit.
    for (const auto& c : cases) {
        UsbId id;
        EXPECT_EQ(parse_usb_id(c.text, id), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }

    // Vendor 0x1234 with product 0x5678 is not built in, so it is only found once the stored id is
    // added.
    bus().devices = {pod("VK3009", "Velkor own ID", 0x5678)};
    bus().devices.back().vendor = 0x1234;
    FT_DWORD count = 0;
    ASSERT_EQ(ft_list_devices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(platform::registry_write_string(REG_FTDI_IDS, "Pod1", "1234:5678"));
    ASSERT_TRUE(platform::registry_write_string(REG_FTDI_IDS, "Again", "1234:5678"));
    // Two names with the same id and one unparsable value must add exactly one entry, placed after
    // the built-in ones.
    ASSERT_TRUE(platform::registry_write_string(REG_FTDI_IDS, "Broken", "pod"));
    const std::vector<UsbId> ids = usb_ids();
    ASSERT_EQ(ids.size(), builtin_usb_ids().size() + 1);
    EXPECT_EQ(ids.back(), (UsbId{0x1234, 0x5678}));
    ASSERT_EQ(ft_list_devices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(list_text(0, FT_OPEN_BY_SERIAL_NUMBER), "VK3009");
}

TEST_F(D2xxFtdi, OpensBySerialNumberOrDescriptionExactly) {
    bus().devices = {pod("VK3001", "Velkor A"), pod("VK3002", "Velkor B"), pod("VK3003", "Velkor C")};
    bus().devices[2].open_fail = true;
    FT_HANDLE h = nullptr;
    // "VK300" is a prefix of three serials, yet nothing opens: matching is exact.
    EXPECT_EQ(ft_open_ex(const_cast<char*>("VK300"), FT_OPEN_BY_SERIAL_NUMBER, &h),
              FT_STATUS(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(h, nullptr);
    // The third device is set to fail its open, which the library reports as FT_DEVICE_NOT_OPENED.
    EXPECT_EQ(ft_open_ex(const_cast<char*>("VK3003"), FT_OPEN_BY_SERIAL_NUMBER, &h),
              FT_STATUS(FT_DEVICE_NOT_OPENED));
    EXPECT_EQ(ft_open_ex(nullptr, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_STATUS(FT_INVALID_PARAMETER));
    // FT_LIST_BY_INDEX is not an open mode, so ft_open_ex refuses it.
    EXPECT_EQ(ft_open_ex(const_cast<char*>("VK3002"), FT_LIST_BY_INDEX, &h), FT_STATUS(FT_INVALID_PARAMETER));

    h = open_serial("VK3002");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(bus().devices[1].open);
    EXPECT_FALSE(bus().devices[0].open);
    // Already open: the device cannot be claimed twice.
    FT_HANDLE again = nullptr;
    // The fake refuses a device it already marks open, so the second claim fails in the library.
    EXPECT_EQ(ft_open_ex(const_cast<char*>("VK3002"), FT_OPEN_BY_SERIAL_NUMBER, &again),
              FT_STATUS(FT_DEVICE_NOT_OPENED));

    FT_HANDLE by_description = nullptr;
    ASSERT_EQ(ft_open_ex(const_cast<char*>("Velkor A"), FT_OPEN_BY_DESCRIPTION, &by_description), FT_OK);
    EXPECT_TRUE(bus().devices[0].open);

    EXPECT_EQ(ft_close(h), FT_OK);
    EXPECT_FALSE(bus().devices[1].open);
    // A closed handle is no handle any more.
    EXPECT_EQ(ft_close(h), FT_STATUS(FT_INVALID_HANDLE));
    FT_DWORD rx = 0;
    EXPECT_EQ(ft_get_queue_status(h, &rx), FT_STATUS(FT_INVALID_HANDLE));
    EXPECT_EQ(ft_close(by_description), FT_OK);

    // By index, in listing order.
    FT_HANDLE by_index = nullptr;
    // Index 1 is VK3002, free again since its handle was closed above; with three devices, index 3
    // is past the end.
    ASSERT_EQ(ft_open(1, &by_index), FT_OK);
    EXPECT_TRUE(bus().devices[1].open);
    EXPECT_EQ(ft_open(3, &h), FT_STATUS(FT_DEVICE_NOT_FOUND));
}

// Each case opens the device afresh; the first two bytes are there at once and the other two
// arrive after arrives_after_us. For "rest comes too late", the 3000 ms time-out is 3'000'000 us
// while the rest arrives at 4'000'000 us, so the read returns the 2 bytes it had, having waited at
// least the time-out and at most two poll intervals beyond it.
TEST_F(D2xxFtdi, ReadWaitsOnThePlatformClockUpToItsTimeOut) {
    const struct {
        const char* name;
        FT_DWORD timeout_ms;
        std::uint64_t arrives_after_us; // the second part of the reply
        FT_DWORD to_read;
        FT_DWORD expect_read;
        std::uint64_t min_wait_us, max_wait_us;
    } cases[] = {
        {"all there", 3000, 0, 4, 4, 0, 0},
        {"rest comes in time", 3000, 500'000, 4, 4, 500'000, 500'000 + 2 * READ_POLL_US},
        {"rest comes too late", 3000, 4'000'000, 4, 2, 3'000'000, 3'000'000 + 2 * READ_POLL_US},
        {"no time-out set: no wait", 0, 500'000, 4, 2, 0, 0},
        {"fewer asked than there", 3000, 0, 1, 1, 0, 0},
    };
    bus().devices = {pod("VK3001", "Velkor")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reopen below expects FT_OK, and the fake refuses a device still marked open, so this
        // reset must release the previous case's handle and its device.
        reset_library();
        FakeDevice& d = bus().devices[0];
        d.incoming.clear();
        FT_HANDLE h = open_serial("VK3001");
        ASSERT_EQ(ft_set_timeouts(h, c.timeout_ms, c.timeout_ms), FT_OK);
        arrive(d, 0, {0xEE, 0x01});
        arrive(d, c.arrives_after_us, {0x02, 0x03});
        // Elapsed virtual time gives the lower bound of the wait, and the clock's waited total its
        // upper bound.
        const std::uint64_t waited_before = clock.waited();
        const std::uint64_t start = clock.time();
        std::uint8_t buf[8] = {};
        FT_DWORD got = 99;
        EXPECT_EQ(ft_read(h, buf, c.to_read, &got), FT_OK);
        EXPECT_EQ(got, c.expect_read);
        const Bytes all = {0xEE, 0x01, 0x02, 0x03};
        EXPECT_EQ(Bytes(buf, buf + got), Bytes(all.begin(), all.begin() + got));
        // Virtual time only: what passed is what the library waited on the clock (plus its readings).
        EXPECT_GE(clock.time() - start, c.min_wait_us);
        EXPECT_LE(clock.waited() - waited_before, c.max_wait_us);
    }

    // A failing transfer ends the read with an error and what had come before it.
    reset_library();
    FT_HANDLE h = open_serial("VK3001");
    ASSERT_EQ(ft_set_timeouts(h, 3000, 3000), FT_OK);
    bus().devices[0].incoming.clear();
    // The fake returns this negative code from every read, which the library maps to FT_IO_ERROR
    // with nothing read.
    bus().devices[0].read_error = -7;
    std::uint8_t buf[4];
    FT_DWORD got = 99;
    EXPECT_EQ(ft_read(h, buf, 4, &got), FT_STATUS(FT_IO_ERROR));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(ft_read(h, nullptr, 4, &got), FT_STATUS(FT_INVALID_PARAMETER));
}

TEST_F(D2xxFtdi, QueueStatusCountsWhatHasArrivedAndPurgeDropsIt) {
    bus().devices = {pod("VK3001", "Velkor")};
    FakeDevice& d = bus().devices[0];
    FT_HANDLE h = open_serial("VK3001");
    // Five bytes are due now and one byte 10 ms later, so the first status is 5; after reading 2
    // it is 3, and 4 once the clock passes the third arrival.
    arrive(d, 0, {1, 2, 3});
    arrive(d, 0, {4, 5});
    arrive(d, 10'000, {6});
    FT_DWORD rx = 0;
    ASSERT_EQ(ft_get_queue_status(h, &rx), FT_OK);
    EXPECT_EQ(rx, 5u);
    std::uint8_t buf[2];
    FT_DWORD got = 0;
    ASSERT_EQ(ft_read(h, buf, 2, &got), FT_OK);
    EXPECT_EQ(Bytes(buf, buf + got), (Bytes{1, 2}));
    ASSERT_EQ(ft_get_queue_status(h, &rx), FT_OK);
    EXPECT_EQ(rx, 3u);
    clock.advance(10'000);
    ASSERT_EQ(ft_get_queue_status(h, &rx), FT_OK);
    EXPECT_EQ(rx, 4u);

    // A transmit purge flushes only the transmit side: the receive count stays at 4.
    ASSERT_EQ(ft_purge(h, FT_PURGE_TX), FT_OK);
    EXPECT_EQ(d.tx_flushes, 1);
    EXPECT_EQ(d.rx_flushes, 0);
    ASSERT_EQ(ft_get_queue_status(h, &rx), FT_OK);
    EXPECT_EQ(rx, 4u);
    ASSERT_EQ(ft_purge(h, FT_PURGE_RX), FT_OK);
    EXPECT_EQ(d.rx_flushes, 1);
    ASSERT_EQ(ft_get_queue_status(h, &rx), FT_OK);
    EXPECT_EQ(rx, 0u);

    // A reset drops the bytes taken ahead as well.
    arrive(d, 0, {7, 8});
    ASSERT_EQ(ft_get_queue_status(h, &rx), FT_OK);
    EXPECT_EQ(rx, 2u);
    // Clearing the fake's queue leaves only bytes the library may have taken ahead during the
    // status call, so the 0 after the reset shows that these are dropped too.
    d.incoming.clear();
    ASSERT_EQ(ft_reset_device(h), FT_OK);
    EXPECT_EQ(d.resets, 1);
    ASSERT_EQ(ft_get_queue_status(h, &rx), FT_OK);
    EXPECT_EQ(rx, 0u);

    d.read_error = -1;
    // Preset to 99: a failing status call must still set the count to 0.
    rx = 99;
    EXPECT_EQ(ft_get_queue_status(h, &rx), FT_STATUS(FT_IO_ERROR));
    EXPECT_EQ(rx, 0u);
}

TEST_F(D2xxFtdi, WriteAndLatencyReachTheDevice) {
    bus().devices = {pod("VK3001", "Velkor")};
    FakeDevice& d = bus().devices[0];
    FT_HANDLE h = open_serial("VK3001");
    std::uint8_t frame[] = {0xAA, 0x55, 0x01, 0xE4};
    FT_DWORD put = 0;
    ASSERT_EQ(ft_write(h, frame, sizeof frame, &put), FT_OK);
    EXPECT_EQ(put, 4u);
    EXPECT_EQ(d.written, Bytes(frame, frame + 4));
    // With a write error set, the fake accepts nothing and the library reports FT_IO_ERROR with 0
    // bytes written.
    d.write_error = -4;
    EXPECT_EQ(ft_write(h, frame, sizeof frame, &put), FT_STATUS(FT_IO_ERROR));
    EXPECT_EQ(put, 0u);

    // Latency 0 is refused before it reaches the device, whose latency keeps the fake's unset
    // value -1.
    EXPECT_EQ(ft_set_latency_timer(h, 0), FT_STATUS(FT_INVALID_PARAMETER));
    EXPECT_EQ(d.latency, -1);
    ASSERT_EQ(ft_set_latency_timer(h, 1), FT_OK);
    EXPECT_EQ(d.latency, 1);
    EXPECT_EQ(ft_set_latency_timer(nullptr, 1), FT_STATUS(FT_INVALID_HANDLE));
}

// A 128-byte EEPROM image whose three string descriptors end at `strings_end`.
Bytes eeprom_image(int strings_end) {
    // Bytes 0x0E to 0x13 hold three string descriptors, each an offset byte with 0x80 set and a
    // length byte: 0x18 and 0x28 with 0x10 each, then 0x38 with a length chosen to end at
    // strings_end (for 0x4A, 0x12).
    Bytes e(128, 0);
    e[0x0E] = 0x80 | 0x18;
    e[0x0F] = 0x10;
    e[0x10] = 0x80 | 0x28;
    e[0x11] = 0x10;
    e[0x12] = std::uint8_t(0x80 | 0x38);
    e[0x13] = std::uint8_t(strings_end - 0x38);
    // Each byte from strings_end up to 0x7D holds its own offset, so a user-area read can be
    // checked by value; bytes 0x7E and 0x7F stay zero.
    for (int i = strings_end; i < 126; ++i)
        e[std::size_t(i)] = std::uint8_t(i);
    return e;
}

TEST_F(D2xxFtdi, UserAreaLiesBetweenTheStringsAndTheChecksum) {
    // The area runs from the strings' end, rounded up to an even offset, to 0x7E: for 0x4A that is
    // 0x34 (52) bytes, for 0x4B it starts at 0x4C. A descriptor ending past 0x7E, or an image size
    // that is not a power of two, is refused.
    const struct {
        const char* name;
        int strings_end;
        int size;
        bool ok;
        int start, length;
    } cases[] = {
        {"strings to 0x4A", 0x4A, 128, true, 0x4A, 0x7E - 0x4A},
        {"odd end rounds up to a word", 0x4B, 128, true, 0x4C, 0x7E - 0x4C},
        {"strings fill it", 0x7E, 128, true, 0x7E, 0},
        {"descriptor past the checksum", 0x7F, 128, false, 0, 0},
        {"not a power of two", 0x4A, 100, false, 0, 0},
    };
    for (const auto& c : cases) {
        Bytes e = eeprom_image(c.strings_end);
        e.resize(std::size_t(c.size));
        UserArea ua;
        ASSERT_EQ(user_area(e.data(), c.size, ua), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(ua.start, c.start) << c.name;
        EXPECT_EQ(ua.length, c.length) << c.name;
    }

    bus().devices = {pod("VK3001", "Velkor")};
    bus().devices[0].eeprom = eeprom_image(0x4A);
    FT_HANDLE h = open_serial("VK3001");
    std::uint8_t buf[100] = {};
    FT_DWORD got = 0;
    // The first user byte holds its offset 0x4A; asking 100 bytes yields only the 52 that exist,
    // the last being 0x7D.
    ASSERT_EQ(ft_ee_ua_read(h, buf, 1, &got), FT_OK);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buf[0], 0x4A);
    ASSERT_EQ(ft_ee_ua_read(h, buf, sizeof buf, &got), FT_OK);
    EXPECT_EQ(got, FT_DWORD(0x7E - 0x4A));
    EXPECT_EQ(buf[got - 1], 0x7D);

    // An empty image makes the fake's EEPROM read fail.
    bus().devices[0].eeprom.clear();
    EXPECT_EQ(ft_ee_ua_read(h, buf, 1, &got), STATUS_EEPROM_READ_FAILED);
    EXPECT_EQ(got, 0u);
    // Writing the EEPROM is refused, never half done.
    EXPECT_EQ(ft_ee_ua_write(h, buf, 1), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ft_ee_program(h, buf), STATUS_NOT_SUPPORTED);
}

TEST_F(D2xxFtdi, LineSettingsAreCheckedBeforeTheyReachTheDevice) {
    bus().devices = {pod("VK3001", "Velkor")};
    FT_HANDLE h = open_serial("VK3001");
    // Accepted: 8 or 7 data bits, stop bits 0 or 2, parity 0 to 4; refused: 6 bits, stop bits 1,
    // parity 5.
    EXPECT_EQ(ft_set_data_characteristics(h, 8, 0, 0), FT_OK);
    EXPECT_EQ(ft_set_data_characteristics(h, 7, 2, 4), FT_OK);
    EXPECT_EQ(ft_set_data_characteristics(h, 6, 0, 0), FT_STATUS(FT_INVALID_PARAMETER));
    EXPECT_EQ(ft_set_data_characteristics(h, 8, 1, 0), FT_STATUS(FT_INVALID_PARAMETER));
    EXPECT_EQ(ft_set_data_characteristics(h, 8, 0, 5), FT_STATUS(FT_INVALID_PARAMETER));
    // Flow control 0x0400 with its two characters is accepted and 0x0300 refused, and a baud rate
    // of 0 never reaches the device.
    EXPECT_EQ(ft_set_flow_control(h, 0x0400, 0x11, 0x13), FT_OK);
    EXPECT_EQ(ft_set_flow_control(h, 0x0300, 0, 0), FT_STATUS(FT_INVALID_PARAMETER));
    EXPECT_EQ(ft_set_baud_rate(h, 0), FT_STATUS(FT_INVALID_PARAMETER));
    EXPECT_EQ(ft_set_dtr(h), FT_OK);
    EXPECT_EQ(ft_clr_rts(h), FT_OK);
    EXPECT_EQ(ft_clr_dtr(nullptr), FT_STATUS(FT_INVALID_HANDLE));
    FT_DWORD status = 0;
    ASSERT_EQ(ft_get_modem_status(h, &status), FT_OK);
    // The fake reports 0x6031, which must come back unchanged.
    EXPECT_EQ(status, 0x6031u);
}

// The channel itself, bound to this library's functions, finds, opens and talks to a maker's pod.
TEST_F(D2xxFtdi, TheFtdiChannelDrivesAPodThroughIt) {
    // Status output is captured so that the test can check that no status line is written.
    testsupport::StatusCapture status;
    shell::init_program_state(shell::ProgramKind::chalbrook);
    shell::init_status();
    shell::add_status_sink(&status);
    bus().devices = {pod("XYZ001", "Velkor USB-BDM"), pod("vk3777", "Velkor USB-BDM"),
                     pod("VK3778", "Other maker")};
    bus().devices[1].eeprom = eeprom_image(0x4A);
    ASSERT_TRUE(targetlink::ftdi_bind_functions(&d2xx_symbol));
    targetlink::ftdi_enumerate_maker_pods();
    auto& st = targetlink::ftdi_state();
    // Of the three devices only vk3777 is counted as a pod; its serial lands in slot 1, the slot
    // opened below.
    ASSERT_EQ(st.ftdi_pod_count, 1u);
    EXPECT_EQ(st.ftdi_serials[1], "vk3777");
    auto channel = targetlink::FtdiChannel::open(1);
    ASSERT_NE(channel, nullptr);
    FakeDevice& d = bus().devices[1];
    // Opening the channel sets the device's latency to 1.
    EXPECT_EQ(d.latency, 1);

    const std::uint8_t frame[] = {0xAA, 0x55, 0x01, 0xE4};
    EXPECT_EQ(channel->write(frame, 4), 4u);
    EXPECT_EQ(d.written, Bytes(frame, frame + 4));
    arrive(d, 0, {0xEE});
    // The reply is split: one byte is there now and two come 200 ms later, so pending counts 1
    // while take(3) waits for the rest.
    arrive(d, 200'000, {0x12, 0x34});
    EXPECT_EQ(channel->pending(), 1u);
    std::uint8_t reply[3] = {};
    EXPECT_EQ(channel->take(reply, 3), 3u);
    EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{0xEE, 0x12, 0x34}));
    EXPECT_EQ(channel->link_error(), 0);

    // One flush resets the device, flushes both directions once each and reads the user area,
    // which is why the device was given an EEPROM image above.
    channel->flush_device();
    EXPECT_EQ(d.resets, 1);
    EXPECT_EQ(d.rx_flushes, 1);
    EXPECT_EQ(d.tx_flushes, 1);
    EXPECT_EQ(channel->link_error(), 0); // the user-area read of the flush succeeded
    channel.reset();
    // Dropping the channel closes its device.
    EXPECT_FALSE(d.open);
    targetlink::unload_ftdi_library();
    EXPECT_TRUE(status.lines.empty());
    shell::shutdown_status();
    shell::shutdown_program_state();
}

// The built library itself, over the real libftdi1, on a machine with no FTDI device attached.
class RealLibrary : public ::testing::Test {
protected:
    std::string home;
    void SetUp() override {
        home = testsupport::make_temp_folder("halbrook-d2xx-real");
        ASSERT_FALSE(home.empty());
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        ::unsetenv("HALBROOK_PODSIM");
    }
    void TearDown() override { std::filesystem::remove_all(home); }
};

TEST_F(RealLibrary, TheChannelLoadsEveryExportAndListsNoPod) {
    testsupport::StatusCapture status;
    shell::init_program_state(shell::ProgramKind::chalbrook);
    shell::init_status();
    shell::add_status_sink(&status);
    // From the program folder, as the channel loads it at start.
    platform::set_program_folder(D2XX_FTDI_DIR);
    targetlink::init_ftdi();
    EXPECT_TRUE(targetlink::ftdi_state().ftdi_loaded);
    // Any status line, such as a report of a missing export, fails the test.
    for (const auto& l : status.lines)
        ADD_FAILURE() << l;
    EXPECT_EQ(targetlink::ftdi_device_count(), 0u);
    EXPECT_EQ(targetlink::ftdi_state().ftdi_last_status, 0u);
    EXPECT_EQ(targetlink::FtdiChannel::open(1), nullptr);
    targetlink::shutdown_ftdi();
    // The program folder is cleared so that later tests do not load from it.
    platform::set_program_folder("");
    shell::shutdown_status();
    shell::shutdown_program_state();
}

TEST_F(RealLibrary, LibftdiFindsNoDeviceHere) {
    // A null call table makes the library use libftdi1 itself, not the fakes.
    set_ftdi_calls(nullptr);
    FT_DWORD count = 99;
    ASSERT_EQ(ft_list_devices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 0u);
    FT_HANDLE h = nullptr;
    EXPECT_EQ(ft_open_ex(const_cast<char*>("VK3001"), FT_OPEN_BY_SERIAL_NUMBER, &h),
              FT_STATUS(FT_DEVICE_NOT_FOUND));
}

} // namespace

namespace {

// The udev rule shipped in data/ grants exactly the IDs the library looks for by itself.
TEST(D2xxFtdiUdevRule, CoversTheBuiltInIds) {
    std::ifstream in(std::string(HALBROOK_SOURCE_DIR) + "/data/60-halbrook-ftdi.rules");
    ASSERT_TRUE(in.good());
    // Each line that is neither empty nor a comment must have exactly this form, with lowercase
    // four-digit hex ids.
    const std::regex rule(
        R"rx(^SUBSYSTEM=="usb", ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", MODE="0660", GROUP="plugdev"$)rx");
    std::vector<d2xx_ftdi::UsbId> granted;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, rule)) << line;
        d2xx_ftdi::UsbId id;
        ASSERT_TRUE(d2xx_ftdi::parse_usb_id(m[1].str() + ":" + m[2].str(), id));
        granted.push_back(id);
    }
    // The granted ids must equal the built-in ones in the same order, so a rule added, dropped or
    // moved fails.
    EXPECT_EQ(granted, d2xx_ftdi::builtin_usb_ids());
}

} // namespace
