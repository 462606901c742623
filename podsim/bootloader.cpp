// The pod firmware's update side (see bootloader.h): the region bootloader of the USB pod with its
// flash, eMMC regions, scrambled commands, CRC checks and restarts; the original and updated firmware
// of the older pods; the OSBDM board's bootloader jumper.
#include "podsim/bootloader.h"
#include "podsim/sim_internal.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace podsim {

namespace detail {

// Chooses the command set and start-up rules of a pod: Region and StandAloneRegion pods take the
// 07 A1…B3 bootloader commands through region_command, TwoFirmware pods take the firmware commands
// and RAM calls through two_firmware_command.
enum class BootKind { Region, StandAloneRegion, TwoFirmware };

// A scripted fault and how many commands of its kind it has seen; fault_applies uses `seen` to
// skip the first `skip` commands and then hit the next `count`.
struct BootFaultState {
    BootFault fault;
    std::uint32_t seen = 0;
};

// Update-side state of one pod. side() creates it on first use, the make_* functions reset it
// whole with BootSide{} before configuring it, and start() clears the per-boot flags at every
// start or restart.
struct BootSide {
    BootKind kind = BootKind::Region;
    RegionPod config;
    // Flash starts erased (all 0xFF); writes AND their bytes in, so only a sector erase can set
    // bits again.
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kPodFlashSize, 0xFF);
    // The two eMMC regions, indexed by region code minus one (REGION_EMMC1 is emmc[0]).
    std::vector<std::uint8_t> emmc[2] = {std::vector<std::uint8_t>(kEmmcSize, 0xFF),
                                         std::vector<std::uint8_t>(kEmmcSize, 0xFF)};
    // Region pods only: stays true unless start() finds a good application image whose header
    // region is not 1. Nothing here changes it for the other kinds, so they keep the default.
    bool running_bootloader = true;
    std::uint16_t application_version = 0;
    bool flash_open = false; // between 07 AD and 07 AE
    bool away = false;       // restarting after 07 A1
    // When boot_poll brings the pod back after a restart; UINT64_MAX means never.
    std::uint64_t back_at_us = 0;
    // Counts start() calls. The make_* functions zero it after their own start, so only later
    // restarts count.
    std::uint32_t boots = 0;
    // Stand-alone region pods: the Bootstrap's bank, the bank a blank check reads, the eMMC tables,
    // the piece that runs (a bank's code, kNoPiece: neither) and when the pod leaves after 07 A1.
    std::vector<std::uint8_t> bootstrap;
    // The bank (REGION_INTERNAL or REGION_BOOTSTRAP) that the last sector erase touched; a
    // stand-alone pod's blank check reads that bank.
    std::uint8_t blank_code = 0;
    // Set by a matching 07 B3 and cleared by a whole-region erase. emmc_version trusts the region
    // only while the CRC over `length` bytes still equals `crc`, so a write after the table was
    // taken invalidates it.
    struct EmmcTable {
        bool valid = false;
        std::uint32_t length = 0, crc = 0;
    } emmc_table[2];
    // Set by start(): the internal bank if its checksum holds, else the bootstrap bank if its
    // checksum holds, else kNoPiece.
    std::uint8_t running_code = 0;
    // Nonzero only between a stand-alone pod's 07 A1 and the moment boot_poll takes it off the
    // bus.
    std::uint64_t leaves_at_us = 0;
    bool running_original = false; // two-firmware pods
    bool restart_original = false; // ... the next start runs the original firmware (old USB pods)
    bool sequence_open = false;    // USB two-firmware pod: between 07 85 and 07 86
    std::vector<BootFaultState> faults;
};

} // namespace detail

using namespace detail;

