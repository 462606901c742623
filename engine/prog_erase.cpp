#include "engine/prog_erase.h"

#include <string>

#include "engine/algfile.h"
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
std::uint32_t desc(int i) {
    return eng.algorithm_descriptor[i];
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

// Registers of the table-function convention for a start and a length.
ProgCpuRegs convention_registers(std::uint32_t start, std::uint32_t length, bool keep_x) {
    ProgTarget& t = prog_target();
    ProgCpuRegs regs;
    t.read_cpu_registers(regs);
    regs.sp = desc(0) & 0xFFFF;
    if (dirs().paging_given && desc(0) != 0) {
        target_write_word(regs.sp - 2, static_cast<std::uint16_t>(start >> 16));
        target_write_word(regs.sp - 4, static_cast<std::uint16_t>(length >> 16));
    }
    regs.a = (length >> 8) & 0xFF;
    regs.b = length & 0xFF;
    regs.y = start & 0xFFFF;
    if (!keep_x) regs.x = 0;
    return regs;
}

// With address paging the routine reports failure in a word below its stack as well.
bool paging_failure(std::uint32_t& failing, std::uint32_t y) {
    failing = y & 0xFFFF;
    if (!(dirs().paging_given && desc(0) != 0)) return false;
    std::uint16_t fail_word = 0, high = 0;
    target_read_word((desc(0) & 0xFFFF) - 4, fail_word);
    target_read_word((desc(0) & 0xFFFF) - 2, high);
    failing = (static_cast<std::uint32_t>(high) << 16) + (y & 0xFFFF);
    return fail_word != 0;
}

void report_not_restored(const PreserveRow& r) {
    out_end_partial();
    out_line("Preserved data range " + range_text(r) + " was not restored.");
}

// chalbrook halts inside a failed row: that row and those after it are named before the run ends.
void name_rows_left() {
    for (std::uint16_t k = erasestate.restore_next; k < algfile.preserve_ranges.count; ++k) {
        const PreserveRow& r = algfile.preserve_ranges.rows[k];
        if (!r.saved.empty() && !r.blank) report_not_restored(r);
    }
}

void restore_rows(bool erased) {
    if (!erased) {
        for (const PreserveRow& r : algfile.preserve_ranges)
            if (!r.saved.empty() && !r.blank) report_not_restored(r);
        return;
    }
    ProgramBufferState& p = progbuf;
    p.preserve_override = true;
    p.program_range_low = eng.base_address;
    p.program_range_high = static_cast<std::uint32_t>(module_last_object());
    eng.command_error = false;
    erasestate.restore_next = 0;
    load_program_function();
    // Once a row times out the programmer state is reset (or the run halts), and once the user
    // cancels, the key stays waiting: the rows left are only named, never sent through a state that
    // no longer holds the algorithm.
    bool go_on = true;
    bool lost = false;
    struct NoteScope {
        NoteScope() { halt_note.write = name_rows_left; }
        ~NoteScope() { halt_note.write = nullptr; }
    } note;
    for (std::uint16_t& i = erasestate.restore_next; i < algfile.preserve_ranges.count; ++i) {
        const PreserveRow& r = algfile.preserve_ranges.rows[i];
        if (r.saved.empty() || r.blank) continue;
        if (!go_on) {
            report_not_restored(r);
            lost = true;
            continue;
        }
        out_end_partial();
        out("Re-programming preserved data range " + range_text(r) + " ...      ");
        reset_program_buffer();
        p.program_address = eng.base_address + r.start;
        for (std::uint8_t b : r.saved)
            place_program_byte(b);
        do_programming_of_buffered_data(false);
        if (eng.command_error || eng.command_cancelled) {
            report_not_restored(r);
            lost = true;
            eng.command_error = false;
            go_on = eng.algorithm_loaded && !eng.command_cancelled;
            continue;
        }
        out(std::string(6, BS) + "Done.");
    }
    if (go_on) call_table_function_b();
    p.preserve_override = false;
    // A script must not go on as if the module held its preserved data.
    if (lost && cli_mode() && erasestate.erase_succeeded) halt_run(eng.command_cancelled ? 1 : 18);
}

} // namespace

