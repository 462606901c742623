// The FTDI channel: the maker's FTDI-based USB pods through the D2XX function set of VKUSBV1.dll
// (libvkusbv1.so here). Lists the attached pods, opens one by serial number and moves bytes; the pod
// protocol itself is the BDM layer's.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "link/transports/command_channel.h"

namespace targetlink {

inline constexpr std::uint32_t FTDI_MAX_PODS = 19;
inline constexpr std::size_t FTDI_TEXT_BUFFER = 64;
inline constexpr std::size_t FTDI_SERIAL_MAX = 49;

// The library and the listing; an open pod is its channel's.
struct FtdiState {
    bool ftdi_loaded = false;
    bool ftdi_enumerated = false;
    std::uint32_t ftdi_pod_count = 0;
    std::array<std::string, FTDI_MAX_PODS + 1> ftdi_serials;      // 1..19
    std::array<std::string, FTDI_MAX_PODS + 1> ftdi_descriptions; // 1..19
    std::uint32_t ftdi_last_status = 0;                           // of the last listing call or failed open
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
// An open FTDI pod: it owns the device handle and the status of its last call. The pod frame goes out
// as it is; the reply is read from the device's queue, which keeps what came before.
class FtdiChannel final : public PodFrameChannel {
public:
    // Opens pod k of the listing (1..count) by its serial number; null when it does not open.
    static std::unique_ptr<FtdiChannel> open(std::uint32_t k);
    ~FtdiChannel() override; // closes the device
    FtdiChannel(const FtdiChannel&) = delete;
    FtdiChannel& operator=(const FtdiChannel&) = delete;

    void* handle() const { return handle_; }
    // The status of the device's last call (0: FT_OK).
    int link_error() override { return static_cast<int>(status_); }
    // Resets the device and purges both queues, then gives the pod 200 ms.
    void flush() override;
    void flush_device();
    void send_frame(const std::uint8_t* frame, std::uint32_t length, int) override { write(frame, length); }
    // FT_GetQueueStatus: bytes waiting.
    std::uint32_t pending() override;
    // FT_Read of n bytes into dest; returns the number read.
    std::uint32_t take(std::uint8_t* dest, std::uint32_t n) override;
    std::uint64_t read_timeout_us() const override;
    // FT_Write of the first n bytes of src; returns the number written.
    std::uint32_t write(const std::uint8_t* src, std::uint32_t n);

private:
    explicit FtdiChannel(void* handle) : PodFrameChannel(true), handle_(handle) {}
    std::uint32_t record(std::uint32_t status);
    void* handle_;
    std::uint32_t status_ = 0;
};

} // namespace targetlink
