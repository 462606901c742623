/*
 * Simulates stand-alone programmer devices, each backed by a pod added through add_pod.
 * sap_handle_command routes each payload by its first byte: 1 goes to device queries, 2 goes to
 * firmware-update system commands (write, erase, CRC, FPGA, restart), and any other prefix goes to
 * the pod model with an acknowledge appended. Each device keeps its firmware as a sparse byte map
 * in which unwritten addresses read 0xFF. Per-kind update faults are counted as commands arrive,
 * and a restart re-derives the reported region and firmware text from what the flash now holds. A
 * scenario parser reads [programmer], [fault] and [update_fault] sections, adds the devices once
 * the whole text has parsed, and loads their saved flash files.
 */
#include "podsim/sap_device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "podsim/bootloader.h"
#include "podsim/sim_internal.h"

namespace podsim {
namespace {

// The device's prefixes and command bytes, from its own description of the protocol.
constexpr std::uint8_t PREFIX_DEVICE = 1;
// A payload whose first byte is this goes to system_command; 1 goes to device_command; any other
// byte is a pod command.
constexpr std::uint8_t PREFIX_SYSTEM = 2;
// Appended only to the replies of pod commands; device and system replies carry none.
constexpr std::uint8_t ACK = 0xEE;
// Caps the simulated wait of one block erase: a configured 60000 ms waits 20000 ms.
constexpr std::uint32_t MAX_ERASE_MS = 20000;

// One simulated programmer. Its cfg is changed at run time: restarts rewrite region and firmware,
// and FPGA updates rewrite fpga.
struct Device {
    SapDeviceConfig cfg;
    int pod = -1;
    // Sparse: only bytes ever programmed are stored, and an erase removes them, so an absent
    // address reads 0xFF.
    std::map<std::uint32_t, std::uint8_t> firmware;
    std::vector<std::vector<std::uint8_t>> commands;
    // Counters parallel to cfg.faults, advanced by sap_take_fault, which resizes them when faults
    // are added later.
    std::vector<std::uint32_t> fault_seen, fault_applied;
    // Counters parallel to cfg.update_faults, advanced by update_fault.
    std::vector<std::uint32_t> update_seen, update_applied;
    // 0 when nothing is unlocked, else the region 2..4 opened by device command 0x30. Cleared on
    // every restart, and checked by erase only when cfg.locking is set.
    int unlocked_region = 0;
    // Stays -1 until the first system command 0x1F arrives.
    int fpga_parameter = -1;
    std::string fpga_result = "FPGA updated successfully";
    bool primary_written = false, main_written = false; // since the device started
    // Acted on at the next sap_handle_command, which pulls the pod's plug, so the reply that set
    // it still leaves.
    bool gone = false;                                  // restarted and never came back
    int resets = 0;
};

// Indexed by device number. A push_back may reallocate, so references from sap_device do not
// survive a later sap_add_device.
std::vector<Device>& devices() {
    static std::vector<Device> d;
    return d;
}

void put_text(std::vector<std::uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

// Big-endian: 0x12345678 becomes 12 34 56 78.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

// Big-endian read of four bytes at `at`; callers check the size before calling.
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

// CRC-32 (reflected, polynomial 0xEDB88320) from 0, without a final inversion.
std::uint32_t crc32(Device& d, std::uint32_t address, std::uint32_t length) {
    std::uint32_t crc = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        auto it = d.firmware.find(address + i);
        // Absent bytes are fed as 0xFF, so the CRC matches what the erased flash reads.
        crc ^= it == d.firmware.end() ? 0xFFu : it->second;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Whether a fault of this kind applies to the command now (counted per kind).
bool update_fault(Device& d, SapUpdateFaultKind kind) {
    // Every fault entry of this kind counts the call, even entries that do not apply, and all of
    // them can fire at once. With skip 2 and count 1, only the third call of that kind returns
    // true; a count of 0 never applies.
    const auto& faults = d.cfg.update_faults;
    // Faults may be added while the device runs, so the counters grow with the list.
    d.update_seen.resize(faults.size(), 0);
    d.update_applied.resize(faults.size(), 0);
    bool applies = false;
    for (std::size_t i = 0; i < faults.size(); ++i) {
        if (faults[i].kind != kind) continue;
        if (d.update_seen[i]++ < faults[i].skip || d.update_applied[i] >= faults[i].count) continue;
        ++d.update_applied[i];
        applies = true;
    }
    return applies;
}

// Blocks a region of command 0x30 opens to erasing.
bool region_holds(int region, int index) {
    // Region 4 covers blocks 11..23 and overlaps regions 2 and 3. Blocks 0..7 are in no region, so
    // with locking set they always refuse erasing.
    switch (region) {
    case 2:
        return index >= 8 && index <= 15;
    case 3:
        return index >= 16 && index <= 23;
    case 4:
        return index >= 11 && index <= 23;
    default:
        return false;
    }
}

// The primary kernel's area ends where the main area (second main-firmware window first) begins.
constexpr std::uint32_t MAIN_AREA = 0xF0040000;

// Takes the range [first, end). It marks the primary area when the range overlaps
// kSapPrimaryBase..MAIN_AREA, and the main area when the range ends above MAIN_AREA.
void note_written(Device& d, std::uint32_t first, std::uint32_t end) {
    if (first < MAIN_AREA && end > kSapPrimaryBase) d.primary_written = true;
    if (end > MAIN_AREA) d.main_written = true;
}

std::uint8_t flash_byte(const Device& d, std::uint32_t address) {
    auto it = d.firmware.find(address);
    return it == d.firmware.end() ? 0xFF : it->second;
}

// Big-endian word from four flash bytes; unwritten bytes contribute 0xFF.
std::uint32_t flash32(const Device& d, std::uint32_t address) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
        v = (v << 8) | flash_byte(d, address + i);
    return v;
}

// A length-and-CRC record that holds for the image from base + 0x400 and ends below the record.
bool record_holds(Device& d, std::uint32_t record, std::uint32_t base) {
    // The length sits at the record and the CRC at record + 4. An erased record reads length
    // 0xFFFFFFFF and fails the length test before any CRC is computed.
    const std::uint32_t length = flash32(d, record), start = base + kSapImageOffset;
    return length <= record - start && crc32(d, start, length) == flash32(d, record + 4);
}

// Major * 100 + minor: 105 becomes "1.05".
std::string version_text(std::uint16_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%u.%02u", unsigned(v / 100), unsigned(v % 100));
    return b;
}

// A restart: the boot code picks the kernel and the firmware from what the flash holds now.
void restart(Device& d) {
    // Counted even when the restart then never returns.
    ++d.resets;
    // A restart drops the unlock, so command 0x30 must be sent again before locked erases.
    d.unlocked_region = 0;
    if (update_fault(d, SapUpdateFaultKind::ResetNeverReturns)) {
        d.gone = true;
        return;
    }
    // Until something is written or erased, the configured region and firmware text stay as they
    // are.
    if (!d.primary_written && !d.main_written) return;
    // A main area whose record holds runs as the main firmware when its header names the application
    // region, on the primary kernel; any other image there is a kernel the boot code starts itself (the
    // intermediate one while the kernels are replaced). Without either the primary kernel runs.
    const std::uint32_t at = kSapMainBase + kSapImageOffset;
    // The image counts as main firmware only if its first four bytes equal those of
    // firmware_header(0, 0) and byte 4 names kSapFirmwareRegion.
    const std::vector<std::uint8_t> magic = firmware_header(0, 0);
    const bool main_holds = record_holds(d, kSapMainRecord, kSapMainBase);
    bool header = main_holds;
    for (std::uint32_t i = 0; i < 4 && header; ++i)
        header = flash_byte(d, at + i) == magic[i];
    const bool main_firmware = header && flash_byte(d, at + 4) == kSapFirmwareRegion;
    // If neither the main nor the primary record holds, the region text stays unchanged.
    if (main_holds && !main_firmware)
        d.cfg.region = "INTERMEDIATE";
    else if (main_firmware || record_holds(d, kSapPrimaryRecord, kSapPrimaryBase))
        d.cfg.region = "PRIMARY";
    // The version comes from bytes 5 and 6 big-endian: 0x01 0x05 gives 261, reported as "2.61".
    // Without the header it reads "0.00".
    if (!d.main_written) return;
    // The intermediate kernel reports its own version.
    d.cfg.firmware =
        header ? version_text(std::uint16_t((flash_byte(d, at + 5) << 8) | flash_byte(d, at + 6))) : "0.00";
}

// The firmware text is read from the main area: once a block of it is erased, the record no longer holds
// and the device has no main firmware to report until a new one is written and started.
void main_area_erased(Device& d) {
    if (!record_holds(d, kSapMainRecord, kSapMainBase)) d.cfg.firmware = "0.00";
}

// s is the payload without its prefix; sap_handle_command guarantees at least one byte.
std::vector<std::uint8_t> device_command(Device& d, const std::vector<std::uint8_t>& s) {
    std::vector<std::uint8_t> out;
    const SapDeviceConfig& c = d.cfg;
    switch (s[0]) {
    case 0x0B:
        put_text(out, c.identification);
        break;
    case 0x1D:
        put_text(out, c.firmware);
        break;
    case 0x1F:
        put_text(out, c.fpga);
        break;
    case 0x24:
        put_text(out, c.fpga_available);
        break;
    case 0x2F:
        put_text(out, c.region);
        break;
    case 0x0A:
        out = c.mac;
        break;
    case 0x10:
        put32(out, c.uptime_16);
        break;
    case 0x11:
        put32(out, c.uptime_17);
        break;
    case 0x1E:
        put_text(out, c.user_text);
        break;
    case 0x20:
        // The device number is taken from d's position in devices(), so d must be an element of
        // that vector.
        put_text(out, sap_information_text(int(&d - devices().data())));
        // The information text ends with a NUL byte.
        out.push_back(0);
        break;
    case 0x3C:
    case 0x3D:
        out.push_back(1);
        break;
    case 0x30:
        // Only a region byte of 2..4 unlocks. "30 05", or a missing byte, locks again and replies
        // 0.
        d.unlocked_region = s.size() >= 2 && s[1] >= 2 && s[1] <= 4 ? s[1] : 0;
        if (d.unlocked_region && update_fault(d, SapUpdateFaultKind::RefuseUnlock)) d.unlocked_region = 0;
        out.push_back(d.unlocked_region ? 1 : 0);
        break;
    default:
        // Recorded as a violation on the pod; the reply is a single 0.
        detail::violation(detail::pod_at(d.pod), "unknown programmer command " + hex(s));
        out.push_back(0);
        break;
    }
    return out;
}

std::vector<std::uint8_t> system_command(Device& d, const std::vector<std::uint8_t>& s) {
    std::vector<std::uint8_t> out;
    switch (s[0]) {
    case 0x07: { // address, length, data
        // Layout: 07, address (4 bytes, big-endian), length (2 bytes), data. Length 0x0010 needs
        // exactly 23 bytes.
        if (s.size() < 7 || s.size() != 7u + ((s[5] << 8) | s[6])) {
            detail::violation(detail::pod_at(d.pod), "firmware data of the wrong length: " + hex(s));
            out.push_back(0);
            break;
        }
        // A refused write leaves the flash unchanged and replies 0.
        if (update_fault(d, SapUpdateFaultKind::RefuseWrite)) {
            out.push_back(0);
            break;
        }
        // Counted on every well-formed write before any byte is stored, even one with no data.
        const bool corrupt = update_fault(d, SapUpdateFaultKind::CorruptWrite);
        const std::uint32_t a = get32(s, 1);
        // NOR flash: programming only clears bits.
        for (std::size_t i = 7; i < s.size(); ++i) {
            const std::uint32_t at = a + std::uint32_t(i - 7);
            // Programming ANDs the new byte into the old: 0x0F over 0xF0 gives 0x00. Only an erase
            // restores 1 bits.
            d.firmware[at] = flash_byte(d, at) & s[i];
        }
        // Flips bit 0 of the first byte so a later CRC check over it fails.
        if (corrupt && s.size() > 7) d.firmware[a] ^= 0x01;
        if (s.size() > 7) note_written(d, a, a + std::uint32_t(s.size() - 7));
        // The data is kept and 1 is replied; the device disappears at its next command.
        if (update_fault(d, SapUpdateFaultKind::PowerLost)) d.gone = true;
        out.push_back(1);
        break;
    }
    case 0x05: {
        // The wait happens before any check, so refused erases take just as long.
        detail::wait_us(std::uint64_t(std::min(d.cfg.block_erase_ms, MAX_ERASE_MS)) * 1000);
        // A missing block byte becomes -1, whose size is 0, so the erase is refused.
        const int index = s.size() >= 2 ? s[1] : -1;
        const std::uint32_t size = sap_block_size(index);
        // RefuseErase is counted on every erase, because it is evaluated first.
        if (update_fault(d, SapUpdateFaultKind::RefuseErase) || size == 0 ||
            (d.cfg.locking && !region_holds(d.unlocked_region, index))) {
            out.push_back(0);
            break;
        }
        const std::uint32_t first = sap_block_start(index);
        // Removing the entries makes the whole block read 0xFF.
        d.firmware.erase(d.firmware.lower_bound(first), d.firmware.lower_bound(first + size));
        note_written(d, first, first + size);
        // Erasing into the main area breaks its record, and the firmware text drops to "0.00".
        if (first + size > MAIN_AREA) main_area_erased(d);
        out.push_back(1);
        break;
    }
    case 0x1F:
        // An absent parameter byte is stored as 0.
        d.fpga_parameter = s.size() >= 2 ? s[1] : 0;
        // The acknowledge is 1 either way; the outcome is read back with system command 0x20.
        if (update_fault(d, SapUpdateFaultKind::FpgaFails)) {
            d.fpga_result = "FPGA update failed";
        } else {
            d.fpga_result = "FPGA updated successfully";
            // Reports success but leaves the FPGA version as it was.
            if (!update_fault(d, SapUpdateFaultKind::FpgaUnchanged)) d.cfg.fpga = d.cfg.fpga_available;
        }
        // Counted on every FPGA update, whether it failed or not.
        if (update_fault(d, SapUpdateFaultKind::FpgaPowerLost)) d.gone = true;
        out.push_back(1);
        break;
    case 0x20:
        put_text(out, d.fpga_result);
        break;
    case 0x28:
        // Needs the command byte, a 4-byte address and a 4-byte length: 9 bytes.
        if (s.size() < 9) {
            out.push_back(0);
            break;
        }
        put32(out, crc32(d, get32(s, 1), get32(s, 5)));
        break;
    case 0x29:
        // Returns the configured values, not ones computed from the flash.
        put32(out, d.cfg.image_length);
        put32(out, d.cfg.image_crc);
        break;
    case 0x03: // restarts: only the acknowledge leaves
        restart(d);
        break;
    default:
        detail::violation(detail::pod_at(d.pod), "unknown system command " + hex(s));
        out.push_back(0);
        break;
    }
    return out;
}

} // namespace

// The pod is added before the device is stored, so the device number and the pod number are
// separate indices. The pod is always marked as supplying power.
int sap_add_device(SapDeviceConfig config) {
    config.pod.kind = config.usb ? PodKind::Kit : PodKind::StandAlone;
    if (config.usb) config.pod.kit.ident = config.identification;
    config.pod.supplies_power = true;
    Device d;
    d.cfg = std::move(config);
    d.pod = add_pod(d.cfg.pod);
    // Starts the counters for the configured faults.
    d.fault_seen.assign(d.cfg.faults.size(), 0);
    d.fault_applied.assign(d.cfg.faults.size(), 0);
    devices().push_back(std::move(d));
    return int(devices().size() - 1);
}

int sap_device_count() {
    return int(devices().size());
}
// A reference into devices(); invalidated by a later sap_add_device or by sap_clear_devices.
SapDeviceConfig& sap_device(int device) {
    return devices().at(std::size_t(device)).cfg;
}
int sap_device_pod(int device) {
    const int pod = devices().at(std::size_t(device)).pod;
    // Every front end asks for the pod before it looks whether the device is there: a pod restarting
    // after its reboot command leaves and comes back here (podsim/bootloader.cpp).
    detail::boot_poll(detail::pod_at(pod));
    return pod;
}
// Linear search for the device built on this pod; -1 when there is none.
int sap_device_of_pod(int pod) {
    const auto& d = devices();
    for (std::size_t i = 0; i < d.size(); ++i)
        if (d[i].pod == pod) return int(i);
    return -1;
}
// Only the device list is cleared here; the pods added by sap_add_device are not touched.
void sap_clear_devices() {
    devices().clear();
}

// Kind 0 gives the short form, "Velkor,0,name,second,1,0,third,fourth,rev". Any other kind adds
// the MAC, both uptimes and the user text; with fewer than six MAC bytes the MAC field is left
// empty.
std::string sap_information_text(int device) {
    const SapDeviceConfig& c = sap_device(device);
    std::string t = "Velkor," + std::to_string(c.kind) + "," + c.name + "," + c.second_text + ",1,0," +
                    c.third_text + "," + c.fourth_text + "," + c.revision;
    if (c.kind != 0) {
        char mac[32] = {};
        if (c.mac.size() >= 6)
            std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", c.mac[0], c.mac[1], c.mac[2],
                          c.mac[3], c.mac[4], c.mac[5]);
        t += std::string(",") + mac + "," + std::to_string(c.uptime_16) + "," + std::to_string(c.uptime_17) +
             ",fifth," + c.user_text + ",end";
    }
    return t;
}

// Scans the faults in order and returns the first that applies, so later entries do not count this
// payload. The command is compared with payload[1], the byte after the prefix. Command -1 matches
// any payload, count 0 applies for ever, and the returned pointer lives in cfg.faults.
const SapFault* sap_take_fault(int device, const std::vector<std::uint8_t>& payload) {
    Device& d = devices().at(std::size_t(device));
    // Faults may be added while the device runs (sap_device(d).faults).
    d.fault_seen.resize(d.cfg.faults.size(), 0);
    d.fault_applied.resize(d.cfg.faults.size(), 0);
    for (std::size_t i = 0; i < d.cfg.faults.size(); ++i) {
        const SapFault& f = d.cfg.faults[i];
        if (f.command >= 0 && (payload.size() < 2 || payload[1] != f.command)) continue;
        if (d.fault_seen[i]++ < f.skip) continue;
        if (f.count != 0 && d.fault_applied[i] >= f.count) continue;
        ++d.fault_applied[i];
        return &f;
    }
    return nullptr;
}

// A device marked gone by its last command is unplugged first, so this command and every later one
// get an empty reply until it is replugged.
std::vector<std::uint8_t> sap_handle_command(int device, const std::vector<std::uint8_t>& payload) {
    Device& d = devices().at(std::size_t(device));
    // A device that never came back from its reset, or lost its power: its acknowledge left, now it is
    // gone. A device of the kit is handled inside the kit's transfer, which holds the kit and tells it
    // when it ends: telling it from here would wait on that transfer for ever.
    if (d.gone) {
        d.gone = false;
        detail::pull_plug(detail::pod_at(d.pod));
    }
    // Nothing is recorded for a device that is unplugged.
    if (!plugged(d.pod)) return {};
    d.commands.push_back(payload);
    // Each payload is appended to the log as one hex line.
    if (!d.cfg.command_log.empty()) std::ofstream(d.cfg.command_log, std::ios::app) << hex(payload) << "\n";
    if (payload.size() < 2) {
        detail::violation(detail::pod_at(d.pod), "command without its command byte: " + hex(payload));
        // A payload of one byte has no command byte; it is recorded as a violation and answered
        // with a single 0.
        return {0};
    }
    const std::vector<std::uint8_t> stream(payload.begin() + 1, payload.end());
    if (payload[0] == PREFIX_DEVICE) return device_command(d, stream);
    if (payload[0] == PREFIX_SYSTEM) return system_command(d, stream);
    // Any other prefix carries a pod command: its reply ends with the acknowledge.
    std::vector<std::uint8_t> out = detail::pod_execute(detail::pod_at(d.pod), stream);
    CommandRecord r;
    r.time_us = now_us();
    r.payload = stream;
    r.reply = out;
    r.reply.push_back(ACK);
    detail::pod_at(d.pod).record.push_back(r);
    out.push_back(ACK);
    return out;
}

const std::vector<std::vector<std::uint8_t>>& sap_commands(int device) {
    return devices().at(std::size_t(device)).commands;
}

std::uint8_t sap_firmware_byte(int device, std::uint32_t address) {
    return flash_byte(devices().at(std::size_t(device)), address);
}

// Set-up write: bytes are stored as given, without the AND. The written flags are not set, so a
// restart ignores these bytes.
void sap_write_firmware(int device, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    Device& d = devices().at(std::size_t(device));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        d.firmware[address + std::uint32_t(i)] = bytes[i];
}

// Blocks 0..7 are 8 KiB, and blocks from 8 on are 64 KiB. Block 8 starts at base + 0x10000, right
// after 8 × 0x2000; block 9 starts at base + 0x20000.
std::uint32_t sap_block_start(int index) {
    if (index < 0 || index >= kSapBlockCount) return 0;
    return index < 8 ? kSapFlashBase + std::uint32_t(index) * 0x2000
                     : kSapFlashBase + std::uint32_t(index - 7) * 0x10000;
}

std::uint32_t sap_block_size(int index) {
    if (index < 0 || index >= kSapBlockCount) return 0;
    return index < 8 ? 0x2000 : 0x10000;
}

int sap_unlocked_region(int device) {
    return devices().at(std::size_t(device)).unlocked_region;
}

int sap_fpga_parameter(int device) {
    return devices().at(std::size_t(device)).fpga_parameter;
}

int sap_reset_count(int device) {
    return devices().at(std::size_t(device)).resets;
}

// ---- scenario files ----

namespace {

using detail::lower;
using detail::trim;

// Accepts decimal, or hexadecimal after "0x" or "$" in either case: "$ff" gives 255. Fails on an
// empty number, any other character, or a value above max; the check after each digit stops growth
// early.
bool number(const std::string& text, std::uint64_t max, std::uint64_t& out) {
    std::string t = lower(trim(text));
    int base = 10;
    if (t.rfind("0x", 0) == 0) {
        t = t.substr(2);
        base = 16;
    } else if (!t.empty() && t[0] == '$') {
        t = t.substr(1);
        base = 16;
    }
    if (t.empty()) return false;
    std::uint64_t v = 0;
    for (char ch : t) {
        const int digit = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                          : (base == 16 && ch >= 'a' && ch <= 'f')     ? ch - 'a' + 10
                                                                       : -1;
        if (digit < 0) return false;
        v = v * std::uint64_t(base) + std::uint64_t(digit);
        if (v > max) return false;
    }
    out = v;
    return true;
}

// Only the "127." prefix is checked.
bool loopback(const std::string& a) {
    return a.rfind("127.", 0) == 0;
}

struct Pending {
    SapDeviceConfig cfg;
    std::string flash_file;
};

struct Parser {
    std::vector<Pending> devices;
    std::string section, error, folder;
    int line_no = 0;

