/*
 * Drives FTDI-based USB pods through a D2XX function table and registers them as the FTDI pod
 * driver. The table is bound either from a dynamic library or from a caller's symbol lookup;
 * binding fills g_fn and sets ftdi_loaded. Listing then fills the 1-based serial and description
 * slots of g_ftdi, and FtdiChannel::open takes a slot's serial to open that device. Every device
 * call goes through g_fn, and most channel calls record FT_NOT_LOADED when their function is
 * unbound. The driver table at the end connects listing, device text and opening to the generic
 * pod driver.
 */
#include "link/transports/ftdi245.h"

#include "link/connection_settings.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "link/transports/command_channel.h"
#include "link/transports/port_families.h"
#include "link/transports/d2xx.h"
#include "link/transports/pod_kinds.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "shell/status.h"
#include "shell/strings.h"

#include <cstring>
#include <memory>
#include <vector>

namespace targetlink {
namespace {

// Function pointers of the D2XX set. Each stays null until a binding succeeds, and a null pointer
// is what later calls test to recognise an unbound function.
struct FtdiFunctions {
    FT_Open_t Open = nullptr;
    FT_OpenEx_t OpenEx = nullptr;
    FT_Close_t Close = nullptr;
    FT_Read_t Read = nullptr;
    FT_Write_t Write = nullptr;
    FT_SetBaudRate_t SetBaudRate = nullptr;
    FT_SetDataCharacteristics_t SetDataCharacteristics = nullptr;
    FT_SetFlowControl_t SetFlowControl = nullptr;
    FT_ResetDevice_t ResetDevice = nullptr;
    FT_SetDtr_t SetDtr = nullptr;
    FT_ClrDtr_t ClrDtr = nullptr;
    FT_SetRts_t SetRts = nullptr;
    FT_ClrRts_t ClrRts = nullptr;
    FT_GetModemStatus_t GetModemStatus = nullptr;
    FT_SetChars_t SetChars = nullptr;
    FT_Purge_t Purge = nullptr;
    FT_SetTimeouts_t SetTimeouts = nullptr;
    FT_GetQueueStatus_t GetQueueStatus = nullptr;
    FT_ListDevices_t ListDevicesCount = nullptr; // device count
    FT_ListDevices_t ListDevices = nullptr;      // per-device queries
    FT_EE_UARead_t EE_UARead = nullptr;
    FT_EE_UAWrite_t EE_UAWrite = nullptr;
    FT_EE_Program_t EE_Program = nullptr;
    FT_EE_Read_t EE_Read = nullptr;
    FT_SetLatencyTimer_t SetLatencyTimer = nullptr;
};

FtdiState g_ftdi;
FtdiFunctions g_fn;
// The device's read and write time-outs.
constexpr std::uint32_t kDeviceTimeoutMs = 3000;
std::unique_ptr<platform::DynLib> g_lib;

// Pairs each export name with the slot it fills. FT_ListDevices appears twice, so both ListDevices
// slots get the same function: one is used for the count query, the other for per-device queries.
// The entries point into f, so f must outlive them.
std::vector<platform::Export> export_table(FtdiFunctions& f) {
    return {
        {"FT_Open", reinterpret_cast<void**>(&f.Open)},
        {"FT_OpenEx", reinterpret_cast<void**>(&f.OpenEx)},
        {"FT_Close", reinterpret_cast<void**>(&f.Close)},
        {"FT_Read", reinterpret_cast<void**>(&f.Read)},
        {"FT_Write", reinterpret_cast<void**>(&f.Write)},
        {"FT_SetBaudRate", reinterpret_cast<void**>(&f.SetBaudRate)},
        {"FT_SetDataCharacteristics", reinterpret_cast<void**>(&f.SetDataCharacteristics)},
        {"FT_SetFlowControl", reinterpret_cast<void**>(&f.SetFlowControl)},
        {"FT_ResetDevice", reinterpret_cast<void**>(&f.ResetDevice)},
        {"FT_SetDtr", reinterpret_cast<void**>(&f.SetDtr)},
        {"FT_ClrDtr", reinterpret_cast<void**>(&f.ClrDtr)},
        {"FT_SetRts", reinterpret_cast<void**>(&f.SetRts)},
        {"FT_ClrRts", reinterpret_cast<void**>(&f.ClrRts)},
        {"FT_GetModemStatus", reinterpret_cast<void**>(&f.GetModemStatus)},
        {"FT_SetChars", reinterpret_cast<void**>(&f.SetChars)},
        {"FT_Purge", reinterpret_cast<void**>(&f.Purge)},
        {"FT_SetTimeouts", reinterpret_cast<void**>(&f.SetTimeouts)},
        {"FT_GetQueueStatus", reinterpret_cast<void**>(&f.GetQueueStatus)},
        {"FT_ListDevices", reinterpret_cast<void**>(&f.ListDevicesCount)},
        {"FT_ListDevices", reinterpret_cast<void**>(&f.ListDevices)},
        {"FT_EE_UARead", reinterpret_cast<void**>(&f.EE_UARead)},
        {"FT_EE_UAWrite", reinterpret_cast<void**>(&f.EE_UAWrite)},
        {"FT_EE_Program", reinterpret_cast<void**>(&f.EE_Program)},
        {"FT_EE_Read", reinterpret_cast<void**>(&f.EE_Read)},
        {"FT_SetLatencyTimer", reinterpret_cast<void**>(&f.SetLatencyTimer)},
    };
}

// Stores a listing or open status as the global last status and passes it through, so the call can
// be tested inline.
FT_STATUS note(FT_STATUS st) {
    g_ftdi.ftdi_last_status = st;
    return st;
}

// Case-insensitive prefix test: "vk3x1" matches "VK3". A text shorter than the prefix never
// matches, and an empty prefix matches any text.
bool prefix_matches(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    return shell::UpCaseStr(text.substr(0, prefix.size())) == shell::UpCaseStr(prefix);
}

// A text the library wrote into our buffer: cut at the first NUL and at the buffer's end.
std::string buffer_text(const char* buf, std::size_t max) {
    // Scans at most FTDI_TEXT_BUFFER bytes, so a buffer without a NUL still stops at 64 characters
    // before the max cut is applied.
    std::size_t n = 0;
    while (n < FTDI_TEXT_BUFFER && buf[n] != '\0')
        ++n;
    std::string s(buf, n);
    if (s.size() > max) s.resize(max);
    return s;
}

} // namespace

FtdiState& ftdi_state() {
    return g_ftdi;
}

bool load_ftdi_library(const std::string& path) {
    // Drops any earlier binding first, so a failed load leaves nothing bound.
    unload_ftdi_library();
    g_lib = std::make_unique<platform::DynLib>();
    // Bound straight into the module's table: the loader clears its slots again when it unloads,
    // so they must live as long as the library does.
    auto table = export_table(g_fn);
    if (g_lib->load(path, table)) {
        g_ftdi.ftdi_loaded = true;
        return true;
    }
    // Name every missing entry once, as the channel never binds a partial set.
    if (g_lib->error().rfind("missing export", 0) == 0) {
        for (const auto& e : table) {
            void* slot = nullptr;
            platform::DynLib probe;
            if (!probe.load(path, {{e.name, &slot}}))
                shell::writeln_status(std::string(e.name) + " not found in Velkor USB-FTDI DLL.");
        }
    }
    // Clears the slots and the flag so that no partial set stays usable.
    g_lib.reset();
    g_fn = FtdiFunctions{};
    g_ftdi.ftdi_loaded = false;
    return false;
}

// Binds from a lookup callback instead of a library. Names resolve into a local set, and a null
// lookup leaves every slot null, so every name is reported. g_fn changes only when all names
// resolve, but the earlier binding was already unloaded on entry.
bool ftdi_bind_functions(SymbolLookup lookup) {
    unload_ftdi_library();
    FtdiFunctions f;
    bool all = true;
    for (const auto& e : export_table(f)) {
        *e.slot = lookup ? lookup(e.name) : nullptr;
        if (!*e.slot) {
            shell::writeln_status(std::string(e.name) + " not found in Velkor USB-FTDI DLL.");
            all = false;
        }
    }
    if (!all) return false;
    g_fn = f;
    g_ftdi.ftdi_loaded = true;
    return true;
}

void unload_ftdi_library() {
    g_fn = FtdiFunctions{};
    g_lib.reset();
    g_ftdi.ftdi_loaded = false;
}

void init_ftdi() {
    // Starts from fresh state each time. When the platform check refuses libraries, nothing is
    // loaded and later calls see ftdi_loaded false.
    g_ftdi = FtdiState{};
    if (!libraries_allowed(windows_version_kind())) return;
    // The loader looks in the program folder first, then on the system search path.
    load_ftdi_library("VKUSBV1.dll");
}

void shutdown_ftdi() {
    unload_ftdi_library();
    g_ftdi = FtdiState{};
}

std::uint32_t ftdi_device_count() {
    // Lists on first use only; later calls return the last listing's count until ftdi_enumerate
    // runs again.
    if (!g_ftdi.ftdi_enumerated) ftdi_enumerate_maker_pods();
    return g_ftdi.ftdi_pod_count;
}

void ftdi_enumerate_maker_pods() {
    ftdi_enumerate("VK3", "Velkor");
}

void ftdi_enumerate(const std::string& serial_prefix, const std::string& description_prefix) {
    // Rebuilds the listing from scratch. Every slot is emptied before the library is checked, so
    // an unbound library leaves zero pods with FT_NOT_LOADED as the last status.
    g_ftdi.ftdi_enumerated = true;
    g_ftdi.ftdi_pod_count = 0;
    g_ftdi.devices_left_out = 0;
    for (auto& s : g_ftdi.ftdi_serials)
        s.clear();
    for (auto& s : g_ftdi.ftdi_descriptions)
        s.clear();
    if (!g_ftdi.ftdi_loaded || !g_fn.ListDevicesCount || !g_fn.ListDevices) {
        g_ftdi.ftdi_last_status = FT_NOT_LOADED;
        return;
    }
    FT_DWORD count = 0;
    // A failed count query counts as zero devices. Only this call's status becomes the global last
    // status; the per-device queries below are not noted.
    if (note(g_fn.ListDevicesCount(&count, nullptr, FT_LIST_NUMBER_ONLY)) != FT_OK) count = 0;
    for (FT_DWORD i = 0; i < count; ++i) {
        char buf[FTDI_TEXT_BUFFER];
        std::memset(buf, 0, sizeof buf);
        void* index = reinterpret_cast<void*>(static_cast<std::uintptr_t>(i));
        // Each device is queried twice by index, first for the serial and then for the
        // description, each time into the zeroed buffer. A failed query or a prefix mismatch skips
        // the device without changing the count.
        if (g_fn.ListDevices(index, buf, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) != FT_OK) continue;
        const std::string serial = buffer_text(buf, FTDI_SERIAL_MAX);
        if (!prefix_matches(serial, serial_prefix)) continue;
        std::memset(buf, 0, sizeof buf);
        if (g_fn.ListDevices(index, buf, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION) != FT_OK) continue;
        const std::string description = buffer_text(buf, FTDI_TEXT_BUFFER - 1);
        if (!prefix_matches(description, description_prefix)) continue;
        // Matches beyond the 19th are only counted. Slots are 1-based: the first match goes to
        // index 1, the 19th to index 19, and index 0 stays empty.
        if (g_ftdi.ftdi_pod_count >= FTDI_MAX_PODS) {
            ++g_ftdi.devices_left_out;
            continue;
        }
        ++g_ftdi.ftdi_pod_count;
        g_ftdi.ftdi_serials[g_ftdi.ftdi_pod_count] = serial;
        g_ftdi.ftdi_descriptions[g_ftdi.ftdi_pod_count] = description;
    }
    // The text names 19, the value of FTDI_MAX_PODS.
    if (g_ftdi.devices_left_out > 0)
        shell::writeln_status("More than 19 Velkor USB pods found: " +
                              std::to_string(g_ftdi.devices_left_out) + " not numbered.");
}

std::unique_ptr<FtdiChannel> FtdiChannel::open(std::uint32_t k) {
    // The range check against the count may trigger a first listing. The serial is copied into a
    // zeroed 64-byte buffer, at most 49 bytes of it, so it stays NUL-terminated for OpenEx.
    if (k < 1 || k > ftdi_device_count()) return nullptr;
    if (!g_fn.OpenEx || !g_fn.SetTimeouts || !g_fn.SetLatencyTimer) {
        g_ftdi.ftdi_last_status = FT_NOT_LOADED;
        return nullptr;
    }
    char serial[FTDI_TEXT_BUFFER];
    std::memset(serial, 0, sizeof serial);
    const std::string& s = g_ftdi.ftdi_serials[k];
    std::memcpy(serial, s.data(), std::min(s.size(), FTDI_SERIAL_MAX));
    FT_HANDLE h = nullptr;
    // Only a failed open reaches the global status. The two setup calls below are recorded in the
    // channel, and a failure there does not stop the open.
    if (note(g_fn.OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h)) != FT_OK) return nullptr;
    std::unique_ptr<FtdiChannel> c(new FtdiChannel(h));
    // Read and write time-outs are both kDeviceTimeoutMs (3000); read_timeout_us reports the same
    // value to callers.
    c->record(g_fn.SetTimeouts(h, kDeviceTimeoutMs, kDeviceTimeoutMs));
    c->record(g_fn.SetLatencyTimer(h, 1));
    return c;
}

