// The UDP block protocol: datagram layouts, block numbers, the information text, and the waits against a
// device socket of the test's own on a loopback address.
#include "tests/link/link_fixture.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "link/transports/sap.h"
#include "link/transports/udp.h"
#include "tests/support/sap_server.h"

using namespace targetlink;

namespace {

// Text as the byte vector that the exchanges fill, so replies compare directly.
std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Layout by the cases: a two-byte op (3, or 7 with take-over), the block big-endian, the prefix
// byte, then the command; block 0x1234 with prefix 1 and command 0B gives 00 03 12 34 01 0B.
TEST(UdpDatagram, CommandLayoutAndTakeOver) {
    EXPECT_EQ(udp_command_datagram({0x0B}, 1, 0x1234, false),
              (std::vector<std::uint8_t>{0x00, 0x03, 0x12, 0x34, 0x01, 0x0B}));
    EXPECT_EQ(udp_command_datagram({0x0B}, 1, 0x1234, true),
              (std::vector<std::uint8_t>{0x00, 0x07, 0x12, 0x34, 0x01, 0x0B}));
    EXPECT_EQ(udp_command_datagram({0x07, 0x30}, 0x16, 0xFFFE, false),
              (std::vector<std::uint8_t>{0x00, 0x03, 0xFF, 0xFE, 0x16, 0x07, 0x30}));
}

TEST(UdpDatagram, BlockNumbersRunThrough1To65534) {
    // 65534 and 0 both go to 1, so the sequence never uses 0 or 65535.
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {
        {65534, 1}, {0, 1}, {1, 2}, {65533, 65534}, {0x1234, 0x1235}};
    for (auto [from, to] : cases)
        EXPECT_EQ(udp_next_block(from), to) << from;
}

// Seconds to text, two units at a time: 93784 is 1 day 2 h 3 min 4 s, shown 01d02h; 1000000 is 11
// days 13 h, that is 1 week 4 days, shown 01w04d; 18420 is 5 h 7 min.
TEST(UdpDatagram, DurationTexts) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "00h00m"},
        {93784, "01d02h"},
        {1000000, "01w04d"},
        {18420, "05h07m"},
        {7 * 86400 + 3600, "07d01h"},
        {8 * 86400, "01w01d"},
    };
    for (auto [s, text] : cases)
        EXPECT_EQ(sap_duration_text(s), text) << s;
}

TEST(UdpDatagram, InformationTextTable) {
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t kind;
        // A null device_name means the name is checked against 120 N characters instead.
        const char *device_name, *fourth, *revision, *mac, *first_time, *user, *last;
    };
    // Comma-separated words: second the kind, third the name, eighth fourth_text, ninth the
    // revision; a kind-0 record with no ninth word gets Rev. B. Kind 2 also takes the MAC (10th),
    // uptime (11th), user (14th) and last (15th, cut to five characters, so lastwords gives
    // lastw).
    const Case cases[] = {
        {"programmer with a revision", "Velkor,0,Vortan Pro,HCS12,1,2,third,fourth,Rev. C", 0, "Vortan Pro",
         "fourth", "Rev. C", "", "--h--m", "", ""},
        {"programmer without a fourth word: Rev. B", "Velkor,0,Vortan,HCS12,1,2,third", 0, "Vortan", "",
         "Rev. B", "", "--h--m", "", ""},
        {"trace pod, every word",
         "Velkor,2,Spirlet,x,1,2,third,fourth,Rev. D,00:11:22:33:44:55,93784,0,fifth,user,lastwords", 2,
         "Spirlet", "fourth", "Rev. D", "00:11:22:33:44:55", "01d02h", "user", "lastw"},
        {"trace pod, uptime not a number stays",
         "Velkor,2,Spirlet,x,1,2,third,fourth,Rev. D,mac,soon,0,f,u,l", 2, "Spirlet", "fourth", "Rev. D",
         "mac", "--h--m", "u", "l"},
        {"kind not a number: 255", "Velkor,x,Name,y,1,2,third", 255, "Name", "", "", "", "--h--m", "", ""},
        {"name cut to 120 characters", "Velkor,3," + std::string(200, 'N') + ",y,1,2,third", 3, nullptr, "",
         "", "", "--h--m", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpDeviceRecord r;
        udp_parse_device_info(c.text, r, false);
        EXPECT_EQ(r.kind, c.kind);
        if (c.device_name)
            EXPECT_EQ(r.name, c.device_name);
        else
            EXPECT_EQ(r.name, std::string(120, 'N'));
        EXPECT_EQ(r.fourth_text, c.fourth);
        EXPECT_EQ(r.revision, c.revision);
        EXPECT_EQ(r.mac_text, c.mac);
        EXPECT_EQ(r.first_time, c.first_time);
        EXPECT_EQ(r.user_text, c.user);
        EXPECT_EQ(r.last_text, c.last);
    }
    // Not the maker's text: the record stays as it was.
    UdpDeviceRecord r;
    r.name = "kept";
    // The first word is not Velkor, so parsing leaves every field alone, including the default
    // kind 255.
    udp_parse_device_info("Other,0,Name", r, false);
    EXPECT_EQ(r.name, "kept");
    EXPECT_EQ(r.kind, 255u);
}

