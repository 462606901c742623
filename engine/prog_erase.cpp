#include "engine/prog_erase.h"

#include <algorithm>
#include <string>

#include "engine/algfile.h"
#include "engine/algorithm_kind.h"
#include "engine/command_table.h"
#include "engine/engine_state.h"
#include "engine/prog_block.h"
#include "engine/prog_download.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_target.h"
#include "engine/prog_verify.h"
#include "shell/dialogs.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace engine {

EraseState erasestate;
ShowModuleHooks show_module_hooks;

namespace {

const AlgorithmDirectives& dirs() {
    return algfile.algorithm_directives;
}

std::string range_text(const PreserveRow& r) {
    return "$" + shell::HexL(eng.base_address + r.start) + "-$" + shell::HexL(eng.base_address + r.end);
}

void free_saved_rows() {
    for (PreserveRow& r : algfile.preserve_ranges) {
        r.saved.clear();
        r.saved.shrink_to_fit();
        r.blank = false;
    }
}

// What an erase of [start, start + length) cleared is free to be programmed again.
void forget_restored(std::uint32_t start, std::uint32_t length) {
    const std::uint64_t end = std::uint64_t{start} + length; // just past the erased range
    std::erase_if(erasestate.restored, [&](const TargetSpan& s) { return s.first < end && s.last >= start; });
}

void report_not_restored(const PreserveRow& r) {
    out_end_partial();
    out_line("Preserved data range " + range_text(r) + " was not restored.");
}

bool row_to_restore(const PreserveRow& r) {
    return !r.saved.empty() && !r.blank;
}

// chalbrook halts inside a failed row: that row and those not dealt with yet are named before the
// run ends.
void name_rows_left() {
    for (std::uint16_t k = 0; k < algfile.preserve_ranges.count; ++k) {
        const PreserveRow& r = algfile.preserve_ranges.rows[k];
        if (row_to_restore(r) && !erasestate.row_dealt_with[k]) report_not_restored(r);
    }
}

// The rows to restore, in groups that share a blocking unit (or addresses): a unit is programmed once
// after an erase, so the rows of a group are placed together, in address order, and written in one
// run. Groups follow the file order of their first rows, the rows of a group their file order.
std::vector<std::vector<std::uint16_t>> restore_groups() {
    std::vector<std::uint16_t> rows;
    std::vector<ObjectSpan> spans;
    for (std::uint16_t k = 0; k < algfile.preserve_ranges.count; ++k) {
        const PreserveRow& r = algfile.preserve_ranges.rows[k];
        if (!row_to_restore(r)) continue;
        rows.push_back(k);
        spans.push_back({blocking_unit_of(eng.base_address + r.start).first,
                         blocking_unit_of(eng.base_address + r.end).last});
    }
    std::vector<std::size_t> group(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        group[i] = i;
    // Joined until no two groups meet: a row can join two groups that meet only through it.
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (std::size_t j = i + 1; j < rows.size(); ++j)
                if (group[i] != group[j] && spans[i].first <= spans[j].last &&
                    spans[j].first <= spans[i].last) {
                    const std::size_t from = std::max(group[i], group[j]), to = std::min(group[i], group[j]);
                    std::replace(group.begin(), group.end(), from, to);
                    joined = true;
                }
    }
    std::vector<std::vector<std::uint16_t>> groups;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (group[i] != i) continue;
        groups.emplace_back();
        for (std::size_t j = i; j < rows.size(); ++j)
            if (group[j] == i) groups.back().push_back(rows[j]);
    }
    return groups;
}

// Places the saved bytes of the rows in address order, each address once.
void place_saved_rows(const std::vector<std::uint16_t>& rows) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
    for (std::uint16_t k : rows) {
        const PreserveRow& r = algfile.preserve_ranges.rows[k];
        for (std::size_t i = 0; i < r.saved.size(); ++i)
            bytes.push_back({eng.base_address + r.start + static_cast<std::uint32_t>(i), r.saved[i]});
    }
    std::stable_sort(bytes.begin(), bytes.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    bytes.erase(std::unique(bytes.begin(), bytes.end(),
                            [](const auto& x, const auto& y) { return x.first == y.first; }),
                bytes.end());
    reset_program_buffer();
    for (const auto& [address, b] : bytes) {
        progbuf.program_address = address;
        place_program_byte(b);
    }
}

