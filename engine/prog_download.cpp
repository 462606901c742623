/*
 * Loads the programming algorithm's S-records into target RAM and checks them back.
 * walk_downloaded_bytes parses each line and keeps only records of the loaded section through
 * section_of. It hands each byte with its masked address to a sink: the gatherer, which batches
 * contiguous bytes into block writes, or a map for algorithm_download_image. The shared download
 * state records which section is in RAM, the overlay file, and whether the last overlay failed.
 * load_algorithm_srecords swaps sections on demand from that state, init_prg resets it before a
 * new run, and errors travel through eng.command_error.
 */
#include "engine/prog_download.h"

#include <algorithm>
#include <map>
#include <vector>

#include "engine/algfile.h"
#include "engine/engine_state.h"
#include "engine/prog_io.h"
#include "engine/prog_target.h"
#include "link/bdm.h"
#include "link/pod.h"
#include "link/ports.h"
#include "shell/strings.h"

namespace engine {

DownloadState download;

namespace {

// Contiguous runs of algorithm bytes are gathered here and written with one block write each. The
// gatherer is the loader's own, so an overlay load in the middle of programming leaves the program
// buffer untouched.
constexpr std::size_t kGatherMax = 39999;
struct Gatherer {
    std::vector<std::uint8_t> bytes;
    std::uint32_t block_start = 0;
    // 0xFFFFFFFF as next_address makes the first byte start a new run.
    std::uint32_t next_address = 0xFFFFFFFF;
};
Gatherer gather;
// First address where verify_prg failed; verify_prg_failed_address reads it back.
std::uint32_t failed_address = 0;

// A failed write sets command_error; the buffer is emptied either way and the next byte starts a
// new run.
void gather_flush() {
    if (!gather.bytes.empty()) {
        if (!prog_target().write_block(gather.block_start, gather.bytes.data(),
                                       static_cast<std::uint32_t>(gather.bytes.size())))
            eng.command_error = true;
    }
    gather.bytes.clear();
    gather.next_address = 0xFFFFFFFF;
}

void gather_byte(std::uint32_t address, std::uint8_t b) {
    // A run breaks on a gap or at kGatherMax bytes: bytes at 0x100, 0x101 and 0x200 give one
    // 2-byte write, then a new run at 0x200. After a failed flush the byte is dropped and the walk
    // stops.
    if (address != gather.next_address || gather.bytes.size() >= kGatherMax) {
        gather_flush();
        gather.block_start = address;
        if (eng.command_error) return;
    }
    gather.bytes.push_back(b);
    gather.next_address = address + 1;
}

// The section is the address's bits outside section_mask. The first section seen while pending
// becomes the loaded one, and records of other sections are skipped. With mask 0xFFFF, 0x388000 is
// section 0x380000 and is written at 0x8000; without a mask every address passes unchanged.
bool section_of(std::uint32_t address, std::uint32_t& masked) {
    const AlgorithmDirectives& d = algfile.algorithm_directives;
    masked = address;
    if (!d.section_mask_given) return true;
    std::uint32_t section = address & ~d.section_mask;
    if (download.first_section_pending) {
        download.loaded_section = section;
        download.first_section_pending = false;
    }
    if (section != download.loaded_section) return false;
    masked = address & d.section_mask;
    return true;
}

} // namespace

void init_prog_download() {
    download = DownloadState{};
    gather = Gatherer{};
    failed_address = 0;
}
void shutdown_prog_download() {
    init_prog_download();
}

// Six hex digits: bits 16-23, then the low 16 bits; any higher bits are dropped.
std::string HexAddr(std::uint32_t address) {
    return shell::HexB(static_cast<std::uint8_t>(address >> 16)) +
           shell::HexW(static_cast<std::uint16_t>(address));
}

std::uint16_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint16_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint16_t>(c - 'a' + 10);
    return 0xFFFF;
}

bool hex_pair(std::string_view text, std::size_t pos, std::uint8_t& value) {
    std::uint32_t v = 0;
    if (!hex_number(text, pos, 2, v)) return false;
    value = static_cast<std::uint8_t>(v);
    return true;
}

bool hex_number(std::string_view text, std::size_t pos, std::size_t digits, std::uint32_t& value) {
    // pos is checked before the subtraction so it cannot wrap, and more than 8 digits would not
    // fit 32 bits. "1A" at pos 0 with 2 digits gives 0x1A; a non-hex digit fails without touching
    // value.
    if (pos > text.size() || text.size() - pos < digits || digits > 8) return false;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        std::uint16_t d = hex_digit(text[pos + i]);
        if (d > 15) return false;
        v = (v << 4) | d;
    }
    value = v;
    return true;
}