// A device of the test's own on a loopback address: it answers what the test scripts.
struct DeviceSocket {
    int fd = -1;
    std::uint16_t port = 0;
    // Binds to port 0 so the system picks a free port, then getsockname reads back which one.
    explicit DeviceSocket(const char* address) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address, &sa.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~DeviceSocket() { ::close(fd); }
    // The next datagram within a second, with its sender.
    std::vector<std::uint8_t> receive(sockaddr_in& from) {
        pollfd p{fd, POLLIN, 0};
        // Waits at most one second; an empty result is what the tests take as the host having
        // stopped sending.
        if (::poll(&p, 1, 1000) <= 0) return {};
        std::vector<std::uint8_t> b(8192);
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        // A failed recvfrom returns a negative count, kept as an empty datagram rather than a huge
        // resize.
        b.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return b;
    }
    void send(const std::vector<std::uint8_t>& d, const sockaddr_in& to) {
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

// Device datagram: op and block big-endian; only a command answer adds two zero bytes and the
// data, so a command answer without data is six bytes.
std::vector<std::uint8_t> answer(std::uint16_t op, std::uint16_t block,
                                 const std::vector<std::uint8_t>& data = {}) {
    std::vector<std::uint8_t> d = {std::uint8_t(op >> 8), std::uint8_t(op), std::uint8_t(block >> 8),
                                   std::uint8_t(block)};
    if (op == UDP_OP_COMMAND) {
        d.push_back(0);
        d.push_back(0);
        d.insert(d.end(), data.begin(), data.end());
    }
    return d;
}

class UdpTest : public linktest::LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        ASSERT_TRUE(udp_usable());
    }
    // Runs `device` against the next datagram(s) while the host does `host`.
    template <class Device, class Host> void run(Device device, Host host) {
        // The device side runs on its own thread while the host blocks in its call; join keeps
        // both sides' checks inside the test.
        std::thread t(device);
        host();
        t.join();
    }
};

TEST_F(UdpTest, SocketIsBoundInTheClientPortRange) {
    EXPECT_GE(udp_state().local_port, UDP_FIRST_LOCAL_PORT);
    EXPECT_LE(udp_state().local_port, UDP_LAST_LOCAL_PORT);
}

TEST_F(UdpTest, AnswersFromAnotherPortOrBlockAreSkippedAndTheExchangeAdvancesTheBlock) {
    // Same address, different ports: stranger checks that answers are matched by sender port as
    // well as address.
    DeviceSocket dev("127.0.0.9"), stranger("127.0.0.9");
    udp_set_remote_host("127.0.0.9");
    udp_set_remote_port(dev.port);
    // Starting at 65534 makes the exchange's advance wrap, so the block afterwards is 1.
    udp_state().block = 65534;
    std::vector<std::uint8_t> reply;
    std::uint8_t status = 9;
    run(
        [&] {
            sockaddr_in from{};
            const auto got = dev.receive(from);
            EXPECT_EQ(got, (std::vector<std::uint8_t>{0, 3, 0xFF, 0xFE, 1, 0x0B}));
            stranger.send(answer(UDP_OP_ACK, 65534), from); // another port
            dev.send(answer(UDP_OP_ACK, 1), from);          // another block
            dev.send(answer(UDP_OP_ACK, 65534), from);      // the acknowledge
            // Arrives before the device's reply; taking it would make the reply rubbish instead of
            // Velkor.
            stranger.send(answer(UDP_OP_COMMAND, 65534, bytes("rubbish")), from);
            dev.send(answer(UDP_OP_COMMAND, 65534, bytes("Velkor")), from);
        },
        [&] { EXPECT_TRUE(udp_exchange({0x0B}, 1, 500, false, status, reply)); });
    EXPECT_EQ(status, UDP_ACKNOWLEDGED);
    EXPECT_EQ(reply, bytes("Velkor"));
    EXPECT_EQ(udp_state().block, 1);
    // A send alone leaves the block number as it is.
    run(
        [&] {
            sockaddr_in from{};
            dev.receive(from);
            dev.send(answer(UDP_OP_ACK, 1), from);
        },
        [&] { EXPECT_TRUE(udp_send_block({0x03}, 2, 500, false, status)); });
    EXPECT_EQ(udp_state().block, 1);
}

TEST_F(UdpTest, SixBytesOrFewerAreAFailedExchange) {
    DeviceSocket dev("127.0.0.9");
    udp_set_remote_host("127.0.0.9");
    udp_set_remote_port(dev.port);
    const std::uint16_t block = udp_state().block;
    std::vector<std::uint8_t> reply = {1, 2, 3};
    std::uint8_t status = 9;
    run(
        [&] {
            sockaddr_in from{};
            dev.receive(from);
            dev.send(answer(UDP_OP_ACK, block), from);
            // Four header bytes and two zeros, six in all with no data, which the exchange treats
            // as a failure.
            dev.send(answer(UDP_OP_COMMAND, block), from); // the header alone
        },
        [&] { EXPECT_FALSE(udp_exchange({0x0A}, 1, 100, false, status, reply)); });
    // The failed exchange empties the reply the test filled with three bytes beforehand.
    EXPECT_TRUE(reply.empty());
    EXPECT_FALSE(udp_state().reply_received);
    // The block still moves on although the exchange failed.
    EXPECT_EQ(udp_state().block, udp_next_block(block));
}