void restore_rows(bool erased) {
    if (!erased) {
        for (const PreserveRow& r : algfile.preserve_ranges)
            if (row_to_restore(r)) report_not_restored(r);
        return;
    }
    ProgramBufferState& p = progbuf;
    p.preserve_override = true;
    struct RestoringScope {
        RestoringScope() { progbuf.restoring = true; }
        ~RestoringScope() { progbuf.restoring = false; }
    } restoring;
    p.program_range_low = eng.base_address;
    p.program_range_high = static_cast<std::uint32_t>(module_last_object());
    eng.command_error = false;
    erasestate.row_dealt_with.fill(false);
    load_program_function();
    // Once a group times out the programmer state is reset (or the run halts), and once the user
    // cancels, the key stays waiting: the rows left are only named, never sent through a state that
    // no longer holds the algorithm.
    bool go_on = true;
    bool lost = false;
    struct NoteScope {
        NoteScope() { halt_note.write = name_rows_left; }
        ~NoteScope() { halt_note.write = nullptr; }
    } note;
    auto line_of = [](const PreserveRow& r) {
        out_end_partial();
        out("Re-programming preserved data range " + range_text(r) + " ...      ");
    };
    for (const std::vector<std::uint16_t>& rows : restore_groups()) {
        bool restored = false;
        if (go_on) {
            line_of(algfile.preserve_ranges.rows[rows.front()]);
            place_saved_rows(rows);
            do_programming_of_buffered_data(false);
            restored = !eng.command_error && !eng.command_cancelled;
            if (!restored) {
                eng.command_error = false;
                go_on = eng.algorithm_loaded && !eng.command_cancelled;
            }
        }
        // The other rows of the group were written in the same run: each gets its own line.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const PreserveRow& r = algfile.preserve_ranges.rows[rows[i]];
            if (restored) {
                if (i > 0) line_of(r);
                out(std::string(6, BS) + "Done.");
            } else {
                report_not_restored(r);
                lost = true;
            }
            erasestate.row_dealt_with[rows[i]] = true;
        }
    }
    if (go_on) call_table_function_b();
    p.preserve_override = false;
    // A script must not go on as if the module held its preserved data.
    if (lost && cli_mode() && erasestate.erase_succeeded)
        halt_run(eng.command_cancelled ? exit_canceled : exit_programming_error);
}

} // namespace

void init_prog_erase() {
    erasestate = EraseState{};
}
void shutdown_prog_erase() {
    erasestate = EraseState{};
    free_saved_rows();
}

namespace {

// Saves every PRESERVE_RANGE= row before a module erase; true when a row holds data to restore.
bool save_preserved_rows() {
    ProgTarget& t = prog_target();
    bool old = t.cache_enabled();
    t.set_cache_enabled(dirs().buffering);
    bool to_restore = false;
    for (PreserveRow& r : algfile.preserve_ranges) {
        if (r.end < r.start) continue;
        std::uint64_t n = static_cast<std::uint64_t>(r.end) - r.start + 1;
        if (n > descriptor(desc_module_size)) continue; // a row larger than the module cannot be saved
        r.saved.resize(static_cast<std::size_t>(n));
        r.blank = true;
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint8_t b = static_cast<std::uint8_t>(
                t.read_byte_cached(descriptor(desc_module_start) + r.start + static_cast<std::uint32_t>(i)) &
                0xFF);
            r.saved[static_cast<std::size_t>(i)] = b;
            if (b != 0xFF) r.blank = false;
        }
        if (!r.blank) {
            to_restore = true;
            out_end_partial();
            out("Preserving data range " + range_text(r) + " before erase ... ");
            out("Done.");
        }
    }
    t.set_cache_enabled(old);
    t.cache_invalidate();
    return to_restore;
}

} // namespace

