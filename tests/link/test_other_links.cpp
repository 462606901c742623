// The BDM layer over the stand-alone programmers' command layer, through
// small stand-ins of those transports (the transports themselves come later).
#include "link_fixture.h"
#include "link/link_loss.h"
#include "link/transports/channels.h"
#include "link/transports/pod_kinds.h"

#include <deque>
#include <map>

using namespace linktest;

namespace {

// Runs one pod command on the simulated pod through its D2XX entry points; the reply without the
// acknowledge, or false when the pod did not acknowledge.
bool run_on_pod(void* handle, const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& reply) {
    using Write = std::uint32_t (*)(void*, void*, std::uint32_t, std::uint32_t*);
    using Queue = std::uint32_t (*)(void*, std::uint32_t*);
    std::vector<std::uint8_t> frame{0xAA, 0x55, static_cast<std::uint8_t>(payload.size() >> 8),
                                    static_cast<std::uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::uint32_t n = 0;
    reinterpret_cast<Write>(podsim::d2xx_symbol("FT_Write"))(handle, frame.data(),
                                                             static_cast<std::uint32_t>(frame.size()), &n);
    std::uint32_t rx = 0;
    reinterpret_cast<Queue>(podsim::d2xx_symbol("FT_GetQueueStatus"))(handle, &rx);
    std::vector<std::uint8_t> in(rx);
    reinterpret_cast<Write>(podsim::d2xx_symbol("FT_Read"))(handle, in.data(), rx, &n);
    in.resize(n);
    if (in.empty() || in[0] != 0xEE) return false;
    reply.assign(in.begin() + 1, in.end());
    return true;
}

void* open_sim_pod(const char* serial) {
    using OpenEx = std::uint32_t (*)(void*, std::uint32_t, void**);
    void* h = nullptr;
    std::string s = serial;
    reinterpret_cast<OpenEx>(podsim::d2xx_symbol("FT_OpenEx"))(s.data(), 1, &h);
    return h;
}

// A stand-alone programmer on a COM port whose pod commands reach the simulated pod; the reply ends
// with the acknowledge, as the programmer sends it.
struct SimSap : targetlink::SapLayer {
    void* handle = nullptr;
    int medium_code = 2;
    std::vector<std::uint8_t> codes;
    std::vector<int> timeouts;
    std::vector<std::vector<std::uint8_t>> payloads;
    std::deque<std::vector<std::uint8_t>> scripted; // replies to give instead of the pod's
    void start_discovery() override {}
    std::vector<targetlink::DiscoveryAnswer> discovery_answers() override { return {}; }
    std::uint32_t usb_device_count(int) override { return 0; }
    std::string usb_device_name(int, std::uint32_t) override { return {}; }
    std::string usb_device_description(int, std::uint32_t) override { return {}; }
    int open_serial(int, int) override {
        handle = open_sim_pod("VK3000001");
        return handle ? 0 : 1;
    }
    int open_udp(const std::string&) override { return 1; }
    int open_usb(int, std::uint32_t) override { return 1; }
    void close() override {}
    int medium() override { return medium_code; }
    bool exchange(const std::vector<std::uint8_t>& payload, std::uint8_t code, int timeout_ms,
                  std::vector<std::uint8_t>& reply) override {
        codes.push_back(code);
        timeouts.push_back(timeout_ms);
        payloads.push_back(payload);
        if (!scripted.empty()) {
            reply = scripted.front();
            scripted.pop_front();
            return true;
        }
        if (!run_on_pod(handle, payload, reply)) return false;
        reply.push_back(0xEE);
        return true;
    }
    bool identify_device() override { return true; }
    std::uint32_t read_hardware_kind() override { return 0; }
    // Answers to the version read (command 29), the last one given again: read or not, and the text.
    std::deque<std::pair<bool, std::string>> versions;
    int version_reads = 0;
    bool read_text(int command, int, std::string& text) override {
        version_reads += command == 29;
        if (command != 29 || versions.empty()) {
            text = "6.30";
            return true;
        }
        const auto [read, answer] = versions.front();
        if (versions.size() > 1) versions.pop_front();
        text = read ? answer : "";
        return read;
    }
    void reset_device(int) override {}
    std::vector<int> command_timeouts;
    void set_command_timeout(int ms) override { command_timeouts.push_back(ms); }
};

} // namespace

TEST_F(LinkTest, StandAloneProgrammerCarriesPodCommands) {
    SimSap sap;
    targetlink::set_sap_layer(&sap);
    const int p = add_pod();
    open_port(41);
    ASSERT_EQ(targetlink::hub_state().interface_type, targetlink::IFACE_SAP);
    ASSERT_TRUE(targetlink::connect_target());
    EXPECT_TRUE(status.has("VORTAN detected - Flash Version 6.30"));
    // The link's start-up gives the layer its command time-out.
    EXPECT_EQ(sap.command_timeouts, std::vector<int>{5000});
    // Memory access and a block of 0x300 bytes in chunks of 240.
    targetlink::bdm_write_word(0x1001, 0x1234);
    EXPECT_EQ(targetlink::bdm_read_word(0x1001), 0x1234);
    std::vector<std::uint8_t> data(0x300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 3);
    podsim::clear_records(p);
    targetlink::bdm_write_block(0x2000, 0x300, data.data());
    EXPECT_EQ(podsim::read_cpu_block(p, 0x2000, 0x300), data);
    std::size_t chunks = 0;
    for (const auto& c : podsim::commands(p))
        if (c.payload.size() >= 2 && c.payload[0] == 0x07 && c.payload[1] == 0x04) {
            EXPECT_LE(c.payload.size(), 240u + 4u);
            ++chunks;
        }
    EXPECT_EQ(chunks, 4u);
    std::vector<std::uint8_t> back(0x300);
    targetlink::bdm_read_block(0x2000, 0x300, back.data());
    EXPECT_EQ(back, data);
    // The command code and the time-out of the layer: 0x16 and 1250 + 225 ms on a serial link,
    // the caller's code for one exchange, 5000 ms on ethernet.
    sap.codes.clear();
    sap.timeouts.clear();
    targetlink::bdm_read_status_raw();
    targetlink::pod_command_a3_is_set();
    sap.medium_code = 0;
    targetlink::bdm_read_status_raw();
    EXPECT_EQ(sap.codes, (std::vector<std::uint8_t>{0x16, 0x1A, 0x16}));
    EXPECT_EQ(sap.timeouts, (std::vector<int>{1475, 5225, 5225}));
    targetlink::set_sap_layer(nullptr);
}

// The programmer's version text, as identification reads it: numbers of more than one digit and a
// one-digit minor number read as numbers; a read that fails or whose text holds no version (a reply cut
// on the way) is read again, and one never read whole loses the link instead of reading as 0.00.
TEST_F(LinkTest, StandAloneVersionIsReadWholeOrTheLinkIsLost) {
    SimSap sap;
    targetlink::set_sap_layer(&sap);
    add_pod();
    open_port(41);
    struct Case {
        const char* name;
        std::deque<std::pair<bool, std::string>> answers;
        const char* shown; // the version of the detected line; null: the link is lost
        int reads;
    };
    const Case cases[] = {
        {"10.00", {{true, "10.00"}}, "10.00", 2},
        {"a one-digit minor number", {{true, "9.9"}}, "9.09", 2},
        {"text after the version", {{true, "9.16 beta"}}, "9.16", 2},
        {"cut once", {{true, "6."}, {true, "6.50"}}, "6.50", 3},
        {"not answered once", {{false, ""}, {true, "6.50"}}, "6.50", 3},
        {"never whole", {{true, "6."}, {true, "6"}, {true, ".50"}}, nullptr, 3},
        {"never answered", {{false, ""}}, nullptr, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sap.versions = c.answers;
        sap.payloads.clear();
        status.lines.clear();
        targetlink::pod_state().first_identification = true;
        targetlink::bdm_state().HS_ERROR = 0xFFFF;
        targetlink::note_link_good();
        sap.version_reads = 0;
        targetlink::detect_interface();
        // Identification reads the version twice; a lost link stops it after the first.
        EXPECT_EQ(sap.version_reads, c.reads);
        if (c.shown) {
            EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
            EXPECT_TRUE(status.has(std::string("detected - Flash Version ") + c.shown));
        } else {
            EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
            EXPECT_EQ(targetlink::link_loss(), targetlink::LinkLoss::reply_cut);
            EXPECT_TRUE(status.has("Could not contact Velkor BDM interface. Check Power and Connections."));
            EXPECT_FALSE(status.has("detected - Flash Version"));
        }
    }
    targetlink::set_sap_layer(nullptr);
}

TEST_F(LinkTest, StandAloneReplyEndsWithTheAcknowledge) {
    SimSap sap;
    targetlink::set_sap_layer(&sap);
    add_pod();
    open_port(41);
    // Three bytes and the acknowledge: three are readable, the fourth read fails the link.
    sap.scripted.push_back({0x11, 0x22, 0x33, 0xEE});
    targetlink::bdm_send_and_execute(0x00);
    EXPECT_EQ(targetlink::bdm_reply_bytes_available(), 2); // length 3, index 1
    targetlink::bdm_read_reply_word();
    EXPECT_EQ(targetlink::bdm_state().bdm_result, 0x1122u);
    EXPECT_EQ(targetlink::bdm_read_reply_byte(), 0x33);
    EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    targetlink::bdm_read_reply_byte();
    EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
    // An acknowledged exchange brings the link back by itself; a reply without it does not.
    sap.scripted.push_back({0x01, 0xEE});
    targetlink::bdm_state().HS_ERROR = 0xFFFF;
    targetlink::bdm_send_and_execute(0x00);
    EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0xFFFF);
    sap.scripted.push_back({0x01, 0x02});
    targetlink::bdm_send_and_execute(0x00);
    EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
    // The failed exchange leaves nothing behind: the next command goes out alone.
    targetlink::bdm_state().HS_ERROR = 0xFFFF;
    sap.scripted.push_back({0xEE});
    targetlink::bdm_go();
    EXPECT_EQ(sap.payloads.back(), std::vector<std::uint8_t>{0x08});
    targetlink::set_sap_layer(nullptr);
}

TEST_F(LinkTest, StandAloneVersionRecordIsReadWhole) {
    SimSap sap;
    targetlink::set_sap_layer(&sap);
    add_pod();
    open_port(41);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> record; // the reply without its acknowledge
        std::uint32_t number, value;
        std::size_t text_length;
        const char* text;
    };
    std::vector<std::uint8_t> number_only{0x00, 0x00, 0x02, 0x0B};
    std::vector<std::uint8_t> with_text{0x00, 0x00, 0x01, 0x2C};
    for (char ch : std::string(" 17, PRIMARY "))
        with_text.push_back(static_cast<std::uint8_t>(ch));
    std::vector<std::uint8_t> long_text{0x00, 0x00, 0x00, 0x07, '3', ','};
    long_text.insert(long_text.end(), 300, 'A');
    const Case cases[] = {
        {"four bytes: the number alone", number_only, 0x020B, 0xFF, 0, ""},
        {"number, value and text", with_text, 0x012C, 17, 7, "PRIMARY"},
        {"longer than a short string: cut to 255 bytes", long_text, 7, 3, 255 - 6, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        targetlink::bdm_state().HS_ERROR = 0xFFFF;
        std::vector<std::uint8_t> reply = c.record;
        reply.push_back(0xEE);
        sap.scripted.push_back(reply);
        targetlink::FirmwareVersionRecord r;
        EXPECT_EQ(targetlink::read_firmware_version_record(2, r), c.number);
        EXPECT_EQ(r.number, c.number);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.text.size(), c.text_length);
        if (c.text) {
            EXPECT_EQ(r.text, c.text);
        }
        EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    }
    targetlink::set_sap_layer(nullptr);
}
