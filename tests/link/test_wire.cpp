// What the BDM layer puts on the wire and what lands in target memory, against the simulated pod.
#include "link_fixture.h"

#include <numeric>

using namespace linktest;

namespace {
// Byte i is seed + 7*i + (i >> 8), cut to eight bits. Since 7*256 is 1792, a multiple of 256, the
// first two terms alone would repeat every 256 bytes; the i >> 8 term moves each later 256-byte
// run up by one, so a block that lands a page off shows up as a mismatch. With seed 3: i=0 gives
// 3, i=1 gives 10, i=256 gives 4.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}
// Counts the wire strings that start with `prefix`, using rfind from position 0 so only a match at
// the start counts; an empty prefix counts them all.
std::size_t count_prefix(const std::vector<std::string>& w, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& s : w)
        if (s.rfind(prefix, 0) == 0) ++n;
    return n;
}
} // namespace

TEST_F(LinkTest, ConnectBringsTargetIntoBackgroundWithResetVector) {
    const int p = add_pod();
    connect();
    EXPECT_EQ(podsim::run_state(p), podsim::RunState::Halted);
    EXPECT_TRUE(targetlink::pod_state().sync_clock_mode);
    EXPECT_TRUE(targetlink::bdm_state().IO_DELAY_SET);
    // The reset vector is big-endian: its high byte is at 0xFFFE and its low byte at 0xFFFF.
    const std::uint16_t vector =
        static_cast<std::uint16_t>((podsim::read_cpu(p, 0xFFFE) << 8) | podsim::read_cpu(p, 0xFFFF));
    EXPECT_EQ(podsim::registers(p).pc, vector);
    EXPECT_EQ(podsim::registers(p).ccr & 0x10, 0x10);
    // gtest evaluates the streamed message only when the check fails, so front() is called only on
    // a non-empty list.
    EXPECT_TRUE(podsim::violations(p).empty()) << podsim::violations(p).front();
}

// Each case must produce exactly one exchange with a fixed payload. The frame the host writes must
// be AA 55, a two-byte length, then that same payload; for "write byte" that is AA 55 00 05 C0 10
// 01 5A 5A. "read status" and "read bd byte" share the E4 FF xx form and differ only in the
// address byte.
TEST_F(LinkTest, GoldenBytesOfCommandsAndFrames) {
    const int p = add_pod();
    connect();
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* payload;
    };
    const std::vector<Case> cases = {
        {"write byte", [] { targetlink::bdm_write_byte(0x1001, 0x5A); }, "C0 10 01 5A 5A"},
        {"write status", [] { targetlink::bdm_write_status(0x80); }, "C4 FF 01 80 80"},
        {"read status", [] { targetlink::bdm_read_status_raw(); }, "E4 FF 01"},
        {"read word", [] { targetlink::bdm_read_word(0x1234); }, "E8 12 34"},
        {"write word", [] { targetlink::bdm_write_word(0x2000, 0xBEEF); }, "C8 20 00 BE EF"},
        {"read bd byte", [] { targetlink::bdm_read_bd_byte(0xFF06); }, "E4 FF 06"},
        {"go", [] { targetlink::bdm_go(); }, "08"},
        {"background", [] { targetlink::bdm_send_and_execute(targetlink::BDM_BACKGROUND); }, "90"},
    };
    for (const Case& c : cases) {
        podsim::clear_records(p);
        written_frames().clear();
        c.run();
        // This is fatal so that the [0] and at(0) lookups below never run on a case that sent
        // nothing or more than one command.
        ASSERT_EQ(wire(p).size(), 1u) << c.name;
        EXPECT_EQ(wire(p)[0], c.payload) << c.name;
        // The frame: AA 55, big-endian payload length, payload.
        const auto& f = written_frames().at(0);
        // The payload as the pod recorded it, compared byte for byte with the bytes the host put
        // in its frame.
        const auto& payload = podsim::commands(p)[0].payload;
        ASSERT_EQ(f.size(), payload.size() + 4) << c.name;
        EXPECT_EQ(f[0], 0xAA);
        EXPECT_EQ(f[1], 0x55);
        EXPECT_EQ(f[2] * 256 + f[3], static_cast<int>(payload.size())) << c.name;
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), f.begin() + 4)) << c.name;
    }
    // The status read keeps the low byte of the reply word.
    targetlink::bdm_read_status_raw();
    EXPECT_EQ(targetlink::bdm_state().bdm_result, podsim::bdm_status(p));
}

