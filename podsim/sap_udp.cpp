/*
 * Runs the UDP side of the simulated devices on loopback. sap_udp_open binds one socket per device
 * plus a discovery socket. sap_udp_serve polls them all and hands each received datagram to
 * answer_discovery or answer_command. All state sits in the file-wide g_server, which
 * sap_udp_close tears down and resets, so serving only works after a successful open. Each device
 * remembers the last command it answered, so an identical datagram from the same sender is
 * answered again from that record instead of running again. Faults from the device layer can drop,
 * delay, alter, cut or flood the answer, or kill a process.
 */
#include "podsim/sap_udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "podsim/sap_device.h"

namespace podsim {
namespace {

// Opcodes, from the device's side of the protocol.
constexpr std::uint16_t OP_COMMAND = 3, OP_ACK = 4, OP_REFUSED = 6, OP_TAKE = 7;
// Size of the receive buffer; recvfrom cuts a longer datagram to this many bytes.
constexpr std::size_t MAX_DATAGRAM = 8192;
// Number of rounds a Flood fault sends when its value is 0.
constexpr std::uint64_t FLOOD_DEFAULT = 500;

// One answered command: the exact datagram and its sender, and the acknowledge and data datagrams
// sent back. valid stays false until a command has been answered, and data is empty when the reply
// had no bytes.
struct Answered {
    bool valid = false;
    sockaddr_in from{};
    std::vector<std::uint8_t> datagram, ack, data;
};

// Per-device state. Its index in Server::devices is the device number passed to sap_device and the
// other device calls, and also its pollfd index in sap_udp_serve.
struct Served {
    int fd = -1;
    bool has_holder = false; // a take-over made this sender the device's user
    sockaddr_in holder{};
    Answered last;
};

struct Server {
    std::uint16_t port = 0;
    int discovery = -1;
    std::vector<Served> devices;
};
// The one server of the process; every function here reads or writes it, so only one set of
// sockets is open at a time.
Server g_server;

bool same(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

int open_socket(const std::string& address, std::uint16_t port, bool reuse, std::string* error) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 || (ntohl(sa.sin_addr.s_addr) >> 24) != 127) {
        if (error) *error = "not a loopback address: " + address;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return -1;
    }
    int on = 1;
    // Set before bind; this is what lets the discovery socket share its port with another bound
    // socket.
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (error) *error = address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

void send(int fd, const std::vector<std::uint8_t>& d, const sockaddr_in& to) {
    if (!d.empty()) ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Builds a big-endian opcode and block, plus two zero bytes for data datagrams, so data always
// starts at offset 6. For example, header(4, 0x0102, false) is 00 04 01 02.
std::vector<std::uint8_t> header(std::uint16_t op, std::uint16_t block, bool data) {
    std::vector<std::uint8_t> h = {std::uint8_t(op >> 8), std::uint8_t(op), std::uint8_t(block >> 8),
                                   std::uint8_t(block)};
    if (data) {
        h.push_back(0);
        h.push_back(0);
    }
    return h;
}

std::string device_address(int d) {
    return sap_device(d).address;
}

// Another port of the device's address: a second sender the host must not listen to.
void from_elsewhere(int d, const std::vector<std::vector<std::uint8_t>>& datagrams, std::uint64_t times,
                    const sockaddr_in& to) {
    // Port 0 lets the kernel pick a free port, so the datagrams come from the device's address but
    // not from its served port.
    const int fd = open_socket(device_address(d), 0, false, nullptr);
    if (fd < 0) return;
    for (std::uint64_t i = 0; i < times; ++i)
        for (const auto& g : datagrams)
            send(fd, g, to);
    ::close(fd);
}

void answer_discovery(const std::vector<std::uint8_t>& in, const sockaddr_in& from) {
    // A discovery request needs at least 6 bytes, the command opcode and a sixth byte of 0x20;
    // anything else is ignored without a reply.
    if (in.size() < 6 || ((in[0] << 8) | in[1]) != OP_COMMAND || in[5] != 0x20) return;
    const std::uint16_t block = std::uint16_t((in[2] << 8) | in[3]);
    for (std::size_t d = 0; d < g_server.devices.size(); ++d) {
        if (!plugged(sap_device_pod(int(d)))) continue;
        std::vector<std::uint8_t> a = header(OP_COMMAND, block, true);
        const std::string t = sap_information_text(int(d));
        a.insert(a.end(), t.begin(), t.end());
        a.push_back(0);
        // Sent through each device's own socket, so the host sees every answer come from that
        // device's address; unplugged devices stay silent.
        send(g_server.devices[d].fd, a, from);
    }
}

// The host whose command arrived, killed before it hears of it (a power cut at that moment), and gone
// before anything else is served: what it sent again would otherwise run.
void kill_host_process(const std::string& pid_file) {
    long pid = 0;
    if (FILE* f = std::fopen(pid_file.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
        std::fclose(f);
    }
    // Pids 0 and 1, and a kill that fails, return here without waiting.
    if (pid <= 1 || ::kill(pid_t(pid), SIGKILL) != 0) return;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    // Polls at most 500 times at 10 ms, about five seconds, and then gives up silently.
    for (int i = 0; i < 500; ++i) {
        std::string text;
        if (FILE* f = std::fopen(stat.c_str(), "r")) {
            char buf[512];
            text.assign(buf, std::fread(buf, 1, sizeof buf, f));
            std::fclose(f);
        }
        // Gone, or a zombie its parent has not reaped.
        const std::size_t paren = text.rfind(')');
        // A stat line reads "pid (name) state ...", so the state letter sits two characters after
        // the last ')'. rfind copes with a name that contains ')'. A file that cannot be opened
        // leaves text empty, which counts as gone.
        if (paren == std::string::npos || (paren + 2 < text.size() && text[paren + 2] == 'Z')) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void answer_command(int d, const std::vector<std::uint8_t>& in, const sockaddr_in& from) {
    Served& s = g_server.devices[std::size_t(d)];
    if (!plugged(sap_device_pod(d)) || in.size() < 5) return;
    const std::uint16_t op = std::uint16_t((in[0] << 8) | in[1]);
    const std::uint16_t block = std::uint16_t((in[2] << 8) | in[3]);
    if (op != OP_COMMAND && op != OP_TAKE) return;
    // While the device is locked, only the sender that took it over is served. A plain command
    // from anyone else is refused. A take-over from anyone else makes that sender the holder and
    // then runs its payload like a command.
    if (sap_device(d).locked && !(s.has_holder && same(s.holder, from))) {
        if (op == OP_COMMAND) {
            send(s.fd, header(OP_REFUSED, block, false), from);
            return;
        }
        s.has_holder = true;
        s.holder = from;
    }
    // The same datagram again: its acknowledge was lost on the way; the command ran already.
    if (s.last.valid && same(s.last.from, from) && s.last.datagram == in) {
        send(s.fd, s.last.ack, from);
        send(s.fd, s.last.data, from);
        return;
    }
    const std::vector<std::uint8_t> payload(in.begin() + 4, in.end());
    const SapFault* fault = sap_take_fault(d, payload);
    if (fault && fault->kind == SapFaultKind::Kill) ::raise(SIGKILL);
    const bool kill_host = fault && fault->kind == SapFaultKind::KillHost;
    // With value 0, the host is killed before the command runs; any other value runs the command
    // first. In both cases no answer goes out and s.last stays as it was.
    if (kill_host && fault->value == 0) {
        kill_host_process(sap_device(d).host_pid_file);
        return;
    }
    const std::vector<std::uint8_t> reply = sap_handle_command(d, payload);
    if (kill_host) {
        kill_host_process(sap_device(d).host_pid_file);
        return;
    }
    // The command itself may have unplugged the device; then nothing is answered or recorded.
    if (!plugged(sap_device_pod(d))) return;
    Answered a;
    a.valid = true;
    a.from = from;
    a.datagram = in;
    a.ack = header(OP_ACK, block, false);
    if (!reply.empty()) {
        a.data = header(OP_COMMAND, block, true);
        a.data.insert(a.data.end(), reply.begin(), reply.end());
    }
    // Recorded before any fault acts. A retry after a dropped, cut or altered answer therefore
    // gets the full, correct answer from the repeat branch above.
    s.last = a;
    if (!fault) {
        send(s.fd, a.ack, from);
        send(s.fd, a.data, from);
        return;
    }
    switch (fault->kind) {
    case SapFaultKind::DropAck:
        return;
    case SapFaultKind::LateAck:
        // The value is in milliseconds; the ack and data go out after the sleep, at the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->value));
        break;
    case SapFaultKind::WrongBlock: {
        const std::uint16_t other = std::uint16_t(block + 1);
        std::vector<std::uint8_t> ack = a.ack, data = a.data;
        ack[2] = std::uint8_t(other >> 8);
        ack[3] = std::uint8_t(other);
        if (!data.empty()) {
            data[2] = std::uint8_t(other >> 8);
            data[3] = std::uint8_t(other);
        }
        send(s.fd, ack, from);
        send(s.fd, data, from);
        return;
    }
    case SapFaultKind::SecondSender: {
        std::vector<std::uint8_t> rubbish = header(OP_COMMAND, block, true);
        // The data datagram is the header plus value bytes of 0x5A, at least 8 of them; value 3
        // gives 6 + 8 = 14 bytes. It is sent once with a copy of the ack, from the other port,
        // before the real answer.
        rubbish.resize(6 + std::max<std::uint64_t>(fault->value, 8), 0x5A);
        from_elsewhere(d, {a.ack, rubbish}, 1, from);
        break;
    }
    case SapFaultKind::ShortDatagram:
        send(s.fd, a.ack, from);
        send(s.fd, header(OP_COMMAND, block, true), from);
        return;
    case SapFaultKind::Flood: {
        std::vector<std::uint8_t> rubbish = header(OP_COMMAND, block, true);
        rubbish.resize(40, 0xA5);
        from_elsewhere(d, {a.ack, rubbish}, fault->value ? fault->value : FLOOD_DEFAULT, from);
        break;
    }
    case SapFaultKind::Kill:
    case SapFaultKind::KillHost:
        break;
    case SapFaultKind::CutReply:
        send(s.fd, a.ack, from);
        if (!a.data.empty())
            send(s.fd, std::vector<std::uint8_t>(a.data.begin(), a.data.begin() + 6 + reply.size() / 2),
                 from);
        return;
    }
    send(s.fd, a.ack, from);
    send(s.fd, a.data, from);
}

} // namespace

bool sap_udp_open(std::uint16_t port, const std::string& broadcast, std::string* error) {
    // A second open first closes everything from the first. On any failure, all sockets opened so
    // far are closed and error holds open_socket's reason.
    sap_udp_close();
    g_server.port = port;
    for (int d = 0; d < sap_device_count(); ++d) {
        Served s;
        s.fd = open_socket(device_address(d), port, false, error);
        if (s.fd < 0) {
            sap_udp_close();
            return false;
        }
        g_server.devices.push_back(s);
    }
    // The discovery socket shares its port (SO_REUSEADDR), so a port another server already serves
    // discovery on would have both answer every scan: such a port is refused, and the caller takes
    // another.
    if (const int probe = open_socket(broadcast, port, false, error); probe >= 0) {
        ::close(probe);
    } else {
        sap_udp_close();
        return false;
    }
    g_server.discovery = open_socket(broadcast, port, true, error);
    if (g_server.discovery < 0) {
        sap_udp_close();
        return false;
    }
    return true;
}

void sap_udp_serve(int wait_ms) {
    std::vector<pollfd> fds;
    for (const Served& s : g_server.devices)
        fds.push_back({s.fd, POLLIN, 0});
    fds.push_back({g_server.discovery, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), wait_ms) <= 0) return;
    std::vector<std::uint8_t> in(MAX_DATAGRAM);
    // Reads at most one datagram per ready socket per call; further queued datagrams wait for the
    // next call.
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fds[i].fd, in.data(), in.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        const std::vector<std::uint8_t> datagram(in.begin(), in.begin() + n);
        // The discovery socket was pushed last, so the final index is discovery and every earlier
        // index is a device number.
        if (i + 1 == fds.size())
            answer_discovery(datagram, from);
        else
            answer_command(int(i), datagram, from);
    }
}

void sap_udp_close() {
    for (Served& s : g_server.devices)
        if (s.fd >= 0) ::close(s.fd);
    if (g_server.discovery >= 0) ::close(g_server.discovery);
    // Resets the port, the discovery socket and the device list, including each device's holder
    // and last answer.
    g_server = Server{};
}

} // namespace podsim
