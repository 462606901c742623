// The simulated stand-alone programmer's own flash and restart, driven with raw command payloads: block
// map, region locking, NOR programming, what a reset reads back from the flash, the FPGA update and the
// update faults.
#include "platform/clock.h"
#include "podsim/bootloader.h"
#include "podsim/podsim.h"
#include "podsim/sap_device.h"

#include "tests/support/sap_crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// Prefix byte that run() puts in front of every payload to choose the command set. The same
// command byte means different things under each, for example 1F.
constexpr std::uint8_t DEVICE = 1, SYSTEM = 2;

// The 32-bit CRC that image records and the 28 query are compared against.
std::uint32_t crc_of(const Bytes& b) {
    return testsupport::sap_crc32(b);
}

// Big-endian split, for example 0xF0010400 becomes F0 01 04 00.
Bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

class SapFlash : public ::testing::Test {
protected:
    // scoped is declared after clock, so it is built after it and destroyed before it.
    platform::FakeClock clock{1'000'000, 1};
    platform::ScopedClock scoped{clock};
    // Index returned by sap_add_device, which every helper passes on.
    int d = 0;

    void SetUp() override { start({}); }
    void TearDown() override { podsim::shutdown(); }

    // Re-initialising first drops the previous device. The firmware and region texts overwrite the
    // caller's values, and they are what the device reports before any reset.
    void start(podsim::SapDeviceConfig c) {
        podsim::init();
        c.firmware = "6.30";
        c.region = "CONFIGURED";
        d = podsim::sap_add_device(c);
    }
    // Taken by value, so inserting the prefix leaves the caller's bytes alone.
    Bytes run(std::uint8_t prefix, Bytes stream) {
        stream.insert(stream.begin(), prefix);
        return podsim::sap_handle_command(d, stream);
    }
    // An empty reply maps to 0xEE, a value apart from the 0 and 1 the tests expect.
    std::uint8_t answer(std::uint8_t prefix, const Bytes& stream) {
        const Bytes r = run(prefix, stream);
        return r.empty() ? 0xEE : r[0];
    }
    // Answers 1 when the region is unlocked and 0 when it is refused.
    std::uint8_t unlock(std::uint8_t region) { return answer(DEVICE, {0x30, region}); }
    // The index is cut to one byte, which is how erase(0xFF) reaches the device.
    std::uint8_t erase(int index) { return answer(SYSTEM, {0x05, std::uint8_t(index)}); }
    // Stream is 07, a four-byte address, a two-byte length and the data. For example
    // program(0xF0090400, {F0, FF}) sends 02 07 F0 09 04 00 00 02 F0 FF.
    std::uint8_t program(std::uint32_t address, const Bytes& data) {
        Bytes s = {0x07};
        const Bytes a = be32(address);
        s.insert(s.end(), a.begin(), a.end());
        s.push_back(std::uint8_t(data.size() >> 8));
        s.push_back(std::uint8_t(data.size()));
        s.insert(s.end(), data.begin(), data.end());
        return answer(SYSTEM, s);
    }
    std::string text(std::uint8_t prefix, std::uint8_t command) {
        const Bytes r = run(prefix, {command});
        return std::string(r.begin(), r.end());
    }
    // A reset answers with no bytes at all.
    void reset() { EXPECT_TRUE(run(SYSTEM, {0x03}).empty()); }
    // Reads the simulated flash directly, without sending a command.
    std::uint8_t at(std::uint32_t a) { return podsim::sap_firmware_byte(d, a); }
    // An image from base + 0x400 and its length-and-CRC record.
    void image(std::uint32_t base, std::uint32_t record, const Bytes& bytes, bool good_crc = true) {
        // The image starts 0x400 past the base.
        ASSERT_EQ(program(base + 0x400, bytes), 1);
        Bytes r = be32(std::uint32_t(bytes.size()));
        // The record is eight bytes: the length, then the CRC, with bit 0 flipped when a bad CRC
        // is wanted.
        const Bytes c = be32(crc_of(bytes) ^ (good_crc ? 0 : 1));
        r.insert(r.end(), c.begin(), c.end());
        ASSERT_EQ(program(record, r), 1);
    }
    // A main firmware's bytes from +0x400, or a kernel's: their headers name other regions.
    static Bytes firmware(std::uint16_t version, std::uint8_t region = podsim::kSapFirmwareRegion) {
        // A header naming the region and version, followed by 50 filler bytes of i*7.
        Bytes b = podsim::firmware_header(region, version);
        for (int i = 0; i < 50; ++i)
            b.push_back(std::uint8_t(i * 7));
        return b;
    }
    // skip lets that many matching operations pass first, then the fault applies count times.
    void fault(podsim::SapUpdateFaultKind kind, std::uint32_t skip = 0, std::uint32_t count = 1) {
        podsim::sap_device(d).update_faults.push_back({kind, skip, count});
    }
};

