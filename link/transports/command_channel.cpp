#include "link/transports/command_channel.h"

#include "link/bdm.h"
#include "link/link_hooks.h"
#include "link/link_loss.h"
#include "link/pod_driver.h"
#include "platform/clock.h"

#include <algorithm>

namespace targetlink {
namespace {

// How often a reply wait looks at the channel.
constexpr std::uint64_t kPollStepUs = 100;
constexpr std::uint64_t kReplyWaitUs = 1'000'000;

std::uint8_t hi(std::uint32_t v) {
    return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
std::uint8_t lo(std::uint32_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

BdmState& B() {
    return bdm_state();
}

// What was lost goes to the loss record first: the status line that ends a run names it.
void fail_link(LinkLoss loss = LinkLoss::no_answer) {
    note_link_loss(loss);
    B().HS_ERROR = 0;
}

// Reads one reply word and answers it (the result register holds it too).
std::uint16_t reply_value() {
    bdm_read_reply_word();
    return static_cast<std::uint16_t>(B().bdm_result & 0xFFFF);
}

void send_address_command(std::uint8_t opcode, std::uint32_t address) {
    bdm_put_byte(opcode);
    bdm_put_byte(hi(address));
    bdm_send_and_execute(lo(address));
}

// The pod answers the word the byte lies in.
std::uint16_t read_addressed_byte(std::uint8_t opcode, std::uint32_t address) {
    send_address_command(opcode, address);
    const std::uint16_t w = reply_value();
    return (address & 1) ? lo(w) : hi(w);
}

// last: the byte the pod command ends with.
void write_addressed_byte(std::uint8_t opcode, std::uint32_t address, std::uint8_t value, std::uint8_t last) {
    bdm_put_byte(opcode);
    bdm_put_byte(hi(address));
    bdm_put_byte(lo(address));
    bdm_put_byte(value);
    bdm_send_and_execute(last);
}

} // namespace

// ---- the BDM commands every framing shares ----

bool CommandChannel::reply_bytes(std::uint8_t* dest, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        bdm_read_reply_word();
        if (B().HS_ERROR == 0) return false;
        dest[i] = hi(B().bdm_result);
        dest[i + 1] = lo(B().bdm_result);
    }
    if (n % 2) {
        dest[n - 1] = bdm_read_reply_byte();
        if (B().HS_ERROR == 0) return false;
    }
    return true;
}

std::string CommandChannel::reply_record(std::size_t max) {
    std::string reply;
    while (reply.size() < max && bdm_reply_bytes_available() > 0 && B().HS_ERROR != 0)
        reply += static_cast<char>(bdm_read_reply_byte());
    return reply;
}

std::uint16_t CommandChannel::read_word(std::uint32_t address) {
    send_address_command(BDM_READ_WORD, address);
    return reply_value();
}

void CommandChannel::write_word(std::uint32_t address, std::uint16_t value) {
    bdm_put_byte(BDM_WRITE_WORD);
    bdm_put_byte(hi(address));
    bdm_put_byte(lo(address));
    bdm_put_byte(hi(value));
    bdm_send_and_execute(lo(value));
}

std::uint16_t CommandChannel::read_byte(std::uint32_t address) {
    return read_addressed_byte(BDM_READ_BYTE, address);
}

void CommandChannel::write_byte(std::uint32_t address, std::uint8_t value) {
    write_addressed_byte(BDM_WRITE_BYTE, address, value, value);
}

std::uint16_t CommandChannel::read_bd_byte(std::uint32_t address) {
    return read_addressed_byte(BDM_READ_BD_BYTE, address);
}

void CommandChannel::write_bd_byte(std::uint32_t address, std::uint8_t value, std::uint8_t last) {
    write_addressed_byte(BDM_WRITE_BD_BYTE, address, value, last);
}

std::uint16_t CommandChannel::read_register(std::uint8_t read_opcode) {
    bdm_send_and_execute(read_opcode);
    return reply_value();
}

void CommandChannel::write_register(std::uint8_t write_opcode, std::uint16_t value) {
    bdm_put_byte(write_opcode);
    bdm_put_byte(hi(value));
    bdm_send_and_execute(lo(value));
}

void CommandChannel::go() {
    bdm_send_and_execute(BDM_GO);
}

// The block commands carry the address (less 2: the pod adds it before the first access).
void CommandChannel::write_chunk(std::uint32_t address, const std::uint8_t* data, std::uint32_t size) {
    bdm_put_byte(POD_CMD);
    bdm_put_byte(POD_BLOCK_WRITE);
    const std::uint32_t a = address - 2;
    bdm_put_byte(hi(a));
    bdm_put_byte(lo(a));
    for (std::uint32_t i = 0; i + 1 < size; ++i)
        bdm_put_byte(data[i]);
    bdm_send_and_execute_slow(data[size - 1]);
}

void CommandChannel::read_chunk(std::uint32_t address, std::uint8_t* buffer, std::uint32_t size) {
    bdm_put_byte(POD_CMD);
    bdm_put_byte(POD_BLOCK_READ);
    const std::uint32_t a = address - 2;
    bdm_put_byte(hi(a));
    bdm_put_byte(lo(a));
    bdm_put_byte(hi(size));
    bdm_send_and_execute_slow(lo(size));
    bdm_read_reply_bytes(buffer, size);
}

// ---- the USB pods' frame ----

int PodFrameChannel::rx_available() {
    return static_cast<int>(pending());
}

// Moves up to n received bytes into the reply buffer; returns how many arrived.
std::uint32_t PodFrameChannel::read_into_buffer(std::uint32_t n) {
    if (n > reply_.size()) n = static_cast<std::uint32_t>(reply_.size());
    return take(reply_.data(), n);
}

// Waits until at least n reply bytes are in the channel, the channel reports an error or a second
// passes without a new byte (a slow target's block reply trickles in word by word). True when the
// bytes are there.
bool PodFrameChannel::wait_for_bytes(int n) {
    int seen = rx_available();
    if (seen >= n) return true;
    std::uint64_t start = platform::now_us();
    for (;;) {
        const int now_waiting = rx_available();
        if (now_waiting >= n) return true;
        if (link_error() != 0) return false;
        if (now_waiting > seen) {
            seen = now_waiting;
            start = platform::now_us();
        } else if (platform::now_us() - start > kReplyWaitUs) {
            return false;
        }
        bdm_reply_wait_poll();
        platform::sleep_us(kPollStepUs);
    }
}

void PodFrameChannel::put(std::uint8_t b) {
    if (4u + payload_count_ >= command_.size()) {
        // A command longer than any the pod knows: never sent.
        payload_count_ = 0;
        fail_link();
        return;
    }
    command_[4 + payload_count_] = b;
    ++payload_count_;
}

int PodFrameChannel::command_timeout_ms() const {
    return EXEC_TIMEOUT_MS;
}

void PodFrameChannel::execute(std::uint8_t last, int timeout_ms) {
    BdmState& s = B();
    bdm_put_byte(last);
    if (s.HS_ERROR == 0) return;
    // The FTDI queue keeps what came before: a byte still waiting now would be read as this
    // command's acknowledge or data. Drop it and let the recovery resynchronise.
    if (drops_stray_bytes_ && rx_available() > 0) {
        flush();
        payload_count_ = 0;
        fail_link();
        return;
    }
    const std::uint16_t n = payload_count_;
    command_[0] = USB_FRAME_0;
    command_[1] = USB_FRAME_1;
    command_[2] = hi(n);
    command_[3] = lo(n);
    ++s.exchange_count;
    send_frame(command_.data(), n + 4u, timeout_ms + 100);
    payload_count_ = 0;
    if (!(rx_available() >= 1 && link_error() == 0)) {
        const std::uint64_t start = platform::now_us();
        bool waiting = false, error = false;
        // A second for the acknowledge; a command whose time-out is longer then waits out the device's
        // own read time-out too, as its read would, looking for a stop meanwhile.
        std::uint64_t limit = kReplyWaitUs;
        for (;;) {
            if (rx_available() >= 1) {
                waiting = true;
                break;
            }
            if (link_error() != 0) {
                error = true;
                break;
            }
            if (platform::now_us() - start > limit) {
                const std::uint64_t elapsed = platform::now_us() - start;
                if (limit != kReplyWaitUs || elapsed > (static_cast<std::uint64_t>(timeout_ms) + 50) * 1000)
                    break;
                limit = elapsed + read_timeout_us();
            }
            bdm_reply_wait_poll();
            platform::sleep_us(kPollStepUs);
        }
        if (!waiting && !error) {
            fail_link();
            return;
        }
        if (error) {
            fail_link(LinkLoss::device_gone);
            return;
        }
    }
    // The acknowledge counts only when a byte actually arrived.
    if (read_into_buffer(1) < 1 || reply_[0] != POD_ACK)
        fail_link();
    else
        note_link_good();
}

void PodFrameChannel::reply_byte() {
    if (!wait_for_bytes(1)) {
        link_trace(" : ERROR HS_ERROR=0 (100)");
        fail_link(LinkLoss::reply_cut);
        return;
    }
    if (read_into_buffer(1) < 1) {
        fail_link(LinkLoss::reply_cut);
        return;
    }
    B().bdm_result = reply_[0];
}

void PodFrameChannel::reply_word() {
    if (!wait_for_bytes(2) || read_into_buffer(2) < 2) {
        fail_link(LinkLoss::reply_cut);
        return;
    }
    B().bdm_result = reply_[0] * 256u + reply_[1];
}

bool PodFrameChannel::reply_bytes(std::uint8_t* dest, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::uint32_t part = static_cast<std::uint32_t>(std::min<std::size_t>(n - done, reply_.size()));
        if (!wait_for_bytes(static_cast<int>(part)) || read_into_buffer(part) < part) {
            fail_link(LinkLoss::reply_cut);
            return false;
        }
        std::copy_n(reply_.begin(), part, dest + done);
        done += part;
    }
    return true;
}

std::uint16_t PodFrameChannel::reply_available() {
    return static_cast<std::uint16_t>(std::max(0, rx_available()));
}

// Pods of firmware 5 and 6 write blocks while the target runs; older ones word by word then.
bool PodFrameChannel::blocks_while_running() const {
    return B().pod_firmware_major == 5 || B().pod_firmware_major == 6;
}

Channel& unopened_pod_frame_channel() {
    static PodFrameChannel none;
    return none;
}

} // namespace targetlink