namespace {

// First byte of every bootloader and firmware command handled here except the RAM call (03).
constexpr std::uint8_t POD_EXT = 0x07;
// Sub-command bytes (b[1]) of the region bootloader; AA to B3 come with scrambled parameters.
constexpr std::uint8_t BOOT_REBOOT = 0xA1, BOOT_VERSION = 0xA2, BOOT_RUNNING = 0xA3, BOOT_BLANK = 0xAA,
                       BOOT_WRITE = 0xAB, BOOT_ERASE = 0xAC, BOOT_BEGIN = 0xAD, BOOT_END = 0xAE,
                       BOOT_REGION_CRC = 0xB3;
// Two-firmware sub-commands, always compared after masking off bit 7 of b[1].
constexpr std::uint8_t FW_VERSION = 0x0E, FW_ORIGINAL = 0x0F, FW_UPDATED = 0x10;
// Status bytes, scrambled with the command's random byte before they are sent.
constexpr std::uint8_t STATUS_OK = 0x00, STATUS_FAILED = 0x01;
// Region codes as the first parameter byte. For the eMMC codes, code minus one also indexes
// emmc[], emmc_table[] and kEmmcBase.
constexpr std::uint8_t REGION_INTERNAL = 0, REGION_EMMC1 = 1, REGION_EMMC2 = 2, REGION_BOOTSTRAP = 5;
// Equals none of the region codes, so while it is running_code neither bank counts as the running
// piece.
constexpr std::uint8_t kNoPiece = 0xFF;
// A stand-alone pod sends its answer to 07 A1 before it restarts.
constexpr std::uint64_t kLeaveUs = 10'000;
// Header of a command: 07, sub-command, four bytes of the random value.
constexpr std::size_t kParamsAt = 6;
// Start of an image header; the whole header is 7 bytes: these four, the region byte, then the
// version big-endian.
constexpr char kHeaderMagic[4] = {'H', 'B', 'F', 'W'};
// Version characters of the updated firmware (parallel pod, USB pods) and of the original one.
constexpr std::uint16_t kLptUpdatedVersion = 0x8058, kUsbUpdatedVersion = 0x4058, kOriginalVersion = 0xC058;
// The update block of a two-firmware pod in its pod memory, and how its flash commands address it.
constexpr std::uint16_t kLptBlock = 0x8000, kUsbBlock = 0x4000, kBlockProtect = 0xFF7E;
// Size of a two-firmware update block in pod memory. Its second-to-last byte holds kPodUpdateKey
// and its last byte the CRC-8 of the bytes before it.
constexpr std::size_t kUpdateBlockSize = 0x4000;
// Flash address that USB write commands use for the update block. flash_command translates it to
// kUsbBlock in pod memory.
constexpr std::uint32_t kUsbFlashBlock = 0x0F8000;
// FW_ERASE_RANGE and the 85/86 sequence bracket apply to USB pods only.
constexpr std::uint8_t FW_ERASE = 0x11, FW_ERASE_RANGE = 0x12, FW_SEQUENCE_OPEN = 0x85,
                       FW_SEQUENCE_CLOSE = 0x86;
// USB sectors 0x40..0x5F: 32 sectors of 0x200 bytes, which is exactly the 0x4000-byte block.
// Sector 0x41 starts at kUsbBlock + 0x200.
constexpr std::uint16_t kUsbFirstSector = 0x40, kUsbLastSector = 0x5F, kUsbSectorSize = 0x200;

// Bitwise reflected CRC with polynomial 0xEDB88320, starting at 0 with no final inversion; an
// empty range gives 0. Every checksum in this file uses it (application, banks, eMMC tables, 07
// B3), so they agree with each other.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Big-endian word; the caller must ensure four bytes exist. Parameters of scrambled commands use
// it: bytes 00 00 01 00 give 256.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

// Little-endian word, the order of the checksum block: stored CRC, then length.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

// Substitutes the status byte, XORs it with the command's random byte, then adds the key entry for
// that random byte, so the host can undo it with the same value.
std::uint8_t scramble_reply(std::uint8_t b, std::uint8_t random_byte) {
    const std::uint8_t s = std::uint8_t(kPodSubstitution[b] ^ random_byte);
    return std::uint8_t(s + kPodKey[random_byte]);
}

// Drops the 6-byte header and undoes each parameter byte: subtract the key entry at (random + i)
// mod 256, XOR the random byte, apply the inverse substitution. Because the key index moves with
// i, equal bytes at different positions scramble differently.
std::vector<std::uint8_t> descramble(const std::vector<std::uint8_t>& b, std::uint8_t random_byte) {
    std::vector<std::uint8_t> out(b.begin() + kParamsAt, b.end());
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint8_t v = std::uint8_t(out[i] - kPodKey[(random_byte + i) & 0xFF]);
        out[i] = kPodInverse[std::uint8_t(v ^ random_byte)];
    }
    return out;
}

// Counts a command of the fault's kind; true when the fault applies to this one.
bool fault_applies(BootSide& s, BootFaultKind kind) {
    bool applies = false;
    // Each fault of the kind advances, even after an earlier one applied. Example with skip 2,
    // count 1: seen 1 and 2 miss, seen 3 gives 3-2=1 ≤ 1 and applies, seen 4 gives 2 > 1 and
    // misses again.
    for (BootFaultState& f : s.faults)
        if (f.fault.kind == kind && ++f.seen > f.fault.skip && f.seen - f.fault.skip <= f.fault.count)
            applies = true;
    return applies;
}

// A header at `at`: its region and version; false when there is none.
bool read_header(const std::vector<std::uint8_t>& mem, std::size_t at, std::uint8_t& region,
                 std::uint16_t& version) {
    // Needs 7 bytes from `at`. Memory too short or without the magic means no header.
    if (at + 7 > mem.size() || !std::equal(kHeaderMagic, kHeaderMagic + 4, mem.begin() + std::ptrdiff_t(at)))
        return false;
    region = mem[at + 4];
    version = std::uint16_t((mem[at + 5] << 8) | mem[at + 6]);
    return true;
}

// Region pods: an erased checksum sector (CRC and length both 0xFFFFFFFF) means no application.
// Otherwise the CRC covers the whole fixed range kAppStart..kAppEnd, and the stored length is not
// used.
bool application_checksum_good(const BootSide& s) {
    const std::uint32_t stored = le32(s.flash, kChecksumBlock);
    const std::uint32_t length = le32(s.flash, kChecksumBlock + 4);
    if (stored == 0xFFFFFFFF && length == 0xFFFFFFFF) return false;
    return crc32(s.flash.data() + kAppStart, kAppEnd - kAppStart + 1) == stored;
}

// Checksum block of a bank of the stand-alone pod: a CRC over the image length from the application
// start holds.
bool bank_checksum_good(const std::vector<std::uint8_t>& bank) {
    const std::uint32_t stored = le32(bank, kChecksumBlock), length = le32(bank, kChecksumBlock + 4);
    // The length must be nonzero and end before the checksum block. An erased sector reads
    // 0xFFFFFFFF and fails here.
    if (length == 0 || length > kChecksumBlock - kStandAloneAppStart) return false;
    return crc32(bank.data() + kStandAloneAppStart, length) == stored;
}

// Returns 0 for an empty bank (the bootstrap of pods that are not stand-alone), a failing checksum
// or a missing header. The header's region byte is ignored.
std::uint16_t bank_version(const std::vector<std::uint8_t>& bank) {
    std::uint8_t region = 0;
    std::uint16_t version = 0;
    if (bank.empty() || !bank_checksum_good(bank) || !read_header(bank, kStandAloneAppStart, region, version))
        return 0;
    return version;
}

// Needs a valid table, a CRC over the table's length that still matches the region, and a header
// at offset 0.
std::uint16_t emmc_version(const BootSide& s, int i) {
    const BootSide::EmmcTable& t = s.emmc_table[i];
    std::uint8_t region = 0;
    std::uint16_t version = 0;
    if (!t.valid || crc32(s.emmc[i].data(), t.length) != t.crc || !read_header(s.emmc[i], 0, region, version))
        return 0;
    return version;
}

