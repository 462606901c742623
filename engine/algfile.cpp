// Algorithm files: CRC-16, the keyword pass and the header/USER= pass.
#include "engine/algfile.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/command_table.h"
#include "engine/engine_hooks.h"
#include "engine/runtime/runtime.h"
#include "objfiles/hex_digits.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text_lines.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/timer.h"

namespace engine {

namespace {

constexpr char kBel[] = "\x07";
constexpr const char* kProgrammerVersion = "5.74.00.00";
constexpr std::size_t kMaxLine = 255;

struct AlgfileModule {
    AlgorithmTarget* target = nullptr;
    std::vector<std::string> source_lines; // the algorithm-source list (SA)
    bool erase_reset_first_seen = false;
    std::string refused_version; // REQUIRES_PROG_VERSION= above ours
};
AlgfileModule mod;

bool is_chalbrook() {
    return shell::program_state.program_kind == shell::ProgramKind::chalbrook;
}

std::string family_ext() {
    return "." + eng.device_family_digits + "P";
}

constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
}
// Remainder of i * x^16 modulo the CCITT polynomial 0x1021, for every byte value i.
constexpr std::array<std::uint16_t, 256> kCrcTable = make_crc_table();

// Algorithm files are found whatever the case of their name ("FLASH.12p" for "flash.12P").
bool read_file_any_case(const std::string& name, std::string& bytes) {
    const auto found = platform::find_file_case_blind(name);
    return found && platform::read_file(*found, bytes);
}

bool is_hex_digit(char c) {
    return objfiles::hex_digit_value[static_cast<unsigned char>(c)] <= 15;
}

// Stops the busy indicator and ends the program in CHalbrook, or returns false in Halbrook.
bool stop_pass(int chalbrook_code) {
    shell::TwiddleStop();
    if (is_chalbrook()) internal_prog_halt(chalbrook_code);
    return false;
}

} // namespace

// ---- CRC-16 ---------------------------------------------------------------------------------------------

std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>(kCrcTable[crc >> 8] ^ ((crc << 8) & 0xFF00) ^ byte);
}

std::uint16_t crc16_of(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (char c : bytes)
        crc = crc16_update(crc, static_cast<std::uint8_t>(c));
    return crc;
}

bool test_crc(std::uint16_t& crc, const std::string& file_name) {
    crc = 0;
    std::string bytes;
    if (!read_file_any_case(file_name, bytes)) return false;
    std::size_t count = bytes.find('\x1A');
    if (count == std::string::npos) count = bytes.size();
    crc = crc16_of(std::string_view(bytes).substr(0, count));
    count += 1; // the 0x1A
    if (bytes.size() < count + 2) return false;
    const std::uint16_t stored = static_cast<std::uint16_t>(
        static_cast<std::uint8_t>(bytes[count]) | (static_cast<std::uint8_t>(bytes[count + 1]) << 8));
    return crc == stored;
}

bool check_algorithm_file_crc(const std::string& file_name) {
    // A file that cannot be read is not "modified": the load that follows reports it.
    if (!platform::find_file_case_blind(file_name)) return true;
    std::uint16_t crc = 0;
    if (test_crc(crc, file_name)) return true;
    shell::writeln_status("");
    shell::writeln_status("WARNING - Selected " + family_ext() + " file has been modified. CRC16 = $" +
                          shell::HexW(crc) + kBel);
    return false;
}

// ---- S-record lines -------------------------------------------------------------------------------------

SrecStatus decode_srecord_line(std::string_view line, bool decode, SrecLine& out) {
    out = SrecLine{};
    if (line.size() < 2 || line[0] != 'S' || line[1] < '1' || line[1] > '3') return SrecStatus::not_data;
    out.type = line[1] - '0';
    const std::size_t addr_digits = 2 + 2 * static_cast<std::size_t>(out.type); // 4, 6, 8
    if (line.size() < 4) return SrecStatus::malformed;
    const std::uint32_t count = objfiles::hex_pair_value(line[2], line[3]);
    if (count > 255) return SrecStatus::malformed;
    // count covers the address, the data and the checksum byte; all of them must be on the line.
    const std::size_t overhead = addr_digits / 2 + 1;
    if (count < overhead || line.size() < 4 + 2 * static_cast<std::size_t>(count))
        return SrecStatus::malformed;
    const std::size_t data_bytes = count - overhead;
    if (data_bytes > kMaxSrecData) return SrecStatus::malformed;
    std::uint32_t sum = count;
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < addr_digits; i += 2) {
        const std::uint32_t b = objfiles::hex_pair_value(line[4 + i], line[5 + i]);
        if (b > 255) return SrecStatus::malformed;
        address = (address << 8) | b;
        sum += b;
    }
    out.address = address;
    out.byte_count = static_cast<std::uint16_t>(data_bytes);
    const std::size_t data_col = 4 + addr_digits;
    if (decode) out.data.reserve(data_bytes);
    for (std::size_t i = 0; i < data_bytes; ++i) {
        const std::uint32_t b = objfiles::hex_pair_value(line[data_col + 2 * i], line[data_col + 2 * i + 1]);
        if (b > 255) return SrecStatus::malformed;
        sum += b;
        if (decode) out.data.push_back(static_cast<std::uint8_t>(b));
    }
    const std::size_t ck_col = data_col + 2 * data_bytes;
    const std::uint32_t ck = objfiles::hex_pair_value(line[ck_col], line[ck_col + 1]);
    if (ck > 255) return SrecStatus::malformed;
    if (((sum + ck) & 0xFF) != 0xFF) return SrecStatus::checksum_mismatch;
    return SrecStatus::ok;
}