    // Stores the message with the current line number and returns false, so callers can write
    // return fail(...).
    bool fail(const std::string& what) {
        error = "line " + std::to_string(line_no) + ": " + what;
        return false;
    }

    // A file name relative to the scenario's folder.
    std::string in_folder(const std::string& v) const {
        // Empty and absolute names stay as given, as do all names when there is no folder.
        return !v.empty() && v[0] != '/' && !folder.empty() ? folder + "/" + v : v;
    }

    bool programmer_key(Pending& p, const std::string& key, const std::string& v) {
        SapDeviceConfig& c = p.cfg;
        std::uint64_t n = 0;
        std::map<std::string, std::string*> texts = {
            {"identification", &c.identification},
            {"firmware", &c.firmware},
            {"fpga", &c.fpga},
            {"fpga_available", &c.fpga_available},
            {"region", &c.region},
            {"name", &c.name},
            {"second_text", &c.second_text},
            {"third_text", &c.third_text},
            {"fourth_text", &c.fourth_text},
            {"revision", &c.revision},
            {"user_text", &c.user_text},
        };
        std::map<std::string, std::uint32_t*> numbers = {
            {"kind", &c.kind},
            {"uptime_16", &c.uptime_16},
            {"uptime_17", &c.uptime_17},
            {"block_erase_ms", &c.block_erase_ms},
            {"image_length", &c.image_length},
            {"image_crc", &c.image_crc},
        };
        if (auto t = texts.find(key); t != texts.end()) {
            *t->second = v;
        } else if (auto u = numbers.find(key); u != numbers.end()) {
            // Numeric keys take values up to 32 bits.
            if (!number(v, 0xFFFFFFFF, n)) return fail("number expected for " + key);
            *u->second = std::uint32_t(n);
        } else if (key == "address") {
            if (!loopback(v)) return fail("address must be in 127.0.0.0/8");
            c.address = v;
        } else if (key == "locked" || key == "usb" || key == "locking" || key == "firmware_valid") {
            // Values are not lower-cased, so only "yes" and "no" in lower case are accepted.
            if (v != "yes" && v != "no") return fail(key + " = yes | no");
            (key == "usb"              ? c.usb
             : key == "locking"        ? c.locking
             : key == "firmware_valid" ? c.pod.firmware_valid
                                       : c.locked) = v == "yes";
        } else if (key == "mac") {
            std::istringstream in(v);
            std::string b;
            c.mac.clear();
            // Each whitespace-separated token is read as hexadecimal: "00 1A 2B 3C 4D 5E" gives
            // six bytes.
            while (in >> b) {
                if (!number("0x" + b, 0xFF, n)) return fail("mac: hexadecimal bytes expected");
                c.mac.push_back(std::uint8_t(n));
            }
            if (c.mac.size() != 6) return fail("mac: six bytes expected");
        } else if (key == "flash_file") {
            p.flash_file = in_folder(v);
        } else if (key == "command_log") {
            c.command_log = in_folder(v);
        } else if (key == "host_pid_file") {
            c.host_pid_file = in_folder(v);
        } else {
            return fail("unknown key \"" + key + "\" in [programmer]");
        }
        return true;
    }

