// The UDP block protocol of the stand-alone programmers and trace pods on ethernet: one socket bound to
// the network card (or any address) on the first free port of 4370..4468, command datagrams with an
// opcode and a 16-bit block number, each acknowledged, data datagrams with the reply, and the discovery
// broadcast with its answers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace targetlink {

// Opcodes of the first two bytes of a datagram.
constexpr std::uint16_t UDP_OP_COMMAND = 3; // a command, and a data reply or discovery answer
constexpr std::uint16_t UDP_OP_ACK = 4;
constexpr std::uint16_t UDP_OP_LOCKED = 6; // refused: another user holds the device
constexpr std::uint16_t UDP_OP_TAKE_OVER = 7;
constexpr std::uint16_t UDP_FIRST_LOCAL_PORT = 4370;
constexpr std::uint16_t UDP_LAST_LOCAL_PORT = 4468;
constexpr std::uint32_t UDP_DEVICE_PORT = 8738;
constexpr std::size_t UDP_MAX_DEVICES = 101;

// Status of a send or exchange.
enum : std::uint8_t { UDP_ACKNOWLEDGED = 0, UDP_NO_ACK = 1, UDP_DEVICE_LOCKED = 2 };

// One discovered device (every text cut to its field's length).
struct UdpDeviceRecord {
    std::uint32_t kind = 255;
    std::string ip;          // 60
    std::string name;        // 120
    std::string second_text; // 120
    std::uint8_t first_number = 0, second_number = 0;
    std::string third_text;  // 60
    std::string fourth_text; // 60
    std::string user_text;   // 60
    std::string mac_text;    // 60
    std::string first_time;  // 10
    std::string second_time; // 10
    std::string revision;    // 30
    std::string last_text;   // 5
    std::string fifth_text;  // 30
};

struct UdpState {
    int fd = -1;
    bool bound = false;
    std::uint16_t local_port = 0;
    std::string error_text;
    std::string remote_host;
    std::uint32_t remote_port = UDP_DEVICE_PORT;
    std::uint16_t block = 1;
    bool reply_received = false;
    std::vector<UdpDeviceRecord> devices;
    // The discovery's broadcast address and port: the store's value "UDP Broadcast Address"
    // ("address" or "address:port") under the environment's HALBROOK_UDP_BROADCAST.
    std::string broadcast_host = "255.255.255.255";
    std::uint32_t broadcast_port = UDP_DEVICE_PORT;
    // HALBROOK_LOOPBACK_ONLY set: a datagram for an address outside 127.0.0.0/8 is refused, and the
    // broadcast goes to 127.255.255.255 unless the setting names a loopback address.
    bool loopback_only = false;
};

UdpState& udp_state();
void init_udp();
void shutdown_udp();

bool udp_usable();
void udp_set_remote_host(const std::string& host);
std::string udp_get_remote_host();
void udp_set_remote_port(std::uint32_t port);
std::uint32_t udp_get_remote_port();
std::uint32_t udp_device_count();
void udp_set_device_count(std::uint32_t n);

// The block number after b: 1..65534, never 0.
std::uint16_t udp_next_block(std::uint16_t b);
// A command datagram: opcode (3, or 7 to take control), block, prefix, stream.
std::vector<std::uint8_t> udp_command_datagram(const std::vector<std::uint8_t>& stream, std::uint8_t prefix,
                                               std::uint16_t block, bool take_over);

bool udp_send_block(const std::vector<std::uint8_t>& stream, std::uint8_t prefix, int wait_ms, bool take_over,
                    std::uint8_t& status);
// Fills `reply` (at most 8192 bytes); reply_received tells whether a data datagram came.
bool udp_exchange(const std::vector<std::uint8_t>& stream, std::uint8_t prefix, int timeout_ms,
                  bool take_over, std::uint8_t& status, std::vector<std::uint8_t>& reply);
bool udp_broadcast(std::vector<std::uint8_t> stream, std::uint8_t prefix);
void udp_collect_replies(int wait_ms);
void udp_parse_device_info(const std::string& text, UdpDeviceRecord& record, bool query);
// Completes a kind-0 record through the command layer (user text, MAC, both times).
void udp_query_device(UdpDeviceRecord& record);
bool udp_bind(const std::string& address);
void udp_bind_or_default(const std::string& address);

// Whether a dotted address lies in 127.0.0.0/8.
bool udp_is_loopback(const std::string& address);
// Reads the broadcast setting ("address" or "address:port").
void udp_set_broadcast(const std::string& setting);

} // namespace targetlink