// The version a stand-alone pod answers to 07 A2 with this selector.
std::uint16_t stand_alone_version(const BootSide& s, std::uint8_t selector) {
    // Selector 1 is the internal bank, 5 the bootstrap bank, 2 and 3 both the first eMMC region, 4
    // the second; any other selector gives 0.
    switch (selector) {
    case 1:
        return bank_version(s.flash);
    case 5:
        return bank_version(s.bootstrap);
    case 2:
    case 3:
        return emmc_version(s, 0);
    case 4:
        return emmc_version(s, 1);
    default:
        return 0;
    }
}

void put_le32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[i] = std::uint8_t(v >> (8 * i));
}

// Puts a header and a checksum block over `length` bytes from `start` into a bank.
void install_image(std::vector<std::uint8_t>& bank, std::uint32_t start, std::uint32_t crc_length,
                   std::uint8_t region, std::uint16_t version) {
    // The header goes at `start`, and the CRC covers crc_length bytes from `start`, but the length
    // field always records the header size. Region pods therefore pass the whole application
    // range, which application_checksum_good checks without using the length; stand-alone callers
    // pass the header size, which bank_checksum_good uses.
    const std::vector<std::uint8_t> h = firmware_header(region, version);
    std::copy(h.begin(), h.end(), bank.begin() + start);
    put_le32(bank.data() + kChecksumBlock, crc32(bank.data() + start, crc_length));
    put_le32(bank.data() + kChecksumBlock + 4, std::uint32_t(h.size()));
}

// Erasing this one sector makes the next start() find no good application, so the region pod stays
// in its bootloader.
void erase_checksum_sector(BootSide& s) {
    std::fill_n(s.flash.begin() + kChecksumBlock, kSectorSize, std::uint8_t(0xFF));
}

// A parallel-port base or a PCI card selects the LPT layout of the update block and its commands.
bool lpt_pod(const Pod& p) {
    return p.cfg.lpt_base != 0 || p.cfg.pci_card != 0;
}

std::uint16_t update_block(const Pod& p) {
    return lpt_pod(p) ? kLptBlock : kUsbBlock;
}

// The update block counts as good only while its key byte is in place and its last byte matches
// the CRC-8 of everything before it.
bool update_block_valid(const Pod& p) {
    const std::uint8_t* block = p.podmem.data() + update_block(p);
    return block[kUpdateBlockSize - 2] == kPodUpdateKey &&
           block[kUpdateBlockSize - 1] == update_block_crc8(block);
}

// The pod starts: a good application runs; a bootloader updater takes over the bootloader and hands
// back to it; anything else leaves the bootloader running.
void start(Pod& p) {
    BootSide& s = *p.boot;
    // Counted for every kind of pod, including the starts that make_* perform.
    s.boots += 1;
    s.flash_open = false;
    s.away = false;
    s.running_original = false;
    s.sequence_open = false;
    if (s.kind == BootKind::TwoFirmware) {
        // The original firmware runs when an old pod's RAM call asked for it or when the update
        // block fails its check. The request only lasts for this one start.
        s.running_original = s.restart_original || !update_block_valid(p);
        s.restart_original = false;
        return;
    }
    if (s.kind == BootKind::StandAloneRegion) {
        s.leaves_at_us = 0;
        // The internal bank wins over the bootstrap when both checksums hold.
        s.running_code = bank_checksum_good(s.flash)       ? REGION_INTERNAL
                         : bank_checksum_good(s.bootstrap) ? REGION_BOOTSTRAP
                                                           : kNoPiece;
        return;
    }
    // Region pods start in the bootloader with no application version and are promoted only by a
    // good image below.
    s.running_bootloader = true;
    s.application_version = 0;
    std::uint8_t region = 0;
    std::uint16_t version = 0;
    if (!application_checksum_good(s) || !read_header(s.flash, kAppStart, region, version)) return;
    // A region-1 image is a bootloader updater: its version becomes the bootloader version and its
    // checksum sector is erased, so this start and later ones stay in the bootloader.
    if (region == 1) {
        s.config.bootloader_version = version;
        erase_checksum_sector(s);
        return;
    }
    s.running_bootloader = false;
    s.application_version = version;
}

// Writes the low 16 bits big-endian; region_command sends a 32-bit version as two of these.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// The range [address, address + length) of a region that a flash command may touch, as an offset into
// the region's memory; false when the command may not touch it now.
bool flash_window(BootSide& s, std::uint8_t code, std::uint32_t address, std::uint64_t length,
                  std::vector<std::uint8_t>*& mem, std::size_t& offset) {
    if (s.kind == BootKind::StandAloneRegion && (code == REGION_INTERNAL || code == REGION_BOOTSTRAP)) {
        // The piece that runs may only drop its own checksum; the other bank is free.
        const std::uint32_t low = code == s.running_code ? kChecksumBlock : kStandAloneAppStart;
        if (address < low || address + length > kChecksumBlock + kSectorSize) return false;
        mem = code == REGION_INTERNAL ? &s.flash : &s.bootstrap;
        offset = address;
        return true;
    }
    if (code == REGION_INTERNAL) {
        // The running application may only drop its own checksum; everything else waits for the bootloader.
        const std::uint32_t low = s.running_bootloader ? kAppStart : kChecksumBlock;
        if (address < low || address + length > kChecksumBlock + kSectorSize) return false;
        mem = &s.flash;
        offset = address;
        return true;
    }
    if (code == REGION_EMMC1 || code == REGION_EMMC2) {
        // eMMC addresses are absolute: with base B, address B+0x10 and length 4 give offset 0x10,
        // and the range must fit inside kEmmcSize.
        const std::uint32_t base = kEmmcBase[code - 1];
        if (address < base || address - base + length > kEmmcSize) return false;
        mem = &s.emmc[code - 1];
        offset = address - base;
        return true;
    }
    return false;
}