    bool fault_key(SapFault& f, const std::string& key, const std::string& v) {
        static const std::map<std::string, SapFaultKind> kinds = {
            {"drop_ack", SapFaultKind::DropAck},
            {"late_ack", SapFaultKind::LateAck},
            {"wrong_block", SapFaultKind::WrongBlock},
            {"second_sender", SapFaultKind::SecondSender},
            {"short_datagram", SapFaultKind::ShortDatagram},
            {"flood", SapFaultKind::Flood},
            {"cut_reply", SapFaultKind::CutReply},
            {"kill", SapFaultKind::Kill},
            {"kill_host", SapFaultKind::KillHost},
        };
        std::uint64_t n = 0;
        if (key == "kind") {
            auto k = kinds.find(lower(v));
            if (k == kinds.end()) return fail("unknown fault kind " + v);
            f.kind = k->second;
        } else if (key == "command") {
            // "any" stores -1, which sap_take_fault matches against every payload.
            if (lower(v) == "any") {
                f.command = -1;
            } else {
                if (!number(v, 0xFF, n)) return fail("command: a byte or any");
                f.command = int(n);
            }
        } else if (key == "skip" || key == "count") {
            if (!number(v, 0xFFFFFFFF, n)) return fail(key + ": number expected");
            (key == "skip" ? f.skip : f.count) = std::uint32_t(n);
        } else if (key == "value") {
            if (!number(v, 0xFFFFFFFF, n)) return fail("value: number expected");
            f.value = n;
        } else {
            return fail("unknown key \"" + key + "\" in [fault]");
        }
        return true;
    }

