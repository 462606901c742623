// The algorithm model: the mailbox service of a running algorithm and the table-function traps.
#include "host.h"

using namespace podsim_test;

namespace {

constexpr std::uint16_t BASE = 0x1000; // algorithm load address = running header
constexpr std::uint16_t ENTRY = 0x1040;
constexpr std::uint16_t SLOT1 = 0x1100, SLOT2 = 0x1580, SIZE = 0x400;
constexpr std::uint32_t MODULE = 0xC0000, MODULE_SIZE = 0x40000;

void put32be(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}
void put32le(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

class Mailbox : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        Bytes header(0x20, 0);
        put32be(header, 0x04, MODULE);
        put32be(header, 0x08, MODULE_SIZE);
        put32be(header, 0x0C, ENTRY);
        put32be(header, 0x10, SLOT1);
        put32be(header, 0x14, SIZE);
        put32be(header, 0x18, SLOT2);
        put32be(header, 0x1C, SIZE);
        write_block(BASE, header);
        write_block(ENTRY, {0x00, 0x50, 0x53, 0x4D, BASE >> 8, BASE & 0xFF, 11, 2, 3, 5, 6, 9, 10, 11, 14, 16,
                            19, 50});
        set_reg(0x43, ENTRY);
        go();
    }
    std::uint32_t field(std::uint16_t slot) { return slot + SIZE + 0x10; }
    std::uint8_t slot_status(std::uint16_t slot) {
        return std::uint8_t(read_word(std::uint16_t(field(slot))) >> 8);
    }
    std::uint32_t result(std::uint16_t slot, int n) {
        Bytes r = read_block_running(std::uint16_t(slot + SIZE + 0x14 + 4 * n), 4);
        return std::uint32_t(r[0] | (r[1] << 8) | (r[2] << 16) | (r[3] << 24));
    }
    // Reads word by word: block reads are for a halted target.
    Bytes read_block_running(std::uint16_t a, int n) {
        Bytes out;
        for (int i = 0; i < n; i += 2) {
            std::uint16_t w = read_word(std::uint16_t(a + i));
            out.push_back(std::uint8_t(w >> 8));
            out.push_back(std::uint8_t(w));
        }
        return out;
    }
    // A plain post: the 64-byte block, then the code as a target long (code in the last byte).
    void post(std::uint16_t slot, std::uint32_t code, std::uint32_t p1 = 0, std::uint32_t p2 = 0,
              std::uint32_t p3 = 0) {
        Bytes block(64, 0);
        put32le(block, 0, p1);
        put32le(block, 4, p2);
        put32le(block, 8, p3);
        write_block(std::uint16_t(slot + SIZE), block);
        write_word(std::uint16_t(field(slot)), 0x0000);
        write_word(std::uint16_t(field(slot) + 2), std::uint16_t(code));
    }
    // An erase of the module's first 16 bytes (the first one programmed) posted to slot 1 of an
    // algorithm that takes it `pickup_us` late and works `latency_us` on it.
    void post_late_erase(std::uint64_t pickup_us, std::uint64_t latency_us) {
        podsim::AlgorithmBehaviour b;
        b.pickup_us = pickup_us;
        b.latency_us = latency_us;
        podsim::set_algorithm_behaviour(pod, b);
        podsim::set_flash(pod, MODULE, {0x00});
        post(SLOT1, 9, MODULE, 0x10);
    }
    // A data post: data ending at the slot's end, then the block with the code as its first byte.
    void post_data(std::uint16_t slot, std::uint32_t code, std::uint32_t target, const Bytes& data) {
        Bytes all(data);
        Bytes block(64, 0);
        std::uint32_t dest = slot + SIZE - std::uint32_t(data.size());
        put32le(block, 0, target);
        put32le(block, 4, std::uint32_t(data.size()));
        put32le(block, 8, dest);
        block[0x10] = std::uint8_t(code);
        all.insert(all.end(), block.begin(), block.end());
        write_block(std::uint16_t(dest), all);
    }
};

