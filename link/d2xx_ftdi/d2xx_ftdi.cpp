/*
 * Implements a subset of the FTDI D2XX call set on top of the libftdi1 calls reached through
 * ftdi_calls(). Devices are found by walking the USB vendor and product IDs from a built-in table
 * plus the registry store. Each opened device gets its own libftdi1 context, wrapped in a Device.
 * The Device's address is the FT_HANDLE, and the global open list owns it until ft_close or
 * reset_library. Index queries answer from a snapshot taken by the last count, so an index keeps
 * naming the same device. Reads pass through a per-device byte queue filled from the chip, which
 * also answers the queue-status call, and d2xx_symbol maps D2XX export names to these functions.
 */
#include "link/d2xx_ftdi/d2xx_ftdi.h"

#include "link/d2xx_ftdi/ftdi_calls.h"
#include "platform/clock.h"
#include "platform/registry.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>

namespace d2xx_ftdi {
namespace {

// Strings read from a device's USB descriptors; both are empty when they could not be read.
struct DeviceText {
    std::string serial;
    std::string description;
};

// One open device, owned by g_state.open. Its address is the handle given to callers, so it must
// not move or be freed while the handle is in use.
struct Device {
    ftdi_context* ctx = nullptr;
    FT_DWORD read_timeout_ms = 0; // 0: FT_Read takes what has arrived and does not wait
    std::vector<std::uint8_t> rx; // bytes taken from the chip, not yet read
};

// listing is a snapshot in walk order; listed tells whether any count or index query has built it
// yet.
struct LibraryState {
    bool listed = false;
    std::vector<DeviceText> listing; // the devices as the last count found them, by index
    std::vector<std::unique_ptr<Device>> open;
};
LibraryState g_state;

// libftdi1 reports failure as a negative return, so every failure code collapses to FT_IO_ERROR
// and any non-negative count to FT_OK.
FT_STATUS io_status(int rc) {
    return rc < 0 ? FT_STATUS{FT_IO_ERROR} : FT_STATUS{FT_OK};
}

// A handle counts only if it is in the open list; the handle itself is never dereferenced, so a
// closed or foreign handle just gives nullptr.
Device* device(FT_HANDLE handle) {
    for (auto& d : g_state.open)
        if (d.get() == handle) return d.get();
    return nullptr;
}

// DTR or RTS, set or cleared.
FT_STATUS modem_line(FT_HANDLE handle, int (*FtdiCalls::*call)(ftdi_context*, int), int state) {
    // The member pointer lets one body serve both setdtr and setrts.
    Device* d = device(handle);
    return d ? io_status((ftdi_calls().*call)(d->ctx, state)) : FT_STATUS{FT_INVALID_HANDLE};
}

DeviceText device_text(ftdi_context* ctx, libusb_device* dev) {
    char description[LIST_TEXT_BUFFER] = {};
    char serial[LIST_TEXT_BUFFER] = {};
    // A device whose strings cannot be read (in use, no access) is still listed, without texts.
    if (ftdi_calls().usb_get_strings(ctx, dev, nullptr, 0, description, int(sizeof description), serial,
                                     int(sizeof serial)) < 0)
        return {};
    // Forces termination even when the library filled the whole buffer.
    description[LIST_TEXT_BUFFER - 1] = '\0';
    serial[LIST_TEXT_BUFFER - 1] = '\0';
    return {serial, description};
}

// Visits every attached device whose IDs are in the table, table order first, then bus order. When
// the visitor picks one it is opened on its own context, which is handed back (nullptr when none was
// picked or the open failed; `opened` then tells which).
ftdi_context* walk_devices(const std::function<bool(const DeviceText&)>& pick, int* open_result) {
    const FtdiCalls& f = ftdi_calls();
    *open_result = 1; // nothing picked
    for (const UsbId& id : usb_ids()) {
        // Each ID gets a fresh context, freed at the end of the pass unless it carries the opened
        // device.
        ftdi_context* ctx = f.new_context();
        if (!ctx) continue;
        ftdi_device_list* list = nullptr;
        if (f.usb_find_all(ctx, &list, id.vendor, id.product) > 0) {
            for (ftdi_device_list* d = list; d; d = d->next) {
                // Returning false moves on; the first true stops the whole walk, so later IDs are
                // never searched.
                if (!pick(device_text(ctx, d->dev))) continue;
                *open_result = f.usb_open_dev(ctx, d->dev);
                // The list is freed before returning; the opened device stays on ctx.
                f.list_free(&list);
                if (*open_result < 0) {
                    f.free_context(ctx);
                    return nullptr;
                }
                return ctx;
            }
        }
        if (list) f.list_free(&list);
        f.free_context(ctx);
    }
    return nullptr;
}

// The visitor never picks, so nothing is opened. Each device is appended in walk order, which is
// the same order ft_open counts in, so listing index i and device number i name one device while
// the attached set is unchanged.
void build_listing() {
    g_state.listing.clear();
    int unused = 0;
    walk_devices(
        [](const DeviceText& t) {
            g_state.listing.push_back(t);
            return false;
        },
        &unused);
    g_state.listed = true;
}

// The handle is the new Device's address; the unique_ptr moved into the open list keeps it alive.
FT_STATUS open_picked(const std::function<bool(const DeviceText&)>& pick, FT_HANDLE* handle) {
    int result = 0;
    ftdi_context* ctx = walk_devices(pick, &result);
    // result > 0 only when no device was picked; any other null context means the open itself
    // failed.
    if (!ctx) return result > 0 ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED;
    auto d = std::make_unique<Device>();
    d->ctx = ctx;
    *handle = d.get();
    g_state.open.push_back(std::move(d));
    return FT_OK;
}

// Truncates to LIST_TEXT_BUFFER - 1 characters and terminates, so the caller's buffer must hold
// LIST_TEXT_BUFFER bytes.
void copy_text(const std::string& text, void* buffer) {
    const std::size_t n = std::min(text.size(), LIST_TEXT_BUFFER - 1);
    std::memcpy(buffer, text.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
}

// Takes what the chip has ready into the device's queue; the count taken, or below 0 on failure.
int pull(Device& d) {
    // A full queue reports 0 taken, so ft_read waits and ft_get_queue_status stops draining.
    if (d.rx.size() >= RX_QUEUE_MAX) return 0;
    unsigned char chunk[4096];
    // With 100 bytes of room left, want is 100 rather than the chunk's 4096, so the queue never
    // grows past RX_QUEUE_MAX.
    const int want = int(std::min<std::size_t>(sizeof chunk, RX_QUEUE_MAX - d.rx.size()));
    int got = ftdi_calls().read_data(d.ctx, chunk, want);
    // Guards the insert against a count larger than requested.
    if (got > want) got = want;
    if (got > 0) d.rx.insert(d.rx.end(), chunk, chunk + got);
    return got;
}

// Moves up to n bytes off the front of the queue and returns how many, which is 0 when the queue
// is empty.
std::size_t take(Device& d, std::uint8_t* out, std::size_t n) {
    n = std::min(n, d.rx.size());
    if (n == 0) return 0; // an empty queue has no data pointer to copy from
    std::memcpy(out, d.rx.data(), n);
    d.rx.erase(d.rx.begin(), d.rx.begin() + std::ptrdiff_t(n));
    return n;
}

// Accepts an optional 0x prefix and one to four hex digits, so results lie in 0..0xFFFF, and -1
// means invalid. For example, "0x1A" gives 26, while "0x" alone keeps its x and gives -1.
int hex_value(const std::string& s) {
    std::string t = s;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    if (t.empty() || t.size() > 4) return -1;
    int v = 0;
    for (char c : t) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        v = v * 16 + digit;
    }
    return v;
}

// Only spaces and tabs are stripped; an all-blank string gives an empty one.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

} // namespace

const std::vector<UsbId>& builtin_usb_ids() {
    static const std::vector<UsbId> ids = {
        {0x0403, 0x6001}, {0x0403, 0x6010}, {0x0403, 0x6014}, {0x0403, 0x6015}};
    return ids;
}

// Expects "vendor:product" with blanks allowed around each part. For example, " 1a : 2b " gives
// {0x1A, 0x2B}, and product 0 is accepted.
bool parse_usb_id(const std::string& text, UsbId& out) {
    const std::string t = trimmed(text);
    const auto colon = t.find(':');
    if (colon == std::string::npos) return false;
    const int vendor = hex_value(trimmed(t.substr(0, colon)));
    const int product = hex_value(trimmed(t.substr(colon + 1)));
    // Vendor 0 would make libftdi1 search its own default list instead.
    if (vendor <= 0 || product < 0) return false;
    out = {std::uint16_t(vendor), std::uint16_t(product)};
    return true;
}

// Registry entries follow the built-in ones in the store's order. Values that do not parse, and
// IDs already present, are skipped.
std::vector<UsbId> usb_ids() {
    std::vector<UsbId> ids = builtin_usb_ids();
    for (const std::string& name : platform::registry_value_names(REG_FTDI_IDS)) {
        std::string text;
        UsbId id;
        if (!platform::registry_read_string(REG_FTDI_IDS, name, text) || !parse_usb_id(text, id)) continue;
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

// Finds the free region after the three string descriptors and before the checksum word.
bool user_area(const std::uint8_t* eeprom, int size, UserArea& out) {
    // The string descriptor pointers end at 0x14; the image is a power of two with a checksum word.
    if (size < 0x18 || size > 0x10000 || (size & (size - 1)) != 0) return false;
    int start = 0x14;
    for (int k = 0; k < 3; ++k) {
        // Descriptor k has its pointer byte at 0x0E + 2k and its length byte at 0x0F + 2k; a zero
        // length means it is absent.
        const int length = eeprom[0x0F + 2 * k];
        if (length == 0) continue;
        // The pointer carries a marker bit above the image's own address bits.
        const int end = (eeprom[0x0E + 2 * k] & (size - 1)) + length;
        if (end > size - 2) return false;
        start = std::max(start, end);
    }
    // Rounds the start up to an even offset. In the example, 0x2C stays, and the length is 128 - 2
    // - 44 = 82.
    start = (start + 1) & ~1;
    out = {start, std::max(0, size - 2 - start)};
    return true;
}

// Closes every open device and forgets the snapshot; every handle given out becomes invalid.
void reset_library() {
    const FtdiCalls& f = ftdi_calls();
    for (auto& d : g_state.open) {
        f.usb_close(d->ctx);
        f.free_context(d->ctx);
    }
    g_state = LibraryState{};
}

FT_STATUS ft_list_devices(void* arg1, void* arg2, FT_DWORD flags) {
    // Each count rebuilds the snapshot, so later index queries see the devices attached at that
    // moment.
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (!arg1) return FT_INVALID_PARAMETER;
        build_listing();
        *static_cast<FT_DWORD*>(arg1) = FT_DWORD(g_state.listing.size());
        return FT_OK;
    }
    const FT_DWORD which = flags & (FT_OPEN_BY_SERIAL_NUMBER | FT_OPEN_BY_DESCRIPTION);
    // Exactly one of the serial and description flags must be set; the value 3 means both.
    if (!(flags & FT_LIST_BY_INDEX) || !arg2 || which == 0 || which == 3) return FT_INVALID_PARAMETER;
    // The index queries answer from the last count, so that index i stays the same device.
    if (!g_state.listed) build_listing();
    // D2XX passes the index in the pointer argument itself, not through it.
    const std::uintptr_t index = reinterpret_cast<std::uintptr_t>(arg1);
    if (index >= g_state.listing.size()) return FT_DEVICE_NOT_FOUND;
    const DeviceText& t = g_state.listing[index];
    copy_text(which == FT_OPEN_BY_SERIAL_NUMBER ? t.serial : t.description, arg2);
    return FT_OK;
}

FT_STATUS ft_open(int device_number, FT_HANDLE* handle) {
    if (!handle) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (device_number < 0) return FT_DEVICE_NOT_FOUND;
    int index = 0;
    // The counter rises once per visited device, so the device_number-th device in walk order is
    // opened.
    return open_picked([&](const DeviceText&) { return index++ == device_number; }, handle);
}

FT_STATUS ft_open_ex(void* arg, FT_DWORD flags, FT_HANDLE* handle) {
    if (!handle) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (!arg || (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION))
        return FT_INVALID_PARAMETER;
    // At most 256 characters are read from arg, and a device matches only on the whole string.
    const std::string wanted(static_cast<const char*>(arg), strnlen(static_cast<const char*>(arg), 256));
    const bool by_serial = flags == FT_OPEN_BY_SERIAL_NUMBER;
    return open_picked([&](const DeviceText& t) { return (by_serial ? t.serial : t.description) == wanted; },
                       handle);
}

FT_STATUS ft_close(FT_HANDLE handle) {
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    const FtdiCalls& f = ftdi_calls();
    // The Device is freed and its handle dropped even when the close call fails; only the status
    // reports the failure.
    const int rc = f.usb_close(d->ctx);
    f.free_context(d->ctx);
    std::erase_if(g_state.open, [&](const std::unique_ptr<Device>& p) { return p.get() == d; });
    return io_status(rc);
}

FT_STATUS ft_read(FT_HANDLE handle, void* buffer, FT_DWORD to_read, FT_DWORD* was_read) {
    if (was_read) *was_read = 0;
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    if (!buffer || !was_read) return FT_INVALID_PARAMETER;
    auto* out = static_cast<std::uint8_t*>(buffer);
    FT_STATUS status = FT_OK;
    // With the default timeout of 0 the deadline has already passed after the first pull, so one
    // attempt at most is made.
    const std::uint64_t deadline = platform::now_us() + std::uint64_t(d->read_timeout_ms) * 1000u;
    // Bytes queued earlier are served before the chip is asked.
    std::size_t done = take(*d, out, to_read);
    while (done < to_read) {
        const int got = pull(*d);
        if (got < 0) {
            status = FT_IO_ERROR;
            break;
        }
        done += take(*d, out + done, to_read - done);
        if (done >= to_read || platform::now_us() >= deadline) break;
        // Sleeps only when the chip had nothing, so a steady stream is read without pauses.
        if (got == 0) platform::sleep_us(READ_POLL_US);
    }
    *was_read = FT_DWORD(done);
    return status;
}

FT_STATUS ft_write(FT_HANDLE handle, void* buffer, FT_DWORD to_write, FT_DWORD* was_written) {
    if (was_written) *was_written = 0;
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    // libftdi1 takes an int count, so larger requests are refused rather than truncated.
    if (!buffer || !was_written || to_write > FT_DWORD(INT_MAX)) return FT_INVALID_PARAMETER;
    const int rc = ftdi_calls().write_data(d->ctx, static_cast<const unsigned char*>(buffer), int(to_write));
    if (rc < 0) return FT_IO_ERROR;
    *was_written = FT_DWORD(std::min<FT_DWORD>(FT_DWORD(rc), to_write));
    return FT_OK;
}

FT_STATUS ft_set_baud_rate(FT_HANDLE handle, FT_DWORD baud) {
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    if (baud == 0 || baud > FT_DWORD(INT_MAX)) return FT_INVALID_PARAMETER;
    const int rc = ftdi_calls().set_baudrate(d->ctx, int(baud));
    // A -1 from set_baudrate maps to FT_INVALID_PARAMETER; other failures map to FT_IO_ERROR.
    return rc == -1 ? FT_STATUS{FT_INVALID_PARAMETER} : io_status(rc);
}

FT_STATUS ft_set_data_characteristics(FT_HANDLE handle, std::uint8_t word_length, std::uint8_t stop_bits,
                                      std::uint8_t parity) {
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    // D2XX: 7 or 8 data bits; stop bits 0 (one) or 2 (two); parity none, odd, even, mark, space.
    if ((word_length != 7 && word_length != 8) || (stop_bits != 0 && stop_bits != 2) || parity > 4)
        return FT_INVALID_PARAMETER;
    // Indexed by the D2XX parity code 0 to 4, already checked above.
    static constexpr ftdi_parity_type parities[] = {NONE, ODD, EVEN, MARK, SPACE};
    return io_status(ftdi_calls().set_line_property(d->ctx, word_length == 7 ? BITS_7 : BITS_8,
                                                    stop_bits == 0 ? STOP_BIT_1 : STOP_BIT_2,
                                                    parities[parity]));
}

FT_STATUS ft_set_flow_control(FT_HANDLE handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    const FtdiCalls& f = ftdi_calls();
    switch (flow) { // D2XX: none 0x0000, RTS/CTS 0x0100, DTR/DSR 0x0200, XON/XOFF 0x0400
    case 0x0000:
        return io_status(f.setflowctrl(d->ctx, SIO_DISABLE_FLOW_CTRL));
    case 0x0100:
        return io_status(f.setflowctrl(d->ctx, SIO_RTS_CTS_HS));
    case 0x0200:
        return io_status(f.setflowctrl(d->ctx, SIO_DTR_DSR_HS));
    case 0x0400:
        // xon and xoff matter only in this case.
        return io_status(f.setflowctrl_xonxoff(d->ctx, xon, xoff));
    default:
        return FT_INVALID_PARAMETER;
    }
}

FT_STATUS ft_reset_device(FT_HANDLE handle) {
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    // Like libftdi1's own read buffer, the queue taken ahead goes with the reset.
    d->rx.clear();
    return io_status(ftdi_calls().usb_reset(d->ctx));
}

FT_STATUS ft_set_dtr(FT_HANDLE handle) {
    return modem_line(handle, &FtdiCalls::setdtr, 1);
}
FT_STATUS ft_clr_dtr(FT_HANDLE handle) {
    return modem_line(handle, &FtdiCalls::setdtr, 0);
}
FT_STATUS ft_set_rts(FT_HANDLE handle) {
    return modem_line(handle, &FtdiCalls::setrts, 1);
}
FT_STATUS ft_clr_rts(FT_HANDLE handle) {
    return modem_line(handle, &FtdiCalls::setrts, 0);
}

FT_STATUS ft_get_modem_status(FT_HANDLE handle, FT_DWORD* status) {
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    if (!status) return FT_INVALID_PARAMETER;
    *status = 0;
    // libftdi1 hands the two status bytes in the D2XX layout: modem lines low, line status high.
    unsigned short s = 0;
    const int rc = ftdi_calls().poll_modem_status(d->ctx, &s);
    if (rc >= 0) *status = s;
    return io_status(rc);
}

FT_STATUS ft_set_chars(FT_HANDLE handle, std::uint8_t event_char, std::uint8_t event_enabled,
                       std::uint8_t error_char, std::uint8_t error_enabled) {
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    const FtdiCalls& f = ftdi_calls();
    // If setting the event character fails, the error character is not attempted.
    const int rc = f.set_event_char(d->ctx, event_char, event_enabled ? 1 : 0);
    if (rc < 0) return FT_IO_ERROR;
    return io_status(f.set_error_char(d->ctx, error_char, error_enabled ? 1 : 0));
}

FT_STATUS ft_purge(FT_HANDLE handle, FT_DWORD mask) {
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    const FtdiCalls& f = ftdi_calls();
    // rc starts at 0 and std::min keeps the worst result. A mask with neither bit set does nothing
    // and returns FT_OK.
    int rc = 0;
    if (mask & FT_PURGE_RX) {
        // Bytes pulled ahead into the queue would otherwise survive the purge.
        d->rx.clear();
        rc = std::min(rc, f.tciflush(d->ctx));
    }
    if (mask & FT_PURGE_TX) rc = std::min(rc, f.tcoflush(d->ctx));
    return io_status(rc);
}

FT_STATUS ft_set_timeouts(FT_HANDLE handle, FT_DWORD read_ms, FT_DWORD write_ms) {
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    // Used only by ft_read as its deadline.
    d->read_timeout_ms = read_ms;
    // The write time-out is libusb's per transfer; 0 keeps libftdi1's own rather than waiting for ever.
    if (write_ms > 0) d->ctx->usb_write_timeout = int(std::min<FT_DWORD>(write_ms, FT_DWORD(INT_MAX)));
    return FT_OK;
}

FT_STATUS ft_get_queue_status(FT_HANDLE handle, FT_DWORD* rx_bytes) {
    if (rx_bytes) *rx_bytes = 0;
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    if (!rx_bytes) return FT_INVALID_PARAMETER;
    // libftdi1 has no queue count: what the chip holds is taken into our own queue and counted there.
    int got;
    // Drains until the chip has nothing or the queue is full.
    do {
        got = pull(*d);
    } while (got > 0);
    if (got < 0) return FT_IO_ERROR;
    *rx_bytes = FT_DWORD(d->rx.size());
    return FT_OK;
}

FT_STATUS ft_ee_ua_read(FT_HANDLE handle, std::uint8_t* buffer, FT_DWORD length, FT_DWORD* was_read) {
    if (was_read) *was_read = 0;
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    if (!buffer || !was_read) return FT_INVALID_PARAMETER;
    const FtdiCalls& f = ftdi_calls();
    // The whole image is read and only the user area is copied out. A size outside 1..256, or a
    // layout that user_area rejects, gives STATUS_EEPROM_READ_FAILED.
    unsigned char image[256] = {}; // the largest EEPROM (93C66) libftdi1 reads
    int size = 0;
    UserArea ua;
    if (f.read_eeprom(d->ctx) < 0 || f.get_eeprom_value(d->ctx, CHIP_SIZE, &size) < 0 || size <= 0 ||
        size > int(sizeof image) || f.get_eeprom_buf(d->ctx, image, int(sizeof image)) < 0 ||
        !user_area(image, size, ua))
        return STATUS_EEPROM_READ_FAILED;
    // A request longer than the user area is cut to it; was_read tells the caller how much came
    // back.
    const FT_DWORD n = std::min<FT_DWORD>(length, FT_DWORD(ua.length));
    std::memcpy(buffer, image + ua.start, n);
    *was_read = n;
    return FT_OK;
}

// Writing the EEPROM is refused: the channel never writes it, and a wrong checksum or descriptor
// would leave the pod unlisted.
FT_STATUS ft_ee_ua_write(FT_HANDLE handle, std::uint8_t*, FT_DWORD) {
    return device(handle) ? STATUS_NOT_SUPPORTED : FT_STATUS{FT_INVALID_HANDLE};
}
FT_STATUS ft_ee_program(FT_HANDLE handle, void*) {
    return device(handle) ? STATUS_NOT_SUPPORTED : FT_STATUS{FT_INVALID_HANDLE};
}
// The program-data structure is not part of our header, so there is nothing to fill.
FT_STATUS ft_ee_read(FT_HANDLE handle, void*) {
    return device(handle) ? STATUS_NOT_SUPPORTED : FT_STATUS{FT_INVALID_HANDLE};
}

FT_STATUS ft_set_latency_timer(FT_HANDLE handle, std::uint8_t ms) {
    Device* d = device(handle);
    if (!d) return FT_INVALID_HANDLE;
    // A zero latency is refused before reaching the chip.
    if (ms == 0) return FT_INVALID_PARAMETER;
    return io_status(ftdi_calls().set_latency_timer(d->ctx, ms));
}

void* d2xx_symbol(const char* name) {
    struct Entry {
        const char* name;
        void* fn;
    };
    static const Entry entries[] = {
        {"FT_Open", reinterpret_cast<void*>(&ft_open)},
        {"FT_OpenEx", reinterpret_cast<void*>(&ft_open_ex)},
        {"FT_Close", reinterpret_cast<void*>(&ft_close)},
        {"FT_Read", reinterpret_cast<void*>(&ft_read)},
        {"FT_Write", reinterpret_cast<void*>(&ft_write)},
        {"FT_SetBaudRate", reinterpret_cast<void*>(&ft_set_baud_rate)},
        {"FT_SetDataCharacteristics", reinterpret_cast<void*>(&ft_set_data_characteristics)},
        {"FT_SetFlowControl", reinterpret_cast<void*>(&ft_set_flow_control)},
        {"FT_ResetDevice", reinterpret_cast<void*>(&ft_reset_device)},
        {"FT_SetDtr", reinterpret_cast<void*>(&ft_set_dtr)},
        {"FT_ClrDtr", reinterpret_cast<void*>(&ft_clr_dtr)},
        {"FT_SetRts", reinterpret_cast<void*>(&ft_set_rts)},
        {"FT_ClrRts", reinterpret_cast<void*>(&ft_clr_rts)},
        {"FT_GetModemStatus", reinterpret_cast<void*>(&ft_get_modem_status)},
        {"FT_SetChars", reinterpret_cast<void*>(&ft_set_chars)},
        {"FT_Purge", reinterpret_cast<void*>(&ft_purge)},
        {"FT_SetTimeouts", reinterpret_cast<void*>(&ft_set_timeouts)},
        {"FT_GetQueueStatus", reinterpret_cast<void*>(&ft_get_queue_status)},
        {"FT_ListDevices", reinterpret_cast<void*>(&ft_list_devices)},
        {"FT_EE_UARead", reinterpret_cast<void*>(&ft_ee_ua_read)},
        {"FT_EE_UAWrite", reinterpret_cast<void*>(&ft_ee_ua_write)},
        {"FT_EE_Program", reinterpret_cast<void*>(&ft_ee_program)},
        {"FT_EE_Read", reinterpret_cast<void*>(&ft_ee_read)},
        {"FT_SetLatencyTimer", reinterpret_cast<void*>(&ft_set_latency_timer)},
    };
    // Matching is exact and case-sensitive; an unknown or null name gives nullptr.
    for (const Entry& e : entries)
        if (name && std::strcmp(e.name, name) == 0) return e.fn;
    return nullptr;
}

} // namespace d2xx_ftdi
