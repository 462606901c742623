/*
 * Binds a USB kit library's entry points into a slot table, registers attach and detach callbacks
 * with the kit, and moves framed bulk transfers to and from one claimed device; the lower half
 * offers that channel as a pod driver. Every kit call goes through `fn()`, which yields null until
 * a load succeeds. `KitState` is shared by the program's thread and the kit's callback thread:
 * atomics are read without a lock, and the device list and names are kept under `mx`. Enumeration
 * registers in listing mode so `device_attach` fills `attached`. Opening re-registers in claim
 * mode until the callback claims the requested name, after which `build_frame` and
 * `read_frame_into` carry packets. A registration must end before the library is unloaded.
 */
#include "link/transports/usbkit.h"

#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/link_hooks.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "link/transports/command_channel.h"
#include "link/transports/port_families.h"
#include "link/transports/usbkit_api.h"
#include "link/transports/pod_kinds.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "shell/status.h"
#include "shell/strings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace targetlink {
namespace {

// ---- binding ----

constexpr std::size_t kEntryCount = 35;
// Entries at indexes below 27 are required: a load or bind fails without any one of them, while a
// missing later entry is left null.
constexpr std::size_t kRequired = 27;
// A name's position is its slot index, so this order must agree with the values in `Entry`; for
// example "WDU_Init" sits at index 6, which is `E_INIT`.
constexpr const char* kEntryNames[kEntryCount] = {"Stat2Str",
                                                  "EventRegister",
                                                  "EventUnregister",
                                                  "EventAlloc",
                                                  "EventFree",
                                                  "EventDup",
                                                  "WDU_Init",
                                                  "WDU_Uninit",
                                                  "WDU_GetDeviceInfo",
                                                  "WDU_SetInterface",
                                                  "WDU_ResetPipe",
                                                  "WDU_ResetDevice",
                                                  "WDU_Wakeup",
                                                  "WDU_Transfer",
                                                  "WDU_HaltTransfer",
                                                  "WDU_TransferDefaultPipe",
                                                  "WDU_TransferBulk",
                                                  "WDU_TransferIsoch",
                                                  "WDU_TransferInterrupt",
                                                  "ThreadStart",
                                                  "ThreadWait",
                                                  "ThreadStop",
                                                  "OsEventCreate",
                                                  "OsEventClose",
                                                  "OsEventWait",
                                                  "OsEventSignal",
                                                  "FreeDllPtr",
                                                  "WDU_StreamOpen",
                                                  "WDU_StreamClose",
                                                  "WDU_StreamFlush",
                                                  "WDU_StreamRead",
                                                  "WDU_StreamWrite",
                                                  "WDU_StreamStart",
                                                  "WDU_StreamStop",
                                                  "WDU_StreamGetStatus"};
// Names only the entry points this file calls; each value indexes `kEntryNames` and
// `Binding::slots`.
enum Entry : std::size_t {
    E_STAT2STR = 0,
    E_INIT = 6,
    E_UNINIT = 7,
    E_SET_INTERFACE = 9,
    E_RESET_PIPE = 10,
    E_TRANSFER_BULK = 16,
};

// `slots` is filled either by a library load or by `wdusb_bind_functions`; `loaded` is set only
// when all required slots were found, and `path` is kept for messages even when loading fails.
struct Binding {
    std::array<void*, kEntryCount> slots{};
    std::unique_ptr<platform::DynLib> lib;
    bool loaded = false;
    bool load_attempted = false;
    std::string path;
};
Binding g_bind;

// Answers the slot cast to the entry's function type, or null while nothing is loaded; an optional
// slot may be null even when loaded, so every caller tests the pointer before calling.
template <class Fn> Fn fn(Entry e) {
    return g_bind.loaded ? reinterpret_cast<Fn>(g_bind.slots[e]) : nullptr;
}

// Each called entry point: 0 (and no call) while the kit is not loaded.
const char* kit_stat2str(std::uint32_t st) {
    auto f = fn<Stat2Str_t>(E_STAT2STR);
    // A missing entry point or a null answer both become "", so the result can always be appended
    // to a string.
    const char* s = f ? f(st) : nullptr;
    return s ? s : "";
}
WDU_STATUS kit_init(WDU_DRIVER_HANDLE* driver, WDU_MATCH_TABLE* match, WDU_EVENT_TABLE* events) {
    auto f = fn<WDU_Init_t>(E_INIT);
    // While unloaded this answers 0; `do_register` therefore tests `loaded` itself and reports
    // 0xFFFFFFFF instead of trusting this value.
    return f ? f(driver, match, 1, events, "", 1) : 0;
}
void kit_uninit(WDU_DRIVER_HANDLE driver) {
    if (auto f = fn<WDU_Uninit_t>(E_UNINIT)) f(driver);
}
WDU_STATUS kit_set_interface(WDU_DEVICE_HANDLE d, std::uint32_t n, std::uint32_t alt) {
    auto f = fn<WDU_SetInterface_t>(E_SET_INTERFACE);
    return f ? f(d, n, alt) : 0;
}
WDU_STATUS kit_reset_pipe(WDU_DEVICE_HANDLE d, std::uint32_t pipe) {
    auto f = fn<WDU_ResetPipe_t>(E_RESET_PIPE);
    return f ? f(d, pipe) : 0;
}
WDU_STATUS kit_transfer_bulk(WDU_DEVICE_HANDLE d, std::uint32_t pipe, bool read, void* buffer,
                             std::uint32_t size, std::uint32_t* done, std::uint32_t timeout_ms) {
    auto f = fn<WDU_TransferBulk_t>(E_TRANSFER_BULK);
    *done = 0;
    return f ? f(d, pipe, read ? 1u : 0u, 0, buffer, size, done, timeout_ms) : 0;
}

// ---- registration and device state ----

// Handed to the kit as user data; written by the callbacks on the kit's thread.
struct RegistrationRecord {
    // `device_attach` accepts a product outside 0x80–0x8F only on this interface; nothing here
    // sets it, so it holds the 0 that `clear()` leaves.
    std::atomic<std::uint32_t> interface_number{0};
    std::atomic<std::uint32_t> alternate_setting{0};
    // Nonzero while a device is claimed; `device_attach` refuses every other device while it is
    // set, and `device_detach` zeroes it.
    std::atomic<std::uint32_t> device{0};
    std::atomic<std::uint32_t> event{0};
    // The status of selecting the alternate setting during the claim; `do_register` reads it to
    // decide whether later attaches get a 1000 ms delay.
    std::atomic<std::uint32_t> select_status{0};
    void clear() {
        interface_number = 0;
        alternate_setting = 0;
        device = 0;
        event = 0;
        select_status = 0;
    }
};

// The value of `claimed_product` while no device is claimed, so `single_transfer_device` matches
// none of its product ranges.
constexpr std::uint32_t kNoProduct = 0xFFFF;
// In milliseconds, like the two time-outs it replaces in `wdusb_use_debug_timeouts`.
constexpr std::uint32_t kDebugTimeout = 5'000'000;

// One instance per program, created by `K()`; both the calling thread and the kit's callback
// thread write its atomics.
struct KitState {
    WDU_DRIVER_HANDLE driver = 0;
    std::atomic<std::uint32_t> last_status{0};
    RegistrationRecord record;
    WDU_MATCH_TABLE match{};
    WDU_EVENT_TABLE events{};
    // False: `device_attach` only lists devices. True: it also claims the device whose name equals
    // `requested_name`, and `do_register` keeps the existing list.
    std::atomic<bool> claim_mode{false};
    std::atomic<bool> claimed{false};
    std::atomic<std::uint32_t> claimed_handle{0};
    std::atomic<std::uint32_t> claimed_product{kNoProduct};
    std::atomic<std::uint32_t> claimed_release{0};
    // Set by `device_detach` only for the claimed handle; `wait_reattach` waits on it before each
    // transfer, and `device_attach` leaves the list alone while it is set.
    std::atomic<bool> detached{false};
    // `attach_busy` is true while `device_attach` runs; `attach_done` is set on each return from
    // it and stays set until `wdusb_clear_attach_done`.
    std::atomic<bool> attach_busy{false};
    std::atomic<bool> attach_done{false};
    // Both are milliseconds slept at the start of an accepted attach: the first is set by
    // `wdusb_set_attach_delay`, the second by `do_register` and reset to 0 at the start of each
    // registration.
    std::atomic<std::uint32_t> attach_delay1{0};
    std::atomic<std::uint32_t> attach_delay2{0};
    // Milliseconds given to each bulk transfer of the identification exchange.
    std::atomic<std::uint32_t> identification_timeout{250};
    std::atomic<std::uint32_t> write_timeout{5000};
    std::atomic<bool> report_errors{true};
    // Shared with the callbacks: under `mx`.
    std::mutex mx;
    std::string requested_name;
    std::string claimed_name;
    std::vector<WdusbDevice> attached;
    // The calling thread's alone.
    bool opened_by_name = false;
    std::string opened_name;
    bool open = false;
    std::string open_name;
    // Device lists by class, filled by `wdusb_build_device_lists`; index 0 is the list the pod
    // driver below numbers from 1.
    std::array<std::vector<WdusbDevice>, 4> classes;
    // The buffer for each outgoing and incoming frame; it is saved and restored around a re-claim
    // inside `wdusb_transfer`.
    std::array<std::uint8_t, WDUSB_FRAME_SIZE> frame{};
};
KitState* g_kit = nullptr;

// The first call creates the state; `init_usbkit` deletes it and makes a new one.
KitState& K() {
    if (!g_kit) g_kit = new KitState;
    return *g_kit;
}

std::string hex8(std::uint32_t v) {
    return shell::HexL(v);
}

// `pattern` takes a single unsigned conversion; output longer than 159 characters is cut by
// `snprintf`.
std::string fmt_hex(const char* pattern, std::uint32_t v) {
    char buf[160];
    std::snprintf(buf, sizeof buf, pattern, v);
    return buf;
}

// Device releases 0x0910 through 0x0939 inclusive; such devices get the alternate frame markers
// when sending.
bool special_release(std::uint32_t r) {
    return r >= 0x0910 && r <= 0x0939;
}
// For these products (1–8 or 0x88–0x8D) or releases, a long frame moves in one bulk transfer
// instead of 256-byte pieces.
bool single_transfer_device() {
    const std::uint32_t p = K().claimed_product, r = K().claimed_release;
    return (p >= 1 && p <= 8) || (p >= 0x88 && p <= 0x8D) || special_release(r);
}

// ---- transfers ----

bool claim_by_name(const std::string& name);

// One bulk transfer, retried until it succeeds, times out in the kit, or the caller's time-out has
// passed. A claimed device that the kit no longer finds is claimed again by name first, but never from
// the kit's own thread (`may_reopen` false there): that would wait for the thread it runs on.
std::uint32_t wdusb_transfer(WDU_DEVICE_HANDLE& device, std::uint32_t pipe, bool read, std::uint8_t* buffer,
                             std::uint32_t size, std::uint32_t& done, std::uint32_t timeout_ms,
                             bool may_reopen) {
    KitState& k = K();
    const std::uint64_t start = platform::now_us();
    // Retry waits grow by 10 µs each time: 100, 110, 120 µs and so on.
    std::uint64_t backoff = 100;
    std::uint32_t st = kit_transfer_bulk(device, pipe, read, buffer, size, &done, timeout_ms);
    // Success and the kit's own time-out both end at once; only other errors are retried.
    if (st == WDU_STATUS_SUCCESS || st == WDU_STATUS_TIMEOUT_EXPIRED) {
        k.last_status = st;
        return st;
    }
    // A re-claim needs a device opened by name, still claimed, with a non-blank name; other errors
    // go straight to retrying.
    if (st == WDU_STATUS_DEVICE_NOT_FOUND && may_reopen && k.opened_by_name && k.claimed &&
        !shell::Trim(k.opened_name).empty()) {
        link_trace("Attempting to re-open the device...");
        // The frame buffer is saved whole: the claim below may reuse it.
        std::array<std::uint8_t, WDUSB_FRAME_SIZE> save = k.frame;
        const std::string name = k.opened_name;
        const bool ok = claim_by_name(name);
        // The caller's handle is replaced by whatever the new registration recorded, which is 0
        // when the claim failed.
        device = k.record.device;
        k.frame = save;
        link_trace(std::string("Result = ") + (ok ? "TRUE" : "FALSE"));
    }
    // The caller's limit in microseconds: 5000 ms gives 5,000,000 µs. The loop runs at least once,
    // so a 0 ms limit still gets one retry.
    const std::uint64_t limit = std::uint64_t(timeout_ms) * 1000u;
    do {
        platform::delay_us(backoff);
        backoff += 10;
        st = kit_transfer_bulk(device, pipe, read, buffer, size, &done, timeout_ms);
        if (st == WDU_STATUS_SUCCESS || st == WDU_STATUS_TIMEOUT_EXPIRED) break;
        // Never on the kit's own thread: a stop is looked for on the program's.
        if (may_reopen) bdm_reply_wait_poll();
    } while (platform::now_us() - start <= limit);
    // The last status is recorded whether the retries succeeded or ran out.
    k.last_status = st;
    return st;
}

// Waits at most 15 pauses of 100 ms (1.5 s) for a claimed device to come back, then clears
// `detached` whether or not it did.
void wait_reattach() {
    KitState& k = K();
    if (!k.detached) return;
    for (int i = 0; i < 15 && k.detached; ++i)
        bdm_reply_wait_pause(100'000);
    k.detached = false;
}

// Nothing is traced while error reporting is off; otherwise the status goes out in hex, then as
// the kit's text.
void trace_failure(const char* what, std::uint32_t st) {
    if (!K().report_errors) return;
    link_trace(
        fmt_hex((std::string(what) + " : ReadWritePipesMenu: WDU_Transfer() failed: error $%x").c_str(), st));
    link_trace(std::string(what) + " : (\"" + kit_stat2str(st) + "\")");
}

// Bytes 2 and 3 hold the payload length, high byte first: 0x01 and 0x04 give 260.
std::uint32_t length_field(const std::uint8_t* b) {
    return (std::uint32_t(b[2]) << 8) | b[3];
}

// Builds a frame for the payload into `frame`; answers the bytes to transfer (0: refused).
std::uint32_t build_frame(std::uint8_t* frame, const std::uint8_t* data, std::uint32_t count,
                          bool release_markers) {
    // An empty payload or one beyond the long payload is refused with 0, never cut.
    if (count == 0 || count > WDUSB_LONG_PAYLOAD) return 0;
    // The alternate markers are used only when the caller asks for them and the claimed release is
    // special; the identification exchange never asks.
    const bool alt = release_markers && special_release(K().claimed_release);
    const bool is_long = count > WDUSB_SHORT_PAYLOAD;
    std::memset(frame, 0, WDUSB_FRAME_SIZE);
    frame[0] = is_long ? (alt ? 0xBC : 0xBB) : (alt ? 0xAB : 0xAA);
    frame[1] = is_long ? (alt ? 0x67 : 0x66) : (alt ? 0x56 : 0x55);
    frame[2] = static_cast<std::uint8_t>(count >> 8);
    frame[3] = static_cast<std::uint8_t>(count);
    std::memcpy(frame + 4, data, count);
    // A short frame always transfers 256 bytes and a long one the whole frame; a 2-byte payload,
    // for example, gets length bytes 0 and 2 and a 256-byte transfer.
    return is_long ? WDUSB_FRAME_SIZE : 256;
}

// The kit's transfer cannot be cut short: a reply waited for longer than a second is waited for in
// pieces of half a second, with a look for a stop between them.
constexpr std::uint32_t kWholeReplyWaitMs = 1000;
// Milliseconds per piece while a long reply wait is split up.
constexpr std::uint32_t kReplyPieceMs = 500;

// The reply's first piece. Off the kit's own thread (`raw` false) and with a long time-out (0 waits
// without end), in pieces, each of which leaves a reply that has not begun to come to the next.
std::uint32_t first_reply_piece(std::uint8_t* frame, WDU_DEVICE_HANDLE& device, std::uint32_t timeout_ms,
                                bool raw, std::uint32_t& done) {
    // Raw reads, endless waits and waits of a second or less use one transfer; `may_reopen` is
    // `!raw`, so the kit's thread never re-claims.
    if (raw || timeout_ms == 0 || timeout_ms <= kWholeReplyWaitMs)
        return wdusb_transfer(device, WDU_PIPE_BULK_IN, true, frame, 256, done, timeout_ms, !raw);
    const std::uint64_t start = platform::now_us();
    const std::uint64_t limit = std::uint64_t{timeout_ms} * 1000;
    for (;;) {
        const std::uint64_t waited = platform::now_us() - start;
        // Time left is rounded up to whole milliseconds, and becomes 1 once the limit has passed.
        // With 1200 ms: the first piece is 500, after 1000 ms waited the next is 200.
        const std::uint64_t left_ms = waited < limit ? (limit - waited + 999) / 1000 : 1;
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(left_ms, kReplyPieceMs));
        // Each piece is timed on its own so that a time-out the kit reports early can be told
        // apart from one that used the whole piece.
        const std::uint64_t begun = platform::now_us();
        const std::uint32_t st =
            wdusb_transfer(device, WDU_PIPE_BULK_IN, true, frame, 256, done, piece, true);
        const std::uint64_t now = platform::now_us();
        // Only a piece that ran its time goes on; the kit's time-out before that is its answer.
        if (st != WDU_STATUS_TIMEOUT_EXPIRED || done != 0 || now - start >= limit ||
            now - begun < std::uint64_t{piece} * 1000)
            return st;
        // Between pieces the BDM layer may look for a stop; this path is never taken on the kit's
        // thread.
        bdm_reply_wait_poll();
    }
}

// Reads one reply frame into `frame`; answers the payload length or -1.
long read_frame_into(std::uint8_t* frame, WDU_DEVICE_HANDLE& device, std::uint32_t timeout_ms, bool raw) {
    std::uint32_t done = 0;
    std::uint32_t st = first_reply_piece(frame, device, timeout_ms, raw, done);
    if (st != 0) {
        if (!raw) trace_failure("Read", st);
        return -1;
    }
    // A first piece shorter than 256 bytes is refused even when the transfer succeeded.
    if (done < 256) return -1;
    std::uint32_t room = WDUSB_SHORT_PAYLOAD;
    if (frame[0] == 0x88 && frame[1] == 0xA5) {
        room = WDUSB_LONG_PAYLOAD;
        std::uint32_t got = 0;
        // Outside the raw path, single-transfer devices send the rest in one 1024-byte read;
        // everything else reads four 256-byte pieces, stopping at the first failure.
        if (!raw && single_transfer_device()) {
            st = wdusb_transfer(device, WDU_PIPE_BULK_IN, true, frame + 256, 1024, got, timeout_ms, true);
        } else {
            for (int i = 0; i < 4 && st == 0; ++i) {
                std::uint32_t piece = 0;
                st = wdusb_transfer(device, WDU_PIPE_BULK_IN, true, frame + 256 + 256 * i, 256, piece,
                                    timeout_ms, !raw);
                got += piece;
            }
        }
        if (st != 0 && !raw) trace_failure("Read", st);
        // A long frame is used only when all 1024 further bytes arrived.
        if (st != 0 || got < 1024) return -1;
    } else if (!(frame[0] == 0x99 && frame[1] == 0x66)) {
        return -1;
    }
    const std::uint32_t n = length_field(frame);
    // The length must fit the room of its kind: a short frame's length is checked against the
    // short payload even though the header can say more.
    if (n > room) return -1;
    return static_cast<long>(n);
}

// The identification exchange with a device not yet claimed (on the kit's thread).
bool raw_identify(WDU_DEVICE_HANDLE device, std::string& reply) {
    std::uint8_t frame[WDUSB_FRAME_SIZE];
    const std::uint8_t ask[2] = {0x01, 0x0B};
    // Sent as a short frame without the alternate markers, as the release is not yet known to be
    // claimed.
    const std::uint32_t size = build_frame(frame, ask, 2, false);
    std::uint32_t done = 0;
    if (wdusb_transfer(device, WDU_PIPE_BULK_OUT, false, frame, size, done, K().identification_timeout,
                       false) != 0)
        return false;
    const long n = read_frame_into(frame, device, K().identification_timeout, true);
    if (n < 0) return false;
    reply.assign(reinterpret_cast<const char*>(frame + 4),
                 std::min<std::size_t>(static_cast<std::size_t>(n), WDUSB_DESCRIPTION_MAX));
    return true;
}

std::string word(const std::string& text, std::size_t n) {
    return shell::ExtractWord(n, text, shell::make_charset(","));
}

// Takes `s` by value so the copy is cut and the caller's string is untouched.
std::string cut(std::string s, std::size_t max) {
    if (s.size() > max) s.resize(max);
    return s;
}

// ---- callbacks (the kit's thread) ----

int device_attach(WDU_DEVICE_HANDLE device, WDU_DEVICE* info, void* user) {
    KitState& k = K();
    auto* rec = static_cast<RegistrationRecord*>(user);
    // The guard clears `attach_busy` and sets `attach_done` on every return, which `unregister`,
    // `do_register` and `wdusb_wait_for_attach` wait on.
    k.attach_busy = true;
    struct Done {
        KitState& k;
        ~Done() {
            k.attach_busy = false;
            k.attach_done = true;
        }
    } done{k};
    // Without device information the product becomes `kNoProduct`, the release 0 and the interface
    // 0xFF, which the interface test refuses while `interface_number` holds 0.
    const std::uint32_t product = info ? info->Descriptor.idProduct : kNoProduct;
    const std::uint32_t release = info ? info->Descriptor.bcdDevice : 0;
    std::uint32_t iface = 0xFF;
    if (info && info->pActiveInterface) {
        const WDU_INTERFACE* i = info->pActiveInterface;
        if (i->pActiveAltSetting)
            iface = i->pActiveAltSetting->Descriptor.bInterfaceNumber;
        else if (i->pAlternateSettings && i->dwNumAltSettings > 0)
            iface = i->pAlternateSettings->Descriptor.bInterfaceNumber;
    }
    // Products 0x80–0x8F are taken only on interface 2, others only on the record's interface, and
    // only while no device is claimed in this registration.
    const bool ranged = product >= 0x80 && product <= 0x8F;
    if ((ranged && iface != 2) || (!ranged && iface != rec->interface_number) || rec->device != 0) return 0;
    // Both delays are milliseconds, turned into microseconds for the sleep.
    if (const std::uint32_t d = k.attach_delay1) platform::sleep_us(std::uint64_t(d) * 1000u);
    if (const std::uint32_t d = k.attach_delay2) platform::sleep_us(std::uint64_t(d) * 1000u);

    WdusbDevice dev;
    // Without a usable identification the handle in hex serves as serial and name, and the
    // placeholder description keeps the comma layout that later field lookups expect.
    dev.serial = hex8(device);
    dev.name = dev.serial;
    dev.description = "Velkor,UNKNOWN," + dev.serial + ",,,,,";
    std::string reply;
    // The interface is selected and both pipes reset before identifying; the first step that fails
    // keeps the defaults.
    if (kit_set_interface(device, iface, 0) == 0 && kit_reset_pipe(device, WDU_PIPE_BULK_OUT) == 0 &&
        kit_reset_pipe(device, WDU_PIPE_BULK_IN) == 0 && raw_identify(device, reply)) {
        dev.description = reply;
        // Field 3 of the reply becomes serial and name, capped; a field 1 that differs from the
        // placeholder's first field becomes the name, upper-cased and capped.
        const std::string serial = shell::Trim(word(reply, 3));
        if (!serial.empty()) dev.serial = dev.name = cut(serial, WDUSB_SERIAL_MAX);
        const std::string maker = shell::Trim(word(reply, 1));
        if (!maker.empty() && maker != "Velkor") dev.name = cut(shell::UpCaseStr(maker), WDUSB_NAME_MAX);
    }
    {
        std::lock_guard<std::mutex> lock(k.mx);
        // While a claimed device is detached the list is left alone; otherwise a device not
        // already listed (by `==`) is added, up to `WDUSB_MAX_DEVICES`.
        if (!(k.claimed && k.detached)) {
            const bool known = std::find(k.attached.begin(), k.attached.end(), dev) != k.attached.end();
            if (!known && k.attached.size() < WDUSB_MAX_DEVICES) k.attached.push_back(dev);
        }
        // Listed but not claimed: either listing mode, or the name is not the requested one.
        if (!k.claim_mode || k.requested_name != dev.name) return 0;
        k.claimed_name = dev.name;
    }
    // The device is recorded before the alternate setting is selected, so any further attach in
    // this registration is refused.
    rec->device = device;
    const std::uint32_t st = kit_set_interface(device, iface, rec->alternate_setting);
    rec->select_status = st;
    k.claimed_handle = device;
    k.claimed_product = product;
    k.claimed_release = release;
    k.detached = false;
    k.claimed = true;
    // The claim flags are set before this test, so after a failed selection `claimed` stays true
    // while the record's device is 0 and `select_status` holds the error.
    if (st != 0) {
        rec->device = 0;
        return 0;
    }
    return 1;
}

// Any detach zeroes the record's device; `detached` is set only when the claimed device leaves.
void device_detach(WDU_DEVICE_HANDLE device, void* user) {
    KitState& k = K();
    static_cast<RegistrationRecord*>(user)->device = 0;
    if (k.claimed && k.claimed_handle == device) k.detached = true;
}

// ---- registration ----

void unregister() {
    // Order matters: names are cleared, the kit is uninitialised so no new callback starts, a
    // running attach is waited out for up to 1 s (100 × 10 ms), and only then are record and claim
    // state reset.
    KitState& k = K();
    k.opened_name.clear();
    {
        std::lock_guard<std::mutex> lock(k.mx);
        k.claimed_name.clear();
    }
    k.record.event = 0;
    if (k.driver != 0) {
        kit_uninit(k.driver); // the kit runs no callback once this has returned
        k.driver = 0;
    }
    // A callback the kit was still running is waited out as well.
    for (int i = 0; i < 100 && k.attach_busy; ++i)
        platform::sleep_us(10'000);
    k.record.clear();
    platform::sleep_us(10'000);
    k.claimed = false;
    k.claimed_handle = 0;
    k.claimed_product = kNoProduct;
    k.claimed_release = 0;
    k.detached = false;
}

// Each registration starts with a cleared record; listing mode also empties the device list, while
// claim mode keeps it.
void do_register() {
    KitState& k = K();
    k.attach_delay2 = 0;
    k.record.clear();
    if (!k.claim_mode) {
        std::lock_guard<std::mutex> lock(k.mx);
        k.attached.clear();
    }
    k.match = WDU_MATCH_TABLE{};
    k.events = WDU_EVENT_TABLE{&device_attach, &device_detach, nullptr, &k.record};
    k.attach_busy = false;
    // 0xFFFFFFFF stands for an unloaded kit, so the notice below is shown and no callbacks are
    // registered.
    const std::uint32_t st = g_bind.loaded ? kit_init(&k.driver, &k.match, &k.events) : 0xFFFFFFFFu;
    k.last_status = st;
    if (st != 0) {
        k.driver = 0;
        const std::string l1 = "Notice - Vortan USB driver did not initialize. (" + hex8(st) + ")";
        const std::string l2 = "       - Library=" + g_bind.path;
        for (const std::string& l : {l1, l2}) {
            shell::writeln_status(l);
            link_trace(l);
        }
        return;
    }
    // Claim mode waits 25 ms, then up to 20 more pauses of 25 ms (525 ms in all) for the claim;
    // listing mode gives the kit 250 ms to report devices.
    if (k.claim_mode) {
        bdm_reply_wait_pause(25'000);
        for (int i = 0; i < 20 && !k.claimed; ++i)
            bdm_reply_wait_pause(25'000);
    } else {
        bdm_reply_wait_pause(250'000);
    }
    // Bounded: a callback that never ends must not hang the program.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 100 && k.attach_busy; ++i)
            bdm_reply_wait_pause(100'000);
        bdm_reply_wait_pause(100'000);
    }
    // `last_status` is written by transfers on the kit's thread too, so in claim mode a failed
    // identification exchange is reported here.
    const std::uint32_t last = k.last_status;
    if (k.claim_mode && last != 0) {
        if (last == WDU_STATUS_TIMEOUT_EXPIRED) {
            link_trace("Timeout expired for connection with the device.");
            link_trace("Check that the device is connected and try again.");
        } else {
            char buf[200];
            std::snprintf(buf, sizeof buf, "main: OsEventWait() failed on event $%x: error $%x (\"%s\")",
                          unsigned(k.record.event), unsigned(last), kit_stat2str(last));
            link_trace(buf);
        }
    } else if (k.record.select_status == 0) {
        k.attach_delay2 = 1000;
    }
}

// Up to 7 attempts, each a full unregister and a claim-mode registration for `name`; the first 6
// failures are traced by number. Success stores the name so `wdusb_transfer` can re-claim after
// the device vanishes.
bool claim_by_name(const std::string& name) {
    static const char* const kFailed[] = {"Failed 1st Open.", "Failed 2st Open.", "Failed 3rd Open.",
                                          "Failed 4th Open.", "Failed 5th Open.", "Failed 6th Open."};
    KitState& k = K();
    for (int attempt = 0; attempt < 7; ++attempt) {
        unregister();
        {
            std::lock_guard<std::mutex> lock(k.mx);
            k.requested_name = name;
        }
        k.claim_mode = true;
        do_register();
        if (k.claimed) break;
        if (attempt < 6) link_trace(kFailed[attempt]);
    }
    if (k.claimed) {
        k.opened_name = name;
        k.opened_by_name = true;
    }
    return k.claimed;
}

// One trace line per device, numbered from 1: serial, description and name.
std::string entry_line(const std::vector<WdusbDevice>& list, std::size_t i) {
    return std::to_string(i + 1) + " : " + list[i].serial + "  ,  " + list[i].description + "  ,  " +
           list[i].name;
}

} // namespace

// ---- public operations ----

void init_usbkit() {
    // Any registration ends and the library is unloaded before the state is replaced, since the
    // kit holds a pointer to the old record.
    if (g_kit) unregister();
    wdusb_unload_kit_library();
    delete g_kit;
    g_kit = nullptr;
    K();
    g_bind.load_attempted = false;
    g_bind.path.clear();
}

void start_usbkit() {
    // The state is reset before loading, so a repeated start begins from nothing.
    init_usbkit();
    wdusb_startup_load();
}

void shutdown_usbkit() {
    // The open device is closed and the registration ended before unloading, as the callbacks live
    // in the library.
    if (g_kit) {
        wdusb_close_device();
        unregister();
    }
    wdusb_unload_kit_library();
    g_bind.load_attempted = false;
}

void wdusb_startup_load() {
    g_bind.load_attempted = true;
    // The attempt is noted even when the platform allows no library, so `wdusb_load_attempted`
    // answers true either way.
    if (libraries_allowed(windows_version_kind())) wdusb_load_kit_library();
}

bool wdusb_load_kit_library() {
    // Each name is looked for in the program folder first, then on the search path.
    for (const char* name : {"VKUSBMGR2.DLL", "VKUSBMGR.DLL"}) {
        // Each try starts from an unloaded, empty binding, so a partial first try leaves nothing
        // behind.
        wdusb_unload_kit_library();
        const std::string so = platform::shared_library_name(name);
        const std::string local = platform::join(platform::program_folder(), so);
        // The path set here serves only the trace should both names fail; a successful load
        // replaces it with the library's own path.
        g_bind.path = platform::file_exists(local) ? local : so;
        std::vector<platform::Export> table;
        for (std::size_t i = 0; i < kEntryCount; ++i)
            table.push_back({kEntryNames[i], &g_bind.slots[i], i >= kRequired});
        auto lib = std::make_unique<platform::DynLib>();
        if (lib->load(name, table)) {
            g_bind.path = lib->path();
            g_bind.lib = std::move(lib);
            g_bind.loaded = true;
            break;
        }
    }
    link_trace("USB kit library: " + g_bind.path + (g_bind.loaded ? " loaded" : " not loaded"));
    // The record is cleared on every load, whether it succeeded or not.
    K().record.clear();
    return g_bind.loaded;
}

// Binds through a caller's lookup instead of loading a library. A null lookup fails at once; a
// missing required entry clears every slot and fails, while missing optional entries stay null.
bool wdusb_bind_functions(KitSymbolLookup lookup, const std::string& label) {
    wdusb_unload_kit_library();
    g_bind.path = label;
    bool all = lookup != nullptr;
    for (std::size_t i = 0; i < kEntryCount && lookup; ++i) {
        g_bind.slots[i] = lookup(kEntryNames[i]);
        if (!g_bind.slots[i] && i < kRequired) all = false;
    }
    if (!all) g_bind.slots.fill(nullptr);
    g_bind.loaded = all;
    K().record.clear();
    return all;
}

void wdusb_unload_kit_library() {
    // A registration in force ends first: its callbacks live in the library.
    if (g_kit && g_kit->driver != 0) unregister();
    if (g_bind.lib) g_bind.lib->unload();
    g_bind.lib.reset();
    g_bind.slots.fill(nullptr);
    g_bind.loaded = false;
}

bool wdusb_kit_loaded() {
    return g_bind.loaded;
}
bool wdusb_load_attempted() {
    return g_bind.load_attempted;
}
const std::string& wdusb_library_path() {
    return g_bind.path;
}
// Null for an index out of range or while nothing is loaded.
void* wdusb_entry(std::size_t i) {
    return i < kEntryCount && g_bind.loaded ? g_bind.slots[i] : nullptr;
}
std::size_t wdusb_entry_count() {
    return kEntryCount;
}

void wdusb_enumerate() {
    // Registers in listing mode; the attach callbacks fill the list during the waits inside
    // `do_register`, and the list is then traced.
    KitState& k = K();
    unregister();
    k.claim_mode = false;
    do_register();
    const std::vector<WdusbDevice> list = wdusb_attached_devices();
    for (std::size_t i = 0; i < list.size(); ++i)
        link_trace("Windriver:" + entry_line(list, i));
    link_trace("WinDriver USB Devices Enumerated = " + std::to_string(list.size()));
}

void wdusb_build_device_lists() {
    KitState& k = K();
    // The device is closed first, as enumeration ends the registration that holds the claim.
    wdusb_close_device();
    wdusb_enumerate();
    std::vector<WdusbDevice> work = wdusb_attached_devices();
    // Byte-wise order of the serials, a proper prefix first: each later entry with a smaller serial
    // changes places with the entry at i, as the kit's own listing orders them (no sort buffer).
    for (std::size_t i = 0; i < work.size(); ++i)
        for (std::size_t j = i + 1; j < work.size(); ++j)
            if (work[j].serial < work[i].serial) std::swap(work[i], work[j]);
    link_trace("INTERNAL_WDUSB_NUMDEVICES = " + std::to_string(work.size()) + " : ");
    for (std::size_t i = 0; i < work.size(); ++i)
        link_trace(entry_line(work, i));
    for (auto& c : k.classes)
        c.clear();
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        const WdusbDevice& d = work[i];
        // Field 2 of the description picks the class; the first test that matches wins, and a
        // match on "FX" alone joins class 0 without a trace line.
        const std::string kind = word(d.description, 2);
        const std::string t = shell::Trim(kind);
        int cls = -1;
        const char* tag = nullptr;
        if (t.rfind("USB-CX-12", 0) == 0 && kind.find("fafhasdfuiasdhfuiasdn fico shr") == std::string::npos)
            cls = 0, tag = ":CORVEX:";
        else if (kind.find("None-3288") != std::string::npos)
            cls = 0, tag = ":CORVEX ACP:";
        else if (kind.find("(FS)") != std::string::npos)
            cls = 0, tag = ":FSCORVEX:";
        else if (kind.find("FX") != std::string::npos)
            cls = 0;
        else if (t == "0" || t == "14" || t == "13")
            cls = 1, tag = ":VORTANPROMAX:";
        else if (t == "2")
            cls = 2, tag = ":SPIRLET:";
        else if (!t.empty() && t[0] == '3')
            cls = 3, tag = ":opensda:";
        // A description no test matches is only counted.
        if (cls < 0) {
            ++unknown;
            continue;
        }
        k.classes[static_cast<std::size_t>(cls)].push_back(d);
        if (tag)
            link_trace(std::string(cls <= 1 ? "VK" : "WD") + std::to_string(i + 1) + tag + d.serial + ":" +
                       d.name + ":'" + d.description + "'");
    }
    link_trace("TOTAL USB Devices Enumerated = " + std::to_string(work.size()));
    link_trace("TOTAL USB Vortan = " + std::to_string(k.classes[1].size()));
    link_trace("TOTAL USB Spirlet = " + std::to_string(k.classes[2].size()));
    link_trace("TOTAL USB Corvex = " + std::to_string(k.classes[0].size()));
    link_trace("TOTAL USB OpenSDA = " + std::to_string(k.classes[3].size()));
    link_trace("TOTAL UNKNOWN = " + std::to_string(unknown));
}

std::vector<WdusbDevice> wdusb_attached_devices() {
    KitState& k = K();
    // The list is copied under the lock, since the kit's thread may be adding to it.
    std::lock_guard<std::mutex> lock(k.mx);
    return k.attached;
}

std::vector<WdusbDevice> wdusb_class_list(WdusbClass c) {
    return K().classes[static_cast<std::size_t>(c)];
}
// The four counts are the sizes of class lists 0 to 3 from the last `wdusb_build_device_lists`.
std::uint32_t wdusb_pod_count() {
    return static_cast<std::uint32_t>(K().classes[0].size());
}
std::uint32_t wdusb_standalone_count() {
    return static_cast<std::uint32_t>(K().classes[1].size());
}
std::uint32_t wdusb_tracepod_count() {
    return static_cast<std::uint32_t>(K().classes[2].size());
}
std::uint32_t wdusb_opensda_count() {
    return static_cast<std::uint32_t>(K().classes[3].size());
}

// The name must be in the list from the last enumeration; anything open before is closed first,
// and `open` is set only after a successful claim.
bool wdusb_open_device(const std::string& name) {
    KitState& k = K();
    wdusb_close_device();
    const std::vector<WdusbDevice> list = wdusb_attached_devices();
    const bool listed =
        std::any_of(list.begin(), list.end(), [&](const WdusbDevice& d) { return d.name == name; });
    if (!listed || !claim_by_name(name)) return false;
    k.open_name = name;
    k.open = true;
    return true;
}

// `opened_by_name` is cleared before unregistering so that no transfer still running re-claims the
// device.
void wdusb_close_device() {
    KitState& k = K();
    k.opened_by_name = false;
    unregister();
    k.open = false;
    k.open_name.clear();
}

bool wdusb_device_open() {
    return K().open;
}
bool wdusb_claimed() {
    return K().claimed;
}

// Needs a registration, a claim and a non-empty payload. The frame is built in `k.frame`, a
// detached device is given time to return, then it goes out whole or in 256-byte pieces at offsets
// 0, 256, 512 and so on.
bool wdusb_send_packet(const std::uint8_t* data, std::uint32_t count) {
    KitState& k = K();
    if (k.driver == 0 || !k.claimed || count == 0 || !data) return false;
    const std::uint32_t size = build_frame(k.frame.data(), data, count, true);
    if (size == 0) return false; // more than a frame holds: refused, never cut
    wait_reattach();
    WDU_DEVICE_HANDLE device = k.record.device;
    std::uint32_t st = 0;
    if (size == 256 || single_transfer_device()) {
        std::uint32_t done = 0;
        st = wdusb_transfer(device, WDU_PIPE_BULK_OUT, false, k.frame.data(), size, done, k.write_timeout,
                            true);
    } else {
        // In pieces: the first piece that fails fails the frame.
        for (std::uint32_t off = 0; off < size && st == 0; off += 256) {
            std::uint32_t done = 0;
            st = wdusb_transfer(device, WDU_PIPE_BULK_OUT, false, k.frame.data() + off, 256, done,
                                k.write_timeout, true);
        }
    }
    k.last_status = st;
    if (st != 0) {
        trace_failure("Write", st);
        return false;
    }
    return true;
}

// `count` is 0 unless a whole reply was read and fits `capacity`; the payload starts after the
// 4-byte header.
bool wdusb_receive_packet(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count,
                          std::uint32_t timeout_ms) {
    KitState& k = K();
    count = 0;
    if (k.driver == 0 || !k.claimed) return false;
    wait_reattach();
    WDU_DEVICE_HANDLE device = k.record.device;
    const long n = read_frame_into(k.frame.data(), device, timeout_ms, false);
    if (n < 0 || static_cast<std::uint32_t>(n) > capacity) return false;
    std::memcpy(buffer, k.frame.data() + 4, static_cast<std::size_t>(n));
    count = static_cast<std::uint32_t>(n);
    return true;
}

std::uint32_t wdusb_get_status() {
    return K().last_status;
}
void wdusb_clear_status() {
    K().last_status = 0;
}
void wdusb_set_attach_delay(std::uint32_t ms) {
    K().attach_delay1 = ms;
}
bool wdusb_attach_done() {
    return K().attach_done;
}
void wdusb_clear_attach_done() {
    K().attach_done = false;
}
// Polls up to 121 times at 100 ms, about 12.1 s, then answers whether an attach has finished.
bool wdusb_wait_for_attach() {
    constexpr int kPolls = 121;
    for (int i = 0; i < kPolls && !wdusb_attach_done(); ++i)
        bdm_reply_wait_pause(100'000);
    return wdusb_attach_done();
}
void wdusb_set_error_reporting(bool on) {
    K().report_errors = on;
}
bool wdusb_error_reporting() {
    return K().report_errors;
}
std::uint32_t wdusb_identification_timeout() {
    return K().identification_timeout;
}
std::uint32_t wdusb_write_timeout() {
    return K().write_timeout;
}
void wdusb_set_write_timeout(std::uint32_t ms) {
    K().write_timeout = ms;
}
// Both become 5,000,000 ms; nothing here sets them back.
void wdusb_use_debug_timeouts() {
    K().identification_timeout = kDebugTimeout;
    K().write_timeout = kDebugTimeout;
}
std::string wdusb_status_text(std::uint32_t status) {
    return kit_stat2str(status);
}

// ---- the kit channel as a pod driver ----

namespace {

// Milliseconds for both the write and the reply of the recovery request.
constexpr std::uint32_t kRecoveryTimeoutMs = 250;

// Rebuilds every class list and answers how many class 0 devices it found.
std::uint32_t kit_enumerate() {
    wdusb_build_device_lists();
    return wdusb_pod_count();
}

// `k` counts class 0 devices from 1. Field 1 is the serial, 99 the whole description, and 2–7
// comma fields counted from 1: in "a,b,,d", field 2 is "b", 3 is "" and 4 is "d".
std::string kit_text(std::uint32_t k, int field) {
    const auto& pods = K().classes[0];
    if (k < 1 || k > pods.size()) return {};
    const WdusbDevice& d = pods[k - 1];
    if (field == 1) return d.serial;
    if (field == 99) return d.description;
    if (field >= 2 && field <= 7) {
        // Fields by position: an empty field counts.
        std::size_t start = 0;
        for (int i = 1; i < field; ++i) {
            const std::size_t c = d.description.find(',', start);
            if (c == std::string::npos) return {};
            start = c + 1;
        }
        const std::size_t end = d.description.find(',', start);
        return d.description.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return {};
}

// The kit's device that is open (its description names the firmware).
std::uint32_t g_kit_open_device = 0;

// The description is copied before opening, and the variant is taken from it upper-cased, tested
// in order: "(FS)" gives 1, "FX" 2, "NONE-3288" 3, anything else 0; "MINI" in field 2 marks a
// small pod.
bool kit_open(std::uint32_t k) {
    const auto& pods = K().classes[0];
    if (k < 1 || k > pods.size()) return false;
    const std::string description = pods[k - 1].description;
    if (!wdusb_open_device(pods[k - 1].name)) return false;
    g_kit_open_device = k;
    PortHubState& h = hub_state();
    const std::string d = shell::UpCaseStr(description);
    h.small_pod = shell::UpCaseStr(kit_text(k, 2)).find("MINI") != std::string::npos;
    h.pod_variant = d.find("(FS)") != std::string::npos        ? 1
                    : d.find("FX") != std::string::npos        ? 2
                    : d.find("NONE-3288") != std::string::npos ? 3
                                                               : 0;
    return true;
}

void kit_close() {
    if (wdusb_device_open()) wdusb_close_device();
}

// The open kit pod: the payload of the pod frame goes out as one kit packet and the reply packet is
// held until the BDM layer reads it.
class KitChannel : public PodFrameChannel {
public:
    void send_frame(const std::uint8_t* frame, std::uint32_t length, int timeout_ms) override {
        // The first 4 bytes are the pod frame's header; a frame with nothing after them is not
        // sent.
        if (length <= 4) return;
        const bool came =
            send_receive(frame + 4, length - 4, static_cast<std::uint32_t>(std::max(timeout_ms, 0)));
        if (came || !hub_state().reply_expected || hub_state().interface_type != IFACE_USB) return;
        // No reply: the pod is told to drop what it was doing, with a short wait for its answer.
        const std::uint32_t saved = wdusb_write_timeout();
        wdusb_set_write_timeout(kRecoveryTimeoutMs);
        const std::uint8_t recover[2] = {0x07, 0xFF};
        send_receive(recover, 2, kRecoveryTimeoutMs);
        wdusb_set_write_timeout(saved);
        // Whatever the recovery request brought back is dropped, so the caller sees no reply.
        count_ = pos_ = 0;
    }
    std::uint32_t pending() override { return count_; }
    // Hands out at most `n` bytes from where the last take stopped; answers how many moved.
    std::uint32_t take(std::uint8_t* dest, std::uint32_t n) override {
        std::uint32_t moved = 0;
        while (moved < n && count_ > 0) {
            dest[moved++] = bytes_[pos_++];
            --count_;
        }
        return moved;
    }
    int link_error() override { return static_cast<int>(wdusb_get_status()); }
    // Drops any held reply and clears the kit's last status.
    void flush() override {
        count_ = pos_ = 0;
        wdusb_clear_status();
    }

private:
    // Sends the payload and, when a reply is expected, receives it; answers whether one came.
    bool send_receive(const std::uint8_t* payload, std::uint32_t n, std::uint32_t timeout_ms) {
        // The old reply is dropped before sending, so a failed exchange leaves nothing pending;
        // with no reply expected, a successful send counts as done.
        count_ = pos_ = 0;
        if (!wdusb_send_packet(payload, n)) return false;
        if (!hub_state().reply_expected) return true;
        std::uint32_t got = 0;
        if (!wdusb_receive_packet(bytes_.data(), static_cast<std::uint32_t>(bytes_.size()), got, timeout_ms))
            return false;
        count_ = got;
        return true;
    }

    std::array<std::uint8_t, WDUSB_LONG_PAYLOAD> bytes_{};
    std::uint32_t count_ = 0, pos_ = 0;
};

bool kit_is_fx() {
    return hub_state().pod_variant == 2;
}
// Variants 1 and 2 use 0x80 as their subcommand base, all others 0.
std::uint8_t kit_subcommand_base() {
    return (hub_state().pod_variant == 1 || hub_state().pod_variant == 2) ? 0x80 : 0;
}
bool kit_powers_at_connect() {
    return kit_is_fx() || hub_state().small_pod;
}
// FX pods count the BDM delay on a 100 MHz clock: n * 5 / 6, halves to even.
std::uint32_t kit_pod_delay_count(std::uint32_t n) {
    if (!kit_is_fx()) return n;
    const std::uint32_t num = n * 5, q = num / 6, r = num % 6;
    return (r > 3 || (r == 3 && (q & 1))) ? q + 1 : q;
}
std::uint32_t kit_pod_delay_clock() {
    return kit_is_fx() ? POD_CLOCK_OTHER : POD_CLOCK_KIT;
}
// The reference pod's, the FS pod's, the FX pod's and any other pod's.
constexpr const char* kKitPatterns[] = {"usb20bdmrefens.???", "usbcxfs20bdmens.???", "usbcxfx20bdmens.???",
                                        "usb20bdmens.???"};
// Picks a pattern from field 2 of the open device's description; `zero_version` is written only in
// the FS and FX cases and otherwise left as the caller set it.
std::string kit_firmware_pattern(bool& zero_version) {
    const std::string d = kit_text(g_kit_open_device, 2);
    if (d.find("REF") != std::string::npos) return kKitPatterns[0];
    if (d.find("(FS)") != std::string::npos) {
        zero_version = d.find("USB-CX-12") == std::string::npos;
        return kKitPatterns[1];
    }
    if (kit_is_fx()) {
        zero_version = d.find("12") == std::string::npos;
        return kKitPatterns[2];
    }
    return kKitPatterns[3];
}

constexpr PodTraits kKitPod = {
    .identify = &identify_usb_pod,
    .bootloader_mode = &usb_pod_bootloader_mode,
    .name = &corvex_pod_name,
    .firmware = {.updater = FirmwareUpdater::usb_pod,
                 .firmware_pattern = &kit_firmware_pattern,
                 .firmware_patterns = kKitPatterns,
                 .region_bootloader = true,
                 .region_images = kUsbPodRegionImages,
                 .picture = UpdatePicture::usb_pod,
                 .original_firmware_rom = true,
                 .kit_attached = true,
                 .logic_device = true},
    .subcommand_base = &kit_subcommand_base,
    .reset_status_prefix = {POD_CMD, 0x18},
    .reset_status_prefix_length = 2,
    .pod_memory = true,
    .erased_firmware_check = true,
    .switches_power = &kit_is_fx,
    .powers_at_connect = &kit_powers_at_connect,
    .power_up_delay = &ConnectionSettings::Corvex_PowerUpDelay,
    .power_down_delay = &ConnectionSettings::Corvex_PowerDownDelay,
    .pod_delay_count = &kit_pod_delay_count,
    .pod_delay_clock = &kit_pod_delay_clock,
};

} // namespace

// Registers the kit's start and shutdown so they run with the program's modules.
constexpr shell::ModuleEntry kKitModules[] = {{"usb kit", &start_usbkit, &shutdown_usbkit}};
namespace {
// /DEBUGTIMEOUTS raises the identification and write time-outs; without it they stay as they are.
void kit_debug_timeouts(bool on) {
    if (on) wdusb_use_debug_timeouts();
}
} // namespace

extern const PodDriver KIT_DRIVER;
// Serves ports 21 to 39 through `KitChannel`, opened by `kit_open` and numbered by the class 0
// list that `kit_enumerate` builds.
const PodDriver KIT_DRIVER = {
    .name = "USB kit",
    .first_port = 21,
    .last_port = 39,
    .interface_type = IFACE_USB,
    .usb_subtype = USB_KIT,
    .access_mode = 2,
    .unopened = &unopened_pod_frame_channel,
    .clock_base = 120'000'000,
    .block_write_chunk = 1040,
    .block_read_chunk = 528,
    .transfer_block = 1008,
    .showports_interface = "INTERFACE=USBCORVEX",
    .devices_text = "USB pods",
    .marks_open_devices = true,
    .enumerate = &kit_enumerate,
    .device_text = &kit_text,
    .open = &open_channel_as<KitChannel, &kit_open>,
    .close = &kit_close,
    .traits = &kKitPod,
    .port_names = &usb_pod_port_names,
    .port_description = &usb_pod_port_description,
    .port_address_text = &usb_pod_port_address_text,
    .count_trace = "wdusb_number_of_devices_usbcorvex=",
    .interface_selection = 1,
    .frequency_entry = &usb_pod_frequency_entry,
    .speed_item = &usb_pod_speed_item,
    .speed_items = 32,
    .usb = true,
    .describes_boards = true,
    .offers_relay = true,
    .keeps_power_delays = true,
    .early_modules = kKitModules,
    .debug_timeouts = &kit_debug_timeouts,
};

} // namespace targetlink