void erase_module(std::uint32_t erase_entry, std::uint32_t start, std::uint32_t length) {
    ProgTarget& t = prog_target();
    AlgorithmKind& kind = algorithm_kind(); // kept: a time-out resets the state that chose it
    erasestate.erase_succeeded = false;
    eng.command_cancelled = false;
    t.cache_invalidate();
    free_saved_rows();
    bool module_erase = kind.running() || (erase_entry != 0 && erase_entry == descriptor(desc_erase_module));
    bool saved_any = module_erase && algfile.preserve_ranges.count > 0;
    bool to_restore = saved_any && save_preserved_rows();

    // The erase routine does not run after a voltage step that did not come back: the module, and
    // with it every preserved range, is as it was.
    if (!kind.begin_routines()) return;
    out_line("");
    out("Erasing.");
    busy_start();
    if (!kind.offers(Operation::erase, true)) {
        busy_stop();
        return;
    }
    // Saved data is only safe once the erase has ended: ESC then waits for it, to restore the rows.
    RoutineCall call{erase_entry, start, length, to_restore};
    Outcome o = kind.erase(call);
    busy_stop();
    const bool cancelled_after_erase = call.cancel_asked && o == Outcome::done;
    if (cancelled_after_erase) o = Outcome::cancelled;
    erasestate.erase_succeeded = o == Outcome::done;
    write_outcome(Operation::erase, o);
    kind.end_routines();
    // A failed erase may have cleared part of the module: its rows are programmed again while the
    // algorithm is still there to do it. A cancel is restored only once the erase is known to have run.
    bool erased =
        o == Outcome::done || cancelled_after_erase || (o == Outcome::failed && eng.algorithm_loaded);
    if (erased) forget_restored(start, length);
    if (saved_any) restore_rows(erased);
    if (o == Outcome::timed_out) reset_programmer_state();
    if (o == Outcome::cancelled) eng.command_cancelled = true;
    halt_on_outcome(Operation::erase, o);
    if (o == Outcome::done) free_saved_rows();
}

void blank_check_module(std::uint32_t start, std::uint32_t length) {
    eng.blank_check_passed = false;
    eng.blank_check_finished = false;
    AlgorithmKind& kind = algorithm_kind();
    const bool even = (start % 2 == 0) && (length % 2 == 0);
    bool words = kind.offers(Operation::blank_check_words, even);
    if (!words && !kind.offers(Operation::blank_check_bytes, even)) {
        out_line("");
        out_line("Selected ." + eng.device_family_digits + "P file does not implement byte checking.");
        if (cli_mode()) halt_run(exit_no_byte_check);
        return;
    }
    const Operation op = words ? Operation::blank_check_words : Operation::blank_check_bytes;
    out_end_partial();
    out("Blank Checking ... ");
    RoutineCall call{0, start, length};
    Outcome o = kind.blank_check(call, words);
    if (o == Outcome::timed_out) {
        write_outcome(op, o);
        reset_programmer_state();
        halt_on_outcome(op, o);
        return;
    }
    write_outcome(op, o);
    if (o == Outcome::done) {
        eng.blank_check_passed = true;
        eng.blank_check_finished = true;
    }
    if (o != Outcome::failed) {
        finish_target_read();
        halt_on_outcome(op, o);
        return;
    }
    eng.blank_check_finished = true;
    ProgTarget& t = prog_target();
    std::uint32_t failing = call.failing;
    std::uint32_t value = t.read_byte_cached(failing) & 0xFF;
    if (words) value = (value << 8) | (t.read_byte_cached(failing + 1) & 0xFF);
    std::uint32_t object = eng.base_address + failing - descriptor(desc_module_start);
    out_line("");
    if (words)
        out("Module word not erased at address $" + HexAddr(object) + " word is $" +
            shell::HexW(static_cast<std::uint16_t>(value)) + ".");
    else
        out("Module byte not erased at address $" + HexAddr(object) + " byte is $" +
            shell::HexB(static_cast<std::uint8_t>(value)) + ".");
    finish_target_read();
    if (!eng.erase_if_not_blank_mode) halt_on_outcome(op, o);
}

void blank_check_command() {
    blank_check_module(descriptor(desc_module_start), descriptor(desc_module_size));
}