// Values are stored big-endian in target memory. For {0x1301, 2, 0xBEEF}, 0x1301 gets BE and
// 0x1302 gets EF, while the guard bytes at 0x1300 (0x11) and 0x1303 (0x22) must stay unchanged.
// Each case also checks that bdm_result keeps the value of the last read.
TEST_F(LinkTest, ByteWordLongAtEvenAndOddAddresses) {
    const int p = add_pod();
    connect();
    struct Case {
        std::uint32_t address;
        int size; // 1, 2 or 4
        std::uint32_t value;
    };
    const Case cases[] = {{0x1100, 1, 0xA5},   {0x1101, 1, 0x5A},       {0x1200, 2, 0x1234},
                          {0x1301, 2, 0xBEEF}, {0x1400, 4, 0x01020304}, {0x1501, 4, 0xCAFEF00D}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Neighbours that must survive the write.
        podsim::write_cpu(p, static_cast<std::uint16_t>(c.address - 1), 0x11);
        podsim::write_cpu(p, static_cast<std::uint16_t>(c.address + c.size), 0x22);
        if (c.size == 1) targetlink::bdm_write_byte(c.address, static_cast<std::uint16_t>(c.value));
        if (c.size == 2) targetlink::bdm_write_word(c.address, static_cast<std::uint16_t>(c.value));
        if (c.size == 4) targetlink::bdm_write_long(c.address, c.value);
        std::uint32_t target = 0;
        for (int i = 0; i < c.size; ++i)
            target = (target << 8) | podsim::read_cpu(p, static_cast<std::uint16_t>(c.address + i));
        EXPECT_EQ(target, c.value);
        EXPECT_EQ(podsim::read_cpu(p, static_cast<std::uint16_t>(c.address - 1)), 0x11);
        EXPECT_EQ(podsim::read_cpu(p, static_cast<std::uint16_t>(c.address + c.size)), 0x22);
        std::uint32_t back = 0;
        if (c.size == 1) back = targetlink::bdm_read_byte(c.address);
        if (c.size == 2) back = targetlink::bdm_read_word(c.address);
        if (c.size == 4) back = targetlink::bdm_read_long(c.address);
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(targetlink::bdm_state().bdm_result, c.value);
    }
    EXPECT_TRUE(podsim::violations(p).empty());
}

// A word at an odd address spans two aligned words. The read fetches 0x1234 and 0x1236. The write
// does a read and then a write of each aligned word in turn.
TEST_F(LinkTest, OddWordAccessUsesTheAlignedNeighbours) {
    const int p = add_pod();
    connect();
    podsim::clear_records(p);
    targetlink::bdm_read_word(0x1235);
    EXPECT_EQ(wire(p), (std::vector<std::string>{"E8 12 34", "E8 12 36"}));
    podsim::clear_records(p);
    targetlink::bdm_write_word(0x1235, 0xABCD);
    const auto w = wire(p);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], "E8 12 34");
    // Eight characters cover "C8 12 34", the command and the address; the merged data bytes are
    // not checked.
    EXPECT_EQ(w[1].substr(0, 8), "C8 12 34");
    EXPECT_EQ(w[2], "E8 12 36");
    EXPECT_EQ(w[3].substr(0, 8), "C8 12 36");
}

TEST_F(LinkTest, BlockWriteAndReadUseChunksOfTheirSize) {
    const int p = add_pod();
    connect();
    // 0x2800 is 10240 bytes: nine write chunks of 1040 bytes make 9360, and one of 880 makes the
    // rest. For the read, 19 chunks of 528 make 10032, plus 208.
    const std::uint32_t base = 0x1000, size = 0x2800; // 10 KiB of RAM
    const auto data = pattern(size, 3);
    podsim::clear_records(p);
    targetlink::bdm_write_block(base, size, data.data());
    auto w = wire(p);
    // 9 chunks of 1040 and one of 880: one exchange per chunk.
    ASSERT_EQ(count_prefix(w, "07 04"), 10u);
    const auto& cmds = podsim::commands(p);
    std::size_t k = 0;
    for (const auto& c : cmds) {
        // Skips every exchange that is not a block write, so k counts block frames only.
        if (c.payload.size() < 2 || c.payload[0] != 0x07 || c.payload[1] != 0x04) continue;
        const std::uint32_t expect_len = k < 9 ? 1040 : 880;
        EXPECT_EQ(c.payload.size(), expect_len + 4) << k;
        // Each chunk's address is two below the offset of its data. The first chunk goes to
        // 0x0FFE, and the tenth to 0x0FFE + 9*1040 = 0x348E.
        EXPECT_EQ(c.payload[2] * 256u + c.payload[3], base - 2 + k * 1040) << k;
        ++k;
    }
    EXPECT_EQ(podsim::read_cpu_block(p, base, size), data);

    podsim::clear_records(p);
    std::vector<std::uint8_t> back(size);
    targetlink::bdm_read_block(base, size, back.data());
    EXPECT_EQ(back, data);
    w = wire(p);
    // 19 chunks of 528 and one of 208.
    ASSERT_EQ(count_prefix(w, "07 05"), 20u);
    // This is the first read chunk: address 0x0FFE, length 0x0210 (528). The next line is the last
    // chunk: 0x0FFE + 19*528 = 0x372E, length 0xD0 (208).
    EXPECT_EQ(count_prefix(w, "07 05 0F FE 02 10"), 1u);
    EXPECT_EQ(count_prefix(w, "07 05 37 2E 00 D0"), 1u);
    EXPECT_TRUE(podsim::violations(p).empty());
}