std::uint32_t verify_prg_failed_address() {
    return failed_address;
}

namespace {

// The records of the algorithm's section that the download writes, each byte handed to `put` at the
// address it is written to, in file order; false when a record is malformed (command_error set) or
// `put` failed.
template <class Put> bool walk_downloaded_bytes(const std::vector<std::string>& lines, Put put) {
    for (const std::string& line : lines) {
        SrecLine rec;
        SrecStatus st = decode_srecord_line(line, true, rec);
        if (st == SrecStatus::not_data) continue;
        if (st == SrecStatus::malformed) {
            eng.command_error = true;
            return false;
        }
        std::uint32_t address = 0;
        if (!section_of(rec.address, address)) continue;
        // record_data_count keeps the byte count of the last record in the section.
        download.record_data_count = rec.byte_count;
        for (std::size_t i = 0; i < rec.data.size(); ++i)
            if (!put(address + static_cast<std::uint32_t>(i), rec.data[i])) return false;
    }
    return true;
}

} // namespace

void download_algorithm_srecords(const std::string& file_name) {
    eng.command_error = false;
    // The file name is kept for later overlay loads by load_algorithm_srecords.
    download.overlay_file_name = file_name;
    std::vector<std::string> lines;
    if (!read_algorithm_text(file_name, lines)) {
        eng.command_error = true;
        return;
    }
    gather = Gatherer{};
    walk_downloaded_bytes(lines, [](std::uint32_t address, std::uint8_t b) {
        gather_byte(address, b);
        return !eng.command_error;
    });
    // The last run is written only when nothing failed, and the gatherer is cleared again so no
    // bytes carry into a later load.
    if (!eng.command_error) gather_flush();
    gather = Gatherer{};
}

bool algorithm_download_image(const std::string& file_name, std::map<std::uint32_t, std::uint8_t>& image) {
    image.clear();
    std::vector<std::string> lines;
    if (!read_algorithm_text(file_name, lines)) return false;
    // As CM's download starts: the first section found is the one loaded.
    const DownloadState kept = download;
    const bool error = eng.command_error;
    download.first_section_pending = true;
    download.loaded_section = 0;
    const bool read = walk_downloaded_bytes(lines, [&image](std::uint32_t address, std::uint8_t b) {
        image[address] = b;
        return true;
    });
    // The section state and error flag are put back, so building this image leaves CM's download
    // untouched; a later byte at the same address replaces an earlier one.
    download = kept;
    eng.command_error = error;
    return read;
}

std::uint32_t load_algorithm_srecords(std::uint32_t address, bool show) {
    const AlgorithmDirectives& d = algfile.algorithm_directives;
    // Address 0 or no section mask passes through unchanged. Otherwise the result is the
    // in-section address, and the overlay is reloaded when its section differs from the loaded one
    // or the last overlay failed.
    if (!d.section_mask_given || address == 0) return address;
    std::uint32_t result = address & d.section_mask;
    std::uint32_t section = address & ~d.section_mask;
    if (section != download.loaded_section || download.overlay_failed) {
        download.loaded_section = section;
        bool saved_error = eng.command_error;
        std::uint16_t saved_count = download.record_data_count;
        if (show) {
            out_end_partial();
            out("Loading programming algorithm routine...");
        }
        download_algorithm_srecords(download.overlay_file_name);
        download.overlay_failed = eng.command_error;
        if (download.overlay_failed) {
            out_end_partial();
            out("Error reading ." + eng.device_family_digits + "P file." + BEL);
        } else if (show) {
            out("Done.");
        }
        // The caller's error flag and record count are restored, so an overlay failure shows only
        // through overlay_failed and its message.
        eng.command_error = saved_error;
        download.record_data_count = saved_count;
    }
    return result;
}