// Blocks 0 to 7 are 8 KiB from 0xF0000000, and blocks 8 to 23 are 64 KiB from 0xF0010000. For
// example block 11 starts at 0xF0010000 + 3 * 0x10000 = 0xF0040000. Block 24 has size 0.
TEST_F(SapFlash, BlockMapAndEraseOfOneBlockEach) {
    struct Case {
        int index;
        std::uint32_t start, size;
    } cases[] = {
        {0, 0xF0000000, 0x2000},   {1, 0xF0002000, 0x2000},   {7, 0xF000E000, 0x2000},
        {8, 0xF0010000, 0x10000},  {11, 0xF0040000, 0x10000}, {15, 0xF0080000, 0x10000},
        {16, 0xF0090000, 0x10000}, {23, 0xF0100000, 0x10000},
    };
    podsim::SapDeviceConfig open;
    // With locking off, erase needs no unlock.
    open.locking = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        start(open);
        EXPECT_EQ(podsim::sap_block_start(c.index), c.start);
        EXPECT_EQ(podsim::sap_block_size(c.index), c.size);
        // Bytes just outside, at both ends and inside the block.
        const std::uint32_t probes[] = {c.start - 1, c.start, c.start + c.size / 2, c.start + c.size - 1,
                                        c.start + c.size};
        for (std::uint32_t a : probes)
            ASSERT_EQ(program(a, {0x12}), 1);
        EXPECT_EQ(erase(c.index), 1);
        EXPECT_EQ(at(c.start - 1), 0x12);
        EXPECT_EQ(at(c.start), 0xFF);
        EXPECT_EQ(at(c.start + c.size / 2), 0xFF);
        EXPECT_EQ(at(c.start + c.size - 1), 0xFF);
        EXPECT_EQ(at(c.start + c.size), 0x12);
    }
    EXPECT_EQ(podsim::sap_block_size(24), 0u);
    // Both indexes lie past the block map and are refused.
    EXPECT_EQ(erase(24), 0);
    EXPECT_EQ(erase(0xFF), 0);
}

