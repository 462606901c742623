// The command transports: a channel that reaches the target's BDM through pod commands built byte by
// byte. CommandChannel holds the BDM command encodings every framing shares; each framing puts, sends
// and reads back in its own way: the USB pods' frame (PodFrameChannel, over a device's byte pipe), the
// stand-alone programmers' command (SapChannel, channels.cpp) and the parallel port's handshake
// (LptChannel, parport.cpp).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/channel.h"

namespace targetlink {

struct PodDriver;

class CommandChannel : public Channel {
public:
    bool reply_bytes(std::uint8_t* dest, std::size_t n) override;
    std::string reply_record(std::size_t max) override;

    std::uint16_t read_word(std::uint32_t address) override;
    void write_word(std::uint32_t address, std::uint16_t value) override;
    std::uint16_t read_byte(std::uint32_t address) override;
    void write_byte(std::uint32_t address, std::uint8_t value) override;
    std::uint16_t read_bd_byte(std::uint32_t address) override;
    void write_bd_byte(std::uint32_t address, std::uint8_t value, std::uint8_t last) override;
    std::uint16_t read_register(std::uint8_t read_opcode) override;
    void write_register(std::uint8_t write_opcode, std::uint16_t value) override;
    void go() override;

    void write_chunk(std::uint32_t address, const std::uint8_t* data, std::uint32_t size) override;
    void read_chunk(std::uint32_t address, std::uint8_t* buffer, std::uint32_t size) override;
};

// The USB pods' frame: AA 55, the 16-bit big-endian payload length, the payload; the reply starts with
// the acknowledge. A device under it gives the byte pipe; without one (no port open) every exchange
// fails.
inline constexpr std::uint8_t USB_FRAME_0 = 0xAA;
inline constexpr std::uint8_t USB_FRAME_1 = 0x55;
// Room for the largest command: header + 07 04 address + a 1040-byte chunk, with margin.
inline constexpr std::size_t USB_BUFFER_SIZE = 4096;

class PodFrameChannel : public CommandChannel {
public:
    // drops_stray_bytes: bytes still queued before a send are dropped and fail the link (the device
    // keeps its queue across exchanges).
    explicit PodFrameChannel(bool drops_stray_bytes = false) : drops_stray_bytes_(drops_stray_bytes) {}

    void put(std::uint8_t b) override;
    void drop_command() override { payload_count_ = 0; }
    void execute(std::uint8_t last, int timeout_ms) override;
    int command_timeout_ms() const override;
    void reply_byte() override;
    void reply_word() override;
    bool reply_bytes(std::uint8_t* dest, std::size_t n) override;
    std::uint16_t reply_available() override;
    int link_error() override { return -1; }
    bool stream_good() override { return link_error() == 0; }
    bool blocks_while_running() const override;

    // The byte pipe: the whole frame out, then the reply read from the device's queue.
    virtual void send_frame(const std::uint8_t*, std::uint32_t, int) {}
    virtual std::uint32_t pending() { return 0; }
    virtual std::uint32_t take(std::uint8_t*, std::uint32_t) { return 0; }
    // How long the device's own read waits for bytes on their way (FTDI: its read time-out): a slow
    // command's acknowledge is waited for that much longer.
    virtual std::uint64_t read_timeout_us() const { return 0; }

private:
    int rx_available();
    std::uint32_t read_into_buffer(std::uint32_t n);
    bool wait_for_bytes(int n);
    bool drops_stray_bytes_;
    // The frame under construction: bytes 0-3 the header, the payload from byte 4 on.
    std::array<std::uint8_t, USB_BUFFER_SIZE> command_{};
    std::uint16_t payload_count_ = 0;
    // Bytes taken from the device by the reply readers.
    std::array<std::uint8_t, USB_BUFFER_SIZE> reply_{};
};

// Opens device k with Open and, when it opened, hands back a channel of type C built from Args.
template <class C, bool (*Open)(std::uint32_t), auto... Args>
std::unique_ptr<Channel> open_channel_as(std::uint32_t k) {
    if (!Open(k)) return nullptr;
    return std::make_unique<C>(Args...);
}

// The channels of each framing over no device, for a link with no port open (the rows' `unopened`).
Channel& unopened_pod_frame_channel();
Channel& unopened_sap_channel(); // channels.cpp
Channel& unopened_lpt_channel(); // parport.cpp

} // namespace targetlink