bool read_algorithm_text(const std::string& file_name, std::vector<std::string>& lines) {
    lines.clear();
    std::string bytes;
    if (!read_file_any_case(file_name, bytes)) return false;
    const std::size_t eot = bytes.find('\x1A');
    if (eot != std::string::npos) bytes.resize(eot);
    lines = platform::split_lines(bytes);
    for (auto& l : lines)
        if (l.size() > kMaxLine) l.resize(kMaxLine);
    return true;
}

// ---- Column helpers ---------------------------------------------------------------------------------------

std::string column_text(const std::string& line, std::size_t first, std::size_t last) {
    if (first < 1 || first > line.size() || last < first) return {};
    last = std::min(last, line.size());
    return line.substr(first - 1, last - first + 1);
}

bool has_char_at(const std::string& line, std::size_t column, char c) {
    return column >= 1 && column <= line.size() && line[column - 1] == c;
}

bool hex_field(const std::string& line, std::size_t first, std::size_t last, std::uint32_t& value) {
    // "$" + field read as a number: blanks around it are allowed, at most eight digits.
    const std::string text = shell::Trim(column_text(line, first, last));
    value = 0;
    if (text.empty() || text.size() > 8) return false;
    for (char c : text) {
        if (!is_hex_digit(c)) return false;
        value = (value << 4) | objfiles::hex_digit_value[static_cast<unsigned char>(c)];
    }
    return true;
}