TEST_F(SapFlash, LockingLetsOnlyTheUnlockedRegionErase) {
    struct Case {
        int region; // 0: nothing unlocked
        int first, last;
    } cases[] = {{0, -1, -1}, {2, 8, 15}, {3, 16, 23}, {4, 11, 23}, {5, -1, -1}, {1, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        start({});
        if (c.region) {
            // The unlock answers 1 only for a region that opens blocks.
            EXPECT_EQ(unlock(std::uint8_t(c.region)), c.first >= 0 ? 1 : 0);
        }
        EXPECT_EQ(podsim::sap_unlocked_region(d), c.first >= 0 ? c.region : 0);
        for (int i = 0; i < podsim::kSapBlockCount; ++i) {
            const std::uint32_t a = podsim::sap_block_start(i);
            // A zero byte at the block start makes a real erase show up as 0xFF.
            ASSERT_EQ(program(a, {0x00}), 1);
            const bool allowed = i >= c.first && i <= c.last && c.first >= 0;
            EXPECT_EQ(erase(i), allowed ? 1 : 0) << i;
            EXPECT_EQ(at(a), allowed ? 0xFF : 0x00) << i;
        }
    }
    // A reset locks again.
    start({});
    ASSERT_EQ(unlock(3), 1);
    ASSERT_EQ(erase(16), 1);
    reset();
    // The reset drops the unlocked region, so block 16 can no longer be erased.
    EXPECT_EQ(podsim::sap_unlocked_region(d), 0);
    EXPECT_EQ(erase(16), 0);
    // Without locking every block erases, unlocked or not.
    podsim::SapDeviceConfig open;
    open.locking = false;
    start(open);
    for (int i = 0; i < podsim::kSapBlockCount; ++i)
        EXPECT_EQ(erase(i), 1) << i;
}

// Programming ANDs into the flash: F0 & 3C = 30 and FF & 81 = 81. Only an erase of block 16, which
// holds 0xF0090400 and lies in region 3, brings the bytes back to FF.
TEST_F(SapFlash, ProgrammingOnlyClearsBits) {
    const std::uint32_t a = 0xF0090400;
    ASSERT_EQ(program(a, {0xF0, 0xFF}), 1);
    ASSERT_EQ(program(a, {0x3C, 0x81}), 1);
    EXPECT_EQ(at(a), 0x30);
    EXPECT_EQ(at(a + 1), 0x81);
    EXPECT_EQ(at(a + 2), 0xFF);
    ASSERT_EQ(unlock(3), 1);
    ASSERT_EQ(erase(16), 1);
    ASSERT_EQ(program(a, {0x5A}), 1);
    EXPECT_EQ(at(a), 0x5A);
}

// The main area runs as the main firmware when its header names the application region; a kernel image
// there (header of region 0, or none) is the intermediate kernel, which reports its own version.
TEST_F(SapFlash, AResetReadsKernelAndFirmwareFromTheFlashWritten) {
    constexpr std::uint8_t K = podsim::kSapKernelRegion, F = podsim::kSapFirmwareRegion;
    // The flags choose which images to write, whether their CRC is good, and whether the main
    // image keeps its header. kernel and firmware are the 2F and 1D texts expected after the
    // reset. For example a bad primary with a good main firmware gives PRIMARY and 6.40, and a
    // headerless main record gives INTERMEDIATE and 0.00.
    struct Case {
        const char* name;
        bool primary, primary_good, main, main_good, header;
        std::uint8_t main_region;
        const char* kernel;
        const char* firmware;
    } cases[] = {
        {"nothing written", false, false, false, false, false, F, "CONFIGURED", "6.30"},
        {"main firmware", false, false, true, true, true, F, "PRIMARY", "6.40"},
        {"main kernel", false, false, true, true, true, K, "INTERMEDIATE", "6.40"},
        {"main image of a bad CRC", false, false, true, false, true, F, "CONFIGURED", "0.00"},
        {"main kernel of a bad CRC", false, false, true, false, true, K, "CONFIGURED", "0.00"},
        {"main record without a header", false, false, true, true, false, F, "INTERMEDIATE", "0.00"},
        {"primary alone", true, true, false, false, false, F, "PRIMARY", "6.30"},
        {"primary and main firmware", true, true, true, true, true, F, "PRIMARY", "6.40"},
        {"primary and main kernel", true, true, true, true, true, K, "INTERMEDIATE", "6.40"},
        {"bad primary, good main kernel", true, false, true, true, true, K, "INTERMEDIATE", "6.40"},
        {"bad primary, good main firmware", true, false, true, true, true, F, "PRIMARY", "6.40"},
        {"primary, main kernel of a bad CRC", true, true, true, false, true, K, "PRIMARY", "0.00"},
        {"bad primary alone", true, false, false, false, false, F, "CONFIGURED", "6.30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({});
        if (c.primary)
            image(podsim::kSapPrimaryBase, podsim::kSapPrimaryRecord, firmware(101, K), c.primary_good);
        if (c.main) {
            Bytes fw = firmware(640, c.main_region);
            // Replacing the first byte spoils the header.
            if (!c.header) fw[0] = 'X';
            image(podsim::kSapMainBase, podsim::kSapMainRecord, fw, c.main_good);
        }
        // Until the reset the device keeps its configured texts, whatever the flash holds.
        EXPECT_EQ(text(DEVICE, 0x2F), "CONFIGURED") << "before the reset";
        EXPECT_EQ(text(DEVICE, 0x1D), "6.30") << "before the reset";
        reset();
        EXPECT_EQ(text(DEVICE, 0x2F), c.kernel);
        EXPECT_EQ(text(DEVICE, 0x1D), c.firmware);
        // The count is 1 because start re-initialises the device for each case.
        EXPECT_EQ(podsim::sap_reset_count(d), 1);
    }
    // Version texts: two digits after the point.
    start({});
    // Version 1205 is shown as 12.05, with two digits after the point.
    image(podsim::kSapMainBase, podsim::kSapMainRecord, firmware(1205));
    reset();
    EXPECT_EQ(text(DEVICE, 0x1D), "12.05");
    // An erased record (length all ones) holds nothing.
    ASSERT_EQ(unlock(4), 1);
    // Region 4 covers block 23. The test relies on the main record lying there, so erasing it
    // leaves a length of all ones.
    ASSERT_EQ(erase(23), 1);
    reset();
    EXPECT_EQ(text(DEVICE, 0x1D), "0.00");
}

TEST_F(SapFlash, ManufacturingImageAnswerAndCrc) {
    podsim::SapDeviceConfig c;
    c.image_length = 0x20;
    c.image_crc = 0x11223344;
    start(c);
    // The SYSTEM 29 reply is the configured length, then the CRC, both big-endian.
    EXPECT_EQ(run(SYSTEM, {0x29}), (Bytes{0, 0, 0, 0x20, 0x11, 0x22, 0x33, 0x44}));
    const Bytes data = {1, 2, 3, 4, 5};
    ASSERT_EQ(program(0xF0010400, data), 1);
    Bytes q = {0x28};
    // The 28 query is an address and a length, both four-byte big-endian, and it answers the CRC
    // of those flash bytes.
    for (std::uint32_t v : {0xF0010400u, 5u}) {
        const Bytes b = be32(v);
        q.insert(q.end(), b.begin(), b.end());
    }
    EXPECT_EQ(run(SYSTEM, q), be32(crc_of(data)));
    // The default answer: no bytes and the CRC of no bytes.
    start({});
    // With nothing configured, both the length and the CRC are zero.
    EXPECT_EQ(run(SYSTEM, {0x29}), Bytes(8, 0));
}

TEST_F(SapFlash, FpgaUpdateAndItsFaults) {
    struct Case {
        const char* name;
        // fails adds FpgaFails, and unchanged adds FpgaUnchanged.
        bool fails, unchanged;
        const char* design;
        bool success_text;
    } cases[] = {
        {"updated", false, false, "1.05", true},
        {"fails", true, false, "1.02", false},
        {"claims success, design unchanged", false, true, "1.02", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        podsim::SapDeviceConfig cfg;
        cfg.fpga = "1.02";
        cfg.fpga_available = "1.05";
        start(cfg);
        // -1 means no update has been started.
        EXPECT_EQ(podsim::sap_fpga_parameter(d), -1);
        if (c.fails) fault(podsim::SapUpdateFaultKind::FpgaFails);
        if (c.unchanged) fault(podsim::SapUpdateFaultKind::FpgaUnchanged);
        // SYSTEM 1F with parameter 2 starts the update and answers 1 in every case, fault or not.
        EXPECT_EQ(answer(SYSTEM, {0x1F, 2}), 1);
        EXPECT_EQ(podsim::sap_fpga_parameter(d), 2);
        const std::string result = text(SYSTEM, 0x20);
        EXPECT_EQ(result.find("successfully") != std::string::npos, c.success_text) << result;
        // DEVICE 1F is the current design and 24 is the available one. Either fault leaves 1.02 in
        // place.
        EXPECT_EQ(text(DEVICE, 0x1F), c.design);
        EXPECT_EQ(text(DEVICE, 0x24), "1.05");
    }
}

TEST_F(SapFlash, UpdateFaultsWithSkipAndCount) {
    using K = podsim::SapUpdateFaultKind;
    const std::uint32_t a = 0xF0090400;
    // Refused write: the second write only.
    fault(K::RefuseWrite, 1, 1);
    EXPECT_EQ(program(a, {0x11}), 1);
    EXPECT_EQ(program(a + 1, {0x22}), 0);
    EXPECT_EQ(program(a + 2, {0x33}), 1);
    EXPECT_EQ(at(a + 1), 0xFF);
    EXPECT_EQ(at(a + 2), 0x33);

    // Corrupted write: answers 1, one bit differs.
    start({});
    fault(K::CorruptWrite);
    EXPECT_EQ(program(a, {0x5A, 0xA5}), 1);
    // Bit 0 of the first byte is flipped, so 5A reads back as 5B. The second byte is intact.
    EXPECT_EQ(at(a) ^ 0x5A, 0x01);
    EXPECT_EQ(at(a + 1), 0xA5);
    EXPECT_EQ(program(a + 2, {0x5A}), 1);
    EXPECT_EQ(at(a + 2), 0x5A) << "applies once";

    // Refused erase and refused unlock.
    start({});
    ASSERT_EQ(unlock(3), 1);
    ASSERT_EQ(program(0xF0090000, {0}), 1);
    fault(K::RefuseErase);
    // The refused erase leaves the block's zero in place, and the next erase works.
    EXPECT_EQ(erase(16), 0);
    EXPECT_EQ(at(0xF0090000), 0);
    EXPECT_EQ(erase(16), 1);
    // A count of 0xFFFFFFFF refuses every unlock from here on.
    fault(K::RefuseUnlock, 0, 0xFFFFFFFF);
    EXPECT_EQ(unlock(2), 0);
    EXPECT_EQ(unlock(4), 0);
    // A refused unlock also leaves the earlier region 3 locked again, so block 16 no longer
    // erases.
    EXPECT_EQ(podsim::sap_unlocked_region(d), 0);
    EXPECT_EQ(erase(16), 0);

    // A reset that never returns: acknowledged, then the device is gone.
    start({});
    // Skip 1: the first reset behaves normally, and the second is acknowledged but never comes
    // back.
    fault(K::ResetNeverReturns, 1);
    reset();
    EXPECT_EQ(text(DEVICE, 0x0B), "Velkor Vortan Pro");
    reset();
    // The device still shows as plugged until the next command, which gets no reply and unplugs
    // it.
    EXPECT_TRUE(podsim::plugged(podsim::sap_device_pod(d)));
    EXPECT_TRUE(run(DEVICE, {0x0B}).empty());
    EXPECT_FALSE(podsim::plugged(podsim::sap_device_pod(d)));
}

TEST_F(SapFlash, ScenarioKeys) {
    podsim::init();
    std::string error;
    ASSERT_TRUE(podsim::sap_load_scenario_text("[programmer]\nlocking = no\nimage_crc = 0x55\n"
                                               "[update_fault]\nkind = corrupt_write\nskip = 3\ncount = 2\n"
                                               "[update_fault]\nkind = reset_never_returns\ncount = 0\n"
                                               "[fault]\nkind = drop_ack\n",
                                               "", &error))
        << error;
    // Index 0 is the first device, the one the scenario creates.
    const podsim::SapDeviceConfig& c = podsim::sap_device(0);
    EXPECT_FALSE(c.locking);
    EXPECT_EQ(c.image_crc, 0x55u);
    ASSERT_EQ(c.update_faults.size(), 2u);
    EXPECT_EQ(c.update_faults[0].kind, podsim::SapUpdateFaultKind::CorruptWrite);
    EXPECT_EQ(c.update_faults[0].skip, 3u);
    EXPECT_EQ(c.update_faults[0].count, 2u);
    EXPECT_EQ(c.update_faults[1].kind, podsim::SapUpdateFaultKind::ResetNeverReturns);
    // A count of 0 in the text is stored as 0xFFFFFFFF.
    EXPECT_EQ(c.update_faults[1].count, 0xFFFFFFFFu);
    // A [fault] section lands in faults, apart from the update faults.
    EXPECT_EQ(c.faults.size(), 1u);

    // Each is rejected: an update fault before any [programmer], a locking value that is not a
    // yes/no word, an unknown kind, and an update fault without a kind.
    const char* bad[] = {"[update_fault]\nkind = refuse_write\n", "[programmer]\nlocking = maybe\n",
                         "[programmer]\n[update_fault]\nkind = melt\n",
                         "[programmer]\n[update_fault]\nvalue = 1\n"};
    for (const char* text : bad) {
        // Re-initialising drops the device a previous parse made.
        podsim::init();
        EXPECT_FALSE(podsim::sap_load_scenario_text(text, "", &error)) << text;
    }
    // Every update fault kind name is accepted.
    const char* kinds[] = {"refuse_write",        "corrupt_write", "refuse_erase",   "refuse_unlock",
                           "reset_never_returns", "fpga_fails",    "fpga_unchanged", "power_lost"};
    for (const char* k : kinds) {
        podsim::init();
        EXPECT_TRUE(podsim::sap_load_scenario_text(std::string("[programmer]\n[update_fault]\nkind = ") + k,
                                                   "", &error))
            << error;
    }
}

} // namespace
