// The UDP front end of the simulated stand-alone programmers: each device listens on its own loopback
// address and the given port; the discovery request comes in on the loopback broadcast address. Every
// command datagram is acknowledged and answered with a data datagram of the same block number; a
// repeated datagram gets the same acknowledge and data again without the command running twice.
#pragma once
#include <cstdint>
#include <string>

namespace podsim {

// Opens the sockets of every device of podsim/sap_device.h. Addresses outside 127.0.0.0/8 are refused.
bool sap_udp_open(std::uint16_t port, const std::string& broadcast, std::string* error);
// Serves what arrives within wait_ms; returns after the first round of datagrams or the wait.
void sap_udp_serve(int wait_ms);
void sap_udp_close();

} // namespace podsim