namespace {

// Start and end of a range command: prompts, or the script's words in chalbrook.
bool range_address(const char* prompt, std::uint32_t& value) {
    if (cli_mode()) {
        if (!script_hex(value)) {
            out_error("Error converting hexadecimal command number (Bad command parameter).");
            halt_run(exit_bad_parameter);
        }
        return true;
    }
    return prompt_hex(prompt, value);
}

bool fail_range(const char* text, ExitCode code) {
    out_error(std::string(text) + BEL);
    if (cli_mode()) halt_run(code);
    return false;
}

bool range_start_end(std::uint32_t& start, std::uint32_t& end, bool words) {
    if (!range_address("Start Address?", start)) return false;
    if (!object_in_module_span(start))
        return fail_range("Starting address is not in module.", exit_start_not_in_module);
    if (words && ((start - eng.base_address) & 1))
        return fail_range("Word erase starting address must be even.", exit_erase_start_odd);
    if (!range_address("  End Address?", end)) return false;
    if (!object_in_module_span(end) || end < start)
        return fail_range("Ending address is not in module or is less than starting address.",
                          exit_end_not_in_module);
    if (words && ((end - eng.base_address) & 1))
        return fail_range("Word erase ending address must be even.", exit_erase_end_odd);
    return true;
}

void erase_range(bool words) {
    std::uint32_t start = 0, end = 0;
    if (!range_start_end(start, end, words)) return;
    if (!address_in_module_ranges(start)) {
        fail_range("Address range not in module.", exit_start_not_in_module);
        return;
    }
    std::uint32_t row = verifystate.matched_range_row;
    if (!address_in_module_ranges(end)) {
        fail_range("Address range not in module.", exit_end_not_in_module);
        return;
    }
    if (verifystate.matched_range_row != row) {
        fail_range("Erase range is not contiguous memory.", exit_end_not_in_module);
        return;
    }
    std::uint32_t target = start - eng.base_address + descriptor(desc_module_start);
    if (words)
        erase_module(descriptor(desc_erase_words), target, end - start + 2);
    else
        erase_module(descriptor(desc_erase_bytes), target, end - start + 1);
}

} // namespace

void erase_byte_range() {
    erase_range(false);
}
void erase_word_range() {
    erase_range(true);
}

bool module_range_prompt(std::uint32_t& start, std::uint32_t& end) {
    return range_start_end(start, end, false);
}

void blank_check_range() {
    std::uint32_t start = 0, end = 0;
    if (!range_start_end(start, end, false)) return;
    blank_check_module(start - eng.base_address + descriptor(desc_module_start), end - start + 1);
}

void show_module() {
    ProgTarget& t = prog_target();
    if (cli_mode()) {
        std::uint32_t start = 0, end = 0;
        if (!range_start_end(start, end, false)) return;
        bool old = t.cache_enabled();
        t.set_cache_enabled(dirs().buffering);
        t.cache_invalidate();
        for (std::uint64_t a = start; a <= end; a += 16) {
            std::string line = shell::HexL(static_cast<std::uint32_t>(a)) + " ";
            for (std::uint64_t k = a; k <= end && k < a + 16; ++k)
                line +=
                    shell::hex_byte_mark(t.read_byte_cached(static_cast<std::uint32_t>(k) - eng.base_address +
                                                            descriptor(desc_module_start))) +
                    " ";
            out_line(line);
        }
        t.set_cache_enabled(old);
        t.cache_invalidate();
        finish_target_read();
        return;
    }
    std::uint32_t address = 0;
    out_end_partial();
    if (!prompt_hex("Show Address?", address, HexAddr(eng.base_address))) return;
    std::int64_t off = static_cast<std::int64_t>(address) - eng.base_address;
    if (off < 0 || off >= static_cast<std::int64_t>(descriptor(desc_module_size))) {
        out_error(std::string("Show address does not point into module.") + BEL);
        return;
    }
    bool old = t.cache_enabled();
    t.set_cache_enabled(dirs().buffering);
    if (show_module_hooks.memwin_show)
        show_module_hooks.memwin_show(
            eng.base_address, static_cast<std::uint32_t>(module_last_object()),
            static_cast<std::int64_t>(eng.base_address) - descriptor(desc_module_start), address);
    t.set_cache_enabled(old);
    t.cache_invalidate();
    finish_target_read();
}