// Parameters: code byte, length big-endian at 1, address big-endian at 5. The code byte is not
// used: a stand-alone pod reads the bank last erased, other pods read flash. A zero length passes
// as blank.
std::uint8_t do_blank_check(BootSide& s, const std::vector<std::uint8_t>& prm) {
    const std::uint32_t length = be32(prm, 1), address = be32(prm, 5);
    const bool stand_alone = s.kind == BootKind::StandAloneRegion;
    // The range must lie between the application start and the checksum block; the sum is taken in
    // 64 bits so a huge length cannot wrap past the check.
    if (address < (stand_alone ? kStandAloneAppStart : kAppStart) ||
        std::uint64_t(address) + length > kChecksumBlock)
        return STATUS_FAILED;
    const std::vector<std::uint8_t>& mem =
        stand_alone && s.blank_code == REGION_BOOTSTRAP ? s.bootstrap : s.flash;
    const auto from = mem.begin() + address;
    return std::all_of(from, from + length, [](std::uint8_t b) { return b == 0xFF; }) ? STATUS_OK
                                                                                      : STATUS_FAILED;
}

std::uint8_t do_write(Pod& p, BootSide& s, const std::vector<std::uint8_t>& prm) {
    const std::uint32_t length = be32(prm, 1), address = be32(prm, 5);
    // Nine fixed bytes (code, length, address) followed by exactly `length` data bytes.
    if (prm.size() != 9 + std::uint64_t(length)) {
        violation(p, "07 AB whose length field does not match its data");
        return STATUS_FAILED;
    }
    std::vector<std::uint8_t>* mem = nullptr;
    std::size_t at = 0;
    // Writes need an open 07 AD…07 AE sequence and an address range the current piece may touch.
    if (!s.flash_open || !flash_window(s, prm[0], address, length, mem, at)) {
        violation(p, "07 AB outside an open flash sequence or its region window");
        return STATUS_FAILED;
    }
    // RefuseWrite leaves memory untouched. CorruptWrite writes the data, then flips bit 0 of the
    // first byte so later CRC checks can catch it.
    if (fault_applies(s, BootFaultKind::RefuseWrite)) return STATUS_FAILED;
    for (std::uint32_t i = 0; i < length; ++i)
        (*mem)[at + i] &= prm[9 + i]; // flash: programming only clears bits
    if (fault_applies(s, BootFaultKind::CorruptWrite) && length > 0) (*mem)[at] ^= 0x01;
    return STATUS_OK;
}

std::uint8_t do_erase(Pod& p, BootSide& s, const std::vector<std::uint8_t>& prm) {
    const std::uint8_t code = prm[0];
    const std::uint32_t value = be32(prm, 1);
    if (!s.flash_open) {
        violation(p, "07 AC outside an open flash sequence");
        return STATUS_FAILED;
    }
    // An eMMC region addressed below its base is erased whole (its table with it).
    if ((code == REGION_EMMC1 || code == REGION_EMMC2) && value < kEmmcBase[code - 1]) {
        std::fill(s.emmc[code - 1].begin(), s.emmc[code - 1].end(), std::uint8_t(0xFF));
        s.emmc_table[code - 1] = BootSide::EmmcTable{};
        return STATUS_OK;
    }
    std::vector<std::uint8_t>* mem = nullptr;
    std::size_t at = 0;
    // Rounds down to a sector start with a mask, which relies on kSectorSize being a power of two;
    // with a sector size of 0x1000, value 0x1234 would erase 0x1000..0x1FFF.
    const std::uint32_t sector = value & ~(kSectorSize - 1);
    if (!flash_window(s, code, sector, kSectorSize, mem, at)) {
        violation(p, "07 AC of a sector it may not erase: " + std::to_string(value));
        return STATUS_FAILED;
    }
    std::fill_n(mem->begin() + std::ptrdiff_t(at), kSectorSize, std::uint8_t(0xFF));
    // Remembered so the next stand-alone blank check reads the bank just erased.
    if (code == REGION_INTERNAL || code == REGION_BOOTSTRAP) s.blank_code = code;
    return STATUS_OK;
}

// Only eMMC regions can be checked. A matching CRC over the first `length` bytes records the
// table; a mismatch or fault leaves the old table as it was.
std::uint8_t do_region_crc(BootSide& s, const std::vector<std::uint8_t>& prm) {
    const std::uint8_t code = prm[0];
    const std::uint32_t length = be32(prm, 1), crc = be32(prm, 5);
    if ((code != REGION_EMMC1 && code != REGION_EMMC2) || length > kEmmcSize) return STATUS_FAILED;
    if (fault_applies(s, BootFaultKind::RegionCrcMismatch)) return STATUS_FAILED;
    if (crc32(s.emmc[code - 1].data(), length) != crc) return STATUS_FAILED;
    s.emmc_table[code - 1] = {true, length, crc};
    return STATUS_OK;
}

