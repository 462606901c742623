// Replies of the simulated pod to each command, the link speed window, SYNC and the D2XX channel.
#include "host.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace podsim_test;

namespace {

struct ReplyCase {
    const char* name;
    Bytes payload;
    Bytes reply;
};

class PodReplies : public SimFixture {};

TEST_F(PodReplies, IdentificationCommandsAnswerAsTheHostExpects) {
    const ReplyCase cases[] = {
        {"version text at 0x4058", {0x04, 0x40, 0x58, 0x04}, {0xEE, '5', '.', '0', '7'}},
        {"pod memory word", {0x04, 0x7F, 0xFE, 0x02}, {0xEE, 0x5A, 0xA5}},
        {"firmware present", {0x04, 0x40, 0x00, 0x02}, {0xEE, 0x00, 0x01}},
        {"check value", {0x07, 0x15}, {0xEE, 0x5A, 0xA5}},
        {"application ignores the version query", {0x07, 0xA2, 0x01}, {0xEE}},
        {"A3 query", {0x07, 0xA3}, {0xEE, 0x00}},
        {"identification", {0x07, 0x10}, {0xEE}},
        {"option", {0x07, 0x03, 0x12}, {0xEE}},
        {"timing echoes the divisor",
         {0x07, 0x00, 0x00, 0x0C, 0x00, 0x1E, 0x0C, 0x00, 0x0C},
         {0xEE, 0x00, 0x0C}},
        {"stand-alone link start", {0x07, 0x30}, {0xEE}},
        {"target reset", {0x00}, {0xEE}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_of(cmd(c.payload)), hex_of(c.reply)) << c.name;
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(PodReplies, BootloaderAnswersTheVersionQueryAndErasedFirmwareShows) {
    podsim::PodConfig cfg;
    cfg.bootloader_mode = true;
    cfg.erased_firmware = true;
    cfg.major = 4;
    cfg.minor = 21;
    start(cfg, false);
    EXPECT_EQ(hex_of(cmd({0x07, 0xA2, 0x01})), "EE 00 00 01 A5"); // 421
    EXPECT_EQ(hex_of(cmd({0x07, 0xA2, 0x02})), "EE 00 00 00 69"); // bootloader 105
    EXPECT_EQ(hex_of(cmd({0x04, 0x7F, 0xFE, 0x02})), "EE FF FF");
    EXPECT_EQ(hex_of(cmd({0x04, 0x40, 0x58, 0x04})), "EE 34 2E 32 31");
}

TEST_F(PodReplies, VersionTextCountsTheMajorRevisionFromTheDigitZero) {
    struct Case {
        std::uint8_t major, minor;
        const char* text; // reply to 04 40 58 04 and to 04 C0 58 04
    } cases[] = {{5, 7, "EE 35 2E 30 37"}, {12, 5, "EE 3C 2E 30 35"}, {17, 30, "EE 41 2E 33 30"}};
    for (auto c : cases) {
        podsim::PodConfig cfg;
        cfg.major = c.major;
        cfg.minor = c.minor;
        start(cfg, false);
        EXPECT_EQ(hex_of(cmd({0x04, 0x40, 0x58, 0x04})), c.text) << int(c.major);
        EXPECT_EQ(hex_of(cmd({0x04, 0xC0, 0x58, 0x04})), c.text) << int(c.major) << ": second region";
        EXPECT_EQ(hex_of(cmd({0x04, 0xFF, 0xFE, 0x02})), "EE 5A A5") << "firmware present in both regions";
    }
}

TEST_F(PodReplies, BdmMemoryAndRegisterCommands) {
    // Byte writes take the half their address selects; byte reads return the aligned word.
    cmd({0xC0, 0x10, 0x01, 0x5A, 0x5A});
    cmd({0xC0, 0x10, 0x00, 0x12, 0x99});
    EXPECT_EQ(read_word(0x1000), 0x125A);
    EXPECT_EQ(word({0xE0, 0x10, 0x01}), 0x125A);
    write_word(0x1002, 0xBEEF);
    EXPECT_EQ(podsim::read_cpu(pod, 0x1002), 0xBE);
    EXPECT_EQ(podsim::read_cpu(pod, 0x1003), 0xEF);
    struct RegCase {
        std::uint8_t write_op, read_op;
        std::uint16_t value;
    } regs[] = {{0x44, 0x64, 0x1234},
                {0x45, 0x65, 0x2345},
                {0x46, 0x66, 0x3456},
                {0x43, 0x63, 0x1100},
                {0x47, 0x67, 0x3F00}};
    for (auto r : regs) {
        set_reg(r.write_op, r.value);
        EXPECT_EQ(word({r.read_op}), r.value) << std::hex << int(r.read_op);
    }
    EXPECT_EQ(podsim::registers(pod).d, 0x1234);
    EXPECT_EQ(podsim::registers(pod).sp, 0x3F00);
    // CCR through the BDM register 0xFF06 (even address: high half of the data word).
    cmd({0xC4, 0xFF, 0x06, 0xD4, 0x00});
    EXPECT_EQ(podsim::registers(pod).ccr, 0xD4);
    EXPECT_EQ(word({0xE4, 0xFF, 0x06}) >> 8, 0xD4);
    // BDM STATUS: ENBDM and CLKSW writable, BDMACT follows the CPU.
    EXPECT_EQ(status(), 0xC0);
    cmd({0xC4, 0xFF, 0x01, 0x84, 0x84});
    EXPECT_EQ(status(), 0xC4);
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(PodReplies, BlockCommandsUseTheAddressMinusTwo) {
    Bytes data(0x200);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 7);
    write_block(0x1000, data);
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x1000, data.size()), data);
    EXPECT_EQ(podsim::read_cpu(pod, 0x0FFF), 0x00); // nothing before the start
    EXPECT_EQ(read_block(0x1010, 0x20), Bytes(data.begin() + 0x10, data.begin() + 0x30));
    EXPECT_EQ(read_block(0x1010, 3).size(), 4u); // odd counts come back as whole words
    EXPECT_EQ(podsim::commands(pod).back().payload, (Bytes{0x07, 0x05, 0x10, 0x0E, 0x00, 0x03}));
}

TEST_F(PodReplies, LinkWorksOnlyInsideTheSpeedWindow) {
    struct Case {
        std::uint16_t divisor;
        bool works;
    } cases[] = {{0, false}, {10, false}, {11, true}, {12, true}, {13, false}, {100, false}};
    for (auto c : cases) {
        cmd({0x07, 0x00, 0x00, std::uint8_t(c.divisor), 0, 0, 0, 0, 0});
        EXPECT_EQ(podsim::io_delay(pod), c.divisor);
        EXPECT_EQ(status(), c.works ? 0xC0 : 0xFF) << c.divisor;
        // The reset-and-status command carries its own divisor.
        EXPECT_EQ(word({0x01, 0x00, std::uint8_t(c.divisor), 0, 0, 0, 0, 0}) & 0xFF, c.works ? 0xC0 : 0xFF);
    }
    // Out of the window, writes are lost.
    cmd({0x07, 0x00, 0x00, 0x30, 0, 0, 0, 0, 0});
    write_word(0x1000, 0x1234);
    EXPECT_EQ(podsim::read_cpu(pod, 0x1000), 0x00);
}

// The host's own formula for the five-word SYNC reply.
double host_sync_hz(const Bytes& r) {
    auto w = [&](int i) { return std::uint32_t((r[1 + 2 * i] << 8) | r[2 + 2 * i]); };
    std::uint32_t clk = (w(0) << 16) | w(1);
    std::uint64_t t1 = w(3) + ((w(4) & 0x8000) ? 0x10000u : 0u) + std::uint64_t((w(4) >> 8) & 0x7F) * 65536u;
    std::uint64_t d = t1 - w(2);
    return double(clk / (d ? d : 1)) * 127.5;
}

TEST_F(PodReplies, SyncMeasuresTheTargetBdmClock) {
    for (std::uint32_t f : {8'000'000u, 25'000'000u, 40'000u, 12'345u}) {
        podsim::PodConfig cfg;
        cfg.target.bus_hz = f;
        start(cfg, false);
        Bytes r = cmd({0x07, 0x01, 0x6A, 0xAA});
        ASSERT_EQ(r.size(), 11u);
        // The host's integer division costs up to one step of 127.5 Hz.
        EXPECT_NEAR(host_sync_hz(r), f, std::max(f * 0.002, 128.0)) << f;
    }
    // Old pods answer one word: 8,000,000 / (w * 5) * 127.5.
    podsim::PodConfig old;
    old.major = 3;
    old.minor = 20;
    old.target.bus_hz = 4'000'000;
    start(old, false);
    Bytes r = cmd({0x07, 0x01, 0x00, 0x1A});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ((r[1] << 8) | r[2], 51);
    // No power: the fifth word is 0xFFFF.
    podsim::PodConfig dark;
    dark.target.power = podsim::TargetPower::None;
    start(dark, false);
    r = cmd({0x07, 0x01, 0x00, 0x1A});
    ASSERT_EQ(r.size(), 11u);
    EXPECT_EQ(r[9], 0xFF);
    EXPECT_EQ(r[10], 0xFF);
}

TEST_F(PodReplies, ResetLinesAndPower) {
    // BKGD low while RESET rises: background mode; BKGD high: the target's own program runs.
    cmd({0x07, 0x08, 0x00});
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Reset);
    EXPECT_EQ(status(), 0x00);
    cmd({0x07, 0x07, 0x00});
    cmd({0x07, 0x08, 0xFF});
    cmd({0x07, 0x07, 0xFF});
    EXPECT_EQ(status(), 0xC0);
    cmd({0x07, 0x08, 0x00});
    cmd({0x07, 0x08, 0xFF});
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Running);

    podsim::PodConfig cfg;
    cfg.supplies_power = true;
    cfg.target.power = podsim::TargetPower::FromPod;
    start(cfg);
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Unpowered);
    cmd({0x07, 0x23, 0xFF});
    cmd({0x00});
    EXPECT_EQ(status(), 0xC0);
    cmd({0x07, 0x22});
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(podsim::bdm_status(pod), 0x00) << "no BDM without power";
    EXPECT_TRUE(podsim::violations(pod).empty());
    // A pod that cannot switch power says so in the violations.
    start(podsim::PodConfig{});
    cmd({0x07, 0x23, 0xFF});
    EXPECT_EQ(podsim::violations(pod).size(), 1u);
}

