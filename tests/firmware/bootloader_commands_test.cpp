// The updater's pod commands against the simulated pods: the scrambler and its tables, the bootloader
// commands as they cross the wire and as the pod firmware understands them, the pod memory and
// firmware-version reads, the switches between the two firmwares, and the texts and CRC-32.
#include "bootloader_fixture.h"
#include "firmware/fw_keys.h"

using namespace fwtest;

namespace {

// A pod that starts in its bootloader; tests that need flash regions call make_region_pod on it
// afterwards.
podsim::PodConfig usb_pod() {
    podsim::PodConfig c;
    c.bootloader_mode = true;
    return c;
}

} // namespace

// Each of the 256 byte values must come back through substitution then inverse, and the updater's
// tables, key and confirmation byte must equal the simulated pod's, since the fixture's
// `parameters` undoes recorded commands with the pod's tables.
TEST(BootloaderKeys, TablesAreInversesAndEqualThePodFirmwares) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(firmware::kBootInverse[firmware::kBootSubstitution[std::size_t(b)]], b);
    EXPECT_EQ(firmware::kBootSubstitution, podsim::kPodSubstitution);
    EXPECT_EQ(firmware::kBootInverse, podsim::kPodInverse);
    EXPECT_EQ(firmware::kBootKey, podsim::kPodKey);
    EXPECT_EQ(firmware::kFlashConfirmByte, podsim::kPodFlashConfirm);
}