namespace {

bool decimal_field(const std::string& line, std::size_t first, std::size_t last, std::uint32_t& value) {
    std::int32_t v = 0;
    const std::string text = column_text(line, first, last);
    if (!shell::Str2Long(text, v) || v < 0) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool starts_with(const std::string& line, std::string_view key) {
    return line.compare(0, key.size(), key) == 0;
}

// Merged entry of adjacent ranges: a row that ends right before the new range, or starts right after
// it, grows instead of a new row being added.
bool merge_range(std::uint16_t& count, auto& rows, std::uint32_t start, std::uint32_t end, int capacity) {
    bool extended = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        auto& r = rows[i];
        if (std::uint64_t{r.end} + 1 == start) {
            r.end = end;
            extended = true;
        }
        if (std::int64_t{r.start} - 1 == std::int64_t{end}) {
            r.start = start;
            extended = true;
        }
    }
    if (extended) return true;
    if (count >= capacity) return false;
    rows[count].start = start;
    rows[count].end = end;
    ++count;
    return true;
}

void table_full(const char* keyword, int rows) {
    eng.command_error = true;
    shell::writeln_status("");
    shell::write_status(std::string("Error - Too many ") + keyword + " lines in algorithm (at most " +
                        std::to_string(rows) + ").");
}

enum class KeywordResult { none, applied, refused };

void verbose_write(const std::string& text) {
    if (eng.verbose) shell::writeln_status(text);
}

// WRITE_BYTE_DELAY_AND_SYNC= and WRITE_BYTE_AND_SYNC=.
void write_byte_and_sync(std::uint32_t value, std::uint32_t address, std::uint32_t delay_ms) {
    if (!mod.target) return;
    mod.target->write_byte(address, static_cast<std::uint8_t>(value));
    if (delay_ms) mod.target->serviced_wait_ms(delay_ms);
    mod.target->resync_target_speed(3);
}

KeywordResult apply_keyword(const std::string& line) {
    auto& d = algfile.algorithm_directives;
    KeywordResult result = KeywordResult::none;
    auto hit = [&] { result = KeywordResult::applied; };
    auto bad = [&] { eng.command_error = true; };
    std::uint32_t a = 0, b = 0, c = 0;

    if (starts_with(line, "RUNNING_ALGORITHM")) hit(), d.running_algorithm = true;
    if (starts_with(line, "NO_BYTE_WRITES")) hit(), d.no_byte_writes = true;
    if (starts_with(line, "SPEED_SHIFT_AFTER_ENABLE")) hit(), d.speed_shift_after_enable = true;
    if (starts_with(line, "RUNNING_TIMEOUT_IN_SEC") && has_char_at(line, 23, '=') &&
        has_char_at(line, 32, '/')) {
        hit();
        // Seconds become microseconds in 32 bits: more than 4294 s would wrap.
        if (decimal_field(line, 24, 31, a) && a >= 1 && a <= 4294)
            d.running_timeout_us = a * 1'000'000u;
        else
            bad();
    }
    if (starts_with(line, "ERASE_CONFIRMATION=")) {
        hit();
        d.erase_confirmation = true;
        d.erase_confirmation_text = column_text(line, 20, kMaxLine);
    }
    if (starts_with(line, "NO_SERIALIZE")) hit(), d.serialize_allowed = false;
    if (starts_with(line, "NO_CRC")) hit(), d.crc_allowed = false;
    if (starts_with(line, "NO_INDIVIDUAL_WRITES")) hit(), d.no_individual_writes = true;
    if (starts_with(line, "NOSORT")) hit(), eng.sort_enabled = false;
    if (starts_with(line, "NO_BASE_ADDRESS")) {
        hit();
        d.no_base_address = true;
        if (has_char_at(line, 16, '=') && has_char_at(line, 25, '/')) {
            if (hex_field(line, 17, 24, a))
                eng.base_address = a;
            else
                bad();
        }
    }
    if (starts_with(line, "NO_BUFFERING")) hit(), d.buffering = false;
    if (starts_with(line, "MOVE_ADDRESSES=") && has_char_at(line, 24, '/') && has_char_at(line, 33, '/') &&
        has_char_at(line, 42, '/')) {
        hit();
        if (hex_field(line, 16, 23, a) && hex_field(line, 25, 32, b) && hex_field(line, 34, 41, c)) {
            if (!algfile.move_addresses.add(MoveRow{a, b, c})) table_full("MOVE_ADDRESSES=", kRangeRows);
        } else {
            bad();
        }
    }
    auto range_keyword = [&](const char* key, std::size_t s1, std::size_t s2, auto& table) {
        const std::size_t len = std::char_traits<char>::length(key);
        // start field, "/", end field, "/"; fields of 8 digits right after the keyword.
        if (!starts_with(line, key) || !has_char_at(line, s1, '/') || !has_char_at(line, s2, '/')) return;
        hit();
        if (!hex_field(line, len + 1, s1 - 1, a) || !hex_field(line, s1 + 1, s2 - 1, b)) return bad();
        if (!merge_range(table.count, table.rows, a, b, table.capacity)) table_full(key, table.capacity);
    };
    range_keyword("PRESERVE_RANGE=", 24, 33, algfile.preserve_ranges);
    range_keyword("CRC_KEEPOUT_RANGE=", 27, 36, algfile.crc_keepout_ranges);
    range_keyword("VERIFY_KEEPOUT_RANGE=", 30, 39, algfile.verify_keepout_ranges);
    if (starts_with(line, "TEST_VALUE=") && has_char_at(line, 14, '/') && has_char_at(line, 23, '/') &&
        has_char_at(line, 32, '/') && has_char_at(line, 41, '/') && has_char_at(line, 44, '/') &&
        has_char_at(line, 48, '/') && has_char_at(line, 52, '/')) {
        hit();
        std::uint32_t kind = 0, w = 0, f = 0, t = 0;
        if (hex_field(line, 12, 13, kind) && kind == 0 && hex_field(line, 15, 22, a) &&
            hex_field(line, 24, 31, b) && hex_field(line, 33, 40, c) && hex_field(line, 42, 43, w) &&
            hex_field(line, 45, 47, f) && hex_field(line, 49, 51, t)) {
            TestValueRow row;
            row.kind = 0;
            row.address = a;
            row.mask = b;
            row.value = c;
            row.dialog_type = static_cast<std::uint8_t>(w <= 4 ? w : 0);
            row.dialog_buttons = static_cast<std::uint16_t>(f & 0x7FF);
            if (row.dialog_buttons == 0) row.dialog_buttons = 4;
            row.stop_answer = t <= 10 ? t : 0;
            const std::size_t last_slash = line.rfind('/');
            row.message =
                shell::Trim(column_text(line, 53, last_slash)); // up to, not including, the last "/"
            if (!algfile.test_values.add(row)) table_full("TEST_VALUE=", kTestValueRows);
        } else {
            bad();
        }
    }
    if (starts_with(line, "COMMENT1=")) {
        hit();
        d.comment1 = column_text(line, 10, kMaxLine);
        if (!is_chalbrook() && hooks.set_panel_label) hooks.set_panel_label("CommentLabel1", d.comment1);
    }
    if (starts_with(line, "COMMENT2=")) {
        hit();
        d.comment2 = column_text(line, 10, kMaxLine);
        if (!is_chalbrook() && hooks.set_panel_label) hooks.set_panel_label("CommentLabel2", d.comment2);
    }
    if (starts_with(line, "WRITE_BYTE_DELAY_AND_SYNC=") && has_char_at(line, 29, '/') &&
        has_char_at(line, 38, '/') && has_char_at(line, 43, '/')) {
        hit();
        std::uint32_t ms = 0;
        if (hex_field(line, 27, 28, a) && hex_field(line, 30, 37, b) && hex_field(line, 39, 42, ms))
            write_byte_and_sync(a, b, ms);
        else
            bad();
    }
    if (starts_with(line, "WRITE_BYTE_AND_SYNC=") && has_char_at(line, 23, '/') &&
        has_char_at(line, 32, '/')) {
        hit();
        if (hex_field(line, 21, 22, a) && hex_field(line, 24, 31, b))
            write_byte_and_sync(a, b, 0);
        else
            bad();
    }
    if (starts_with(line, "ERASE_REQUIRES_A_RESET=") && has_char_at(line, 28, '/') &&
        has_char_at(line, 31, '/') && has_char_at(line, 34, '/')) {
        hit();
        if (hex_field(line, 24, 27, a) && hex_field(line, 29, 30, b) && hex_field(line, 32, 33, c)) {
            ErasePreset& p = mod.erase_reset_first_seen ? d.erase_reset_2 : d.erase_reset_1;
            p = ErasePreset{true, a, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)};
            mod.erase_reset_first_seen = true;
        } else {
            bad();
        }
    }
    if (starts_with(line, "ADDR_RANGE=") && has_char_at(line, 20, '/') && has_char_at(line, 29, '/')) {
        hit();
        if (hex_field(line, 12, 19, a) && hex_field(line, 21, 28, b)) {
            if (!algfile.address_ranges.add(RangeRow{a, b})) table_full("ADDR_RANGE=", kRangeRows);
        } else {
            bad();
        }
    }
    if (starts_with(line, "BLOCKING_MASK=") && has_char_at(line, 23, '/')) {
        hit();
        if (hex_field(line, 15, 22, a)) {
            BlockingRow row{a, 0, 0xFFFFFFFF};
            if (has_char_at(line, 32, '/') && has_char_at(line, 41, '/')) {
                if (!hex_field(line, 24, 31, row.start) || !hex_field(line, 33, 40, row.end)) bad();
            }
            if (!eng.command_error) {
                if (algfile.blocking_masks.add(row))
                    d.blocking_masks_given = true;
                else
                    table_full("BLOCKING_MASK=", kRangeRows);
            }
        } else {
            bad();
        }
    }
    if (starts_with(line, "SHOWTIMEAFTERHRESET")) {
        hit();
        shell::writeln_status("Time from HReset de-assertion = " + shell::timer_elapsed_text());
    }
    if (starts_with(line, "DELAY=") && has_char_at(line, 11, '/')) {
        hit();
        if (decimal_field(line, 7, 10, a)) {
            if (mod.target && a) mod.target->serviced_wait_ms(a);
        } else {
            bad();
        }
    }
    if (starts_with(line, "BOUNDARY_MASK=") && has_char_at(line, 23, '/')) {
        hit();
        if (hex_field(line, 15, 22, a)) {
            d.boundary_mask = a;
            d.boundary_mask_given = true;
        } else {
            bad();
        }
    }
    if (starts_with(line, "SHORT_TABLE")) hit(), d.short_table = true;
    if (starts_with(line, "FORCE_TABLE_ADDR=") && has_char_at(line, 26, '/') && has_char_at(line, 35, '/')) {
        hit();
        if (hex_field(line, 18, 25, a) && hex_field(line, 27, 34, b) && a >= 1 && a <= kForcedEntries) {
            d.force_table = true;
            d.forced_entries[a] = b;
        }
    }
    if (starts_with(line, "BLANK_MODULE_ONLY")) hit(), d.blank_module_only = true;
    if (starts_with(line, "DO_NOT_EXPAND_BUFFER_SIZE")) hit();
    if (starts_with(line, "SET_TIMING=") && has_char_at(line, 14, '/')) {
        hit();
        if (hex_field(line, 12, 13, a))
            d.set_timing_count = static_cast<std::uint16_t>(a);
        else
            bad();
    }
    if (starts_with(line, "ADDRESS_PAGING=") && has_char_at(line, 24, '/') && has_char_at(line, 33, '/')) {
        hit();
        if (hex_field(line, 16, 23, a) && hex_field(line, 25, 32, b)) {
            d.paging_mask = a;
            d.paging_value = b;
            d.paging_inverse_mask = ~a;
            d.paging_given = true;
        } else {
            bad();
        }
    }
    if (starts_with(line, "SRECORD_SECTION_MASK=") && has_char_at(line, 30, '/')) {
        hit();
        if (hex_field(line, 22, 29, a)) {
            d.section_mask = a;
            d.section_mask_given = true;
        }
    }
    if (starts_with(line, "PROGRAMMING_ALSO_DOES_VERIFY")) hit(), d.programming_also_verifies = true;
    if (starts_with(line, "NO_ON_CHIP_RAM")) hit();
    if (starts_with(line, "FIXED_ADDRESS_READ")) hit(), d.fixed_address_read = true;
    if (starts_with(line, "PARAM=") && has_char_at(line, 8, '/') && has_char_at(line, 17, '/')) {
        hit();
        const char digit = line.size() >= 7 ? line[6] : ' ';
        if (digit >= '0' && digit <= '7' && hex_field(line, 9, 16, a)) {
            const int i = digit - '0';
            if (!d.algorithm_param_set[i]) {
                d.algorithm_params[i] = a;
                d.algorithm_param_set[i] = true;
            }
        }
    }
    if (starts_with(line, "NO_TIMING_TEST")) hit(), d.timing_test_enabled = false;
    if (starts_with(line, "REQUIRES_PROG_VERSION=") && has_char_at(line, 24, '.') &&
        has_char_at(line, 27, '/')) {
        hit();
        const std::string wanted = column_text(line, 23, 26);
        if (wanted > std::string(kProgrammerVersion).substr(0, 4)) {
            mod.refused_version = wanted;
            result = KeywordResult::refused;
            return result;
        }
    }
    // WRITE_LONG=, WRITE_WORD=, WRITE_BYTE=: the value's hex digits from column 12, "/", an eight-digit
    // address, "/". A write whose value or address does not read is not made.
    auto write_keyword = [&](const char* key, const char* what, std::size_t digits, auto write) {
        const std::size_t s1 = 12 + digits;
        const std::size_t s2 = s1 + 9;
        if (!starts_with(line, key) || !has_char_at(line, s1, '/') || !has_char_at(line, s2, '/')) return;
        hit();
        if (!hex_field(line, 12, s1 - 1, a) || !hex_field(line, s1 + 1, s2 - 1, b)) return bad();
        const std::string value = digits == 8   ? shell::HexL(a)
                                  : digits == 4 ? shell::HexW(static_cast<std::uint16_t>(a))
                                                : shell::HexB(static_cast<std::uint8_t>(a));
        verbose_write(std::string("Writing ") + what + " $" + value + " to address $" + shell::HexL(b));
        if (mod.target) write(*mod.target, b, a);
    };
    write_keyword("WRITE_LONG=", "long", 8,
                  [](AlgorithmTarget& t, std::uint32_t at, std::uint32_t v) { t.write_long(at, v); });
    write_keyword("WRITE_WORD=", "word", 4, [](AlgorithmTarget& t, std::uint32_t at, std::uint32_t v) {
        t.write_word(at, static_cast<std::uint16_t>(v));
    });
    write_keyword("WRITE_BYTE=", "byte", 2, [](AlgorithmTarget& t, std::uint32_t at, std::uint32_t v) {
        t.write_byte(at, static_cast<std::uint8_t>(v));
    });
    if (starts_with(line, "ENABLE_HCS12_PLL=") && has_char_at(line, 20, '/') && has_char_at(line, 23, '/')) {
        hit();
        const bool before = eng.command_error;
        if (hex_field(line, 18, 19, a)) {
            d.pll_requested = true;
            d.pll_synr = static_cast<std::uint16_t>(a);
            if (has_char_at(line, 33, '/')) {
                // SYNR/REFDV/clock. A clock of 0 would divide by zero below.
                if (hex_field(line, 21, 22, b) && decimal_field(line, 24, 32, c) && c > 0) {
                    d.pll_refdv = static_cast<std::uint16_t>(b);
                    d.pll_clock_hz = c;
                    const double base =
                        mod.target ? static_cast<double>(mod.target->pod_clock_base()) : 100'000'000.0;
                    const double delay = base / static_cast<double>(c) + 0.5 - 1.0;
                    d.pll_link_delay = static_cast<std::uint16_t>(std::clamp(delay, 0.0, 65535.0));
                } else {
                    bad();
                }
            } else {
                d.pll_refdv = 1;
                d.pll_link_delay = hex_field(line, 21, 22, b) ? static_cast<std::uint16_t>(b) : 0xFF;
            }
            if (eng.command_error == before && mod.target && mod.target->target_frequency_known()) {
                const std::uint64_t f = mod.target->target_frequency();
                if (f > 0) {
                    const std::int64_t synr = static_cast<std::int64_t>(2ull * d.pll_clock_hz / f) - 1;
                    d.pll_synr = static_cast<std::uint16_t>(std::clamp<std::int64_t>(synr, 0, 0x14));
                    d.pll_refdv = 3;
                }
            }
        } else {
            bad();
        }
    }
    if (starts_with(line, "WARNING=")) {
        hit();
        if (!is_chalbrook())
            shell::safe_message_dlg(column_text(line, 9, kMaxLine), shell::mtInformation, shell::mbOK, 0);
    }
    return result;
}

} // namespace