    bool update_fault_key(SapUpdateFault& f, const std::string& key, const std::string& v) {
        static const std::map<std::string, SapUpdateFaultKind> kinds = {
            {"refuse_write", SapUpdateFaultKind::RefuseWrite},
            {"corrupt_write", SapUpdateFaultKind::CorruptWrite},
            {"refuse_erase", SapUpdateFaultKind::RefuseErase},
            {"refuse_unlock", SapUpdateFaultKind::RefuseUnlock},
            {"reset_never_returns", SapUpdateFaultKind::ResetNeverReturns},
            {"fpga_fails", SapUpdateFaultKind::FpgaFails},
            {"fpga_unchanged", SapUpdateFaultKind::FpgaUnchanged},
            {"power_lost", SapUpdateFaultKind::PowerLost},
            {"fpga_power_lost", SapUpdateFaultKind::FpgaPowerLost},
        };
        std::uint64_t n = 0;
        if (key == "kind") {
            auto k = kinds.find(lower(v));
            if (k == kinds.end()) return fail("unknown update fault kind " + v);
            f.kind = k->second;
        } else if (key == "skip" || key == "count") {
            if (!number(v, 0xFFFFFFFF, n)) return fail(key + ": number expected");
            // update_fault treats count 0 as never, so a count of 0 here is stored as 0xFFFFFFFF,
            // which in practice means for ever.
            if (key == "count" && n == 0) n = 0xFFFFFFFF;
            (key == "skip" ? f.skip : f.count) = std::uint32_t(n);
        } else {
            return fail("unknown key \"" + key + "\" in [update_fault]");
        }
        return true;
    }