TEST_F(LinkTest, BlockEdgesOddStartOddLengthAndTheBf00Split) {
    const int p = add_pod();
    connect();
    // Odd start and odd length: every byte lands, the neighbours stay.
    podsim::write_cpu(p, 0x1FFF, 0x99);
    podsim::write_cpu(p, 0x2000 + 0x101, 0x77);
    // 0x100 bytes, so the last one written is 0x2100 and the guard at 0x2101 sits just past it.
    auto data = pattern(0x101 - 1, 9); // 0x2001 .. 0x2100
    targetlink::bdm_write_block(0x2001, static_cast<std::uint32_t>(data.size()), data.data());
    EXPECT_EQ(podsim::read_cpu_block(p, 0x2001, data.size()), data);
    EXPECT_EQ(podsim::read_cpu(p, 0x1FFF), 0x99);
    EXPECT_EQ(podsim::read_cpu(p, 0x2101), 0x77);
    std::vector<std::uint8_t> back(data.size());
    targetlink::bdm_read_block(0x2001, static_cast<std::uint32_t>(back.size()), back.data());
    EXPECT_EQ(back, data);

    // 0x200 bytes at 0xBE00: 0xBE00-0xBEFF by block command, 0xBF00-0xBFFF word by word.
    podsim::clear_records(p);
    std::vector<std::uint8_t> flash(0x200);
    targetlink::bdm_read_block(0xBE00, 0x200, flash.data());
    const auto w = wire(p);
    // Only the part below 0xBF00 goes as one block read: address 0xBDFE, length 0x100. The 0x100
    // bytes from 0xBF00 come as 0x80 word reads.
    EXPECT_EQ(count_prefix(w, "07 05"), 1u);
    EXPECT_EQ(count_prefix(w, "07 05 BD FE 01 00"), 1u);
    EXPECT_EQ(count_prefix(w, "E8 BF"), 0x80u);
    EXPECT_EQ(flash, podsim::read_cpu_block(p, 0xBE00, 0x200));
}

// The block-write command is expected only when the pod's revision and the target's state allow
// it; otherwise the test expects 0x200/2 = 256 word writes. In the block case, the single frame's
// address is again two below the base, 0x0FFE.
TEST_F(LinkTest, BlockWritePathDependsOnPodRevisionAndTargetState) {
    struct Case {
        std::uint8_t major, minor;
        bool halted;
        std::size_t block_frames, word_writes;
    };
    const Case cases[] = {
        {5, 7, false, 1, 0},    // USB pod of revision 5, target running: one 07 04 frame
        {5, 7, true, 1, 0},     // in background: the same
        {4, 10, false, 0, 256}, // revision 4 with the target running: word by word
        {3, 19, true, 0, 256},  // not block capable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) +
                     (c.halted ? " halted" : " running"));
        restart_link();
        podsim::PodConfig cfg;
        cfg.major = c.major;
        cfg.minor = c.minor;
        const int p = add_pod(cfg);
        connect();
        if (!c.halted) {
            // A loop in RAM to run: BRA *.
            podsim::write_cpu(p, 0x3000, 0x20);
            podsim::write_cpu(p, 0x3001, 0xFE);
            podsim::CpuRegisters regs = podsim::registers(p);
            regs.pc = 0x3000;
            podsim::set_registers(p, regs);
            targetlink::bdm_go();
            ASSERT_EQ(podsim::run_state(p), podsim::RunState::Running);
        }
        podsim::clear_records(p);
        const auto data = pattern(0x200, 1);
        targetlink::bdm_write_block(0x1000, 0x200, data.data());
        const auto w = wire(p);
        EXPECT_EQ(count_prefix(w, "07 04"), c.block_frames);
        EXPECT_EQ(count_prefix(w, "C8"), c.word_writes);
        if (c.block_frames) {
            EXPECT_EQ(count_prefix(w, "07 04 0F FE"), 1u);
        }
        EXPECT_EQ(podsim::read_cpu_block(p, 0x1000, 0x200), data);
    }
}