void set_algorithm_target(AlgorithmTarget* target) {
    mod.target = target;
}
AlgorithmTarget* algorithm_target() {
    return mod.target;
}

void reset_algorithm_settings() {
    const std::string confirmation = algfile.algorithm_directives.erase_confirmation_text;
    const bool timing_test = algfile.algorithm_directives.timing_test_enabled;
    algfile.algorithm_directives = AlgorithmDirectives{};
    algfile.algorithm_directives.erase_confirmation_text = confirmation; // "unchanged" by the pass
    algfile.algorithm_directives.timing_test_enabled = timing_test;      // set by PICK_SETUP_FILE
    algfile.move_addresses.clear();
    algfile.preserve_ranges.clear(); // frees every row's saved data
    algfile.crc_keepout_ranges.clear();
    algfile.verify_keepout_ranges.clear();
    algfile.address_ranges.clear();
    algfile.blocking_masks.clear();
    algfile.blocking_masks.rows[0] = BlockingRow{1, 0, 0xFFFFFFFF};
    algfile.test_values.clear();
    algfile.trim.declared = false;
    algfile.trim.value_set = false;
    algfile.trim.kind = 1;
    mod.erase_reset_first_seen = false;
}

bool apply_keyword_line(const std::string& line) {
    return apply_keyword(line) != KeywordResult::none;
}

