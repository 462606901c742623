#include "engine/prog_serial.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/command_table.h"
#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "engine/prog_block.h"
#include "engine/prog_download.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_target.h"
#include "engine/prog_verify.h"
#include "engine/runtime/exit_codes.h"
#include "engine/runtime/runtime.h"
#include "objfiles/load_context.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/script_blanks.h"
#include "platform/text_lines.h"
#include "shell/config_panel.h"
#include "shell/desktop.h"
#include "shell/program_state.h"
#include "shell/strings.h"

namespace engine {

SerialState serial;

namespace {

constexpr char kUnprintable = static_cast<char>(0x82);

char serial_char(std::uint8_t v) {
    return v >= 32 && v <= 126 ? static_cast<char>(v) : kUnprintable;
}

void panel(const std::string& label, const std::string& text) {
    if (!cli_mode() && hooks.set_panel_label) hooks.set_panel_label(label, text);
}

} // namespace

// Object and serial files are found whatever the case of their name; the name found is the one kept, so
// that a serial file is written back over the file that was read.
bool resolve_file_name(std::string& name) {
    if (name.empty() || name.find_first_of("*?") != std::string::npos) return false;
    const auto found = platform::find_file_case_blind(platform::to_native_separators(name));
    if (!found) return false;
    name = *found;
    return true;
}

namespace {

// The end of the line that refuses a name resolve_file_name did not find: what the name is when it
// names something other than a regular file (a FIFO, a device), else " not found.".
std::string not_found_reason(const std::string& name) {
    const std::string kind =
        platform::file_kind_text(platform::file_kind(platform::to_native_separators(name)));
    return kind.empty() ? " not found." : " is " + kind + ", not a regular file.";
}

} // namespace

void init_prog_serial() {
    serial = SerialState{};
}
void shutdown_prog_serial() {
    serial = SerialState{};
}

void specify_object_file() {
    std::string name;
    if (cli_mode()) {
        name = script_file_name();
    } else {
        shell::set_device_checksum_text("Uncalculated (Use SC Command)");
        std::string dir = shell::program_state.working_directory;
        if (!shell::choose_file(name, "Specify Object File to Load", objfiles::get_load_filter_text(), dir,
                                true)) {
            stop_if_question_closed();
            return;
        }
    }
    if (resolve_file_name(name)) {
        eng.object_file_name = name;
        eng.object_file_selected = true;
        eng.object_file_restored = false;
        panel("Windows_Srec_File_Name", "Object File = " + name);
        return;
    }
    out_error("Object file " + name + not_found_reason(name));
    if (cli_mode()) halt_run(exit_file_not_found);
}

void choose_serial_file() {
    std::string name;
    if (cli_mode()) {
        name = script_file_name();
    } else {
        std::string dir = shell::program_state.working_directory;
        if (!shell::choose_file(name, "Choose Serial File to Load", "Velkor Serial File (*.ser) | *.ser", dir,
                                true)) {
            stop_if_question_closed();
            return;
        }
    }
    if (!resolve_file_name(name)) {
        out_error(".SER file " + name + not_found_reason(name));
        if (cli_mode()) halt_run(exit_file_not_found);
        return;
    }
    eng.serial_file_name = name;
    eng.serial_file_loaded = true;
    eng.serial_file_restored = false;
    read_serial_file();
    if (eng.serial_file_loaded && algfile.algorithm_directives.serialize_allowed) {
        panel("Windows_Serial_File_Name", "Serial File = " + name);
        panel("Windows_Next_Serial", "Next Serial = " + serial.serial_text);
    }
}

namespace {

std::optional<SerialState> parse_serial_state(const std::string& text) {
    std::uint32_t count = 0, address = 0;
    if (!hex_number(text, 0, 2, count) || !hex_number(text, 2, 8, address)) return std::nullopt;
    // The arrays hold 16 bytes; a longer number, or none at all, is not a serial number we can program.
    if (count == 0 || count > kSerialBytesMax) return std::nullopt;
    SerialState s;
    s.serial_byte_count = static_cast<std::uint8_t>(count);
    s.serial_address = address;
    bool good = true;
    std::size_t pos = 10;
    for (std::uint32_t i = 0; i < count; ++i, pos += 6) {
        std::uint8_t hi = 0, cur = 0, lo = 0;
        good = hex_pair(text, pos, hi) && good;
        good = hex_pair(text, pos + 2, cur) && good;
        good = hex_pair(text, pos + 4, lo) && good;
        s.serial_max[i] = hi;
        s.serial_current[i] = cur;
        s.serial_min[i] = lo;
        s.serial_text += serial_char(cur);
    }
    if (!good) return std::nullopt;
    s.serial_ascending_order = !(pos < text.size() && (text[pos] == 'L' || text[pos] == 'l'));
    // The order mark is the one character after the fields; after it, blanks alone. An "L" further on
    // ("... L") was not read where it stands, and PS would program the bytes in the other order; a
    // control character is read nowhere.
    if (platform::find_text_control(text) != std::string::npos) return std::nullopt;
    if (pos < text.size() && platform::script_blank_at(text, pos) == 0) ++pos;
    if (platform::skip_script_blanks(text, pos) != text.size()) return std::nullopt;
    return s;
}

} // namespace

bool parse_serial_text(const std::string& text) {
    std::optional<SerialState> s = parse_serial_state(text);
    if (!s) return false;
    serial = std::move(*s);
    return true;
}

namespace {

std::string format_serial_text(const SerialState& state) {
    std::string s = shell::HexB(state.serial_byte_count) + shell::HexL(state.serial_address);
    for (int i = 0; i < state.serial_byte_count; ++i)
        s += shell::HexB(state.serial_max[i]) + shell::HexB(state.serial_current[i]) +
             shell::HexB(state.serial_min[i]);
    if (!state.serial_ascending_order) s += "L";
    return s;
}

} // namespace

std::string format_serial_text() {
    return format_serial_text(serial);
}

bool read_serial_file_quietly(const std::string& file) {
    // PS reads the file again: what is at the name now must still be a regular file (a FIFO would block
    // the read, a link to a device never end it). The fields of the longest number end within 107
    // characters, so no more than a short line is read.
    constexpr std::size_t kSerialLineMax = 255;
    std::string text;
    if (!platform::read_first_line(file, kSerialLineMax, text)) return false;
    // A file saved by a DOS tool ends with its end-of-file mark, often right after the number.
    std::string_view number = text;
    platform::EndOfFileMark end_mark;
    (void)platform::take_end_of_file_mark(number, 1, end_mark);
    return parse_serial_text(std::string(number));
}

void read_serial_file() {
    if (read_serial_file_quietly(eng.serial_file_name)) return;
    serial.serial_text.clear();
    eng.serial_file_loaded = false;
    std::string msg = "Error reading Serial File " + eng.serial_file_name;
    out_line(msg);
    if (cli_mode()) halt_run(exit_invalid_addresses);
    error_box(msg);
}

bool restore_serial_file() {
    if (read_serial_file_quietly(eng.serial_file_name)) return true;
    serial.serial_text.clear();
    return false;
}

namespace {

void name_restored_file(bool& restored, const std::string& kind, const std::string& name) {
    if (!restored) return;
    restored = false;
    out_end_partial();
    out_line("Note - Using " + kind + " " + name + " restored from the desktop file.");
}

} // namespace

// A script whose SS or CS did not run (a slip taken for a remark) must not program last session's file
// unseen.
void name_restored_object_file() {
    name_restored_file(eng.object_file_restored, "Object File", eng.object_file_name);
}
void name_restored_serial_file() {
    name_restored_file(eng.serial_file_restored, "Serial File", eng.serial_file_name);
}

namespace {

// An odometer over the serial bytes, the last byte counting fastest; false when every byte was at its
// highest value (all have restarted).
bool count_serial_up(SerialState& state = serial) {
    for (int i = state.serial_byte_count - 1; i >= 0; --i) {
        bool at_max = state.serial_current[i] == state.serial_max[i];
        state.serial_current[i] =
            at_max ? state.serial_min[i] : static_cast<std::uint8_t>(state.serial_current[i] + 1);
        if (static_cast<std::size_t>(i) < state.serial_text.size())
            state.serial_text[i] = serial_char(state.serial_current[i]);
        if (!at_max) return true;
    }
    return false;
}

constexpr const char* kCannotCountUp = "Error - Can NOT update Serial Number.";

void cannot_count_up() {
    out_line(kCannotCountUp);
    if (cli_mode()) halt_run(exit_serial_update_error);
    error_box(kCannotCountUp);
}

} // namespace

bool increment_serial_number() {
    if (count_serial_up()) return true;
    cannot_count_up();
    return false;
}

namespace {

void serial_file_not_written() {
    out_error("Error writing Serial File " + eng.serial_file_name);
    if (cli_mode()) halt_run(exit_serial_write_error);
}

// The serial file is one counter whatever names reach it (hard links, a single-file bind mount, links):
// PS holds it under an exclusive lock from its read to its end, so that a second station waits and then
// reads the number the first left, and counts it up in place, so that every name sees the new number and
// the file keeps its owner and group. The count-up goes into the file, on disk, before the number's write
// is sent: a PS killed at any moment after it (a power cut, the OOM killer, a crash) leaves at worst a
// number skipped, which is harmless, and never a number in flash that the file still offers, which would
// go to the next board too. A file that cannot take it (a full file system) stops PS with the board
// untouched. The old text goes back only when PS knows the number is not in flash: nothing of its write
// was sent, or the read-back found other bytes there.
struct SerialCountUp {
    platform::HeldFile held;
    std::string replaced;     // the file's text the count-up wrote over
    std::size_t length = 0;   // the counted-up text's length: a longer file is cut to it once it stays
    bool on_disk = false;     // the file holds the next number
    bool write_reset = false; // the program buffer was reset for the number's write
    bool counted = false;     // the number is, or may be, in flash: counted up for good
};
SerialCountUp count_up;

void put_count_up_back() {
    if (!count_up.on_disk) return;
    count_up.on_disk = false;
    std::string ignored;
    (void)platform::write_held_file_start(count_up.held, count_up.replaced, ignored);
}

// The number is, or may be, in flash: it stays counted up, once, in the file and in memory. Both ends of
// PS's write come here: the read-back that found the number, and a write that began and was not
// confirmed.
void keep_count_up() {
    if (count_up.counted) return;
    count_up.counted = true;
    // It counts up: PS refused a number at the end of its range before the write.
    count_serial_up();
    // The file reads the next number already; a longer old text's tail only goes.
    (void)platform::cut_held_file(count_up.held, count_up.length);
    panel("Windows_Next_Serial", "Next Serial = " + serial.serial_text);
}

// Whether PS knows nothing of the number's write was sent.
bool nothing_sent() {
    return !count_up.write_reset || !block_write_may_have_begun();
}

struct SerialCountUpScope {
    SerialCountUpScope() { count_up = SerialCountUp{}; }
    ~SerialCountUpScope() {
        // A way out that said nothing of the number (a command ended by an error in halbrook).
        if (count_up.on_disk && !count_up.counted) {
            if (nothing_sent())
                put_count_up_back();
            else
                keep_count_up();
        }
        platform::release_file(count_up.held);
        count_up = SerialCountUp{};
    }
    SerialCountUpScope(const SerialCountUpScope&) = delete;
    SerialCountUpScope& operator=(const SerialCountUpScope&) = delete;
};

// Another station's PS may hold the file for as long as its write and read-back take over a slow link;
// one that ended for good has let it go with its process.
constexpr std::uint64_t kSerialFileWaitUs = 600'000'000;
constexpr std::uint64_t kSerialFilePollUs = 50'000;

// The serial file held by this PS before its number is read; another station's PS holding it is waited
// for, with a line, within a bound. False: the file cannot be held (it cannot be written, or the file
// system takes no lock), said by the caller once the file was read; a wait that ended says so itself and
// ends PS (`waited_out`).
bool hold_serial_file(bool& waited_out) {
    waited_out = false;
    const std::uint64_t t0 = clock_now_us();
    bool said = false;
    for (;;) {
        switch (platform::hold_file(eng.serial_file_name, count_up.held)) {
        case platform::HoldResult::held:
            return true;
        case platform::HoldResult::failed:
            return false;
        case platform::HoldResult::busy:
            break;
        }
        if (!said) {
            said = true;
            out_end_partial();
            out_line("Waiting for Serial File " + eng.serial_file_name + ": another station is using it.");
        }
        const std::uint64_t waited = clock_now_us() - t0;
        if (waited >= kSerialFileWaitUs) {
            waited_out = true;
            out_error("Error - Serial File " + eng.serial_file_name + " is still in use by another station.");
            if (cli_mode()) halt_run(exit_serial_write_error);
            return false;
        }
        if (poll_key() && read_key_ext() == KEY_ESC) {
            waited_out = true;
            out_line("Canceled by user.");
            if (cancel_ends_run()) halt_run(exit_canceled);
            return false;
        }
        clock_poll_pause(waited, kSerialFilePollUs);
    }
}

// The hidden copy an earlier PS (killed between its making and its removal) left beside the file: a line
// of this counter, its layout the file's, as that PS wrote it.
bool left_copy_of_serial_file(std::string_view text) {
    const std::string line(text);
    const std::optional<SerialState> copy = parse_serial_state(line);
    return copy && format_serial_text(*copy) == line && copy->serial_byte_count == serial.serial_byte_count &&
           copy->serial_address == serial.serial_address &&
           copy->serial_ascending_order == serial.serial_ascending_order &&
           copy->serial_max == serial.serial_max && copy->serial_min == serial.serial_min;
}

// The next number into the file, on disk, before the write. False (it could not be written) ends PS
// before it programs.
bool count_up_serial_file() {
    SerialState next = serial;
    count_serial_up(next);
    const std::string text = format_serial_text(next);
    if (!platform::write_held_file_start(count_up.held, text, count_up.replaced)) return false;
    count_up.length = text.size();
    count_up.on_disk = true;
    return true;
}

// The number's write may have begun (the mailbox post went out, the program function was started) but
// did not end as known: the number may be in flash, whole or in part. It stays counted up, as a number
// skipped is harmless and one given to two boards is not.
void count_up_unconfirmed(const std::string& why) {
    // Counted up already by the note of an ending (a lost link, before the connection manager is shown):
    // said once, counted once.
    if (count_up.counted) return;
    out_end_partial();
    out_line("Serial number " + serial.serial_text + " may have been programmed: " + why + ".");
    keep_count_up();
    out_line("Serial File " + eng.serial_file_name + " counted up: Next Serial = " + serial.serial_text);
}

// The first run of the number's bytes that the placement would not program where the file puts them:
// outside the module's memory (its ADDR_RANGE= rows, past the top of the address space) or inside a
// preserved range. Object addresses, 64-bit.
struct SerialMisfit {
    std::uint64_t first = 0, last = 0;
    bool preserved = false;
};

std::optional<SerialMisfit> serial_misfit() {
    const std::uint64_t first = serial.serial_address;
    const std::uint64_t end = first + serial.serial_byte_count;
    // 0: placed; 1: outside the module; 2: preserved.
    auto kind = [](std::uint64_t a) {
        if (a > 0xFFFFFFFFu || !object_in_module(static_cast<std::uint32_t>(a))) return 1;
        return address_in_preserve_range(static_cast<std::uint32_t>(a)) ? 2 : 0;
    };
    for (std::uint64_t a = first; a < end; ++a) {
        const int k = kind(a);
        if (k == 0) continue;
        std::uint64_t last = a;
        while (last + 1 < end && kind(last + 1) == k)
            ++last;
        return SerialMisfit{a, last, k == 2};
    }
    return std::nullopt;
}

// Object addresses as the lines show them; the top of the address space ends the span.
std::string object_span_text(std::uint64_t first, std::uint64_t last) {
    constexpr std::uint64_t top = 0xFFFFFFFFu;
    if (first > top) return "past $FFFFFFFF";
    return "$" + shell::HexL(static_cast<std::uint32_t>(first)) + "-$" +
           shell::HexL(static_cast<std::uint32_t>(std::min(last, top))) + (last > top ? " and past it" : "");
}

// Every byte of the number is checked where the placement would put it before any is written, as PR and
// UR check their ranges: written in part, the number would be neither the number nor the flash it
// replaced. The fault is the serial file's address for this module: the serial file's code for it.
bool serial_number_fits() {
    const std::optional<SerialMisfit> m = serial_misfit();
    if (!m) return true;
    const std::uint64_t first = serial.serial_address;
    out_error("Error - Serial number at " + object_span_text(first, first + serial.serial_byte_count - 1) +
              " cannot be programmed whole: " + object_span_text(m->first, m->last) +
              (m->preserved ? " lies in a preserved range." : " is not in module.") + BEL);
    if (cli_mode()) halt_run(exit_invalid_addresses);
    return false;
}

// The run ends, or the link is lost, while PS writes the number or reads it back (a lost link, the
// algorithm's time-out).
void note_at_halt() {
    const bool link_lost = !prog_target().link_ok();
    if (block_write_may_have_begun()) {
        count_up_unconfirmed(link_lost ? "the link was lost after its write was sent"
                                       : "its write was not confirmed");
        return;
    }
    if (!link_lost) return;
    out_end_partial();
    out_line("Serial number " + serial.serial_text +
             " was not programmed: the link was lost before its write was sent.");
}

// Programs the placed serial bytes, reads them back, counts the number up and rewrites the file.
void write_serial_bytes(const std::uint8_t* placed, int n) {
    for (int k = 0; k < n; ++k)
        place_program_byte(placed[k]);
    flush_program_buffer();
    const auto& list = progbuf.program_block_list;
    const auto blocks =
        std::count_if(list.begin(), list.end(), [](const ProgramBlock& b) { return !b.pad_only; });
    // Until the number is read back, an ending (a halt, a lost link) counts it up if it may be in flash.
    std::optional<HaltNoteScope> note(std::in_place, note_at_halt);
    // An abort, a termination signal or halbrook's close box reaches the write as a cancel, so an
    // algorithm that does not answer cannot hold the run; the run ends only once it is known whether the
    // number is in flash and the file says so. A request to end still waiting when the write's grace ends
    // is taken here as one more abort, not as the end of the run in the middle of the read-back.
    shell::RunEndHold hold;
    // Quiet: the block progress would write the unit's start over the serial's address on the line.
    do_programming_of_buffered_data(true);
    // A write cancelled after the algorithm had ended it (within the grace a cancel gives) is in flash.
    const bool written = !eng.command_error && progbuf.blocks_written == static_cast<std::uint32_t>(blocks);
    call_table_function_b();
    if (progbuf.refused) {
        // Nothing was written: the number stays for the next board.
        if (cli_mode()) halt_run(exit_programming_error);
        return;
    }
    // Once its write began the number may be in flash, though not known to be; before that it stays for
    // the next board.
    const bool began = block_write_may_have_begun();
    if (eng.command_cancelled && !written) {
        note.reset();
        out_end_line(" Canceled by user.");
        if (began) count_up_unconfirmed("its write was cancelled after it began");
        if (cancel_ends_run()) halt_run(exit_canceled);
        return;
    }
    if (!written && began && !eng.algorithm_loaded) {
        // The algorithm did not end the write and the programmer state was reset (chalbrook has halted).
        out_end_line(" Failed.");
        count_up_unconfirmed("its write was not confirmed");
        return;
    }
    // From here on the number may be in flash: an abort waits until the read-back and the count-up are
    // done, or the next board would get the same number. In halbrook too: the abort the
    // write's grace answered stays pending for the command, and taken by the read-back's page select it
    // would end that as a failed command and unload the algorithm.
    AbortDeferral keys_held;
    ProgTarget& t = prog_target();
    t.cache_invalidate();
    bool same = written;
    for (int k = 0; k < n && same; ++k) {
        std::uint16_t v = t.read_byte_cached(target_of(serial.serial_address + k));
        finish_target_read();
        same = v == placed[k];
    }
    note.reset();
    if (!same) {
        out_end_line(" Failed.");
        // Read back as other bytes, the number is not in flash: the file keeps it for the next PS. A write
        // that the algorithm failed may have left it there in part: it stays counted up.
        if (written || !began)
            put_count_up_back();
        else
            count_up_unconfirmed("its write failed");
        if (cli_mode()) halt_run(exit_serial_program_error);
        error_box("Error writing Serial File " + eng.serial_file_name);
        return;
    }
    out_end_line(" Success.");
    eng.command_error = false;
    // The note of an ending counted it up already when the command went on after a reconnect.
    keep_count_up();
}

} // namespace

std::uint32_t serial_range_low() {
    return serial.serial_address & ~3u;
}
// In 64 bits: a number that ends at the top of the address space would wrap the range's end below its
// start, and PS would place none of it after its checks had passed.
std::uint32_t serial_range_high() {
    const std::uint64_t high = (std::uint64_t{serial.serial_address} + 18) & ~std::uint64_t{3};
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(high, 0xFFFFFFFFu));
}