void init_prog_erase() {
    erasestate = EraseState{};
}
void shutdown_prog_erase() {
    erasestate = EraseState{};
    free_saved_rows();
}

void erase_module(std::uint32_t erase_entry, std::uint32_t start, std::uint32_t length) {
    ProgTarget& t = prog_target();
    erasestate.erase_succeeded = false;
    eng.command_cancelled = false;
    t.cache_invalidate();
    free_saved_rows();
    bool module_erase = dirs().running_algorithm || (erase_entry != 0 && erase_entry == desc(9));
    bool saved_any = false;
    if (module_erase && algfile.preserve_ranges.count > 0) {
        bool old = t.cache_enabled();
        t.set_cache_enabled(dirs().buffering);
        for (PreserveRow& r : algfile.preserve_ranges) {
            if (r.end < r.start) continue;
            std::uint64_t n = static_cast<std::uint64_t>(r.end) - r.start + 1;
            if (n > desc(4)) continue; // a row larger than the module cannot be saved
            r.saved.resize(static_cast<std::size_t>(n));
            r.blank = true;
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint8_t b = static_cast<std::uint8_t>(
                    t.read_byte_cached(desc(3) + r.start + static_cast<std::uint32_t>(i)) & 0xFF);
                r.saved[static_cast<std::size_t>(i)] = b;
                if (b != 0xFF) r.blank = false;
            }
            saved_any = true;
            if (!r.blank) {
                out_end_partial();
                out("Preserving data range " + range_text(r) + " before erase ... ");
                out("Done.");
            }
        }
        t.set_cache_enabled(old);
        t.cache_invalidate();
    }

    if (dirs().running_algorithm) {
        out_line("");
        out("Erasing.");
        busy_start();
        if (!mailbox.running_header.code9) {
            busy_stop();
            return;
        }
        MailboxReply r = run_mailbox_command(MB_ERASE_MODULE, start, length);
        busy_stop();
        if (r.no_answer()) {
            out_error("Error! Erase Module timed out!");
            if (saved_any) restore_rows(false);
            reset_programmer_state();
            if (cli_mode()) halt_run(72);
            return;
        }
        if (r.wait == WaitResult::cancelled) {
            out("Canceled by user.");
            if (saved_any) restore_rows(false);
            eng.command_cancelled = true;
            if (cli_mode()) halt_run(1);
            return;
        }
        if (r.status == 0xFF) {
            check_last_command();
            out_error(std::string("Module could not be erased.") + BEL);
            if (saved_any) restore_rows(false);
            eng.algorithm_loaded = false;
            reset_programmer_state();
            if (cli_mode()) halt_run(24);
            return;
        }
        out("Module has been erased.");
        erasestate.erase_succeeded = true;
        if (saved_any) restore_rows(true);
        free_saved_rows();
        return;
    }

    // The erase routine does not run after a voltage step that did not come back: the module, and
    // with it every preserved range, is as it was.
    if (!call_table_function_a()) return;
    out_line("");
    out("Erasing.");
    busy_start();
    ProgCpuRegs regs = convention_registers(start, length, false);
    WaitResult w = run_table_routine(erase_entry, regs, false);
    busy_stop();
    std::uint32_t failing = 0;
    bool paged_fail = paging_failure(failing, regs.y);
    bool erased = w == WaitResult::done && regs.d() == 0 && !paged_fail && t.link_ok();
    if (erased) {
        out("Module has been erased.");
        erasestate.erase_succeeded = true;
    } else if (w == WaitResult::cancelled) {
        out("Canceled by user.");
        eng.command_cancelled = true;
    } else {
        out(std::string("Module could not be erased.") + BEL);
    }
    call_table_function_b();
    if (w == WaitResult::timed_out) {
        if (saved_any) restore_rows(false);
        out_error("Error! Erase Module timed out!");
        reset_programmer_state();
        if (cli_mode()) halt_run(72);
        return;
    }
    // A failed erase still has its preserved ranges programmed again; a cancelled one is left alone.
    if (saved_any) restore_rows(w == WaitResult::done);
    if (!erasestate.erase_succeeded) {
        if (cli_mode()) halt_run(w == WaitResult::cancelled ? 1 : 24);
        return;
    }
    free_saved_rows();
}