    bool line(std::string s) {
        ++line_no;
        // Only " #" with a leading space starts a trailing comment, so a '#' inside a value such
        // as "a#b" stays.
        if (const std::size_t hash = s.find(" #"); hash != std::string::npos) s = s.substr(0, hash);
        s = trim(s);
        if (s.empty() || s[0] == '#' || s[0] == ';') return true;
        if (s.front() == '[') {
            if (s.back() != ']') return fail("unclosed section");
            section = lower(trim(s.substr(1, s.size() - 2)));
            if (section == "programmer") {
                devices.emplace_back();
                devices.back().cfg.address = "127.0.0." + std::to_string(devices.size() + 1);
            } else if (section == "fault") {
                if (devices.empty()) return fail("[fault] before any [programmer]");
                devices.back().cfg.faults.emplace_back();
            } else if (section == "update_fault") {
                if (devices.empty()) return fail("[update_fault] before any [programmer]");
                devices.back().cfg.update_faults.emplace_back();
            } else {
                return fail("unknown section [" + section + "]");
            }
            return true;
        }
        const std::size_t eq = s.find('=');
        if (eq == std::string::npos) return fail("key = value expected");
        // Keys are accepted only after a [programmer] section has begun.
        if (devices.empty()) return fail("key outside a [programmer] section");
        const std::string key = lower(trim(s.substr(0, eq))), value = trim(s.substr(eq + 1));
        if (section == "programmer") return programmer_key(devices.back(), key, value);
        if (section == "update_fault")
            return update_fault_key(devices.back().cfg.update_faults.back(), key, value);
        // The remaining section is [fault].
        return fault_key(devices.back().cfg.faults.back(), key, value);
    }
};

} // namespace

// Devices are added only after the whole text has parsed, so a parse error adds none.
bool sap_load_scenario_text(const std::string& text, const std::string& folder, std::string* error) {
    Parser ps;
    ps.folder = folder;
    if (!detail::parse_scenario_lines(text, ps, error)) return false;
    for (Pending& p : ps.devices) {
        // Hardware kinds 13 and 14 are devices in their bootloader: they answer its version reads, and
        // their pod has the region bootloader with its banks and eMMC regions.
        const bool region_pod = p.cfg.kind == 13 || p.cfg.kind == 14;
        // Must be set before sap_add_device, which copies the pod configuration into add_pod.
        if (region_pod) p.cfg.pod.bootloader_mode = true;
        const int d = sap_add_device(p.cfg);
        if (region_pod) make_stand_alone_region_pod(sap_device_pod(d), StandAloneRegionPod{});
        detail::Pod& pod = detail::pod_at(sap_device_pod(d));
        pod.save_flash_path = p.flash_file;
        std::ifstream f(p.flash_file, std::ios::binary);
        // A missing file leaves the flash as configured. A short file fills only its own length,
        // and bytes beyond the pod's flash size are dropped.
        if (!p.flash_file.empty() && f) {
            std::vector<std::uint8_t> saved((std::istreambuf_iterator<char>(f)),
                                            std::istreambuf_iterator<char>());
            std::copy_n(saved.begin(), std::min(saved.size(), pod.t.flash.size()), pod.t.flash.begin());
        }
    }
    return true;
}

bool sap_load_scenario_file(const std::string& path, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::stringstream s;
    s << f.rdbuf();
    // The folder is the part before the last slash; with no slash it is empty, and relative names
    // stay as written.
    const std::size_t slash = path.rfind('/');
    return sap_load_scenario_text(s.str(), slash == std::string::npos ? std::string() : path.substr(0, slash),
                                  error);
}

} // namespace podsim