// The commands of the region bootloader.
bool region_command(Pod& p, BootSide& s, const std::vector<std::uint8_t>& b, std::vector<std::uint8_t>& out) {
    const std::uint8_t sub = b[1];
    switch (sub) {
    case BOOT_REBOOT:
        // 07 A1 takes no parameters; a longer one is not handled here.
        if (b.size() != 2) break;
        // A stand-alone pod stays on the bus for kLeaveUs so its answer goes out. boot_poll then
        // takes it off at leaves_at_us and restarts it at back_at_us, which the never-returns
        // fault pushes to UINT64_MAX.
        if (s.kind == BootKind::StandAloneRegion) {
            s.flash_open = false;
            s.away = true;
            s.leaves_at_us = now_us() + kLeaveUs;
            s.back_at_us = fault_applies(s, BootFaultKind::RebootNeverReturns)
                               ? UINT64_MAX
                               : s.leaves_at_us + s.config.reboot_us;
            return true;
        }
        // Other region pods leave the bus at once. With the never-returns fault `away` stays
        // false, so boot_poll never brings the pod back.
        p.plugged = false;
        p.open = false;
        p.rx.clear();
        s.flash_open = false;
        s.away = !fault_applies(s, BootFaultKind::RebootNeverReturns);
        s.back_at_us = now_us() + s.config.reboot_us;
        return true;
    case BOOT_VERSION: {
        // A missing selector counts as 0 and answers 0. The answer is four bytes: high word, then
        // low word, both big-endian.
        const std::uint8_t sel = b.size() > 2 ? b[2] : 0;
        const std::uint32_t v = s.kind == BootKind::StandAloneRegion ? stand_alone_version(s, sel)
                                : sel == 1                           ? s.config.bootloader_version
                                : sel == 2                           ? s.application_version
                                                                     : 0;
        put16(out, v >> 16);
        put16(out, v & 0xFFFF);
        return true;
    }
    case BOOT_RUNNING:
        // Stand-alone pods keep the default running_bootloader, so they always answer 1 here.
        out.push_back(s.running_bootloader ? 1 : 0);
        return true;
    case BOOT_BLANK:
    case BOOT_WRITE:
    case BOOT_ERASE:
    case BOOT_BEGIN:
    case BOOT_END:
    case BOOT_REGION_CRC: {
        // Too short to hold even one scrambled parameter: the pod answers nothing.
        if (b.size() < kParamsAt + 1) {
            violation(p, "bootloader command without its parameters: " + hex(b));
            return true;
        }
        // Only the first of the four random bytes keys the scrambling of both the parameters and
        // the reply.
        const std::uint8_t random_byte = b[4];
        const std::vector<std::uint8_t> prm = descramble(b, random_byte);
        auto reply = [&](std::uint8_t status) { out.push_back(scramble_reply(status, random_byte)); };
        // Fixed parameter lengths: erase 5 (code, address), begin and end 1 (confirmation byte),
        // blank check, write and region CRC 9 (code and two words). Only a write may be longer, by
        // its data.
        const std::size_t fixed = sub == BOOT_ERASE ? 5 : (sub == BOOT_BEGIN || sub == BOOT_END) ? 1 : 9;
        if (prm.size() < fixed || (sub != BOOT_WRITE && prm.size() != fixed)) {
            violation(p, "bootloader command of the wrong length: " + hex(b));
            // Begin and end never answer, not even on error; the others answer a scrambled
            // failure.
            if (sub != BOOT_BEGIN && sub != BOOT_END) reply(STATUS_FAILED);
            return true;
        }
        switch (sub) {
        case BOOT_BLANK:
            reply(do_blank_check(s, prm));
            break;
        case BOOT_WRITE:
            reply(do_write(p, s, prm));
            break;
        case BOOT_ERASE:
            reply(do_erase(p, s, prm));
            break;
        case BOOT_REGION_CRC:
            reply(do_region_crc(s, prm));
            break;
        default: // begin and end: no reply
            // A wrong confirmation byte leaves the sequence open or closed as it was.
            if (prm[0] != kPodFlashConfirm) {
                violation(p, "flash sequence command with a wrong confirmation byte");
                break;
            }
            s.flash_open = sub == BOOT_BEGIN;
            break;
        }
        return true;
    }
    default:
        break;
    }
    return false;
}

// Starts the updated firmware when its block holds, else stays in the original one.
void start_updated(Pod& p, BootSide& s) {
    // With the never-returns fault the pod leaves the bus without setting `away`, so boot_poll
    // never restarts it.
    if (fault_applies(s, BootFaultKind::RebootNeverReturns)) {
        p.plugged = false;
        p.rx.clear();
        return;
    }
    s.running_original = !update_block_valid(p);
}

// The original firmware's flash commands on its update block; the reply word is 0 on success.
bool flash_command(Pod& p, BootSide& s, const std::vector<std::uint8_t>& b, std::vector<std::uint8_t>& out) {
    const bool lpt = lpt_pod(p);
    // Bit 7 of the sub-command is masked off, so both forms of each command are treated alike.
    const std::uint8_t sub = b[1] & 0x7F;
    std::uint16_t status = 0;
    auto refuse = [&](const std::string& why) {
        violation(p, why + ": " + hex(b));
        status = 1;
    };
    if (sub != FW_ERASE && sub != FW_ERASE_RANGE && sub != FW_UPDATED) return false;
    // While the updated firmware runs, every flash command is refused, but a status word of 1 is
    // still sent.
    if (!s.running_original) {
        refuse("flash command while the updated firmware runs");
    } else if (sub == FW_ERASE && ((lpt && b.size() == 2) || (!lpt && b.size() == 4))) {
        const std::uint16_t sector = std::uint16_t((b.size() == 4 ? b[2] << 8 | b[3] : 0));
        if (!lpt && (!s.sequence_open || sector < kUsbFirstSector || sector > kUsbLastSector))
            refuse("sector erase outside a sequence or the update block");
        else if (fault_applies(s, BootFaultKind::RefuseErase))
            status = 1;
        else if (lpt)
            std::fill_n(p.podmem.begin() + kLptBlock, kUpdateBlockSize, std::uint8_t(0xFF));
        else
            std::fill_n(p.podmem.begin() + kUsbBlock + (sector - kUsbFirstSector) * kUsbSectorSize,
                        kUsbSectorSize, std::uint8_t(0xFF));
    } else if (sub == FW_ERASE_RANGE && !lpt && b.size() == 8) {
        // The six operand bytes of a range erase must equal this list exactly; any other range is
        // refused, and a match erases the whole USB block.
        const std::vector<std::uint8_t> whole = {0x00, 0x40, 0x00, 0x0F, 0x80, 0x00};
        if (!std::equal(whole.begin(), whole.end(), b.begin() + 2))
            refuse("range erase of anything but the update block");
        else
            std::fill_n(p.podmem.begin() + kUsbBlock, kUpdateBlockSize, std::uint8_t(0xFF));
    } else if (sub == FW_UPDATED && b.size() > (lpt ? 6u : 8u)) {
        // LPT layout: 16-bit address at 2, 16-bit length at 4, data from 6. USB layout: 24-bit
        // length at 2, 24-bit address at 5, data from 8.
        const std::size_t at = lpt ? 6 : 8;
        const std::uint32_t length =
            lpt ? std::uint32_t(b[4] << 8 | b[5]) : std::uint32_t(b[2] << 16 | b[3] << 8 | b[4]);
        const std::uint32_t address =
            lpt ? std::uint32_t(b[2] << 8 | b[3]) : std::uint32_t(b[5] << 16 | b[6] << 8 | b[7]);
        std::uint32_t to = address;
        bool inside = false;
        if (lpt) {
            // The LPT firmware may write inside its block or a single byte at kBlockProtect.
            inside = (address >= kLptBlock && address + length <= kLptBlock + kUpdateBlockSize) ||
                     (address == kBlockProtect && length == 1);
        } else {
            // USB writes need an open sequence and are moved from the flash address to the block
            // in pod memory: kUsbFlashBlock + 0x10 lands at kUsbBlock + 0x10.
            inside = s.sequence_open && address >= kUsbFlashBlock &&
                     address + length <= kUsbFlashBlock + kUpdateBlockSize;
            to = kUsbBlock + (address - kUsbFlashBlock);
        }
        if (b.size() != at + length || !inside)
            refuse("flash write outside the update block or of the wrong length");
        else if (fault_applies(s, BootFaultKind::RefuseWrite))
            status = 1;
        else {
            for (std::uint32_t i = 0; i < length; ++i)
                p.podmem[to + i] &= b[at + i]; // flash: programming only clears bits
            // CorruptWrite flips bit 0 of the last byte written, which breaks the block's CRC-8 if
            // the write covered it.
            if (fault_applies(s, BootFaultKind::CorruptWrite)) p.podmem[to + length - 1] ^= 0x01;
        }
    } else {
        return false;
    }
    // The status goes out big-endian: 00 00 on success, 00 01 when refused or failed.
    put16(out, status);
    return true;
}