void blank_check_module(std::uint32_t start, std::uint32_t length) {
    eng.blank_check_passed = false;
    eng.blank_check_finished = false;
    bool even = (start % 2 == 0) && (length % 2 == 0);
    const std::string not_implemented =
        "Selected ." + eng.device_family_digits + "P file does not implement byte checking.";
    bool words = false;
    std::uint32_t failing = 0;
    std::uint32_t value = 0;
    bool failed = false;
    if (dirs().running_algorithm) {
        out_end_partial();
        out("Blank Checking ... ");
        const RunningHeader& h = mailbox.running_header;
        std::uint32_t code = 0;
        if (h.code6 && even) {
            code = MB_BLANK_WORDS;
            words = true;
        } else if (h.code5) {
            code = MB_BLANK_BYTES;
        } else {
            out_line("");
            out_line(not_implemented);
            if (cli_mode()) halt_run(26);
            return;
        }
        MailboxReply r = run_mailbox_command(code, start, length);
        if (r.no_answer()) {
            out_error("Error! Blank Check timed out!");
            reset_programmer_state();
            if (cli_mode()) halt_run(72);
            return;
        }
        if (r.wait == WaitResult::cancelled) {
            out("Canceled by user.");
            if (cli_mode()) halt_run(1);
            return;
        }
        if (r.status != 0xFF) {
            eng.blank_check_passed = true;
            eng.blank_check_finished = true;
            out("Erased.");
            return;
        }
        // The failing address comes from the slot that ran the check, before code 3 reuses a slot.
        failing = r.r1 - (words ? 2 : 1);
        check_last_command();
        failed = true;
    } else {
        std::uint32_t entry = 0;
        if (desc(6) != 0 && even) {
            entry = desc(6);
            words = true;
        } else if (desc(5) != 0) {
            entry = desc(5);
        } else {
            out_line("");
            out_line(not_implemented);
            if (cli_mode()) halt_run(26);
            return;
        }
        out_end_partial();
        out("Blank Checking ... ");
        ProgCpuRegs regs = convention_registers(start, length, !words);
        WaitResult w = run_table_routine(entry, regs, false);
        if (w == WaitResult::timed_out) {
            out_error("Error! Blank Check timed out!");
            reset_programmer_state();
            if (cli_mode()) halt_run(72);
            return;
        }
        if (w == WaitResult::cancelled) {
            out("Canceled by user.");
            finish_target_read();
            if (cli_mode()) halt_run(1);
            return;
        }
        std::uint32_t reported = 0;
        bool paged_fail = paging_failure(reported, regs.y);
        if (regs.d() == 0 && !paged_fail && prog_target().link_ok()) {
            eng.blank_check_passed = true;
            eng.blank_check_finished = true;
            out("Erased.");
            finish_target_read();
            return;
        }
        failing = reported - (words ? 2 : 1);
        failed = true;
    }
    if (!failed) return;
    eng.blank_check_finished = true;
    ProgTarget& t = prog_target();
    value = t.read_byte_cached(failing) & 0xFF;
    if (words) value = (value << 8) | (t.read_byte_cached(failing + 1) & 0xFF);
    std::uint32_t object = eng.base_address + failing - desc(3);
    out_line("");
    if (words)
        out("Module word not erased at address $" + HexAddr(object) + " word is $" +
            shell::HexW(static_cast<std::uint16_t>(value)) + ".");
    else
        out("Module byte not erased at address $" + HexAddr(object) + " byte is $" +
            shell::HexB(static_cast<std::uint8_t>(value)) + ".");
    finish_target_read();
    if (cli_mode() && !eng.erase_if_not_blank_mode) halt_run(words ? 25 : 27);
}