bool serial_number_placed_whole() {
    return !serial_misfit();
}

bool serial_number_counts_up() {
    SerialState next = serial;
    return count_serial_up(next);
}

std::vector<std::uint8_t> serial_number_bytes() {
    const int n = serial.serial_byte_count;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        bytes[k] =
            serial.serial_ascending_order ? serial.serial_current[k] : serial.serial_current[n - 1 - k];
    return bytes;
}

bool serial_file_takes_count_up(const std::string& file) {
    platform::HeldFile held;
    switch (platform::hold_file(file, held)) {
    case platform::HoldResult::failed:
        return false;
    case platform::HoldResult::busy:
        return true; // another station's PS holds it: this one waits for it
    case platform::HoldResult::held:
        break;
    }
    // Held, it takes the count-up: PS writes it in place, over the file's own bytes.
    platform::release_file(held);
    return true;
}

void program_serial_number() {
    if (!eng.serial_file_loaded) {
        // Nothing to program is no success: the run must not go on as if a number were in the part.
        out_error("Error - Serial file is not selected.");
        if (cli_mode()) halt_run(exit_invalid_addresses);
        return;
    }
    name_restored_serial_file();
    // Held before the number is read, so that it is the number no other station programs.
    const SerialCountUpScope scope;
    bool waited_out = false;
    const bool held = hold_serial_file(waited_out);
    if (waited_out) return;
    read_serial_file();
    if (!eng.serial_file_loaded) return;
    // The number is counted up in the file before it goes to the part: a file that cannot be written
    // (read-only, another user's, on a file system without locks) is refused before anything is
    // programmed.
    if (!held) {
        serial_file_not_written();
        return;
    }
    // Held, no other PS is under way on the file: a copy of it that a killed PS left beside it goes.
    platform::remove_left_copies(count_up.held, left_copy_of_serial_file);
    if (!serial_number_fits()) return;
    // The last number of the file's range could be programmed but never counted up: the file would keep
    // it, and the next board would get it too. Said before the write, the board untouched.
    if (!serial_number_counts_up()) {
        cannot_count_up();
        return;
    }
    if (!count_up_serial_file()) {
        serial_file_not_written();
        return;
    }
    eng.command_cancelled = false;
    reset_program_buffer();
    count_up.write_reset = true;
    ProgramBufferState& p = progbuf;
    p.preserve_override = false;
    p.program_address = serial.serial_address;
    p.program_range_low = serial_range_low();
    p.program_range_high = serial_range_high();
    load_program_function();
    out_end_partial();
    out("Programming serial number " + serial.serial_text + " at address $" +
        shell::HexL(serial.serial_address));
    const std::vector<std::uint8_t> placed = serial_number_bytes();
    write_serial_bytes(placed.data(), static_cast<int>(placed.size()));
    // An abort that came meanwhile (the number is in flash and counted up) ends the run now, as it ends
    // every other command; in halbrook the program's end that came meanwhile.
    if (cancel_ends_run() && poll_key()) {
        out_line("Canceled by user.");
        halt_run(exit_canceled);
    }
}

} // namespace engine