// The old USB pods (kit pods whose ROM, version characters at 0xC058, is 5.xx below 5.33): a restart
// into the original firmware by a routine the host writes into RAM and calls (03 1B 30), and the read
// of a flash word that precedes it (07 0A with a length and a 24-bit address).
constexpr std::uint16_t kRomVersion = 0xC058, kRestartRoutine = 0x1B30;
constexpr std::uint8_t RAM_CALL = 0x03, OLD_FLASH_READ = 0x0A;
constexpr std::uint16_t kRestartCode[14] = {0x180B, 0x4003, 0x0018, 0x0B20, 0x0301, 0xCD00, 0x6604,
                                            0x35FD, 0x0436, 0xFA18, 0x0301, 0x0000, 0x3C20, 0xFE00};

// Reads four version characters from pod memory: the first must be '5', and the third and fourth
// digits give the minor number. "5.32" gives 32 and counts as old; "5.33" does not. The second
// character is not checked.
bool old_usb_pod(const Pod& p) {
    const std::uint8_t* v = p.podmem.data() + kRomVersion;
    const int minor = (v[2] - '0') * 10 + (v[3] - '0');
    return p.cfg.kind == PodKind::Kit && v[0] == '5' && v[2] >= '0' && v[2] <= '9' && v[3] >= '0' &&
           v[3] <= '9' && minor < 33;
}

// Compares 14 big-endian words at kRestartRoutine. The host must have written them into pod memory
// before the call.
bool restart_routine_in_ram(const Pod& p) {
    for (std::size_t i = 0; i < 14; ++i)
        if (p.podmem[kRestartRoutine + 2 * i] != std::uint8_t(kRestartCode[i] >> 8) ||
            p.podmem[kRestartRoutine + 2 * i + 1] != std::uint8_t(kRestartCode[i]))
            return false;
    return true;
}

// 03 1B 30 on an old pod: it leaves the bus and starts again in its original firmware. A newer pod
// has no such routine and ignores the call.
void old_pod_call(Pod& p, BootSide& s, const std::vector<std::uint8_t>& b) {
    // A RAM call is three bytes: 03 and a 16-bit address.
    if (b.size() != 3) {
        violation(p, "RAM call of the wrong length: " + hex(b));
        return;
    }
    // A newer pod ignores the call silently, with no violation.
    if (!old_usb_pod(p)) return;
    if ((b[1] << 8 | b[2]) != kRestartRoutine || !restart_routine_in_ram(p)) {
        violation(p, "RAM call without the restart routine in RAM: " + hex(b));
        return;
    }
    // The pod leaves the bus, and restart_original makes its next start() run the original
    // firmware. boot_poll brings it back at back_at_us unless the never-returns fault cleared
    // `away`.
    p.plugged = false;
    p.rx.clear();
    s.restart_original = true;
    s.away = !fault_applies(s, BootFaultKind::RebootNeverReturns);
    s.back_at_us = now_us() + s.config.reboot_us;
}

bool two_firmware_command(Pod& p, BootSide& s, const std::vector<std::uint8_t>& b,
                          std::vector<std::uint8_t>& out) {
    if (b[0] == RAM_CALL) {
        old_pod_call(p, s, b);
        return true;
    }
    // A 10-byte 07 0A reads the word at the address in bytes 6 and 7 (the low 16 bits of the
    // 24-bit address). The second byte's address wraps at 0xFFFF.
    if (b.size() == 10 && (b[1] & 0x7F) == OLD_FLASH_READ && old_usb_pod(p)) {
        const std::uint16_t at = std::uint16_t(b[6] << 8 | b[7]);
        out.push_back(p.podmem[at]);
        out.push_back(p.podmem[std::uint16_t(at + 1)]);
        return true;
    }
    // Opens or closes the USB flash sequence that sector erases and writes require.
    if (!lpt_pod(p) && b.size() == 2 && (b[1] == FW_SEQUENCE_OPEN || b[1] == FW_SEQUENCE_CLOSE)) {
        s.sequence_open = b[1] == FW_SEQUENCE_OPEN;
        return true;
    }
    // Longer commands are flash commands. Two-byte ones are version, original, updated, or the LPT
    // erase.
    if (b.size() != 2) return flash_command(p, s, b, out);
    switch (b[1] & 0x7F) {
    case FW_VERSION: {
        // The version characters come from the original firmware's place, the LPT place when
        // lpt_base is set, or else the USB place.
        const std::uint16_t at = s.running_original    ? kOriginalVersion
                                 : p.cfg.lpt_base != 0 ? kLptUpdatedVersion
                                                       : kUsbUpdatedVersion;
        for (int i = 0; i < 4; ++i)
            out.push_back(p.podmem[at + i]);
        return true;
    }
    case FW_ORIGINAL:
        // 07 0F switches to the original firmware without any check.
        s.running_original = true;
        return true;
    case FW_UPDATED:
        start_updated(p, s);
        return true;
    case FW_ERASE:
        return flash_command(p, s, b, out);
    default:
        return false;
    }
}