void blank_check_command() {
    blank_check_module(desc(3), desc(4));
}

namespace {

// Start and end of a range command: prompts, or the script's words in chalbrook.
bool range_address(const char* prompt, std::uint32_t& value) {
    if (cli_mode()) {
        if (!script_hex(value)) {
            out_error("Error converting hexadecimal command number (Bad command parameter).");
            halt_run(39);
        }
        return true;
    }
    return prompt_hex(prompt, value);
}

bool fail_range(const char* text, int code) {
    out_error(std::string(text) + BEL);
    if (cli_mode()) halt_run(code);
    return false;
}

bool range_start_end(std::uint32_t& start, std::uint32_t& end, bool words) {
    if (!range_address("Start Address?", start)) return false;
    if (!object_in_module_span(start)) return fail_range("Starting address is not in module.", 6);
    if (words && ((start - eng.base_address) & 1))
        return fail_range("Word erase starting address must be even.", 28);
    if (!range_address("  End Address?", end)) return false;
    if (!object_in_module_span(end) || end < start)
        return fail_range("Ending address is not in module or is less than starting address.", 7);
    if (words && ((end - eng.base_address) & 1))
        return fail_range("Word erase ending address must be even.", 29);
    return true;
}

void erase_range(bool words) {
    std::uint32_t start = 0, end = 0;
    if (!range_start_end(start, end, words)) return;
    if (!address_in_module_ranges(start)) {
        fail_range("Address range not in module.", 6);
        return;
    }
    std::uint32_t row = verifystate.matched_range_row;
    if (!address_in_module_ranges(end)) {
        fail_range("Address range not in module.", 7);
        return;
    }
    if (verifystate.matched_range_row != row) {
        fail_range("Erase range is not contiguous memory.", 7);
        return;
    }
    std::uint32_t target = start - eng.base_address + desc(3);
    if (words)
        erase_module(desc(8), target, end - start + 2);
    else
        erase_module(desc(7), target, end - start + 1);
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
    blank_check_module(start - eng.base_address + desc(3), end - start + 1);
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
                line += shell::hex_byte_mark(
                            t.read_byte_cached(static_cast<std::uint32_t>(k) - eng.base_address + desc(3))) +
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
    if (off < 0 || off >= static_cast<std::int64_t>(desc(4))) {
        out_error(std::string("Show address does not point into module.") + BEL);
        return;
    }
    bool old = t.cache_enabled();
    t.set_cache_enabled(dirs().buffering);
    if (show_module_hooks.memwin_show)
        show_module_hooks.memwin_show(eng.base_address, static_cast<std::uint32_t>(module_last_object()),
                                      static_cast<std::int64_t>(eng.base_address) - desc(3), address);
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
    bool ok_start = words ? (offset >= 0 && offset < static_cast<std::int64_t>(desc(4)) && offset % 2 == 0)
                          : address_in_module_ranges(address);
    if (!ok_start) {
        if (words && offset >= 0 && offset < static_cast<std::int64_t>(desc(4))) {
            fail_range("Start address is not on an aligned word boundary.", 22);
            return;
        }
        fail_range("Start address does not point into module.", 19);
        return;
    }
    ProgTarget& t = prog_target();
    const std::int64_t size = desc(4);
    for (;;) {
        std::uint32_t target = static_cast<std::uint32_t>(offset) + desc(3);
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
                if (cli_mode()) halt_run(words ? 23 : 20);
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
