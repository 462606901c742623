// The local address the UDP channel's socket is bound to, as the kernel reports it ("0.0.0.0": any
// address; empty: no bound socket).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "link/transports/udp.h"

namespace testsupport {

inline std::string udp_bound_address() {
    const targetlink::UdpState& u = targetlink::udp_state();
    if (u.fd < 0 || !u.bound) return {};
    sockaddr_in sa{};
    socklen_t n = sizeof sa;
    if (::getsockname(u.fd, reinterpret_cast<sockaddr*>(&sa), &n) != 0) return {};
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) ? text : "";
}

} // namespace testsupport
