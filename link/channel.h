// An open port as the BDM layer sees it: what a pod driver's open returns. The layer above calls
// through these operations without asking what is behind them: one command transport per framing
// (link/transports/command_channel.h: the USB pods' frame, the stand-alone programmers' command, the
// parallel port's handshake) and the boards reached by calls of their own (OSBDM).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace targetlink {

class Channel {
public:
    virtual ~Channel() = default;

    // ---- the pod command: bytes put one by one, the last one sent with the command's reply wait.
    // Called only while the link is good (HS_ERROR not 0); a failure sets HS_ERROR to 0.
    virtual void put(std::uint8_t b) = 0;
    virtual void execute(std::uint8_t last, int timeout_ms) = 0;
    // Forgets the bytes put since the last send (the link failed before the command went out).
    virtual void drop_command() {}
    // The reply wait of a command sent without one of its own (ms).
    virtual int command_timeout_ms() const = 0;
    // Reply readers: the value goes to the BDM result register; a reply that is short fails the link.
    virtual void reply_byte() = 0;
    virtual void reply_word() = 0;
    virtual bool reply_bytes(std::uint8_t* dest, std::size_t n) = 0;
    virtual std::uint16_t reply_available() = 0;
    // The rest of the reply as one record of at most max bytes.
    virtual std::string reply_record(std::size_t max) = 0;

    // ---- the device.
    // Not 0 while the device reports an error.
    virtual int link_error() = 0;
    // False while a channel with a byte stream of its own reports a fault the link must not ignore.
    virtual bool stream_good() { return true; }
    // Drops what the device still holds for the host.
    virtual void flush() {}
    // Puts the channel at rest while a target algorithm runs.
    virtual void idle() {}

    // ---- target access, one attempt each (the BDM layer repeats it until the link is good).
    virtual std::uint16_t read_word(std::uint32_t address) = 0; // even address
    virtual void write_word(std::uint32_t address, std::uint16_t value) = 0;
    // The byte is in the low 8 bits (with a dead link: what the result register held).
    virtual std::uint16_t read_byte(std::uint32_t address) = 0;
    virtual void write_byte(std::uint32_t address, std::uint8_t value) = 0;
    virtual std::uint16_t read_bd_byte(std::uint32_t address) = 0;
    // last: the byte the pod command ends with.
    virtual void write_bd_byte(std::uint32_t address, std::uint8_t value, std::uint8_t last) = 0;
    // One CPU register by its READ_ / WRITE_ opcode.
    virtual std::uint16_t read_register(std::uint8_t read_opcode) = 0;
    virtual void write_register(std::uint8_t write_opcode, std::uint16_t value) = 0;
    virtual void go() = 0;
    // Halts the target by a call of its own (true), or leaves it to the ENBDM write and BACKGROUND (false).
    virtual bool halt() { return false; }

    // ---- blocks.
    // Moves a whole block by calls of its own (true), or leaves it to the pod's block commands (false).
    virtual bool own_block(std::uint32_t address, std::uint32_t length, std::uint8_t* read_into,
                           const std::uint8_t* write_from) {
        (void)address, (void)length, (void)read_into, (void)write_from;
        return false;
    }
    // The block commands, one chunk each.
    virtual void write_chunk(std::uint32_t address, const std::uint8_t* data, std::uint32_t size) = 0;
    virtual void read_chunk(std::uint32_t address, std::uint8_t* buffer, std::uint32_t size) = 0;
    // The block commands take their address from X (the layer points X at the block and puts it back).
    virtual bool block_address_from_x() const { return false; }
    // The pod writes a block of any place and state itself (no word-by-word fall-back).
    virtual bool writes_any_block() const { return false; }
    // The pod's block write works while the target runs.
    virtual bool blocks_while_running() const = 0;

    // ---- the pod's speed.
    // The pod runs at the divisor the host finds and sends (timing, mode and reset-with-status
    // commands); false for boards that measure and set their speed themselves.
    virtual bool pod_timing() const { return true; }
    // Boards that set their speed themselves: takes the measured speed; false when it fails.
    virtual bool set_own_speed() { return false; }
    // Boards that measure the target's speed themselves: Hz, 0 when unknown.
    virtual std::uint32_t measure_own_speed() { return 0; }
    // Resets the target by a call of its own (true), or leaves it to the pod commands (false).
    virtual bool own_reset() { return false; }
    // Reads the firmware version by a call of its own (true), or leaves it to the pod memory read.
    virtual bool own_version(std::uint8_t&, std::uint8_t&) { return false; }
};

// The channel of the open port; null while none is open.
Channel* open_channel();
// The channel the link talks through: the open one, or with none open the one of the interface the
// link is set to, over no device (every exchange fails).
Channel& link_channel();

} // namespace targetlink
