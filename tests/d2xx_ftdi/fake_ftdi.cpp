/*
 * Stands in for libftdi1 with one global FakeBus whose devices tests fill in directly. Devices are
 * handed out as their bus index encoded in a libusb_device pointer; an open ties its context to
 * that index in the bus's opened map, and every later device call finds its device through the
 * map, returning a negative code when the context has none. Reads and receive flushes only see
 * arrivals whose time on the bus clock has come, so bus().clock must be set before they run.
 * Counters of resets, flushes, reads and live contexts let tests check what reached a device.
 */
#include "tests/d2xx_ftdi/fake_ftdi.h"

#include <algorithm>
#include <cstring>

namespace d2xxtest {
namespace {

FakeBus g_bus;

libusb_device* dev_of(int index) {
    // The index is shifted by one so that device 0 is never a null pointer; index_of undoes the
    // shift.
    return reinterpret_cast<libusb_device*>(static_cast<std::uintptr_t>(index + 1));
}
int index_of(libusb_device* dev) {
    return int(reinterpret_cast<std::uintptr_t>(dev)) - 1;
}
FakeDevice* opened(ftdi_context* ctx) {
    auto it = g_bus.opened.find(ctx);
    // The pointer goes into the devices vector, so it stays valid only while the tests leave that
    // vector unchanged.
    return it == g_bus.opened.end() ? nullptr : &g_bus.devices[std::size_t(it->second)];
}

ftdi_context* new_context() {
    ++g_bus.live_contexts;
    return new ftdi_context{};
}
void free_context(ftdi_context* ctx) {
    // Freeing a context removes its link to the device but leaves the device's open flag set; only
    // usb_close clears it.
    g_bus.opened.erase(ctx);
    --g_bus.live_contexts;
    delete ctx;
}
// Only devices with exactly this vendor and product are listed, in bus order, each as a new node
// appended at the tail; the return is their count, and the nodes are freed with list_free.
int usb_find_all(ftdi_context*, ftdi_device_list** list, int vendor, int product) {
    int n = 0;
    ftdi_device_list** tail = list;
    for (std::size_t i = 0; i < g_bus.devices.size(); ++i) {
        if (g_bus.devices[i].vendor != vendor || g_bus.devices[i].product != product) continue;
        *tail = new ftdi_device_list{nullptr, dev_of(int(i))};
        tail = &(*tail)->next;
        ++n;
    }
    return n;
}
void list_free(ftdi_device_list** list) {
    while (*list) {
        ftdi_device_list* next = (*list)->next;
        delete *list;
        *list = next;
    }
}
int usb_get_strings(ftdi_context*, libusb_device* dev, char*, int, char* description, int description_len,
                    char* serial, int serial_len) {
    const FakeDevice& d = g_bus.devices[std::size_t(index_of(dev))];
    // A device whose strings fail returns -4 and leaves both buffers untouched.
    if (d.strings_fail) return -4;
    // snprintf cuts each text to its buffer length and always ends it with a terminator.
    std::snprintf(description, std::size_t(description_len), "%s", d.description.c_str());
    std::snprintf(serial, std::size_t(serial_len), "%s", d.serial.c_str());
    return 0;
}
int usb_open_dev(ftdi_context* ctx, libusb_device* dev) {
    FakeDevice& d = g_bus.devices[std::size_t(index_of(dev))];
    // A device marked to fail and a device already open are both refused with -8.
    if (d.open_fail || d.open) return -8;
    d.open = true;
    g_bus.opened[ctx] = index_of(dev);
    return 0;
}
int usb_close(ftdi_context* ctx) {
    FakeDevice* d = opened(ctx);
    // The context stays in the opened map, so calls made on it after the close still reach the
    // device.
    if (!d) return -3;
    d->open = false;
    return 0;
}
int usb_reset(ftdi_context* ctx) {
    FakeDevice* d = opened(ctx);
    if (!d) return -2;
    ++d->resets;
    return 0;
}
int tciflush(ftdi_context* ctx) {
    FakeDevice* d = opened(ctx);
    if (!d) return -2;
    ++d->rx_flushes;
    // What has reached the chip by now is dropped.
    while (!d->incoming.empty() && d->incoming.front().at_us <= g_bus.clock->time())
        d->incoming.pop_front();
    return 0;
}
int tcoflush(ftdi_context* ctx) {
    FakeDevice* d = opened(ctx);
    if (!d) return -2;
    ++d->tx_flushes;
    return 0;
}
int read_data(ftdi_context* ctx, unsigned char* buf, int size) {
    FakeDevice* d = opened(ctx);
    if (!d) return -666;
    // Every read on an opened context is counted, including the failing ones.
    ++g_bus.reads;
    if (d->read_error < 0) return d->read_error;
    int n = 0;
    // Copying goes across arrivals until the request is filled: with {1, 2, 3} and {4, 5} due and
    // size 2, it takes 1 and 2 and leaves {3} at the front.
    while (n < size && !d->incoming.empty() && d->incoming.front().at_us <= g_bus.clock->time()) {
        auto& bytes = d->incoming.front().bytes;
        const int take = std::min(size - n, int(bytes.size()));
        std::memcpy(buf + n, bytes.data(), std::size_t(take));
        bytes.erase(bytes.begin(), bytes.begin() + take);
        if (bytes.empty()) d->incoming.pop_front();
        n += take;
    }
    return n;
}
int write_data(ftdi_context* ctx, const unsigned char* buf, int size) {
    FakeDevice* d = opened(ctx);
    if (!d) return -666;
    if (d->write_error < 0) return d->write_error;
    d->written.insert(d->written.end(), buf, buf + size);
    return size;
}
int set_latency_timer(ftdi_context* ctx, unsigned char latency) {
    FakeDevice* d = opened(ctx);
    if (!d) return -3;
    d->latency = latency;
    return 0;
}
int read_eeprom(ftdi_context* ctx) {
    FakeDevice* d = opened(ctx);
    // An empty image stands for an EEPROM that cannot be read.
    return d && !d->eeprom.empty() ? 0 : -1;
}
int get_eeprom_value(ftdi_context* ctx, ftdi_eeprom_value name, int* value) {
    FakeDevice* d = opened(ctx);
    // Only the chip size is answered, given as the image's byte count.
    if (!d || name != CHIP_SIZE) return -1;
    *value = int(d->eeprom.size());
    return 0;
}
int get_eeprom_buf(ftdi_context* ctx, unsigned char* buf, int size) {
    FakeDevice* d = opened(ctx);
    if (!d) return -1;
    // A buffer smaller than the image is refused with -2, nothing copied.
    if (size < int(d->eeprom.size())) return -2;
    std::memcpy(buf, d->eeprom.data(), d->eeprom.size());
    return 0;
}
// Line settings are not modelled: they only have to reach an open device.
int on_open(ftdi_context* ctx) {
    return opened(ctx) ? 0 : -3;
}

} // namespace

FakeBus& bus() {
    return g_bus;
}

const d2xx_ftdi::FtdiCalls& fake_calls() {
    // The entries are taken in the order of FtdiCalls' members, so they must follow that order;
    // the line-setting entries only check that the context has an open device, and the modem
    // status entry writes 0x6031 before that check.
    static const d2xx_ftdi::FtdiCalls calls = {
        &new_context,
        &free_context,
        &usb_find_all,
        &list_free,
        &usb_get_strings,
        &usb_open_dev,
        &usb_close,
        &usb_reset,
        &tciflush,
        &tcoflush,
        &read_data,
        &write_data,
        &set_latency_timer,
        [](ftdi_context* c, int) { return on_open(c); },
        [](ftdi_context* c, ftdi_bits_type, ftdi_stopbits_type, ftdi_parity_type) { return on_open(c); },
        [](ftdi_context* c, int) { return on_open(c); },
        [](ftdi_context* c, unsigned char, unsigned char) { return on_open(c); },
        [](ftdi_context* c, int) { return on_open(c); },
        [](ftdi_context* c, int) { return on_open(c); },
        [](ftdi_context* c, unsigned short* s) {
            *s = 0x6031;
            return on_open(c);
        },
        [](ftdi_context* c, unsigned char, unsigned char) { return on_open(c); },
        [](ftdi_context* c, unsigned char, unsigned char) { return on_open(c); },
        &read_eeprom,
        &get_eeprom_value,
        &get_eeprom_buf,
    };
    return calls;
}

} // namespace d2xxtest
