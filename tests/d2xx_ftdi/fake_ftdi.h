// Attached FTDI devices as libftdi1 would show them, installed in place of libftdi1's call table.
// Bytes reach a device's chip at virtual times of the test's clock.
#pragma once
#include "link/d2xx_ftdi/ftdi_calls.h"
#include "platform/clock.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace d2xxtest {

struct FakeDevice {
    int vendor = 0x0403;
    int product = 0x6001;
    std::string serial;
    std::string description;
    bool strings_fail = false;
    bool open_fail = false;
    struct Arrival {
        std::uint64_t at_us;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Arrival> incoming; // in order of arrival
    int read_error = 0;           // returned by every read when below 0
    int write_error = 0;          // likewise for writes
    std::vector<std::uint8_t> written;
    std::vector<std::uint8_t> eeprom; // empty: the EEPROM read fails
    int latency = -1;
    int resets = 0, rx_flushes = 0, tx_flushes = 0;
    bool open = false;
};

struct FakeBus {
    platform::FakeClock* clock = nullptr;
    std::vector<FakeDevice> devices;
    std::map<ftdi_context*, int> opened; // context -> device index
    int live_contexts = 0;
    int reads = 0; // read_data calls
};

FakeBus& bus();
const d2xx_ftdi::FtdiCalls& fake_calls();

} // namespace d2xxtest