FtdiChannel::~FtdiChannel() {
    // Closes the handle only while Close is bound; after an unload the handle is left as it is.
    if (g_fn.Close) g_fn.Close(handle_);
}

std::uint32_t FtdiChannel::record(std::uint32_t status) {
    status_ = status;
    return status;
}

// Every step is recorded, so the channel keeps the status of the last step made: the EE_UARead
// when it is bound, otherwise the TX purge.
void FtdiChannel::flush_device() {
    record(g_fn.ResetDevice ? g_fn.ResetDevice(handle_) : FT_STATUS{FT_NOT_LOADED});
    record(g_fn.Purge ? g_fn.Purge(handle_, FT_PURGE_RX) : FT_STATUS{FT_NOT_LOADED});
    record(g_fn.Purge ? g_fn.Purge(handle_, FT_PURGE_TX) : FT_STATUS{FT_NOT_LOADED});
    std::uint8_t scratch[4] = {0, 0, 0, 0};
    FT_DWORD got = 0;
    if (g_fn.EE_UARead) record(g_fn.EE_UARead(handle_, scratch, 1, &got));
}

void FtdiChannel::flush() {
    flush_device();
    // 200'000 us is the 200 ms the pod is given after the flush.
    platform::sleep_us(200'000);
}

std::uint32_t FtdiChannel::pending() {
    // An unbound function records FT_NOT_LOADED and reports that no bytes are waiting.
    if (!g_fn.GetQueueStatus) return record(FT_NOT_LOADED), 0;
    FT_DWORD rx = 0;
    if (record(g_fn.GetQueueStatus(handle_, &rx)) != FT_OK) return 0;
    return rx;
}

std::uint32_t FtdiChannel::take(std::uint8_t* dest, std::uint32_t n) {
    if (!g_fn.Read) return record(FT_NOT_LOADED), 0;
    FT_DWORD got = 0;
    record(g_fn.Read(handle_, dest, n, &got));
    // The count is clamped to n, so a larger figure reported by the library never overstates what
    // dest holds.
    return got > n ? n : got;
}

std::uint64_t FtdiChannel::read_timeout_us() const {
    // 3000 ms becomes 3,000,000 us.
    return std::uint64_t{kDeviceTimeoutMs} * 1000;
}

std::uint32_t FtdiChannel::write(const std::uint8_t* src, std::uint32_t n) {
    if (!g_fn.Write) return record(FT_NOT_LOADED), 0;
    FT_DWORD put = 0;
    // The const_cast only adapts the pointer to the D2XX signature.
    record(g_fn.Write(handle_, const_cast<std::uint8_t*>(src), n, &put));
    return put;
}

// ---- the FTDI channel as the first pod driver ----

namespace {

std::uint32_t ftdi_driver_enumerate() {
    // Always lists again, unlike ftdi_device_count, so each driver enumeration sees the devices
    // attached now.
    ftdi_enumerate_maker_pods();
    return ftdi_device_count();
}

std::string ftdi_driver_text(std::uint32_t k, int field) {
    // The bound is FTDI_MAX_PODS, not the count. Slots past the count were cleared by the listing,
    // so they give empty text.
    if (k < 1 || k > FTDI_MAX_PODS) return {};
    if (field == 1) return g_ftdi.ftdi_serials[k];
    if (field == 2 || field == 3 || field == 99) return g_ftdi.ftdi_descriptions[k];
    return {};
}

std::unique_ptr<Channel> ftdi_driver_open(std::uint32_t k) {
    return FtdiChannel::open(k);
}

// Every FTDI pod is its channel's: closing the port ends it.
void ftdi_driver_close() {}

} // namespace

namespace {

constexpr const char* kFtdiPatterns[] = {"usbbdmens.???"};
std::string ftdi_firmware_pattern(bool&) {
    // Always returns the single pattern and leaves the bool as given.
    return kFtdiPatterns[0];
}

// Connects the FTDI pod to the shared USB pod routines for identification, bootloader detection,
// naming and firmware update.
constexpr PodTraits kFtdiPod = {
    .identify = &identify_usb_pod,
    .bootloader_mode = &usb_pod_bootloader_mode,
    .name = &corvex_pod_name,
    .firmware = {.updater = FirmwareUpdater::usb_pod,
                 .firmware_pattern = &ftdi_firmware_pattern,
                 .firmware_patterns = kFtdiPatterns,
                 .region_bootloader = true,
                 .region_images = kUsbPodRegionImages,
                 .picture = UpdatePicture::usb_pod},
    .reset_status_prefix = {0x01, 0},
    .reset_status_prefix_length = 1,
    .pod_memory = true,
    .erased_firmware_check = true,
    .starts_marked_firmware = true,
    .power_up_delay = &ConnectionSettings::Corvex_PowerUpDelay,
    .power_down_delay = &ConnectionSettings::Corvex_PowerDownDelay,
};

} // namespace

// The FTDI pod: the reference entry.
constexpr shell::ModuleEntry kFtdiModules[] = {{"ftdi", &init_ftdi, &shutdown_ftdi}};

constexpr const char* kUsbPodNames[] = {"USBCORVEX"};

extern const PodDriver FTDI_DRIVER;
// Ports 21 to 39 are 19 ports, the same number as the FTDI_MAX_PODS listing slots. The early
// module entry runs init_ftdi and shutdown_ftdi.
const PodDriver FTDI_DRIVER = {
    .name = "FTDI",
    .first_port = 21,
    .last_port = 39,
    .interface_type = IFACE_USB,
    .usb_subtype = USB_FTDI,
    .access_mode = 2,
    .unopened = &unopened_pod_frame_channel,
    .clock_base = 100'000'000,
    .block_write_chunk = 1040,
    .block_read_chunk = 528,
    .transfer_block = 1008,
    .showports_interface = "INTERFACE=USBCORVEX",
    .interface_names = kUsbPodNames,
    .devices_text = "USB pods",
    .enumerate = &ftdi_driver_enumerate,
    .device_text = &ftdi_driver_text,
    .open = &ftdi_driver_open,
    .close = &ftdi_driver_close,
    .traits = &kFtdiPod,
    .port_names = &usb_pod_port_names,
    .port_description = &usb_pod_port_description,
    .port_address_text = &usb_pod_port_address_text,
    .count_trace = "vkusb2_number_of_devices_enumerated=",
    .interface_selection = 1,
    .frequency_entry = &usb_pod_frequency_entry,
    .speed_item = &usb_pod_speed_item,
    .speed_items = 32,
    .interface_text = "USB Corvex, USB Corvex FX, or Embedded OSBDM",
    .usb = true,
    .describes_boards = true,
    .offers_relay = true,
    .keeps_power_delays = true,
    .early_modules = kFtdiModules,
};

} // namespace targetlink