TEST_F(PodReplies, WhatTheTargetWouldNotAcceptIsRecorded) {
    write_word(0x1000, 0x20FE); // BRA *
    set_reg(0x43, 0x1000);
    go();
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Running);
    EXPECT_EQ(word({0x64}), 0xFFFF); // firmware command while running
    read_block(0x1000, 4);           // block read while running
    cmd({0x33});                     // no such command
    background();
    read_word(0x1001); // word access at an odd address
    write_word(0x1001, 0x1234);
    Bytes junk{0x12, 0x34};
    std::uint32_t n = 0;
    d.write(h, junk.data(), 2, &n);
    cmd({0x07, 0x15}); // the frame after the junk is still found
    EXPECT_EQ(podsim::violations(pod).size(), 7u);
}

// A command cut short is recorded and executes nothing; what it must answer, it answers with zeros.
TEST_F(PodReplies, CommandsCutShortAreRecordedAndDoNothing) {
    const ReplyCase cases[] = {
        {"empty frame", {}, {0xEE}},
        {"read without its address", {0xE8, 0x10}, {0xEE}},
        {"write without its data", {0xC8, 0x10, 0x00, 0x12}, {0xEE}},
        {"register write without its value", {0x44, 0x12}, {0xEE}},
        {"reset-and-status without its divisor", {0x01, 0x00}, {0xEE, 0x00, 0x00}},
        {"07 alone", {0x07}, {0xEE}},
        {"block write without its address", {0x07, 0x04, 0x10}, {0xEE}},
        {"block read without its count", {0x07, 0x05, 0x10, 0x00, 0x00}, {0xEE}},
        {"pod memory read without its count", {0x04, 0x40, 0x58}, {0xEE}},
    };
    write_word(0x1000, 0xABCD);
    for (const auto& c : cases) {
        std::size_t before = podsim::violations(pod).size();
        EXPECT_EQ(hex_of(cmd(c.payload)), hex_of(c.reply)) << c.name;
        EXPECT_EQ(podsim::violations(pod).size(), before + 1) << c.name;
    }
    EXPECT_EQ(read_word(0x1000), 0xABCD) << "nothing was written";
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Halted) << "nothing was reset";
}