// Creates the pod's BootSide on first use, so the public queries below also work on pods never
// configured.
BootSide& side(int pod) {
    Pod& p = pod_at(pod);
    if (!p.boot) p.boot = std::make_shared<BootSide>();
    return *p.boot;
}

} // namespace

// Dereferences p.boot, so the pod must already have a BootSide. Returns false when the command is
// not a boot command of this pod.
bool detail::boot_execute(Pod& p, const std::vector<std::uint8_t>& b, std::vector<std::uint8_t>& out) {
    BootSide& s = *p.boot;
    // A RAM call is recognised only on two-firmware pods, and only once at least two bytes are
    // present.
    if (b.size() >= 2 && b[0] == RAM_CALL && s.kind == BootKind::TwoFirmware)
        return two_firmware_command(p, s, b, out);
    if (b.size() < 2 || b[0] != POD_EXT) return false;
    return s.kind == BootKind::TwoFirmware ? two_firmware_command(p, s, b, out)
                                           : region_command(p, s, b, out);
}

// The blocks: "HBIB" and the serial number; the bootloader's version and the firmware's (revision
// characters) with its state; reserved bytes and the digest of everything before it. A corrupted
// firmware leaves the second block different from what the digest was taken of.
std::vector<std::uint8_t> detail::information_block(const Pod& p, int index) {
    // Builds all three blocks on every call and returns the one `index` selects. The digest covers
    // everything before the last four bytes and is stored big-endian at the end.
    std::vector<std::uint8_t> all(3 * kPodInfoBlockSize, 0x00);
    const std::string magic = "HBIB";
    std::copy(magic.begin(), magic.end(), all.begin());
    // The serial is cut to fit the first block after the 4-byte magic.
    for (std::size_t i = 0; i < p.cfg.serial.size() && 4 + i < kPodInfoBlockSize; ++i)
        all[4 + i] = std::uint8_t(p.cfg.serial[i]);
    std::uint8_t* second = all.data() + kPodInfoBlockSize;
    for (int i = 0; i < 4; ++i)
        second[i] = std::uint8_t(p.cfg.bootloader_version >> (24 - 8 * i));
    second[4] = p.cfg.major;
    second[5] = p.cfg.minor;
    second[6] = p.cfg.erased_firmware ? 0 : 1;
    const std::size_t digest_at = all.size() - 4;
    const std::uint32_t d = pod_information_digest(all.data(), digest_at);
    for (int i = 0; i < 4; ++i)
        all[digest_at + std::size_t(i)] = std::uint8_t(d >> (24 - 8 * i));
    // Applied after the digest, so an invalid firmware leaves byte 7 of the second block different
    // from what the digest was taken over.
    if (!p.cfg.firmware_valid) second[7] ^= 0x5A;
    const auto from = all.begin() + std::ptrdiff_t(std::size_t(index) * kPodInfoBlockSize);
    return std::vector<std::uint8_t>(from, from + std::ptrdiff_t(kPodInfoBlockSize));
}

void detail::boot_lpt_reset(Pod& p, std::uint8_t boot_select) {
    // Only plugged two-firmware pods react. Boot select 0xAA starts the updated firmware (subject
    // to its block check and faults); any other value selects the original.
    if (!p.boot || p.boot->kind != BootKind::TwoFirmware || !p.plugged) return;
    if (boot_select == 0xAA)
        start_updated(p, *p.boot);
    else
        p.boot->running_original = true;
}

void detail::boot_power_cycle(Pod& p) {
    // A power cycle restarts only pods that have a BootSide.
    if (p.boot) start(p);
}

bool detail::boot_restarting(const Pod& p) {
    return p.boot && p.boot->away;
}

std::string detail::boot_record(const Pod& p) {
    if (!p.boot || p.boot->kind != BootKind::Region) return {};
    const BootSide& s = *p.boot;
    return "region bootloader " + std::to_string(s.config.bootloader_version) + " application " +
           std::to_string(s.application_version) + " running " +
           (s.running_bootloader ? "bootloader" : "application") + "\n";
}

void detail::boot_poll(Pod& p) {
    if (!p.boot || !p.boot->away) return;
    BootSide& s = *p.boot;
    const std::uint64_t now = now_us();
    // First phase of a stand-alone restart: the pod leaves the bus once its answer had time to go
    // out.
    if (s.leaves_at_us != 0 && now >= s.leaves_at_us) { // a stand-alone pod's restart begins
        s.leaves_at_us = 0;
        p.plugged = false;
        p.rx.clear();
    }
    // A never-returning pod's UINT64_MAX is never reached, so it stays away.
    if (now < s.back_at_us) return;
    // The pod comes back plugged but closed, then start() picks what runs.
    p.plugged = true;
    p.open = false;
    start(p);
}

std::uint32_t pod_information_digest(const std::uint8_t* bytes, std::size_t n) {
    // Each byte is XORed in, multiplied by the factor and folded with its own high bits; a final
    // XOR ends the digest.
    std::uint32_t d = kPodInfoDigestStart;
    for (std::size_t i = 0; i < n; ++i) {
        d = (d ^ bytes[i]) * kPodInfoDigestFactor;
        d ^= d >> 15;
    }
    return d ^ kPodInfoDigestFinal;
}

