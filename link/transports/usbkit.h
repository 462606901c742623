// The USB kit channel: the maker's kit-driven USB devices (pods, stand-alone programmers, trace pods,
// OpenSDA boards) through the kit library's function set (usbkit_api.h). Registers with the kit, whose
// attach and detach callbacks run on the kit's own thread, keeps the list of attached devices, claims one
// device by name and exchanges framed packets with it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace targetlink {

inline constexpr std::uint32_t WDUSB_MAX_DEVICES = 19;
inline constexpr std::size_t WDUSB_SERIAL_MAX = 50;
inline constexpr std::size_t WDUSB_DESCRIPTION_MAX = 255;
inline constexpr std::size_t WDUSB_NAME_MAX = 50;
inline constexpr std::uint32_t WDUSB_FRAME_SIZE = 1280;
inline constexpr std::uint32_t WDUSB_SHORT_PAYLOAD = 252;
inline constexpr std::uint32_t WDUSB_LONG_PAYLOAD = 1276;

struct WdusbDevice {
    std::string serial, description, name;
    bool operator==(const WdusbDevice&) const = default;
};

// The four device classes of the port table.
enum class WdusbClass { pod = 0, standalone = 1, trace_pod = 2, opensda = 3 };

void init_usbkit();
void shutdown_usbkit();
// The module's start-up: fresh state, then the start-up load.
void start_usbkit();

// Sets the load-attempted flag and loads the kit library when the platform allows it.
void wdusb_startup_load();
bool wdusb_load_kit_library();
// Binds the function set from a lookup by name instead of a library (an in-process kit).
using KitSymbolLookup = void* (*)(const char* name);
bool wdusb_bind_functions(KitSymbolLookup lookup, const std::string& label);
void wdusb_unload_kit_library();
bool wdusb_kit_loaded();
bool wdusb_load_attempted();
const std::string& wdusb_library_path();
// The bound address of entry point i (0..34, in binding order); null when missing or not loaded.
void* wdusb_entry(std::size_t i);
std::size_t wdusb_entry_count();

void wdusb_enumerate();
void wdusb_build_device_lists();
std::vector<WdusbDevice> wdusb_attached_devices();
std::vector<WdusbDevice> wdusb_class_list(WdusbClass c);
std::uint32_t wdusb_pod_count();
std::uint32_t wdusb_standalone_count();
std::uint32_t wdusb_tracepod_count();
std::uint32_t wdusb_opensda_count();

bool wdusb_open_device(const std::string& name);
void wdusb_close_device();
bool wdusb_device_open();
bool wdusb_claimed();

// One frame with count payload bytes; false without a claimed device, for 0 bytes or more than a frame
// holds.
bool wdusb_send_packet(const std::uint8_t* data, std::uint32_t count);
// One reply frame: its payload into buffer (capacity bytes) and its length into count.
bool wdusb_receive_packet(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count,
                          std::uint32_t timeout_ms);

std::uint32_t wdusb_get_status();
void wdusb_clear_status();
void wdusb_set_attach_delay(std::uint32_t ms);
bool wdusb_attach_done();
void wdusb_clear_attach_done();
// A restarting device is back when the kit has attached it again: the flag polled 100 ms apart, at
// most 121 times. True when it came.
bool wdusb_wait_for_attach();
// Whether a failing write or read writes its trace lines (on by default); off while a pod is told to
// restart, whose reply never comes.
void wdusb_set_error_reporting(bool on);
bool wdusb_error_reporting();

// Time-outs in ms: the identification exchange at attach time and every packet write.
std::uint32_t wdusb_identification_timeout();
std::uint32_t wdusb_write_timeout();
void wdusb_set_write_timeout(std::uint32_t ms);
// /DEBUGTIMEOUTS: both become 5,000,000 ms.
void wdusb_use_debug_timeouts();

// The text of a kit status, through the library ("" when it is not loaded).
std::string wdusb_status_text(std::uint32_t status);

} // namespace targetlink