TEST_F(PodReplies, BlockWritesToARunningTargetOnlyOnRevisionsFiveAndSix) {
    struct Case {
        std::uint8_t major;
        bool written;
    } cases[] = {{4, false}, {5, true}, {6, true}, {7, false}};
    for (auto c : cases) {
        podsim::PodConfig cfg;
        cfg.major = c.major;
        start(cfg);
        write_block(0x2000, {0x20, 0xFE}); // BRA *
        set_reg(0x43, 0x2000);
        go();
        write_block(0x1000, {0x12, 0x34});
        EXPECT_EQ(podsim::read_cpu(pod, 0x1000), c.written ? 0x12 : 0x00) << int(c.major);
        EXPECT_EQ(podsim::violations(pod).empty(), c.written) << int(c.major);
    }
}

TEST_F(PodReplies, ListingAndOpeningFollowTheScenario) {
    podsim::init();
    podsim::PodConfig a, b;
    a.serial = "VK3000010";
    a.description = "Velkor USB BDM";
    b.serial = "VK3000011";
    b.description = std::string("Velkor ") + std::string(60, 'x'); // longer than the caller's buffer
    podsim::add_pod(a);
    podsim::add_pod(b);
    h = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(d.list(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 2u);
    char buf[PODSIM_D2XX_TEXT_MAX];
    ASSERT_EQ(
        d.list(reinterpret_cast<void*>(std::uintptr_t(1)), buf, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
        FT_OK);
    EXPECT_STREQ(buf, "VK3000011");
    ASSERT_EQ(
        d.list(reinterpret_cast<void*>(std::uintptr_t(1)), buf, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
        FT_OK);
    EXPECT_EQ(std::strlen(buf), std::size_t(PODSIM_D2XX_TEXT_MAX - 1));
    EXPECT_EQ(
        d.list(reinterpret_cast<void*>(std::uintptr_t(2)), buf, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
        FT_DEVICE_NOT_FOUND);
    FT_HANDLE x = nullptr;
    EXPECT_EQ(d.open_ex(const_cast<char*>("VK3999999"), FT_OPEN_BY_SERIAL_NUMBER, &x), FT_DEVICE_NOT_FOUND);
    ASSERT_EQ(d.open_ex(const_cast<char*>("VK3000011"), FT_OPEN_BY_SERIAL_NUMBER, &x), FT_OK);
    EXPECT_EQ(d.open_ex(const_cast<char*>("VK3000011"), FT_OPEN_BY_SERIAL_NUMBER, &x), FT_DEVICE_NOT_OPENED);
    h = x;
    EXPECT_EQ(hex_of(cmd({0x07, 0x15})), "EE 5A A5");
    // Every D2XX name resolves; an unknown one does not.
    EXPECT_EQ(podsim::d2xx_names().size(), 24u);
    for (const char* name : podsim::d2xx_names())
        EXPECT_NE(podsim::d2xx_symbol(name), nullptr) << name;
    EXPECT_EQ(podsim::d2xx_symbol("FT_Nothing"), nullptr);
}

TEST_F(PodReplies, TraceNextAndWordBdmAccess) {
    write_block(0x2000, {0x86, 0x42, 0xC6, 0x24, 0x00}); // LDAA #$42 / LDAB #$24 / BGND
    set_reg(0x43, 0x2000);
    cmd({0x10}); // TRACE1: one instruction
    EXPECT_EQ(podsim::registers(pod).pc, 0x2002);
    EXPECT_EQ(podsim::registers(pod).d >> 8, 0x42);
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Halted);
    // READ_NEXT / WRITE_NEXT step X by two first.
    set_reg(0x45, 0x1FFE);
    EXPECT_EQ(word({0x62}), 0x8642);
    cmd({0x42, 0xAB, 0xCD});
    EXPECT_EQ(podsim::registers(pod).x, 0x2002);
    EXPECT_EQ(podsim::read_cpu(pod, 0x2002), 0xAB);
    EXPECT_EQ(word({0xEC, 0xFF, 0x00}), 0x00C0); // READ_BD_WORD of the BDM registers
    cmd({0xCC, 0xFF, 0x06, 0xC1, 0x00});         // WRITE_BD_WORD: CCR
    EXPECT_EQ(podsim::registers(pod).ccr, 0xC1);
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(PodReplies, KitAndOldPodTimingCommands) {
    // The kit pods' own commands (reset-and-status 07 18, 07 FF, the 0x80 sub-commands) are not an FTDI
    // pod's: no data, and a violation each (the kit pods answer them: tests/usbkit).
    for (const Bytes& b :
         {Bytes{0x07, 0x18, 0x00, 0x0C, 0, 0, 0, 0, 0}, Bytes{0x07, 0xFF}, Bytes{0x07, 0x95}}) {
        EXPECT_EQ(hex_of(cmd(b)), "EE") << podsim::hex(b);
    }
    EXPECT_EQ(podsim::violations(pod).size(), 3u);
    // Revision 2 pods take the divisor from pod memory 0x0800 (+1 when 0x0808 is 1), and reset the
    // target through the word at 0x0002.
    podsim::PodConfig old;
    old.major = 2;
    old.minor = 8;
    start(old, false);
    cmd({0x02, 0x08, 0x08, 0x01});
    cmd({0x02, 0x08, 0x00, 0x00, 0x0B, 0x00, 0x16, 0x00, 0x10});
    EXPECT_EQ(podsim::io_delay(pod), 12);
    cmd({0x02, 0x00, 0x02, 0xFF, 0xFF});
    cmd({0x02, 0x00, 0x02, 0x00, 0xFF});
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Running);
    cmd({0x02, 0x00, 0x02, 0x00, 0x00});
    EXPECT_EQ(status(), 0xC0);
    EXPECT_EQ(hex_of(cmd({0x04, 0x08, 0x00, 0x06})), "EE 00 0B 00 16 00 10");
}

// Each revision executes only the commands its firmware has; the rest are recorded and get no data.
TEST_F(PodReplies, OlderRevisionsLackTheirLaterCommands) {
    const Bytes commands[] = {
        {0x07, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0x0C}, // timing
        {0x07, 0x01, 0x00, 0x1A},                   // SYNC
        {0x07, 0x03, 0x12},                         // option
        {0x07, 0x04, 0x0F, 0xFE, 0x12, 0x34},       // block write
        {0x07, 0x05, 0x0F, 0xFE, 0x00, 0x02},       // block read
    };
    struct Case {
        std::uint8_t major, minor;
        const char* known; // per command above: '+' executed, '-' refused
    } cases[] = {{2, 8, "-----"}, {3, 19, "+++--"}, {3, 20, "+++++"}, {4, 0, "+++++"}};
    for (auto c : cases) {
        podsim::PodConfig cfg;
        cfg.major = c.major;
        cfg.minor = c.minor;
        start(cfg); // in background mode: block commands need a halted target
        std::string got;
        for (const Bytes& b : commands) {
            std::size_t before = podsim::violations(pod).size();
            cmd(b);
            got += podsim::violations(pod).size() == before ? '+' : '-';
        }
        EXPECT_EQ(got, c.known) << int(c.major) << "." << int(c.minor);
    }
}

TEST(PodsimCrc, CheckValues) {
    struct Case {
        const char* text;
        std::uint16_t crc;
    } cases[] = {{"123456789", 0xBEEF}, {"abc", 0x1EE4}, {"", 0x0000}};
    for (auto c : cases)
        EXPECT_EQ(podsim::crc16(reinterpret_cast<const std::uint8_t*>(c.text), std::strlen(c.text)), c.crc)
            << c.text;
    // Chaining over two halves equals one pass; "abc" plus two zero bytes gives the XMODEM value.
    const std::uint8_t abc00[] = {'a', 'b', 'c', 0, 0};
    EXPECT_EQ(podsim::crc16(abc00, 5), 0x9DD6);
    EXPECT_EQ(podsim::crc16(abc00 + 2, 3, podsim::crc16(abc00, 2)), 0x9DD6);
}

} // namespace
