// Where the transports of later work plug into the port hub: the OSBDM channel, the
// stand-alone programmers' command layer (serial, UDP, USB) and the parallel port / PCI card access.
// Until one is installed its family lists no device and every open of it fails.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace targetlink {

// A USB pod channel other than FTDI and the USB kit. Devices are numbered from 1.
class UsbPodChannel {
public:
    virtual ~UsbPodChannel() = default;
    virtual void enumerate() = 0;
    virtual std::uint32_t device_count() = 0;
    // field 1: serial number or name; 2..7: description fields; 99: whole description.
    virtual std::string device_text(std::uint32_t k, int field) = 0;
    virtual bool open(std::uint32_t k) = 0;
    virtual void close() = 0;
    // Sends the payload of a framed pod command and, when a reply is expected, receives it.
    virtual void exchange(const std::uint8_t* payload, std::uint32_t length, int timeout_ms,
                          bool reply_expected) = 0;
    virtual std::uint32_t rx_available() = 0;
    virtual int link_error() = 0;
    virtual std::uint32_t read(std::uint8_t* dest, std::uint32_t n) = 0;
    virtual void flush() = 0;
};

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
};

// Parallel-port cable and PCI card access.
class ParallelAccess {
public:
    virtual ~ParallelAccess() = default;
    virtual bool is_wow64() { return false; }
    virtual std::uint32_t detect_lpt(int n) = 0; // I/O base of LPTn, 0 when none
    virtual bool pci_card(int k, std::uint32_t resources[4]) = 0;
    virtual void write_data(std::uint8_t value) = 0;
    virtual void write_control(std::uint8_t value) = 0;
    // Data handshake of one command byte; false when the pod does not answer.
    virtual bool put_byte(std::uint8_t b) = 0;
    // Execute handshake of the last byte; false on a failed handshake.
    virtual bool execute(std::uint8_t b, int timeout_ms) = 0;
    virtual bool read_word(std::uint16_t& value) = 0;
};

// The OSBDM/OSJTAG board's own access calls: every memory, register and BDM-register access of the BDM
// layer is one of these instead of a pod command. Spaces and register numbers are the board's.
class OsbdmAccess {
public:
    enum Space { memory = 0, bdm_registers = 1, cpu_registers = 2 };
    // CPU register numbers.
    enum Register { reg_d = 0, reg_x = 1, reg_y = 2, reg_sp = 3, reg_pc = 4 };
    virtual ~OsbdmAccess() = default;
    // count items of bits (8 or 16) at address; 16-bit items travel low byte first. False on failure.
    virtual bool read_block(int space, int bits, std::uint32_t address, std::uint32_t count,
                            std::uint8_t* dest) = 0;
    virtual bool write_block(int space, int bits, std::uint32_t address, std::uint32_t count,
                             const std::uint8_t* data) = 0;
    virtual void target_go() = 0;
    virtual void target_halt() = 0;
    virtual void target_reset() = 0;
    virtual std::uint32_t get_speed() = 0; // Hz, 0 when unknown
    virtual bool set_target_speed(std::uint32_t khz) = 0;
    virtual void firmware_version(std::uint8_t& major, std::uint8_t& minor) = 0;
};

void set_osbdm_channel(UsbPodChannel* channel);
void set_osbdm_access(OsbdmAccess* access);
OsbdmAccess* osbdm_access();
void set_sap_layer(SapLayer* layer);
void set_parallel_access(ParallelAccess* access);
UsbPodChannel* osbdm_channel();
SapLayer* sap_layer();
ParallelAccess* parallel_access();

} // namespace targetlink
