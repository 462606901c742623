#include "podsim/sap_pty.h"

#include <algorithm>
#include <poll.h>
#include <unistd.h>

namespace podsim {
namespace {

constexpr std::size_t kShortStreamMax = 240;
constexpr std::size_t kReplyMax = 65535;

} // namespace

std::uint8_t sap_pty_crc8(std::span<const std::uint8_t> data) {
    std::uint8_t crc = 0;
    for (std::uint8_t b : data) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

bool SapPty::open(std::string& why) {
    in_.clear();
    out_.clear();
    return pty_.open(why);
}

void SapPty::close() {
    pty_.close();
}

void SapPty::service() {
    const int fd = pty_.master_fd();
    if (fd < 0) return;
    // poll() first: bytes the host wrote reach the master only when the kernel has passed them on.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        std::uint8_t buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        in_.insert(in_.end(), buf, buf + n);
    }
    decode();
    flush_out();
}

void SapPty::serve(int timeout_ms) {
    const int fd = pty_.master_fd();
    if (fd < 0) return;
    pollfd p{fd, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
    poll(&p, 1, std::max(0, timeout_ms));
    service();
}

void SapPty::decode() {
    for (;;) {
        if (in_.empty()) return;
        // The length tells where the frame ends even when the frame is wrong, so a bad one is dropped
        // whole and the next starts clean.
        std::size_t head = 1, body = in_[0];
        if (in_[0] == 0) {
            if (in_.size() < 3) return;
            const std::size_t length = static_cast<std::size_t>(in_[1]) << 8 | in_[2];
            if (length < 2) {
                // No frame ends here: drop what came; the host sends its next request afresh.
                ++requests_dropped;
                in_.clear();
                return;
            }
            head = 3;
            body = length - 2;
        }
        if (in_.size() < head + body) return;
        const std::size_t stream = body >= 2 ? body - 2 : 0;
        // Each stream length has one form: short up to 240 bytes, long above.
        const bool form_right = body >= 2 && (head == 1) == (stream <= kShortStreamMax);
        const std::span<const std::uint8_t> payload(in_.data() + head, body >= 1 ? body - 1 : 0);
        if (form_right && sap_pty_crc8(payload) == in_[head + body - 1])
            answer(payload);
        else
            ++requests_dropped;
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(head + body));
        if (pty_.master_fd() < 0) {
            in_.clear(); // the device went away: nothing more is answered
            return;
        }
    }
}

void SapPty::answer(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> data = handler_ ? handler_(payload) : std::vector<std::uint8_t>{};
    if (present && !present()) {
        out_.clear();
        close();
        return;
    }
    if (data.size() > kReplyMax) data.resize(kReplyMax);
    std::vector<std::uint8_t> wire;
    if (!data.empty() && data.size() <= 255) {
        wire.push_back(static_cast<std::uint8_t>(data.size()));
    } else {
        wire.push_back(0);
        wire.push_back(static_cast<std::uint8_t>(data.size() >> 8));
        wire.push_back(static_cast<std::uint8_t>(data.size()));
    }
    const std::size_t keep = faults.cut_reply ? data.size() / 2 : data.size();
    wire.insert(wire.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep));
    if (!faults.cut_reply) {
        const std::uint8_t crc = sap_pty_crc8(data);
        wire.push_back(faults.corrupt_crc ? static_cast<std::uint8_t>(crc ^ 0xA5) : crc);
    }
    ++requests_answered;
    out_.insert(out_.end(), wire.begin(), wire.end());
    last_reply = std::move(wire);
}

void SapPty::flush_out() {
    const int fd = pty_.master_fd();
    while (!out_.empty()) {
        std::uint8_t chunk[1024];
        const std::size_t k = std::min(out_.size(), sizeof chunk);
        std::copy_n(out_.begin(), k, chunk);
        const ssize_t put = ::write(fd, chunk, k);
        if (put <= 0) return;
        out_.erase(out_.begin(), out_.begin() + put);
    }
}

} // namespace podsim