bool parse_algorithm_directives() {
    AlgorithmTarget* t = mod.target;
    shell::writeln_status("");
    if (t) t->set_parallel_port_idle();
    if (!t || !t->connect_target()) {
        shell::write_status(std::string("Cannot enter background mode. Check connections.") + kBel);
        cmdtab.current_command = CMD_RE;
        if (is_chalbrook()) internal_prog_halt(34);
        return false;
    }
    shell::write_status("Initializing.");
    shell::TwiddleStart();
    for (std::uint16_t pc : {std::uint16_t{0x0100}, std::uint16_t{0x0000}}) {
        if (t->write_and_read_pc(pc) != pc) {
            shell::TwiddleStop();
            shell::write_status(std::string("Not able to access processor. Try a software reset.") + kBel);
            cmdtab.current_command = CMD_RE;
            return stop_pass(35);
        }
    }
    eng.reload_without_asking = false;
    if (eng.srecord_address == 0xFFFFFFFF) {
        shell::TwiddleStop();
        shell::write_status("Target has been RESET and is active.");
        eng.srecord_address = 0;
        return true;
    }

    std::vector<std::string> lines;
    const bool opened = read_algorithm_text(eng.PRG_FILE_NAME, lines);
    eng.command_error = false;
    eng.algorithm_base = eng.srecord_address;
    bool first_srecord_seen = false;
    reset_algorithm_settings();
    if (!opened) {
        shell::TwiddleStop();
        shell::writeln_status("");
        shell::write_status("Error reading " + family_ext() + " file : " + eng.PRG_FILE_NAME + kBel);
        eng.algorithm_loaded = false;
        return stop_pass(36);
    }

    bool reported = false;
    for (const std::string& line : lines) {
        SrecLine rec;
        const SrecStatus st = decode_srecord_line(line, false, rec);
        if (st == SrecStatus::not_data) {
            if (apply_keyword(line) == KeywordResult::refused) {
                const std::string v = mod.refused_version;
                bool go_on = false;
                if (!is_chalbrook()) {
                    const std::string q = "This algorithm requires version " + v +
                                          " of the flash programmer or later. " +
                                          "You are currently running version " + kProgrammerVersion +
                                          ". Do you wish to attempt to load " + "the algorithm anyways?";
                    go_on = shell::safe_message_dlg(q, shell::mtWarning, shell::mbYesNo, 0) == shell::mrYes;
                }
                if (!go_on) {
                    shell::TwiddleStop();
                    shell::end_partial_line();
                    shell::writeln_status("Error loading algorithm. This algorithm requires ");
                    shell::writeln_status("      version " + v + " of the flash programmer.");
                    shell::writeln_status(std::string("      You are currently running version ") +
                                          kProgrammerVersion + ".");
                    cmdtab.current_command = CMD_RE;
                    eng.algorithm_loaded = false;
                    if (is_chalbrook()) internal_prog_halt(14);
                    return false;
                }
            }
        } else if (st == SrecStatus::malformed) {
            eng.command_error = true;
        } else {
            if (st == SrecStatus::checksum_mismatch) {
                shell::TwiddleStop(); // it would take back the last character of the message
                shell::writeln_status("");
                shell::writeln_status("WARNING - S-record checksum error in " + family_ext() +
                                      " file : " + line);
            }
            if (!first_srecord_seen) {
                first_srecord_seen = true;
                eng.algorithm_base = rec.address;
                if (algfile.algorithm_directives.section_mask_given)
                    eng.algorithm_base &= algfile.algorithm_directives.section_mask;
            }
        }
        if (eng.command_error && !reported) {
            shell::TwiddleStop();
            shell::writeln_status("");
            shell::writeln_status("Invalid algorithm line : " + line);
            reported = true;
        }
    }
    if (eng.command_error) {
        shell::TwiddleStop();
        shell::write_status("Invalid " + family_ext() + " file : " + eng.PRG_FILE_NAME + kBel);
        eng.algorithm_loaded = false;
        return stop_pass(36);
    }

    const auto& d = algfile.algorithm_directives;
    if (d.timing_test_enabled && !eng.bus_frequency_given) {
        static constexpr std::uint16_t loop[4] = {0x0826, 0xFD02, 0x26FA, 0x0000};
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t addr = eng.algorithm_base + 2u * static_cast<std::uint32_t>(i);
            t->write_word(addr, loop[i]);
            if (t->read_word(addr) != loop[i]) {
                shell::TwiddleStop();
                shell::write_status(std::string("Not able to access processor RAM. Try a software reset.") +
                                    kBel);
                cmdtab.current_command = CMD_RE;
                eng.algorithm_loaded = false;
                return stop_pass(37);
            }
        }
        t->read_registers();
        const std::uint16_t pc = static_cast<std::uint16_t>(eng.algorithm_base);
        t->set_timing_registers(0, 0, pc, static_cast<std::uint16_t>(pc + 0x40));
        t->write_registers();
        t->go();
        const std::uint64_t t0 = platform::now_us();
        platform::delay_us(100'000);
        if (!t->halt()) {
            // Still running the loop (or its own code): the registers would be read from a running
            // CPU and the algorithm downloaded under it, so nothing after this could work.
            shell::TwiddleStop();
            shell::write_status(std::string("Not able to access processor. Try a software reset.") + kBel);
            cmdtab.current_command = CMD_RE;
            eng.algorithm_loaded = false;
            return stop_pass(35);
        }
        std::uint64_t dt = platform::now_us() - t0;
        if (dt < 1) dt = 1;
        t->read_registers();
        std::uint16_t x = 0, y = 0;
        t->get_xy(x, y);
        // Four bus cycles per loop pass; 64-bit so that a long count cannot wrap.
        const std::uint64_t hz = ((std::uint64_t{y} << 16) + x) * 4ull * 1'000'000ull / dt;
        eng.bus_frequency_hz = static_cast<std::uint32_t>(std::min<std::uint64_t>(hz, 0xFFFFFFFFull));
        eng.timing_multiplier = std::max<std::uint32_t>(eng.bus_frequency_hz / 494253u, 1u);
    } else {
        t->read_registers();
        eng.timing_multiplier =
            eng.bus_frequency_given ? std::max<std::uint32_t>(eng.bus_frequency_hz / 494253u, 1u) : 1u;
    }
    eng.timing_multiplier_plus_one = eng.timing_multiplier + 1;
    t->write_registers();
    shell::TwiddleStop();
    shell::write_status("Initialized.");
    return true;
}

