/*
 * Runs the UDP block protocol over one IPv4 socket, with all state kept in g_udp. init_udp resets
 * that state, reads the loopback switch and the broadcast setting, picks a random starting block
 * and binds to the first free local port. A command goes through udp_send_block, which sends up to
 * five times until the current block is acknowledged. udp_exchange then waits for the data
 * datagram and moves to the next block. Discovery sends a tagged broadcast with udp_broadcast,
 * then udp_collect_replies rebuilds the device list and parses each information text. Every wait
 * polls in slices through wait_readable.
 */
#include "link/transports/udp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/link_hooks.h"
#include "link/transports/sap.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace targetlink {
namespace {

UdpState g_udp;

// Receive buffer size. Discovery answers are cut to kAnswerMax bytes, one collection reads at most
// kAnswersMax datagrams, and udp_send_block sends at most kSends times.
constexpr std::size_t kDatagramMax = 8192;
constexpr std::size_t kAnswerMax = 255;
constexpr int kAnswersMax = 100;
constexpr int kSends = 5;
constexpr const char* kBroadcastValue = "UDP Broadcast Address";

// Cuts by bytes, not by characters.
std::string cut(std::string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// Big-endian: bytes 00 04 → 4. The caller must make sure two bytes are there.
std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Accepts only dotted IPv4 text, because inet_pton does no name lookup. The port is cut to 16
// bits.
bool to_sockaddr(const std::string& host, std::uint32_t port, sockaddr_in& sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    return inet_pton(AF_INET, shell::Trim(host).c_str(), &sa.sin_addr) == 1;
}

std::string host_of(const sockaddr_in& sa) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return text;
}

// Waits until a datagram is waiting or the deadline has passed, on the platform clock, looking for a
// stop between polls of at most kPollSliceMs. A poll that ran out tells a virtual clock the time it
// took, so that the loop ends under it too.
constexpr std::uint64_t kPollSliceMs = 100;
bool wait_readable(std::uint64_t deadline_us) {
    for (;;) {
        const std::uint64_t now = platform::now_us();
        if (now >= deadline_us) return false;
        const std::uint64_t left = deadline_us - now;
        // Rounds the time left up to whole milliseconds and caps it at the slice. For example,
        // 1500 µs left → 2 ms, and 5 s left → 100 ms.
        const int ms = static_cast<int>(std::min<std::uint64_t>((left + 999) / 1000, kPollSliceMs));
        pollfd p{g_udp.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        // EINTR polls again; any other poll error ends the wait as if nothing came.
        if (r < 0 && errno != EINTR) return false;
        if (r == 0) {
            const std::uint64_t due = now + static_cast<std::uint64_t>(ms) * 1000;
            const std::uint64_t after = platform::now_us();
            if (after < due) platform::sleep_us(due - after);
        }
        bdm_reply_wait_poll();
    }
}

// One datagram waiting before the deadline, with its sender; false when none came.
bool receive(std::uint64_t deadline_us, std::vector<std::uint8_t>& data, sockaddr_in& from, std::size_t max) {
    // The buffer is grown to full size before each recvfrom, then cut to the received count capped
    // at max. A 300-byte answer read with max 255 keeps 255 bytes.
    while (wait_readable(deadline_us)) {
        data.resize(kDatagramMax);
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(g_udp.fd, data.data(), data.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            // Transient errors, including ECONNREFUSED left by an earlier send, go back to waiting
            // until the same deadline.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED) continue;
            return false;
        }
        data.resize(std::min(static_cast<std::size_t>(n), max));
        return true;
    }
    return false;
}

// remote_host is parsed again on every check. If it does not parse, every datagram is rejected.
bool from_remote(const sockaddr_in& from) {
    sockaddr_in want{};
    return to_sockaddr(g_udp.remote_host, g_udp.remote_port, want) &&
           from.sin_addr.s_addr == want.sin_addr.s_addr && from.sin_port == want.sin_port;
}

// Fails when there is no socket, when the host does not parse, when the loopback rule refuses it
// (with a status line), or when the datagram is sent short.
bool send_to(const std::vector<std::uint8_t>& datagram, const std::string& host, std::uint32_t port) {
    sockaddr_in to{};
    if (g_udp.fd < 0 || !to_sockaddr(host, port, to)) return false;
    if (g_udp.loopback_only && !udp_is_loopback(host)) {
        shell::writeln_status("Network send to " + shell::Trim(host) + " refused: loopback only.");
        return false;
    }
    return ::sendto(g_udp.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(datagram.size());
}

void advance_block() {
    g_udp.block = udp_next_block(g_udp.block);
}

// Clearing bound and local_port makes udp_usable false until the next successful bind.
void close_socket() {
    if (g_udp.fd >= 0) ::close(g_udp.fd);
    g_udp.fd = -1;
    g_udp.bound = false;
    g_udp.local_port = 0;
}

// Splits an information text word by word: a word ends at the next ","; the last is the rest.
struct Words {
    std::string rest;
    bool followed = false; // the word just taken was followed by a ","
    std::string next() {
        const std::size_t c = rest.find(',');
        std::string w;
        if (c == std::string::npos) {
            w = rest;
            rest.clear();
            followed = false;
        } else {
            w = rest.substr(0, c);
            rest = rest.substr(c + 1);
            followed = true;
        }
        return w;
    }
};

bool number(const std::string& w, std::int32_t& v) {
    return shell::Str2Int(shell::Trim(w), v);
}

} // namespace

UdpState& udp_state() {
    return g_udp;
}

bool udp_is_loopback(const std::string& address) {
    in_addr a{};
    if (inet_pton(AF_INET, shell::Trim(address).c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

void udp_set_broadcast(const std::string& setting) {
    const std::string s = shell::Trim(setting);
    if (s.empty()) return;
    const std::size_t colon = s.find(':');
    g_udp.broadcast_host = s.substr(0, colon);
    std::int32_t port = 0;
    if (colon != std::string::npos && shell::Str2Int(s.substr(colon + 1), port) && port > 0 && port < 65536)
        g_udp.broadcast_port = static_cast<std::uint32_t>(port);
}

void init_udp() {
    // The socket is closed before the reset, because the reset overwrites fd and would lose the
    // open socket.
    close_socket();
    g_udp = UdpState{};
    const char* only = std::getenv("HALBROOK_LOOPBACK_ONLY");
    // Any non-empty value other than "0" turns on the loopback rule.
    g_udp.loopback_only = only && *only && std::string(only) != "0";
    std::string setting;
    if (platform::registry_read_string("Software\\Velkor Labs", kBroadcastValue, setting))
        udp_set_broadcast(setting);
    // The environment is read after the store, so its value wins.
    if (const char* env = std::getenv("HALBROOK_UDP_BROADCAST")) udp_set_broadcast(env);
    // Under the loopback switch the discovery stays on the loopback network.
    if (g_udp.loopback_only && !udp_is_loopback(g_udp.broadcast_host))
        g_udp.broadcast_host = "127.255.255.255";
    std::random_device rd;
    // Gives 0..65534, with 0 moved to 1, so the block stays in the 1..65534 range that
    // udp_next_block keeps.
    g_udp.block = static_cast<std::uint16_t>(rd() % 65535);
    if (g_udp.block == 0) g_udp.block = 1;
    g_udp.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // When no socket can be made, the error text is kept and no bind is tried.
    if (g_udp.fd < 0) {
        g_udp.error_text = std::strerror(errno);
        return;
    }
    // Binds to the network card address, or falls back to any address.
    udp_bind_or_default(read_network_card_ip());
}

void shutdown_udp() {
    close_socket();
    g_udp.devices.clear();
}

bool udp_usable() {
    return g_udp.fd >= 0 && g_udp.bound;
}
void udp_set_remote_host(const std::string& host) {
    g_udp.remote_host = cut(host, 255);
}
std::string udp_get_remote_host() {
    return g_udp.remote_host;
}
void udp_set_remote_port(std::uint32_t port) {
    g_udp.remote_port = port;
}
std::uint32_t udp_get_remote_port() {
    return g_udp.remote_port;
}
std::uint32_t udp_device_count() {
    return static_cast<std::uint32_t>(g_udp.devices.size());
}
// Capped at 101 records. Growing the list adds default records with kind 255 and empty texts.
void udp_set_device_count(std::uint32_t n) {
    g_udp.devices.resize(std::min<std::size_t>(n, UDP_MAX_DEVICES));
}

// For example, 65533 → 65534, and 65534 → 65535 % 65535 = 0 → 1, so 0 and 65535 are never
// produced.
std::uint16_t udp_next_block(std::uint16_t b) {
    const std::uint16_t n = static_cast<std::uint16_t>((b + 1u) % 65535u);
    return n == 0 ? 1 : n;
}

// For a command with block 0x1234, prefix 0x10 and stream {AA}, the datagram is 00 03 12 34 10 AA.
std::vector<std::uint8_t> udp_command_datagram(const std::vector<std::uint8_t>& stream, std::uint8_t prefix,
                                               std::uint16_t block, bool take_over) {
    const std::uint16_t op = take_over ? UDP_OP_TAKE_OVER : UDP_OP_COMMAND;
    std::vector<std::uint8_t> d(5 + stream.size());
    d[0] = static_cast<std::uint8_t>(op >> 8);
    d[1] = static_cast<std::uint8_t>(op);
    d[2] = static_cast<std::uint8_t>(block >> 8);
    d[3] = static_cast<std::uint8_t>(block);
    d[4] = prefix;
    std::copy(stream.begin(), stream.end(), d.begin() + 5);
    return d;
}

bool udp_send_block(const std::vector<std::uint8_t>& stream, std::uint8_t prefix, int wait_ms, bool take_over,
                    std::uint8_t& status) {
    // The flag is cleared so that a result from an earlier exchange does not carry over.
    g_udp.reply_received = false;
    status = UDP_ACKNOWLEDGED;
    if (!udp_usable()) return false;
    const std::vector<std::uint8_t> datagram = udp_command_datagram(stream, prefix, g_udp.block, take_over);
    std::vector<std::uint8_t> in;
    sockaddr_in from{};
    // Each send waits up to wait_ms. With udp_exchange's 250 ms that is about 1.25 s before
    // NO_ACK. A datagram only counts when it has at least 4 bytes, comes from
    // remote_host:remote_port and carries the current block. Other opcodes, such as an early data
    // reply, are skipped.
    for (int send = 0; send < kSends; ++send) {
        // A failed send stops at once, without another attempt.
        if (!send_to(datagram, g_udp.remote_host, g_udp.remote_port)) {
            status = UDP_NO_ACK;
            return false;
        }
        // One deadline per send: foreign or stale datagrams are skipped without extending it.
        const std::uint64_t deadline = platform::now_us() + static_cast<std::uint64_t>(wait_ms) * 1000;
        while (receive(deadline, in, from, kDatagramMax)) {
            if (in.size() < 4 || !from_remote(from) || be16(&in[2]) != g_udp.block) continue;
            const std::uint16_t op = be16(&in[0]);
            if (op == UDP_OP_ACK) return true;
            if (op == UDP_OP_LOCKED) {
                status = UDP_DEVICE_LOCKED;
                return false;
            }
        }
    }
    status = UDP_NO_ACK;
    return false;
}

bool udp_exchange(const std::vector<std::uint8_t>& stream, std::uint8_t prefix, int timeout_ms,
                  bool take_over, std::uint8_t& status, std::vector<std::uint8_t>& reply) {
    reply.clear();
    // When the acknowledge phase fails, the block is not advanced, so the next call reuses the
    // same number.
    if (!udp_send_block(stream, prefix, 250, take_over, status)) return false;
    // Two waits of the time-out + 200 ms, as one deadline that no foreign datagram moves.
    const std::uint64_t deadline =
        platform::now_us() + 2ull * (static_cast<std::uint64_t>(timeout_ms) + 200) * 1000;
    std::vector<std::uint8_t> in;
    sockaddr_in from{};
    while (receive(deadline, in, from, kDatagramMax)) {
        if (in.size() < 4 || !from_remote(from) || be16(&in[0]) != UDP_OP_COMMAND ||
            be16(&in[2]) != g_udp.block)
            continue;
        // Six bytes or fewer carry no reply: a failed exchange, never the header read as data.
        if (in.size() > 6) {
            reply.assign(in.begin() + 6, in.end());
            g_udp.reply_received = true;
        }
        // The first matching datagram ends the wait, even a short one; in that case reply_received
        // stays false.
        break;
    }
    // The block advances after the wait whether or not a reply came.
    advance_block();
    return g_udp.reply_received;
}

// The stream is taken by value, so "Server" and its zero byte are appended to a copy. The datagram
// goes to remote_host:remote_port with SO_BROADCAST on only for this send; the setsockopt results
// are ignored. The block is advanced by udp_collect_replies, not here.
bool udp_broadcast(std::vector<std::uint8_t> stream, std::uint8_t prefix) {
    if (!udp_usable()) return false;
    for (char c : std::string("Server"))
        stream.push_back(static_cast<std::uint8_t>(c));
    stream.push_back(0);
    const std::vector<std::uint8_t> datagram = udp_command_datagram(stream, prefix, g_udp.block, false);
    int on = 1;
    ::setsockopt(g_udp.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const bool ok = send_to(datagram, g_udp.remote_host, g_udp.remote_port);
    on = 0;
    ::setsockopt(g_udp.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    return ok;
}

void udp_collect_replies(int wait_ms) {
    link_trace("receive_responses_To_Find_Vortans(timeout=" + std::to_string(wait_ms) + "mS)");
    struct Answer {
        std::string sender;
        std::vector<std::uint8_t> data; // empty for an acknowledge
    };
    std::vector<Answer> answers;
    std::vector<std::uint8_t> in;
    sockaddr_in from{};
    // Each datagram gets a fresh deadline, so collection ends after wait_ms of silence or after
    // 100 datagrams.
    for (int n = 0; n < kAnswersMax && udp_usable(); ++n) {
        const std::uint64_t deadline = platform::now_us() + static_cast<std::uint64_t>(wait_ms) * 1000;
        if (!receive(deadline, in, from, kAnswerMax)) break;
        // Only the second byte is checked: 3 for data, 4 for an acknowledge.
        if (in.size() < 2 || (in[1] != 3 && in[1] != 4)) continue;
        // Skips this program's own broadcast, recognised by the "Server" tag at byte 6.
        const bool own_broadcast = in[1] == 3 && in.size() >= 12 && std::memcmp(&in[6], "Server", 6) == 0;
        if (own_broadcast) continue;
        answers.push_back({cut(host_of(from), 30), in[1] == 3 ? in : std::vector<std::uint8_t>{}});
    }
    // The list is rebuilt from scratch: distinct trimmed sender addresses in order of arrival, at
    // most 101, each a fresh record.
    g_udp.devices.clear();
    for (const Answer& a : answers) {
        const std::string ip = shell::Trim(a.sender);
        if (ip.empty() || g_udp.devices.size() >= UDP_MAX_DEVICES) continue;
        bool known = false;
        for (const UdpDeviceRecord& r : g_udp.devices)
            known = known || r.ip == ip;
        if (known) continue;
        UdpDeviceRecord r;
        r.ip = cut(ip, 60);
        g_udp.devices.push_back(r);
    }
    // Data answers longer than 6 bytes are parsed from byte 6 into every record with the same
    // address. query is true, so kind-0 devices are asked for more.
    for (const Answer& a : answers) {
        if (a.data.size() <= 6) continue;
        const std::string text(a.data.begin() + 6, a.data.end());
        for (UdpDeviceRecord& r : g_udp.devices)
            if (r.ip == shell::Trim(a.sender)) udp_parse_device_info(text, r, true);
    }
    advance_block();
}

void udp_parse_device_info(const std::string& raw, UdpDeviceRecord& r, bool query) {
    // A C string on the wire: the text ends at its zero byte.
    const std::string text = raw.substr(0, raw.find('\0'));
    // Text without the expected maker prefix leaves the record untouched.
    if (text.rfind("Velkor", 0) != 0) return;
    r.user_text.clear();
    r.mac_text.clear();
    r.fifth_text.clear();
    r.last_text.clear();
    r.first_time = r.second_time = "--h--m";
    // name, second_text, the numbers, the third and fourth texts and the revision are not reset
    // here, so a shorter text keeps their earlier values.
    r.kind = 255;
    Words w{text};
    w.next(); // the maker's name
    std::int32_t v = 0;
    // A missing or negative kind stays 255, which takes the non-zero path below.
    if (number(w.next(), v) && v >= 0) r.kind = static_cast<std::uint32_t>(v);
    r.name = cut(w.next(), 120);
    r.second_text = cut(w.next(), 120);
    // Cut to 8 bits: 300 → 44.
    if (number(w.next(), v)) r.first_number = static_cast<std::uint8_t>(v);
    if (number(w.next(), v)) r.second_number = static_cast<std::uint8_t>(v);
    r.third_text = cut(w.next(), 60);
    const bool more = w.followed;
    if (r.kind == 0) {
        if (more) {
            r.fourth_text = cut(w.next(), 60);
            // "X,0,N,S,1,2,T,F" → fourth_text F, and with no further comma the revision is the
            // empty rest. "X,0,N,S,1,2,T" instead gives an empty fourth_text and "Rev. B".
            r.revision = cut(w.followed ? w.next() : w.rest, 30);
        } else {
            r.fourth_text = cut(w.rest, 60);
            r.revision = "Rev. B";
        }
        if (query) udp_query_device(r);
        return;
    }
    if (!more) {
        r.fourth_text = cut(w.rest, 60);
        return;
    }
    r.fourth_text = cut(w.next(), 60);
    r.revision = cut(w.next(), 30);
    r.mac_text = cut(w.next(), 60);
    // Missing or negative values leave "--h--m".
    if (number(w.next(), v) && v >= 0)
        r.first_time = cut(sap_duration_text(static_cast<std::uint32_t>(v)), 10);
    if (number(w.next(), v) && v >= 0)
        r.second_time = cut(sap_duration_text(static_cast<std::uint32_t>(v)), 10);
    r.fifth_text = cut(w.next(), 30);
    r.user_text = cut(w.next(), 60);
    // Whatever follows user_text, commas included, cut to 5 bytes.
    r.last_text = cut(w.rest, 5);
}

void udp_query_device(UdpDeviceRecord& r) {
    sap_read_user_text(r.user_text, 60);
    sap_read_mac_text(r.mac_text);
    // The reader is given no length for the MAC text, so it is cut here.
    r.mac_text = cut(r.mac_text, 60);
    sap_read_uptime_16(r.first_time, 10);
    sap_read_uptime_17(r.second_time, 10);
}

// Closes the existing socket first, so a failed call always leaves the state unbound. Ports are
// tried in order, and any bind error other than EADDRINUSE stops the search.
bool udp_bind(const std::string& address) {
    link_trace("Attempting network bind to :" + address);
    close_socket();
    g_udp.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_udp.fd < 0) {
        g_udp.error_text = std::strerror(errno);
        link_trace("IP Bind Exception :" + g_udp.error_text);
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    const std::string a = shell::Trim(address);
    if (a.empty()) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, a.c_str(), &sa.sin_addr) != 1) {
        g_udp.error_text = "Invalid IP address " + a;
        link_trace("IP Bind Exception :" + g_udp.error_text);
        return false;
    }
    for (std::uint16_t port = UDP_FIRST_LOCAL_PORT; port <= UDP_LAST_LOCAL_PORT; ++port) {
        sa.sin_port = htons(port);
        if (::bind(g_udp.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            g_udp.bound = true;
            g_udp.local_port = port;
            g_udp.error_text.clear();
            link_trace("Dorsk/PROG successfully set IP to :" + address + " port:" + std::to_string(port));
            return true;
        }
        if (errno != EADDRINUSE) break;
    }
    // errno still holds the last bind failure.
    g_udp.error_text = std::strerror(errno);
    link_trace("IP Bind Exception :" + g_udp.error_text);
    return false;
}

// An address that is already empty is simply tried twice.
void udp_bind_or_default(const std::string& address) {
    if (!udp_bind(address)) udp_bind("");
}

} // namespace targetlink
