// Where the transports of later work plug into the port hub: the stand-alone programmers' command
// layer (serial, UDP, USB).
// Until one is installed its family lists no device and every open of it fails.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace targetlink {

// One answer to the ethernet discovery broadcast.
struct DiscoveryAnswer {
    std::string ip;
    std::string description;
    std::string revision;
    std::uint32_t product_code = 0;
};

// The stand-alone programmers' command layer.
class SapLayer {
public:
    virtual ~SapLayer() = default;
    virtual void start_discovery() = 0;
    virtual std::vector<DiscoveryAnswer> discovery_answers() = 0;
    // USB devices of a family (0 programmers, 1 trace pods, 2 OpenSDA boards), numbered from 1.
    virtual std::uint32_t usb_device_count(int family) = 0;
    virtual std::string usb_device_name(int family, std::uint32_t k) = 0;
    virtual std::string usb_device_description(int family, std::uint32_t k) = 0;
    // Opens return 0 on success.
    virtual int open_serial(int com_port, int baud) = 0;
    virtual int open_udp(const std::string& ip) = 0;
    virtual int open_usb(int family, std::uint32_t k) = 0;
    virtual void close() = 0;
    // 0 ethernet, 1 USB, 2 serial, 3 none.
    virtual int medium() = 0;
    // One command exchange under a command code; true with the whole reply on success.
    virtual bool exchange(const std::vector<std::uint8_t>& payload, std::uint8_t code, int timeout_ms,
                          std::vector<std::uint8_t>& reply) = 0;
    virtual bool identify_device() = 0;
    // First 32-bit field of the version record: the hardware kind.
    virtual std::uint32_t read_hardware_kind() = 0;
    virtual bool read_text(int command, int max_length, std::string& text) = 0;
    virtual void reset_device(int ms) = 0;
    // The layer's command time-out, which the link's start-up sets (ms).
    virtual void set_command_timeout(int) {}
    // Not 0 while the last exchange failed.
    virtual int link_error() { return 0; }
};

void set_sap_layer(SapLayer* layer);
SapLayer* sap_layer();

} // namespace targetlink
