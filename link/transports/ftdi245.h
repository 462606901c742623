// The FTDI channel: the maker's FTDI-based USB pods through the D2XX function set of VKUSBV1.dll
// (libvkusbv1.so here). Lists the attached pods, opens one by serial number and moves bytes; the pod
// protocol itself is the BDM layer's.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace targetlink {

inline constexpr std::uint32_t FTDI_MAX_PODS = 19;
inline constexpr std::size_t FTDI_TEXT_BUFFER = 64;
inline constexpr std::size_t FTDI_SERIAL_MAX = 49;

struct FtdiState {
    bool ftdi_loaded = false;
    bool ftdi_device_open = false;
    void* ftdi_handle = nullptr;
    bool ftdi_enumerated = false;
    std::uint32_t ftdi_pod_count = 0;
    std::array<std::string, FTDI_MAX_PODS + 1> ftdi_serials;      // 1..19
    std::array<std::string, FTDI_MAX_PODS + 1> ftdi_descriptions; // 1..19
    std::uint32_t ftdi_last_status = 0;
    std::uint32_t ftdi_rx_bytes = 0;
    std::uint32_t devices_left_out = 0; // matching devices beyond the 19th at the last listing
};

FtdiState& ftdi_state();

// Loads from the program folder, then the search path (only when the platform code allows it).
void init_ftdi();
void shutdown_ftdi();

bool load_ftdi_library(const std::string& path);
// Binds the function set from a lookup by D2XX name instead of a library (an in-process pod).
using SymbolLookup = void* (*)(const char* name);
bool ftdi_bind_functions(SymbolLookup lookup);
void unload_ftdi_library();

std::uint32_t ftdi_device_count();
void ftdi_enumerate_maker_pods();
void ftdi_enumerate(const std::string& serial_prefix, const std::string& description_prefix);
bool ftdi_open(std::uint32_t k);
void ftdi_close();
void ftdi_flush();
std::uint32_t ftdi_rx_count();
// FT_Read of n bytes into dest; returns the number read.
std::uint32_t ftdi_read(std::uint8_t* dest, std::uint32_t n);
// FT_Write of the first n bytes of src; returns the number written.
std::uint32_t ftdi_write(const std::uint8_t* src, std::uint32_t n);

} // namespace targetlink