void step_entry_address(std::int64_t& offset, std::uint32_t amount) {
    if (erasestate.entry_direction == '+') offset += amount;
    if (erasestate.entry_direction == '-') offset -= amount;
}

namespace {

// PB and PW share the entry loop; words place the high byte at the even address.
void program_entries(bool words) {
    progbuf.preserve_override = false;
    const int width = words ? 2 : 1;
    std::uint32_t address = 0;
    if (!range_address("Start Address?", address)) return;
    std::int64_t offset = static_cast<std::int64_t>(address) - eng.base_address;
    bool ok_start = words
                        ? (offset >= 0 && offset < static_cast<std::int64_t>(descriptor(desc_module_size)) &&
                           offset % 2 == 0)
                        : address_in_module_ranges(address);
    if (!ok_start) {
        if (words && offset >= 0 && offset < static_cast<std::int64_t>(descriptor(desc_module_size))) {
            fail_range("Start address is not on an aligned word boundary.", exit_word_not_aligned);
            return;
        }
        fail_range("Start address does not point into module.", exit_start_not_in_module_pb);
        return;
    }
    ProgTarget& t = prog_target();
    const std::int64_t size = descriptor(desc_module_size);
    for (;;) {
        std::uint32_t target = static_cast<std::uint32_t>(offset) + descriptor(desc_module_start);
        std::uint32_t current = t.read_byte_cached(target) & 0xFF;
        if (words) current = (current << 8) | (t.read_byte_cached(target + 1) & 0xFF);
        finish_target_read();
        std::uint32_t object = eng.base_address + static_cast<std::uint32_t>(offset);
        std::string answer;
        if (cli_mode()) {
            answer = script_word();
            if (answer.empty()) return;
        } else {
            std::string prompt = HexAddr(object) + " = " +
                                 (words ? shell::HexW(static_cast<std::uint16_t>(current))
                                        : shell::HexB(static_cast<std::uint8_t>(current)));
            if (!shell::safe_input_query(words ? "Program word" : "Program byte", prompt, answer))
                answer = ".";
        }
        answer = answer.substr(0, words ? 5 : 3);
        erasestate.entry_direction = '+';
        if (!answer.empty()) {
            char last = answer.back();
            if (last == '+' || last == '-' || last == '=') {
                erasestate.entry_direction = last;
                answer.pop_back();
            }
        }
        std::uint16_t value = 0;
        bool parsed = !answer.empty() && answer.size() <= static_cast<std::size_t>(words ? 4 : 2) &&
                      shell::Str2Word("$" + answer, value);
        if (parsed) {
            load_program_function();
            reset_program_buffer();
            progbuf.program_address = object;
            progbuf.program_range_low = object;
            progbuf.program_range_high = object + 3;
            {
                shell::OutputSuppression quiet;
                if (words) {
                    place_program_byte(static_cast<std::uint8_t>(value >> 8));
                    place_program_byte(static_cast<std::uint8_t>(value));
                } else {
                    place_program_byte(static_cast<std::uint8_t>(value));
                }
                do_programming_of_buffered_data(false);
                call_table_function_b();
            }
            t.cache_invalidate();
            std::uint32_t back = t.read_byte_cached(target) & 0xFF;
            if (words) back = (back << 8) | (t.read_byte_cached(target + 1) & 0xFF);
            finish_target_read();
            std::uint32_t expected = words ? value : (value & 0xFF);
            if (back != expected) {
                out_end_partial();
                out(words ? "Error during last word programming." : "Error during last byte programming.");
                if (cli_mode()) halt_run(words ? exit_last_word_error : exit_last_byte_error);
                return;
            }
            if (!cli_mode() && poll_key()) return;
            step_entry_address(offset, width);
        } else if (answer.empty() && !cli_mode()) {
            step_entry_address(offset, width);
        } else {
            return;
        }
        if (offset == size) {
            out_line(std::string("Past end of module.") + BEL);
            return;
        }
        if (offset < 0 || offset > size + (words ? 1 : 0)) {
            out_end_partial();
            out(words ? "Warning - Programming address no longer in module."
                      : "Programming address no longer in module.");
            return;
        }
    }
}

} // namespace

void program_bytes() {
    program_entries(false);
}
void program_words() {
    program_entries(true);
}

} // namespace engine