bool verify_prg(const std::string& file_name) {
    std::vector<std::string> lines;
    if (!read_algorithm_text(file_name, lines)) return false;
    // The section checked is the one in RAM (loaded_section), not the first one found in the file.
    bool first_pending = true;
    std::uint32_t section_seen = 0;
    const AlgorithmDirectives& d = algfile.algorithm_directives;
    std::vector<std::uint8_t> target;
    for (const std::string& line : lines) {
        SrecLine rec;
        SrecStatus st = decode_srecord_line(line, true, rec);
        if (st == SrecStatus::not_data) continue;
        if (st == SrecStatus::malformed) return false;
        std::uint32_t address = rec.address;
        if (d.section_mask_given) {
            std::uint32_t section = address & ~d.section_mask;
            if (first_pending) {
                section_seen = download.loaded_section;
                first_pending = false;
            }
            if (section != section_seen) continue;
            address &= d.section_mask;
        }
        if (rec.data.empty()) continue;
        target.assign(rec.data.size(), 0);
        bool read =
            prog_target().read_block(address, target.data(), static_cast<std::uint32_t>(target.size()));
        for (std::size_t i = 0; i < rec.data.size(); ++i) {
            // A failed read or the first differing byte stops the check and records that address
            // in failed_address and eng.srecord_address.
            if (!read || target[i] != rec.data[i]) {
                failed_address = address + static_cast<std::uint32_t>(i);
                eng.srecord_address = failed_address;
                return false;
            }
        }
    }
    return true;
}

bool enable_hcs12_pll(std::uint16_t synr, std::uint16_t refdv, std::uint16_t delay) {
    std::uint16_t io_delay_at_entry = targetlink::bdm_state().IO_DELAY_CNT;
    auto fail = [&] {
        out_end_partial();
        out("Error : Attempt to enable PLL failed.");
        return false;
    };
    // Sets the CLKSW bit in the BDM status, writes synr and refdv, and sets bit 0x10 at 0x0037. It
    // then polls bit 0x08 there up to 100 times, 10 ms apart (about one second), before setting
    // bit 0x80 at 0x0039.
    std::uint8_t status = targetlink::bdm_read_status();
    targetlink::bdm_write_status(static_cast<std::uint8_t>(status | targetlink::BDM_STATUS_CLKSW));
    targetlink::bdm_write_byte(0x0034, static_cast<std::uint8_t>(synr));
    targetlink::bdm_write_byte(0x0035, static_cast<std::uint8_t>(refdv));
    std::uint8_t crgflg = targetlink::bdm_read_byte(0x0037);
    targetlink::bdm_write_byte(0x0037, static_cast<std::uint8_t>(crgflg | 0x10));
    int waits = 0;
    while ((targetlink::bdm_read_byte(0x0037) & 0x08) == 0) {
        if (++waits > 100) return fail();
        clock_delay_us(10'000);
    }
    std::uint8_t clksel = targetlink::bdm_read_byte(0x0039);
    targetlink::bdm_write_byte(0x0039, static_cast<std::uint8_t>(clksel | 0x80));
    clock_delay_us(50'000);
    // Link timing after the switch: resync when the frequency is known, a frequency check when
    // delay is 0xFF, and otherwise delay is used as IO_DELAY_CNT.
    if (targetlink::pod_state().target_frequency_known) {
        targetlink::resync_target_speed(10);
    } else if (delay == 0xFF) {
        clock_delay_us(150'000);
        targetlink::check_target_frequency_change();
    } else {
        clock_delay_us(150'000);
        targetlink::bdm_state().IO_DELAY_CNT = delay;
        targetlink::send_pod_timing();
    }
    if (!targetlink::bdm_register_test()) {
        // A failed register test puts the delay from entry back.
        targetlink::bdm_state().IO_DELAY_CNT = io_delay_at_entry;
        return fail();
    }
    return true;
}

bool init_prg() {
    // With srecord_address at 0xFFFFFFFF only the directives are parsed and the section state is
    // kept.
    if (eng.srecord_address == 0xFFFFFFFF) return parse_algorithm_directives();
    bool ok = parse_algorithm_directives();
    download.pll_step_active = false;
    download.first_section_pending = true;
    download.loaded_section = 0;
    download.overlay_failed = false;
    const AlgorithmDirectives& d = algfile.algorithm_directives;
    if (ok && d.pll_requested) {
        download.pll_step_active = true;
        targetlink::pod_state().pll_switch_in_progress = true;
        // The flags mark the PLL step while it runs; IO_DELAY_CNT is put back to its value from
        // before the step on either outcome.
        std::uint16_t saved = targetlink::bdm_state().IO_DELAY_CNT;
        ok = enable_hcs12_pll(d.pll_synr, d.pll_refdv, d.pll_link_delay);
        download.pll_step_active = false;
        targetlink::pod_state().pll_switch_in_progress = false;
        targetlink::bdm_state().IO_DELAY_CNT = saved;
    }
    return ok;
}

} // namespace engine