// Concatenates blocks 0, 1 and 2 as the pod sends them.
std::vector<std::uint8_t> pod_information_blocks(int pod) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> b = information_block(pod_at(pod), i);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::vector<std::uint8_t> firmware_header(std::uint8_t region, std::uint16_t version) {
    return {std::uint8_t(kHeaderMagic[0]),
            std::uint8_t(kHeaderMagic[1]),
            std::uint8_t(kHeaderMagic[2]),
            std::uint8_t(kHeaderMagic[3]),
            region,
            std::uint8_t(version >> 8),
            std::uint8_t(version)};
}

// The application image gets region 4 and a CRC over the whole application range. With
// application_version 0 the flash stays erased and the pod starts in its bootloader.
void make_region_pod(int pod, const RegionPod& config) {
    BootSide& s = side(pod);
    s = BootSide{};
    s.kind = BootKind::Region;
    s.config = config;
    if (config.application_version != 0)
        install_image(s.flash, kAppStart, kAppEnd - kAppStart + 1, 4, config.application_version);
    start(pod_at(pod));
    s.boots = 0;
}

// Only stand-alone pods get a bootstrap bank. The internal bank receives a region-2 image, the
// bootstrap a region-3 image, and the first eMMC region a region-5 header with a matching table.
// Each CRC covers just the header.
void make_stand_alone_region_pod(int pod, const StandAloneRegionPod& config) {
    BootSide& s = side(pod);
    s = BootSide{};
    s.kind = BootKind::StandAloneRegion;
    s.config.reboot_us = config.reboot_us;
    s.bootstrap.assign(kPodFlashSize, 0xFF);
    const std::uint32_t header_length = std::uint32_t(firmware_header(0, 0).size());
    if (config.bootloader_pp_version != 0)
        install_image(s.flash, kStandAloneAppStart, header_length, 2, config.bootloader_pp_version);
    if (config.bootstrap_version != 0)
        install_image(s.bootstrap, kStandAloneAppStart, header_length, 3, config.bootstrap_version);
    if (config.application_version != 0) {
        const std::vector<std::uint8_t> h = firmware_header(5, config.application_version);
        std::copy(h.begin(), h.end(), s.emmc[0].begin());
        s.emmc_table[0] = {true, header_length, crc32(s.emmc[0].data(), header_length)};
    }
    start(pod_at(pod));
    s.boots = 0;
}

// Makes the update block valid by writing the key and its CRC-8. No start() runs, so
// running_original keeps its false default and the updated firmware is taken as running.
void make_two_firmware_pod(int pod) {
    BootSide& s = side(pod);
    s = BootSide{};
    s.kind = BootKind::TwoFirmware;
    Pod& p = pod_at(pod);
    std::uint8_t* block = p.podmem.data() + update_block(p);
    block[kUpdateBlockSize - 2] = kPodUpdateKey;
    block[kUpdateBlockSize - 1] = update_block_crc8(block);
}

std::uint8_t update_block_crc8(const std::uint8_t* block) {
    std::uint8_t crc = 0;
    // Starts at the second-to-last byte and walks down to 0, so the key byte is included and the
    // CRC byte itself is not. It is MSB-first with polynomial 0x07, starting at 0.
    for (std::size_t i = kUpdateBlockSize - 1; i-- > 0;) {
        crc ^= block[i];
        for (int k = 0; k < 8; ++k)
            crc = std::uint8_t((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

void add_boot_fault(int pod, const BootFault& fault) {
    // A new fault starts with seen at 0, counting independently of any earlier fault of the same
    // kind.
    side(pod).faults.push_back(BootFaultState{fault, 0});
}

void clear_boot_faults(int pod) {
    // Clearing drops the counters with the faults, so re-adding a fault starts its count again.
    side(pod).faults.clear();
}

bool running_bootloader(int pod) {
    return side(pod).running_bootloader;
}

// Stand-alone pods map regions 2..6 to selectors 1, 5, 2, 3, 4, so regions 4 and 5 both report the
// first eMMC region and 0 and 1 report 0. Region pods answer region 1 with the bootloader and
// region 4 with the application.
std::uint16_t region_version(int pod, int region) {
    const BootSide& s = side(pod);
    if (s.kind == BootKind::StandAloneRegion) {
        static const std::uint8_t selector[] = {0, 0, 1, 5, 2, 3, 4};
        return region >= 0 && region <= 6 ? stand_alone_version(s, selector[region]) : 0;
    }
    return region == 1 ? s.config.bootloader_version : region == 4 ? s.application_version : 0;
}

bool original_firmware_running(int pod) {
    return side(pod).running_original;
}

std::vector<std::uint8_t> pod_flash(int pod, std::uint32_t address, std::size_t count) {
    const BootSide& s = side(pod);
    std::vector<std::uint8_t> out;
    // Stops at the end of flash, so a read near the end returns fewer bytes and one beyond it
    // returns none.
    for (std::size_t i = 0; i < count && address + i < s.flash.size(); ++i)
        out.push_back(s.flash[address + i]);
    return out;
}

void write_pod_memory(int pod, std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
    Pod& p = pod_at(pod);
    // The address wraps at 16 bits, so bytes past 0xFFFF land at the bottom of pod memory.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        p.podmem[std::uint16_t(address + i)] = bytes[i];
}

std::uint32_t boot_count(int pod) {
    // Counts only restarts after the make_* call that configured the pod.
    return side(pod).boots;
}

void set_osbdm_jumper(int pod, bool bootloader) {
    Pod& p = pod_at(pod);
    p.cfg.osbdm.bootloader = bootloader;
    // Moving the jumper closes the pod and drops it from both OSBDM open slots.
    p.open = false;
    if (state().osbdm_open == pod) state().osbdm_open = -1;
    if (state().osbdm_bootloader_open == pod) state().osbdm_bootloader_open = -1;
    std::uint8_t region = 0;
    std::uint16_t version = 0;
    // With the jumper off and a firmware header present, the decimal version is split into two
    // parts: 1234 gives software 12 and build 34.
    if (!bootloader && read_header(p.podmem, kOsbdmFirmwareStart, region, version)) {
        p.cfg.osbdm.software_version = std::uint8_t(version / 100);
        p.cfg.osbdm.build_version = std::uint8_t(version % 100);
    }
}

} // namespace podsim