TEST_F(LinkTest, CpuRegistersRoundTrip) {
    const int p = add_pod();
    connect();
    engine::McuRegisterState& s = engine::mcu_state();
    engine::TMCURegisters& r = engine::mcu_registers();
    // A and B travel as the high and low bytes of D, so 0x12 and 0x34 must reach the target as D =
    // 0x1234.
    s.reg_A = 0x12;
    s.reg_B = 0x34;
    s.reg_X = 0x5678;
    s.reg_Y = 0x9ABC;
    s.reg_SP = 0x3F80;
    r.SetCCR(0xD5);
    r.SetPC(0xC123);
    podsim::clear_records(p);
    targetlink::bdm_write_cpu_registers();
    // The CCR goes out as a write to FF06 in the same C4 form as the status write.
    EXPECT_NE(std::find(wire(p).begin(), wire(p).end(), "C4 FF 06 D5 00"), wire(p).end());
    const podsim::CpuRegisters t = podsim::registers(p);
    EXPECT_EQ(t.d, 0x1234);
    EXPECT_EQ(t.x, 0x5678);
    EXPECT_EQ(t.y, 0x9ABC);
    EXPECT_EQ(t.sp, 0x3F80);
    EXPECT_EQ(t.pc, 0xC123);
    EXPECT_EQ(t.ccr, 0xD5);

    // The fields in order are pc, sp, x, y, d and ccr, as the checks below show. D = 0xA1B2 must
    // come back split as A = 0xA1 and B = 0xB2.
    podsim::CpuRegisters n{0x8100, 0x2000, 0x1111, 0x2222, 0xA1B2, 0x10};
    podsim::set_registers(p, n);
    podsim::write_cpu(p, 0x0030, 0x3C); // page register
    r.SetPaging(true);
    targetlink::bdm_read_cpu_registers();
    EXPECT_EQ(s.reg_A, 0xA1u);
    EXPECT_EQ(s.reg_B, 0xB2u);
    EXPECT_EQ(s.reg_X, 0x1111u);
    EXPECT_EQ(s.reg_Y, 0x2222u);
    EXPECT_EQ(s.reg_SP, 0x2000u);
    EXPECT_EQ(r.GetCCR(), 0x10);
    // With paging, a PC in the window carries the page read from the target.
    EXPECT_EQ(r.GetPC(), 0x3C8100u);
    // The page goes back to the page register with the PC.
    r.SetPC(0x3D8200);
    // Writing 0x3D8200 splits it again: 0x3D goes to 0x0030, and 0x8200 goes to the PC.
    targetlink::bdm_write_pc_sp();
    EXPECT_EQ(podsim::read_cpu(p, 0x0030), 0x3D);
    EXPECT_EQ(podsim::registers(p).pc, 0x8200);
    EXPECT_TRUE(targetlink::bdm_register_test());
    EXPECT_EQ(podsim::registers(p).d, 0xA1B2); // restored after the test
}

// A plain test with no fixture, so it sets up the register image itself and shuts it down at the
// end.
TEST(McuRegisterImage, PackingAndPagedPc) {
    engine::init_mcu_registers();
    engine::TMCURegisters& r = engine::mcu_registers();
    EXPECT_EQ(r.GetCCR(), 0x10); // I set at start
    r.SetCCR(0xD5);
    EXPECT_EQ(r.GetCCR(), 0xD5);
    r.SetPC(0x128000);
    // With paging off, SetPC drops everything above the low 16 bits.
    EXPECT_EQ(r.GetPC(), 0x8000u); // paging off: no page
    r.SetPaging(true);
    r.SetPC(0x128000);
    EXPECT_EQ(engine::mcu_state().PC, 0x8000);
    EXPECT_EQ(r.GetPage(), 0x12);
    EXPECT_EQ(r.GetPC(), 0x128000u);
    // With the PC at 0xC000, GetPC returns no page, though the stored page stays 0x12 from before;
    // 0x8000 got its page, 0xC000 does not.
    r.SetPC(0x13C000);
    EXPECT_EQ(r.GetPC(), 0xC000u);
    EXPECT_EQ(r.GetPage(), 0x12);
    engine::shutdown_mcu_registers();
}