// ---- Header / USER= pass
// -------------------------------------------------------------------------------------

bool parse_user_line(const std::string& line) {
    if (algfile.user_command_count >= kLastUserSlot) return true; // a seventh USER= line is ignored
    if (!has_char_at(line, 39, '/') || !has_char_at(line, 48, '/') || !has_char_at(line, 57, '/'))
        return false;
    const int slot = ++algfile.user_command_count;
    UserCommandDef def;
    def.name = column_text(line, 6, 27);
    def.description = column_text(line, 58, kMaxLine);
    auto read_param = [&](UserParamDef& p, std::size_t type_col, std::size_t label_col, std::size_t low_col) {
        std::uint32_t type = 0;
        if (!hex_field(line, type_col, type_col, type)) return false;
        p.type = static_cast<std::uint16_t>(type);
        p.label = shell::TrimTrail(column_text(line, label_col, label_col + 9));
        return hex_field(line, low_col, low_col + 7, p.low) &&
               hex_field(line, low_col + 9, low_col + 16, p.high);
    };
    if (!read_param(def.params[0], 28, 29, 40)) return false;
    if (line.size() >= 87 && has_char_at(line, 69, '/') && has_char_at(line, 78, '/') &&
        has_char_at(line, 87, '/')) {
        if (!read_param(def.params[1], 58, 59, 70)) return false;
        def.description = column_text(line, 88, kMaxLine);
        if (line.size() >= 117 && has_char_at(line, 99, '/') && has_char_at(line, 108, '/') &&
            has_char_at(line, 117, '/')) {
            if (!read_param(def.params[2], 88, 89, 100)) return false;
            def.description = column_text(line, 118, kMaxLine);
        }
    }
    def.reset_on_user = user_command_def(slot).reset_on_user;
    user_command_def(slot) = def;
    auto& s = cmdtab.command_slot_table[slot];
    s.enabled_now = true;
    s.offered = true;
    s.mnemonic = def.name.substr(0, 2);
    return true;
}