// The hex texts are fixed-width, zero-padded and upper case: 0x1200 at eight digits is "00001200".
TEST(BootloaderTexts, HexTextsAndCrc) {
    EXPECT_EQ(firmware::hex8_text(0x1200), "00001200");
    EXPECT_EQ(firmware::hex4_text(0xBEEF), "BEEF");
    EXPECT_EQ(firmware::hex2_text(0x0A), "0A");
    const std::string check = "123456789";
    const auto* d = reinterpret_cast<const std::uint8_t*>(check.data());
    // Reflected CRC-32 from 0 without the final inversion; in two pieces it is the same.
    EXPECT_EQ(firmware::crc32_update(d, 9, 0), 0x2DFD2D88u);
    // Passing the CRC of the first four bytes as the start value for the remaining five gives the
    // same result as one call over all nine.
    EXPECT_EQ(firmware::crc32_update(d + 4, 5, firmware::crc32_update(d, 4, 0)), 0x2DFD2D88u);
    // One byte other than 0xFF counts as data, while an all-0xFF block and a zero-length block
    // both count as having none.
    EXPECT_TRUE(firmware::block_has_data(d, 1));
    const std::uint8_t erased[3] = {0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(firmware::block_has_data(erased, 3));
    EXPECT_FALSE(firmware::block_has_data(erased, 0));
    // Of the twelve reply bytes, those at indexes 2, 3, 8 and 9 are kept, giving 3, 4, 9, 10 in
    // the bootloader state.
    const std::uint8_t reply[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    firmware::extract_reply_data(reply, 12);
    EXPECT_EQ(firmware::bootloader_state().reply_data, (std::vector<std::uint8_t>{3, 4, 9, 10}));
}

TEST_F(BootloaderTest, EachCommandCarriesItsOwnRandomValueAndThePodReadsIt) {
    const int p = podsim::add_pod(usb_pod());
    podsim::make_region_pod(p, {});
    open_port();
    // Clearing here leaves only the commands sent from pod_flash_begin on in the pod's records.
    podsim::clear_records(p);
    ASSERT_TRUE(firmware::pod_flash_begin());
    // The random byte in the bootloader state is read after each command, so it is the value that
    // command carried.
    const std::uint8_t first_random = firmware::bootloader_state().random_byte;
    EXPECT_FALSE(firmware::pod_blank_check(0x98000, 0x60000)); // the application is there
    const std::uint8_t second_random = firmware::bootloader_state().random_byte;
    EXPECT_TRUE(firmware::pod_erase_sector(4, 0xF8000)); // the running application drops its checksum
    ASSERT_TRUE(firmware::pod_flash_end());
    EXPECT_TRUE(podsim::violations(p).empty()) << podsim::violations(p).front();

    // Payload index 4 carries the random value, and the encoded parameters start at index 6.
    const auto blank = sent(p, {0x07, 0xAA});
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0][4], second_random);
    // Decodes to a leading zero byte, then 0x98000 as 00 09 80 00 and 0x60000 as 00 06 00 00, both
    // big-endian.
    EXPECT_EQ(parameters(blank[0]), (std::vector<std::uint8_t>{0, 0, 0x09, 0x80, 0, 0, 0x06, 0, 0}));
    // The same confirmation byte under two random values: two different bytes on the wire.
    const auto begin = sent(p, {0x07, 0xAD}), end = sent(p, {0x07, 0xAE});
    ASSERT_EQ(begin.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    // Begin and end carry different random values, so their encoded bytes at index 6 differ even
    // though both decode to the same parameters.
    EXPECT_EQ(begin[0][4], first_random);
    EXPECT_NE(begin[0][4], end[0][4]);
    EXPECT_NE(begin[0][6], end[0][6]);
    EXPECT_EQ(parameters(begin[0]), parameters(end[0]));
    // The erased sector reads back as 0xFF.
    EXPECT_EQ(podsim::pod_flash(p, 0xF8000, 4), (std::vector<std::uint8_t>(4, 0xFF)));
}

TEST_F(BootloaderTest, WriteBlockSendsRegionCodesAndRefusesShortBlocks) {
    const int p = podsim::add_pod(usb_pod());
    podsim::make_region_pod(p, {.bootloader_version = 102, .application_version = 0});
    open_port();
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    podsim::clear_records(p);
    // A length of 7 is refused before anything reaches the pod.
    EXPECT_FALSE(firmware::pod_write_block(4, 7, 0x60000, data.data()));
    EXPECT_TRUE(podsim::commands(p).empty());

    struct Case {
        int region;
        std::uint8_t code;
    };
    // Each region's code is the first decoded parameter: regions 1 and 4 send 0, 3 sends 5, 5
    // sends 1, 6 sends 2; region 6 is written at 0x9000000 and the others at 0x60100.
    for (const Case c : {Case{1, 0}, Case{3, 5}, Case{4, 0}, Case{5, 1}, Case{6, 2}}) {
        SCOPED_TRACE(c.region);
        podsim::clear_records(p);
        firmware::pod_flash_begin();
        firmware::pod_write_block(c.region, 8, c.region == 6 ? 0x9000000 : 0x60100, data.data());
        firmware::pod_flash_end();
        const auto w = sent(p, {0x07, 0xAB});
        ASSERT_EQ(w.size(), 1u);
        const auto prm = parameters(w[0]);
        // Seventeen parameters: the region code, eight bytes of address and length, and the eight
        // data bytes from index 9.
        ASSERT_EQ(prm.size(), 17u);
        EXPECT_EQ(prm[0], c.code);
        EXPECT_EQ(std::vector<std::uint8_t>(prm.begin() + 9, prm.end()), data);
    }
    EXPECT_EQ(podsim::pod_flash(p, 0x60100, 8), data);
    // The bootstrap region is not on this pod: its write came back refused.
    firmware::pod_flash_begin();
    EXPECT_FALSE(firmware::pod_write_block(3, 8, 0x60200, data.data()));
    EXPECT_TRUE(firmware::pod_write_block(4, 8, 0x60200, data.data()));
    firmware::pod_flash_end();
}

TEST_F(BootloaderTest, RegionCrcAndRefusedWrites) {
    const int p = podsim::add_pod(usb_pod());
    podsim::make_region_pod(p, {.bootloader_version = 102, .application_version = 0});
    open_port();
    std::vector<std::uint8_t> data(64);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    firmware::pod_flash_begin();
    // Region 5 is erased before the write so the 64 bytes land on blank flash.
    EXPECT_TRUE(firmware::pod_erase_sector(5, 1));
    EXPECT_TRUE(firmware::pod_write_block(5, 64, 0x8000000, data.data()));
    firmware::pod_flash_end();
    // The expected CRC is the updater's own CRC-32 from 0 over the 64 bytes (values i*7), so a
    // correct pod answer matches it and flipping the lowest bit does not.
    const std::uint32_t crc = firmware::crc32_update(data.data(), data.size(), 0);
    EXPECT_TRUE(firmware::pod_check_region_crc(5, 64, crc));
    EXPECT_FALSE(firmware::pod_check_region_crc(5, 64, crc ^ 1));
    EXPECT_FALSE(firmware::pod_check_region_crc(4, 64, crc)); // only regions 5 and 6 are checked this way
    // With this fault the pod reports a mismatch even for the correct CRC.
    podsim::add_boot_fault(p, {podsim::BootFaultKind::RegionCrcMismatch, 0});
    EXPECT_FALSE(firmware::pod_check_region_crc(5, 64, crc));

    // A refused write fails the block, yet link_failed stays false: the pod answered, and its
    // flash at 0x60000 still reads 0xFF.
    podsim::add_boot_fault(p, {podsim::BootFaultKind::RefuseWrite, 0});
    firmware::pod_flash_begin();
    EXPECT_FALSE(firmware::pod_write_block(4, 8, 0x60000, data.data()));
    firmware::pod_flash_end();
    EXPECT_FALSE(firmware::link_failed());
    EXPECT_EQ(podsim::pod_flash(p, 0x60000, 1), (std::vector<std::uint8_t>{0xFF}));
}

TEST_F(BootloaderTest, RebootReopensThePodOrFails) {
    const int p = podsim::add_pod(usb_pod());
    podsim::make_region_pod(p, {.bootloader_version = 102, .application_version = 0});
    open_port();
    const std::uint64_t before = clock.time();
    // With an argument of 5000, the virtual clock must advance by at least 5,000,000 of its units,
    // and the pod boots exactly once.
    EXPECT_TRUE(firmware::pod_reboot(5000));
    EXPECT_GE(clock.time() - before, 5'000'000u);
    EXPECT_EQ(podsim::boot_count(p), 1u);
    EXPECT_FALSE(firmware::link_failed());
    EXPECT_EQ(targetlink::read_numeric_firmware_version(1), 102u); // the link answers again

    // When the pod never comes back, the reboot fails and the hub's port is left closed.
    podsim::add_boot_fault(p, {podsim::BootFaultKind::RebootNeverReturns, 0});
    EXPECT_FALSE(firmware::pod_reboot(5000));
    EXPECT_FALSE(targetlink::hub_state().port_open);
}

TEST_F(BootloaderTest, PodMemoryAndTheTwoFirmwares) {
    podsim::PodConfig c;
    c.major = 5;
    c.minor = 7;
    const int p = podsim::add_pod(c);
    podsim::make_two_firmware_pod(p);
    open_port();
    // The original firmware's characters: "4.31".
    firmware::write_pod_word(0xC058, 0x342E);
    // Reading from 0xC059 yields '.' first, the low byte of the word at 0xC058, so each word is
    // stored with its high byte at the lower address.
    firmware::write_pod_word(0xC05A, 0x3331);
    EXPECT_EQ(firmware::read_pod_word(0xC05A), 0x3331);
    std::uint8_t bytes[3] = {};
    firmware::read_pod_bytes(0xC059, 3, bytes);
    EXPECT_EQ(bytes[0], '.');
    EXPECT_EQ(bytes[2], '1');

    // The version is major times 100 plus minor: 5 and 7 give 507, and the original firmware's
    // characters give 431.
    EXPECT_EQ(firmware::read_pod_firmware_version(), 507);
    const std::uint64_t waited = clock.waited();
    firmware::boot_pod_original_firmware();
    // Booting the original firmware waits exactly 50,000 units of virtual time.
    EXPECT_EQ(clock.waited() - waited, 50'000u);
    EXPECT_TRUE(podsim::original_firmware_running(p));
    EXPECT_EQ(firmware::read_pod_firmware_version(), 431);
    firmware::boot_pod_updated_firmware();
    EXPECT_FALSE(podsim::original_firmware_running(p));
    EXPECT_EQ(firmware::read_pod_firmware_version(), 507);

    // The second value reaches the link's handshake count without marking the link failed.
    firmware::set_handshake_values(0xFFFF, 0xA0);
    EXPECT_EQ(targetlink::bdm_state().lpt_handshake_count, 0xA0);
    EXPECT_FALSE(firmware::link_failed());
    EXPECT_TRUE(podsim::violations(p).empty());
}

TEST_F(BootloaderTest, RomVersionWithAnErasedPage) {
    // Each pass restarts the link and adds a fresh pod; an erased firmware page reads as 255 for
    // both major and minor.
    for (const bool erased : {false, true}) {
        SCOPED_TRACE(erased);
        restart_link();
        podsim::PodConfig c;
        c.major = 5;
        c.minor = 20;
        c.erased_firmware = erased;
        podsim::add_pod(c);
        open_port();
        const firmware::RomVersion v = firmware::read_pod_rom_version(0xC058);
        EXPECT_EQ(v.major, erased ? 255 : 5);
        EXPECT_EQ(v.minor, erased ? 255 : 20);
    }
}

TEST(BootloaderKeys, InformationDigestEqualsThePodFirmwares) {
    EXPECT_EQ(firmware::kInfoBlockSize, podsim::kPodInfoBlockSize);
    EXPECT_EQ(firmware::kInfoDigestStart, podsim::kPodInfoDigestStart);
    EXPECT_EQ(firmware::kInfoDigestFactor, podsim::kPodInfoDigestFactor);
    EXPECT_EQ(firmware::kInfoDigestFinal, podsim::kPodInfoDigestFinal);
    const std::string text = "123456789";
    const auto* d = reinterpret_cast<const std::uint8_t*>(text.data());
    // The updater's digest must agree with the pod's over the same bytes and must change when the
    // last byte is dropped.
    EXPECT_EQ(firmware::information_digest(d, text.size()), podsim::pod_information_digest(d, text.size()));
    EXPECT_NE(firmware::information_digest(d, text.size()), firmware::information_digest(d, text.size() - 1));
    // For empty input the result is the start value XORed with the final value, so the digest
    // begins from kInfoDigestStart and ends with an XOR by kInfoDigestFinal.
    EXPECT_EQ(firmware::information_digest(d, 0), firmware::kInfoDigestStart ^ firmware::kInfoDigestFinal);
}

namespace {

// Counted by comparing it with the text of each shown dialog; a corrupted pod shows it exactly
// once.
constexpr const char* kInvalidText =
    "Error - firmware is invalid or corrupted. Please contact Velkor for assistance.";

// A pod in its bootloader, identified the way the programs identify it: the link asks the updater's
// validity check, which reads the three information blocks and compares their digest.
class ValidityTest : public DecisionTest {};

} // namespace

TEST_F(ValidityTest, AValidPodIsCheckedForUpdatesAndACorruptedOneIsRefused) {
    // A region pod holds its application, or sits in its bootloader without one, which cannot program a
    // target whatever the blocks say.
    struct Case {
        const char* name;
        bool region_pod;
        bool valid;
        std::uint16_t application;
        bool connects;
    } cases[] = {{"bootloader, valid", false, true, 0, true},
                 {"bootloader, corrupted", false, false, 0, false},
                 {"region bootloader, valid", true, true, 507, true},
                 {"region bootloader, corrupted", true, false, 507, false},
                 {"region bootloader, valid, no application", true, true, 0, false},
                 {"region bootloader, corrupted, no application", true, false, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart_link();
        // Each case rebinds the OSBDM library and installs the decision anew, so no state from the
        // previous case is carried over.
        ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
        remove_decision();
        install_decision(view);
        status.lines.clear();
        dialogs.shown.clear();
        podsim::PodConfig cfg = usb_pod();
        cfg.firmware_valid = c.valid;
        const int p = podsim::add_pod(cfg);
        if (c.region_pod)
            podsim::make_region_pod(p, {.bootloader_version = 102, .application_version = c.application});
        open_port();
        // The variant is set before detection, which runs the updater's validity check.
        targetlink::hub_state().pod_variant = 1;
        targetlink::detect_interface();

        // The three blocks, read twice (the first result decides the update check, the second the refusal).
        for (const std::uint8_t sub : {0xB0, 0xB1, 0xB2})
            EXPECT_EQ(sent(p, {0x07, sub}).size(), 2u) << int(sub);
        // The link's invalid flag is the inverse of the pod's validity.
        EXPECT_EQ(targetlink::bdm_state().pod_firmware_invalid, !c.valid);
        std::size_t boxes = 0;
        for (const auto& shown : dialogs.shown)
            boxes += shown.text == kInvalidText;
        EXPECT_EQ(boxes, c.valid ? 0u : 1u);
        // Only a valid pod with an application, or a plain bootloader pod, connects; a region
        // bootloader pod without an application fails even when its blocks are valid.
        EXPECT_EQ(targetlink::connect_target(), c.connects);
        EXPECT_TRUE(podsim::violations(p).empty()) << podsim::violations(p).front();
    }
}

// The pod answers the blocks as the updater expects them: a corrupted firmware leaves one block
// different from what its digest was taken of.
TEST_F(ValidityTest, TheDigestDecides) {
    for (const bool valid : {true, false}) {
        restart_link();
        podsim::PodConfig cfg = usb_pod();
        cfg.firmware_valid = valid;
        const int p = podsim::add_pod(cfg);
        open_port();
        EXPECT_EQ(firmware::pod_firmware_is_valid(), valid);
        const std::vector<std::uint8_t> blocks = podsim::pod_information_blocks(p);
        ASSERT_EQ(blocks.size(), 3 * firmware::kInfoBlockSize);
        // The last four bytes before index 48 are read big-endian; they match the digest of the
        // first 44 bytes only on a valid pod.
        const std::uint32_t kept = std::uint32_t(blocks[44]) << 24 | std::uint32_t(blocks[45]) << 16 |
                                   std::uint32_t(blocks[46]) << 8 | blocks[47];
        EXPECT_EQ(firmware::information_digest(blocks.data(), 44) == kept, valid);
        // A pod that stops answering is not taken for valid.
        podsim::add_fault(p, {podsim::FaultKind::NoAck, {0x07, 0xB1}, 0, 0, 0});
        EXPECT_FALSE(firmware::pod_firmware_is_valid());
    }
}