TEST_F(Mailbox, EnableSyncAndCapabilities) {
    post(SLOT1, 1);
    EXPECT_EQ(slot_status(SLOT1), 0x00);
    EXPECT_EQ(result(SLOT1, 0), 11u);
    EXPECT_EQ(result(SLOT1, 1), ENTRY + 7u);
    EXPECT_EQ(podsim::read_cpu_block(pod, ENTRY + 7, 2), (Bytes{2, 3}));
    post(SLOT1, 2, 0x12345678, 0x0F0F0F0F);
    EXPECT_EQ(slot_status(SLOT1), 0x00);
    // The proof is read most significant byte first.
    EXPECT_EQ((std::uint32_t(read_word(SLOT1 + SIZE + 0x14)) << 16) | read_word(SLOT1 + SIZE + 0x16),
              0x12345678u ^ 0x0F0F0F0Fu);
    post(SLOT1, 40); // not in the capability list (and no user command)
    EXPECT_EQ(slot_status(SLOT1), 0xFF);
    EXPECT_EQ(podsim::algorithm_calls(pod).size(), 3u);
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(Mailbox, EraseProgramBlankCheckAndCrcOnTheFlash) {
    podsim::set_flash(pod, MODULE + 0x100, {0x00, 0x11});
    post(SLOT1, 5, MODULE, 0x200);
    EXPECT_EQ(slot_status(SLOT1), 0xFF);
    EXPECT_EQ(result(SLOT1, 0), MODULE + 0x101) << "first byte not erased, plus one";
    post(SLOT1, 6, MODULE, 0x200);
    EXPECT_EQ(result(SLOT1, 0), MODULE + 0x102) << "first word not erased, plus two";
    post(SLOT1, 9, MODULE, MODULE_SIZE);
    EXPECT_EQ(slot_status(SLOT1), 0x00);
    EXPECT_TRUE(podsim::flash_blank(pod));
    Bytes data{0x12, 0x34, 0x56, 0x78, 0x9A};
    post_data(SLOT2, 10, MODULE + 0x3FFE, data); // across a page boundary in linear addresses
    EXPECT_EQ(slot_status(SLOT2), 0x00);
    EXPECT_EQ(podsim::flash_block(pod, MODULE + 0x3FFE, 5), data);
    // Programming only clears bits: 0x12 over 0x0F cannot give 0x0F.
    post_data(SLOT1, 10, MODULE + 0x3FFE, {0x0F});
    EXPECT_EQ(slot_status(SLOT1), 0xFF);
    EXPECT_EQ(podsim::flash_byte(pod, MODULE + 0x3FFE), 0x02);
    post(SLOT1, 50, MODULE + 0x3FFE, 5, 0);
    Bytes now = podsim::flash_block(pod, MODULE + 0x3FFE, 5);
    EXPECT_EQ(result(SLOT1, 0), podsim::crc16(now.data(), now.size()));
    // Ranges that leave the flash end with an error, however long they are.
    for (std::uint32_t code : {5u, 6u, 9u, 50u}) {
        post(SLOT1, code, MODULE + MODULE_SIZE - 1, 2);
        EXPECT_EQ(slot_status(SLOT1), 0xFF) << code;
        post(SLOT1, code, MODULE, 0xFFFFFFFF);
        EXPECT_EQ(slot_status(SLOT1), 0xFF) << code;
    }
}

// Phrase and ECC flash take one program per erase: a second program of a byte is a violation whatever
// the data (0xFF too); an erase, or a test's own set-up of the flash, starts the count again.
TEST_F(Mailbox, AByteProgrammedTwiceWithoutAnEraseIsAViolation) {
    post(SLOT1, 9, MODULE, MODULE_SIZE);
    post_data(SLOT1, 10, MODULE + 0x10, {0xFF, 0xFF});
    EXPECT_TRUE(podsim::violations(pod).empty());
    post_data(SLOT1, 10, MODULE + 0x11, {0x12, 0x34});
    EXPECT_EQ(slot_status(SLOT1), 0x00) << "the data still reads back";
    ASSERT_EQ(podsim::violations(pod).size(), 1u);
    EXPECT_EQ(podsim::violations(pod)[0],
              "1 flash byte(s) programmed twice without an erase, the first at C0011");
    podsim::clear_records(pod);
    post(SLOT1, 9, MODULE, 0x20);
    podsim::set_flash(pod, MODULE + 0x20, {0x0F});
    post_data(SLOT1, 10, MODULE + 0x10, {0x56, 0x78});
    post_data(SLOT1, 10, MODULE + 0x20, {0x0F});
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

TEST_F(Mailbox, WordProgrammingPageSelectUserCommandsAndChainedCrc) {
    struct Case {
        const char* name;
        std::uint32_t code, p1, p2, p3;
        Bytes data; // posted with the data when not empty
        std::uint8_t status;
    } cases[] = {
        {"program words", 11, MODULE + 0x10, 0, 0, {1, 2, 3, 4}, 0x00},
        {"program words at an odd address", 11, MODULE + 0x21, 0, 0, {5, 6}, 0xFF},
        {"page select", 16, 0xE4000, 0, 0, {}, 0x00},
        {"user command", 19, 7, 8, 9, {}, 0x00},
    };
    for (const auto& c : cases) {
        if (c.data.empty())
            post(SLOT1, c.code, c.p1, c.p2, c.p3);
        else
            post_data(SLOT1, c.code, c.p1, c.data);
        EXPECT_EQ(slot_status(SLOT1), c.status) << c.name;
        ASSERT_FALSE(podsim::algorithm_calls(pod).empty());
        const podsim::AlgorithmCall& call = podsim::algorithm_calls(pod).back();
        EXPECT_EQ(call.code, c.code) << c.name;
        EXPECT_EQ(call.params[0], c.p1) << c.name;
        EXPECT_EQ(call.status, c.status) << c.name;
    }
    EXPECT_EQ(podsim::flash_block(pod, MODULE + 0x10, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(podsim::flash_block(pod, MODULE + 0x20, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(podsim::read_cpu(pod, 0x0030), 0x39) << "page of 0x0E4000";
    EXPECT_EQ(podsim::algorithm_calls(pod).back().params[2], 9u);
    // The CRC goes on from the start value: two pieces give the CRC of the whole.
    post(SLOT1, 50, MODULE + 0x10, 2, 0);
    std::uint32_t first = result(SLOT1, 0);
    post(SLOT1, 50, MODULE + 0x12, 2, first);
    const std::uint8_t all[] = {1, 2, 3, 4};
    EXPECT_EQ(result(SLOT1, 0), podsim::crc16(all, 4));
}

// A header that claims a huge buffer does not let a data post reach past the 64 KB the CPU sees.
TEST_F(Mailbox, ADataCountIsBoundedByTheAddressSpace) {
    Bytes header(0x20, 0);
    put32be(header, 0x10, SLOT1);
    put32be(header, 0x14, 0xFFFFFFF0); // the code field wraps round to the slot base
    background();
    write_block(BASE, header);
    set_reg(0x43, ENTRY);
    go();
    Bytes block(64, 0);
    put32le(block, 0, MODULE);
    put32le(block, 4, 0x18000); // more than the CPU can address: it would wrap round
    put32le(block, 8, 0x2000);
    block[0x10] = 10;
    write_block(std::uint16_t(SLOT1 - 0x10), block);
    EXPECT_EQ(read_word(SLOT1) >> 8, 0xFF);
    EXPECT_TRUE(podsim::flash_blank(pod));
}

TEST_F(Mailbox, LatencyDelaysCompletionButNeverThePickUp) {
    podsim::AlgorithmBehaviour b;
    b.latency_us = 5000;
    podsim::set_algorithm_behaviour(pod, b);
    Bytes block(64, 0);
    write_block(SLOT1 + SIZE, block);
    EXPECT_EQ(slot_status(SLOT1), 0x00) << "before the code arrives the slot looks free";
    write_word(std::uint16_t(field(SLOT1)), 0x0000);
    write_word(std::uint16_t(field(SLOT1) + 2), 9);
    EXPECT_EQ(slot_status(SLOT1), 9) << "busy in the same access that delivered the code";
    podsim::set_flash(pod, MODULE, {0x00});
    clock.advance(4000);
    EXPECT_EQ(slot_status(SLOT1), 9);
    post(SLOT1, 9);
    EXPECT_EQ(podsim::violations(pod).size(), 1u) << "a post into a busy slot is a host error";
    clock.advance(1500);
    EXPECT_EQ(slot_status(SLOT1), 0x00);
}

// With a pick-up latency the field holds what the host wrote (a plain post: 00 00 00 code, so the status
// byte reads 0x00) until the algorithm takes the command; then it is busy, then done.
TEST_F(Mailbox, PickUpLatencyLeavesThePostAsWrittenUntilTaken) {
    post_late_erase(3000, 2000);
    EXPECT_EQ(slot_status(SLOT1), 0x00) << "not taken yet";
    EXPECT_EQ(read_word(std::uint16_t(field(SLOT1) + 2)), 9);
    clock.advance(3000);
    EXPECT_EQ(slot_status(SLOT1), 9) << "taken: busy";
    EXPECT_NE(podsim::flash_block(pod, MODULE, 1)[0], 0xFF);
    clock.advance(2000);
    EXPECT_EQ(slot_status(SLOT1), 0x00);
    EXPECT_EQ(podsim::flash_block(pod, MODULE, 1)[0], 0xFF);
    EXPECT_TRUE(podsim::violations(pod).empty());
}

// A post written while the algorithm runs but not yet taken, then the algorithm halted and started
// again at its entry: the restart takes the post, once. The pick-up that was due is not a second post.
TEST_F(Mailbox, APostTakenAtARestartIsTakenOnce) {
    post_late_erase(3000, 5000);
    clock.advance(1000);
    background();
    set_reg(0x43, ENTRY);
    go();
    EXPECT_EQ(slot_status(SLOT1), 9) << "taken at the restart: busy";
    clock.advance(3000); // past the pick-up that was due before the restart
    EXPECT_EQ(slot_status(SLOT1), 9) << "still working on it";
    clock.advance(2000);
    EXPECT_EQ(slot_status(SLOT1), 0x00);
    EXPECT_EQ(podsim::flash_block(pod, MODULE, 1)[0], 0xFF);
    EXPECT_EQ(podsim::algorithm_calls(pod).size(), 1u);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

// The host may deliver a command block in pieces: word by word to a running target on pods without
// block writes to it, or split between two block frames. Only the piece that carries the code posts it;
// a later piece that writes zeros over the rest of the code field is not a second post.
TEST_F(Mailbox, ACommandBlockWrittenInPiecesIsPostedOnce) {
    podsim::AlgorithmBehaviour b;
    b.latency_us = 3000;
    podsim::set_algorithm_behaviour(pod, b);
    struct Case {
        const char* name;
        std::uint16_t split; // offset in the 64-byte block where the second piece starts
        bool code_first;     // the code is the field's first byte (a data post) or its last
    } cases[] = {
        {"data post, word by word", 0, true},
        {"data post, split after the code byte", 0x12, true},
        {"data post, split after the field", 0x14, true},
        {"plain post, code word last", 0x12, false},
    };
    for (const auto& c : cases) {
        podsim::clear_records(pod);
        Bytes block(64, 0);
        put32le(block, 0, MODULE);
        put32le(block, 4, 0x10);
        if (c.code_first)
            block[0x10] = 9;
        else
            block[0x13] = 9;
        const std::uint16_t at = SLOT1 + SIZE;
        if (c.split == 0) {
            for (std::uint16_t i = 0; i < 64; i += 2)
                write_word(std::uint16_t(at + i), std::uint16_t((block[i] << 8) | block[i + 1]));
        } else {
            podsim::write_cpu_block(pod, at, Bytes(block.begin(), block.begin() + c.split));
            podsim::write_cpu_block(pod, std::uint16_t(at + c.split),
                                    Bytes(block.begin() + c.split, block.end()));
        }
        EXPECT_EQ(slot_status(SLOT1), 9) << c.name << ": taken at once";
        clock.advance(3500);
        EXPECT_EQ(slot_status(SLOT1), 0x00) << c.name;
        EXPECT_EQ(podsim::algorithm_calls(pod).size(), 1u) << c.name;
        EXPECT_TRUE(podsim::violations(pod).empty())
            << c.name << ": " << testing::PrintToString(podsim::violations(pod));
    }
}

TEST_F(Mailbox, FailingAndHangingCommands) {
    podsim::AlgorithmBehaviour b;
    b.fail_codes = {9};
    b.hang_codes = {50};
    podsim::set_algorithm_behaviour(pod, b);
    post(SLOT1, 9, MODULE, 0x10);
    EXPECT_EQ(slot_status(SLOT1), 0xFF);
    post(SLOT1, 14, 0, 3);
    EXPECT_EQ(slot_status(SLOT1), 0x00);
    post(SLOT2, 50, MODULE, 0x10);
    clock.advance(60'000'000);
    EXPECT_EQ(slot_status(SLOT2), 50) << "never completes";
    EXPECT_EQ(podsim::algorithm_calls(pod).back().status, 0x01);
    // A halted algorithm serves nothing; GO at its entry resumes with the slots as they were.
    background();
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Halted);
    set_reg(0x43, ENTRY);
    go();
    post(SLOT1, 3);
    EXPECT_EQ(slot_status(SLOT1), 0x00);
    EXPECT_EQ(slot_status(SLOT2), 50);
}

// Table functions: the descriptor's entries point at trap markers; the host sets the registers the way
// its block writes, erases and blank checks do, runs the entry and waits for background mode.
class TableFunctions : public SimFixture {
protected:
    static constexpr std::uint16_t SP = 0x3F00, BUFFER = 0x2000;
    std::uint16_t entry_of(std::uint8_t e) { return std::uint16_t(0x1100 + 8 * e); }
    void SetUp() override {
        SimFixture::SetUp();
        for (std::uint8_t e : {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19})
            write_block(entry_of(e), {0x00, 0x50, 0x53, 0x54, e, 0x01, 0x12, 0x80});
    }
    // Runs entry e with start address and length in the paged register convention.
    podsim::CpuRegisters call(std::uint8_t e, std::uint32_t start, std::uint32_t length,
                              std::uint16_t x = 0) {
        write_word(SP - 2, std::uint16_t(start >> 16));
        write_word(SP - 4, std::uint16_t(length >> 16));
        podsim::set_registers(
            pod, podsim::CpuRegisters{entry_of(e), SP, x, std::uint16_t(start), std::uint16_t(length), 0xD0});
        go();
        return podsim::registers(pod);
    }
};

TEST_F(TableFunctions, EraseBlankCheckAndProgram) {
    podsim::set_flash(pod, MODULE + 0x20001, {0x00});
    auto r = call(5, MODULE, MODULE_SIZE);
    EXPECT_EQ(status() & 0x40, 0x40);
    EXPECT_NE(r.d, 0);
    EXPECT_EQ((std::uint32_t(read_word(SP - 2)) << 16) | r.y, MODULE + 0x20002) << "failing address plus one";
    EXPECT_NE(read_word(SP - 4), 0);
    r = call(6, MODULE, MODULE_SIZE);
    EXPECT_EQ((std::uint32_t(read_word(SP - 2)) << 16) | r.y, MODULE + 0x20002) << "failing word plus two";
    r = call(9, MODULE, MODULE_SIZE);
    EXPECT_EQ(r.d, 0);
    EXPECT_EQ(read_word(SP - 4), 0) << "the paged failure word is cleared";
    EXPECT_TRUE(podsim::flash_blank(pod));
    r = call(5, MODULE, MODULE_SIZE);
    EXPECT_EQ(r.d, 0);
    Bytes data{1, 2, 3, 4};
    write_block(BUFFER, data);
    r = call(11, MODULE + 0x8000, 4, BUFFER);
    EXPECT_EQ(r.d, 0);
    EXPECT_EQ(podsim::flash_block(pod, MODULE + 0x8000, 4), data);
    r = call(11, MODULE + 0x8001, 2, BUFFER);
    EXPECT_NE(r.d, 0) << "word programming needs an even address";
    r = call(7, MODULE + 0x8001, 2);
    EXPECT_EQ(podsim::flash_block(pod, MODULE + 0x8000, 4), (Bytes{1, 0xFF, 0xFF, 4}));
    auto calls = podsim::algorithm_calls(pod);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().code, 7u);
    EXPECT_EQ(calls.back().params[0], MODULE + 0x8001);
    EXPECT_EQ(calls.back().params[1], 2u);
}

// A target that never halts: the routine's work is done, but neither its own end nor BACKGROUND brings
// the CPU back to background mode.
TEST_F(TableFunctions, ATargetThatNeverHaltsDoesTheWorkButStaysRunning) {
    write_block(0x2000, {0x86, 0x42, 0x00}); // LDAA #$42 / BGND
    struct Case {
        const char* name;
        std::uint16_t pc;
    } cases[] = {{"table function", entry_of(9)}, {"interpreted code", 0x2000}};
    podsim::set_flash(pod, MODULE, {0x00});
    for (const auto& c : cases) {
        podsim::set_never_halts(pod, true);
        write_word(SP - 2, std::uint16_t(MODULE >> 16));
        write_word(SP - 4, 0);
        podsim::set_registers(pod, podsim::CpuRegisters{c.pc, SP, 0, std::uint16_t(MODULE), 0x10, 0xD0});
        go();
        clock.advance(1000);
        background();
        EXPECT_EQ(status() & 0x40, 0) << c.name;
        EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Running) << c.name;
        EXPECT_EQ(podsim::flash_byte(pod, MODULE), 0xFF) << c.name << ": the erase was done";
        podsim::set_never_halts(pod, false);
        background();
        EXPECT_EQ(status() & 0x40, 0x40) << c.name;
    }
    EXPECT_EQ(podsim::registers(pod).d >> 8, 0x42) << "the code ran";
}

// A device without paging: 48 KB of flash at 0x4000-0xFFFF, addresses and lengths in 16 bits, no words
// on the stack.
TEST_F(TableFunctions, UnpagedConventionUsesTheRegistersOnly) {
    podsim::PodConfig cfg;
    cfg.target.flash_start = 0x4000;
    cfg.target.flash_size = 0xC000;
    cfg.target.has_page_register = false;
    cfg.target.mappings = {{0x4000, 0xC000, false, 1}};
    start(cfg);
    for (std::uint8_t e : {5, 8, 10})
        write_block(entry_of(e), {0x00, 0x50, 0x53, 0x54, e, 0x00});
    write_word(SP - 4, 0xBEEF);
    write_block(BUFFER, {0x12, 0x34, 0x56});
    struct Case {
        const char* name;
        std::uint8_t entry;
        std::uint16_t start, length;
        std::uint16_t d, y; // after the call
    } cases[] = {
        {"program bytes", 10, 0x8000, 3, 0, 0x8000},
        {"blank check finds the first programmed byte", 5, 0x7FF0, 0x20, 1, 0x8001},
        {"erase words", 8, 0x8000, 2, 0, 0x8000},
        {"blank check after the erase", 5, 0x8000, 3, 1, 0x8003},
    };
    for (const auto& c : cases) {
        podsim::set_registers(pod,
                              podsim::CpuRegisters{entry_of(c.entry), SP, BUFFER, c.start, c.length, 0xD0});
        go();
        podsim::CpuRegisters r = podsim::registers(pod);
        EXPECT_EQ(r.d != 0, c.d != 0) << c.name;
        EXPECT_EQ(r.y, c.y) << c.name;
    }
    EXPECT_EQ(podsim::flash_block(pod, 0x8000, 3), (Bytes{0xFF, 0xFF, 0x56}));
    EXPECT_EQ(read_word(SP - 4), 0xBEEF) << "nothing written on the stack";
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(TableFunctions, PageSelectTimingAndLatency) {
    podsim::set_flash(pod, 0xE4000, {0xAB});
    call(16, 0xE4000, 0);
    EXPECT_EQ(podsim::read_cpu(pod, 0x0030), 0x39);
    EXPECT_EQ(read_word(0x8000) >> 8, 0xAB);
    auto r = call(14, 0, 0);
    EXPECT_EQ(r.x, 0x1280) << "the timing function returns where its words are";
    podsim::AlgorithmBehaviour b;
    b.latency_us = 2000;
    b.fail_codes = {12};
    podsim::set_algorithm_behaviour(pod, b);
    call(13, 0, 0);
    EXPECT_EQ(status() & 0x40, 0) << "still running";
    clock.advance(2500);
    EXPECT_EQ(status() & 0x40, 0x40);
    clock.advance(10);
    r = call(12, 0, 0);
    clock.advance(2500);
    EXPECT_EQ(status() & 0x40, 0x40);
    EXPECT_NE(podsim::registers(pod).d, 0);
    b = {};
    b.hang_all = true;
    podsim::set_algorithm_behaviour(pod, b);
    call(9, MODULE, 0x10);
    clock.advance(100'000'000);
    EXPECT_EQ(status() & 0x40, 0) << "a hanging routine never comes back";
    background();
    EXPECT_EQ(status() & 0x40, 0x40);
}

} // namespace