const std::vector<std::string>& algorithm_source_lines() {
    return mod.source_lines;
}

bool LOAD_PRG(const std::string& file_name) {
    if (hooks.set_diagnostics_menu_enabled) hooks.set_diagnostics_menu_enabled(false);
    std::vector<std::string> lines;
    if (!read_algorithm_text(file_name, lines)) {
        if (is_chalbrook()) {
            shell::writeln_status("Error opening file: " + file_name);
            internal_prog_halt(11);
        }
        return false;
    }
    mod.source_lines.clear();
    for (auto& def : algfile.user_command_defs)
        def.reset_on_user = false;
    eng.command_error = false;
    int shown = 0;
    for (const std::string& line : lines) {
        mod.source_lines.push_back(line);
        if (starts_with(line, "USER=")) {
            if (!parse_user_line(line)) {
                shell::end_partial_line();
                shell::write_status("Error: Invalid value in USER function definition in algorithm.");
                eng.command_error = true;
            }
        } else if (starts_with(line, "RESET_ON_USER=") && has_char_at(line, 16, '/')) {
            if (!eng.command_error) {
                std::uint32_t dgt = 0;
                if (!hex_field(line, 15, 15, dgt))
                    eng.command_error = true;
                else if (dgt >= 1 && dgt <= 6)
                    user_command_def(18 + static_cast<int>(dgt)).reset_on_user = true;
            }
        } else if (shown < 3) {
            ++shown;
            shell::writeln_status("");
            shell::application_hooks().process_messages();
            shell::write_status(line);
        }
    }
    if (!eng.command_error) {
        if (algfile.trim.declared) {
            if (!is_chalbrook() && hooks.set_command_controls_enabled)
                hooks.set_command_controls_enabled(CMD_PT, true);
            cmdtab.command_slot_table[CMD_PT].offered = true;
        }
        if (algfile.algorithm_directives.crc_allowed) {
            for (int n : {CMD_VC, CMD_SC, CMD_VV})
                cmdtab.command_slot_table[n].offered = true;
        }
        build_command_menu();
        shell::writeln_status("");
        shell::write_status("Loading programming algorithm ... ");
        if (!algfile.algorithm_directives.speed_shift_after_enable && hooks.retest_link_after_load)
            hooks.retest_link_after_load();
        if (hooks.download_algorithm_srecords)
            hooks.download_algorithm_srecords(platform::find_file_case_blind(file_name).value_or(file_name));
    }
    if (eng.command_error) {
        shell::end_partial_line();
        shell::write_status("Error reading " + family_ext() + " file.");
        if (is_chalbrook()) internal_prog_halt(12);
        return false;
    }
    if (hooks.set_diagnostics_menu_enabled) hooks.set_diagnostics_menu_enabled(true);
    return true;
}

void init_algfile() {
    mod = AlgfileModule{};
    algfile = AlgorithmFileState{};
    reset_algorithm_settings();
}

void shutdown_algfile() {
    algfile.preserve_ranges.clear();
    mod.source_lines.clear();
}

} // namespace engine