TEST_F(UdpTest, FiveSendsWithoutAcknowledgeAndALockedDevice) {
    DeviceSocket dev("127.0.0.9");
    udp_set_remote_host("127.0.0.9");
    udp_set_remote_port(dev.port);
    std::uint8_t status = 9;
    int sends = 0;
    run(
        [&] {
            sockaddr_in from{};
            // Counts datagrams until a second passes in silence; with a 20 ms wait per send, the
            // host gives up after five.
            while (!dev.receive(from).empty())
                ++sends;
        },
        [&] { EXPECT_FALSE(udp_send_block({0x0B}, 1, 20, false, status)); });
    EXPECT_EQ(sends, 5);
    EXPECT_EQ(status, UDP_NO_ACK);
    run(
        [&] {
            sockaddr_in from{};
            const auto got = dev.receive(from);
            // Echoes the block from bytes 2 and 3 of what the host sent, so the locked answer
            // matches its block.
            dev.send(answer(UDP_OP_LOCKED, static_cast<std::uint16_t>((got[2] << 8) | got[3])), from);
        },
        [&] { EXPECT_FALSE(udp_send_block({0x0B}, 1, 500, false, status)); });
    EXPECT_EQ(status, UDP_DEVICE_LOCKED);
}

// A flood of foreign datagrams never moves a wait past its deadline: five waits of 50 ms end while the
// flood still goes on (on the real clock: the flood is real too). A wait that each datagram drew out would
// end only once the flood, ten million datagrams that take their sender many seconds, is over.
TEST_F(UdpTest, AFloodDoesNotExtendTheWait) {
    // The real clock is needed because the flood runs in real time; the fixture's fake clock is
    // put back after the join.
    platform::set_clock(nullptr);
    DeviceSocket dev("127.0.0.9"), stranger("127.0.0.9");
    udp_set_remote_host("127.0.0.9");
    udp_set_remote_port(dev.port);
    sockaddr_in host{};
    host.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &host.sin_addr);
    // The flood is sent straight to the host socket's port, not through the device's address.
    host.sin_port = htons(udp_state().local_port);
    std::atomic<bool> flooding{true}, flood_over{false};
    std::thread flood([&] {
        for (int i = 0; flooding && i < 10'000'000; ++i)
            stranger.send(answer(UDP_OP_ACK, udp_state().block), host);
        flood_over = true;
    });
    std::uint8_t status = 9;
    EXPECT_FALSE(udp_send_block({0x0B}, 1, 50, false, status));
    // Sampled the moment the wait returns: if the flood is still running, the wait ended at its
    // deadline.
    const bool ended_in_the_flood = !flood_over;
    flooding = false;
    flood.join();
    platform::set_clock(&clock);
    EXPECT_EQ(status, UDP_NO_ACK);
    EXPECT_TRUE(ended_in_the_flood);
}

TEST_F(UdpTest, LoopbackOnlyRefusesOtherAddresses) {
    // The harness runs every test with the switch on.
    EXPECT_TRUE(udp_state().loopback_only);
    udp_set_remote_host("192.0.2.1");
    std::uint8_t result = 9;
    EXPECT_FALSE(udp_send_block({0x0B}, 1, 20, false, result));
    EXPECT_TRUE(status.has("Network send to 192.0.2.1 refused: loopback only."));
    EXPECT_TRUE(udp_is_loopback("127.1.2.3"));
    EXPECT_FALSE(udp_is_loopback("128.0.0.1"));
    EXPECT_EQ(udp_state().broadcast_host, "127.255.255.255");
}

} // namespace

namespace {

// Two servers on one port: their discovery sockets share it (SO_REUSEADDR), so each would answer the
// other's scans and a host could open the other's device. A port whose discovery is held is not taken.
TEST(SapUdpServer, APortWhoseDiscoveryAnotherServerHoldsIsNotTaken) {
    // This socket stands for another server: it binds the broadcast address with SO_REUSEADDR and
    // takes whatever port the system gives.
    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(other, 0);
    int on = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.255.255.255", &sa.sin_addr);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(other, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    const std::uint16_t port = ntohs(sa.sin_port);

    podsim::sap_clear_devices();
    podsim::SapDeviceConfig c;
    c.address = "127.0.0.9"; // another address than the other server's device: that bind alone succeeds
    podsim::sap_add_device(c);
    std::string error;
    // Fails while the other socket holds the port, then succeeds once it is closed.
    EXPECT_FALSE(podsim::sap_udp_open(port, "127.255.255.255", &error));
    ::close(other);
    EXPECT_TRUE(podsim::sap_udp_open(port, "127.255.255.255", &error)) << error;
    podsim::sap_udp_close();
    podsim::sap_clear_devices();
}

} // namespace
