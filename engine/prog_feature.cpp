/*
 * Runs the commands RT, PF, DF, OF, PT and SA. RT connects to the target, starts it and loads the
 * algorithm again. PF writes a named text variable's bytes at a start address, opening the
 * preserved ranges, and reads them back to verify. DF prints the same bytes as a hex and ASCII
 * dump. PT turns the algorithm file's trim declaration into locations and programs those that are
 * blank. Every write saves `progbuf.preserve_override`, sets it and then puts it back.
 * `init_prog_feature` and `shutdown_prog_feature` register and clear the same six handlers.
 */
#include "engine/prog_feature.h"

#include "engine/algfile.h"
#include "engine/algorithm_kind.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/prog_block.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_module.h"
#include "engine/prog_target.h"
#include "engine/prog_verify.h"
#include "shell/pick_list.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/text_vars.h"

namespace engine {

namespace {

// Holds only the view SA shows. Both init and shutdown reset it, so the view has to be set again
// after `init_prog_feature`.
struct FeatureState {
    AlgorithmSourceView* source_view = nullptr;
};
FeatureState feature;

// The feature's name (pick window, or chalbrook's next script word) and its value; false after the
// error line (and chalbrook's halt).
bool choose_feature(bool end_line_first, std::string& name, std::string& value) {
    name.clear();
    if (cli_mode()) {
        name = script_word();
    } else {
        // The pick window moves `row` to the chosen line. Unless the result is OK, `name` stays
        // empty and the "not specified" error follows.
        std::uint16_t row = 1;
        shell::pick_window_select(
            [](std::uint16_t r, std::string& text, bool& enabled) {
                feature_name_for_row(r, text);
                enabled = true;
            },
            static_cast<std::uint32_t>(shell::text_variable_count()), "Choose Feature", row);
        if (shell::pick_lists.pick_window_result == shell::kPickWindowOk) feature_name_for_row(row, name);
    }
    // A name made only of spaces trims to empty and counts as not specified.
    name = shell::Trim(name);
    if (name.empty()) {
        if (end_line_first) out_end_partial();
        out_line("Error - Feature Name not specified.");
        if (cli_mode()) halt_run(exit_no_feature_name);
        return false;
    }
    shell::get_text_variable(name, value);
    // A feature whose value is empty is reported as not found, the same as an unknown name.
    if (value.empty()) {
        out_line("Error - Feature Not Found.");
        if (cli_mode()) halt_run(exit_feature_not_found);
        return false;
    }
    return true;
}

// Programs `bytes` from the object address `start` with the preserved ranges open to the write;
// false when the write did not end as done (its outcome is reported).
bool program_over_preserved(std::uint32_t start, const std::string& bytes, bool quiet) {
    ProgramBufferState& p = progbuf;
    reset_program_buffer();
    p.program_address = start;
    p.program_range_low = start;
    // The range covers every byte. For example, 4 bytes at $1000 give $1000..$1003.
    // `program_feature` checks for at least one byte first, so the subtraction does not wrap
    // there.
    p.program_range_high = start + static_cast<std::uint32_t>(bytes.size()) - 1;
    // The caller's override is saved so that any override it had survives this write.
    const bool was = p.preserve_override;
    p.preserve_override = true;
    // The flags are cleared so that `written` reflects only this write.
    eng.command_error = false;
    eng.command_cancelled = false;
    for (char c : bytes)
        place_program_byte(static_cast<std::uint8_t>(c));
    do_programming_of_buffered_data(quiet);
    // This is taken before `call_table_function_b`, which runs after every write whether or not it
    // ended as done.
    const bool written = !eng.command_error && !eng.command_cancelled;
    call_table_function_b();
    p.preserve_override = was;
    return written;
}

// The status lines naming the preserved ranges that [first, last] writes over.
void name_overwritten_preserved(std::uint32_t first, std::uint32_t last) {
    const std::uint64_t base = eng.base_address;
    for (const PreserveRow& r : algfile.preserve_ranges) {
        // Rows are relative to `eng.base_address` and the sums are kept in 64 bits. For example,
        // base $8000 with row 0..$FF meets [$8080, $8100] and is named.
        if (base + r.end < first || base + r.start > last) continue;
        out_line("Overwriting preserved range $" + shell::HexL(static_cast<std::uint32_t>(base + r.start)) +
                 "-$" + shell::HexL(static_cast<std::uint32_t>(base + r.end)) + ".");
    }
}

// One byte read straight from the target (the cache is passed by): the same target address the
// programming wrote.
std::uint16_t read_byte_direct(std::uint32_t object_address) {
    const CacheSwitch cache(false, CacheSwitch::Around::kept);
    return prog_target().read_byte_cached(target_of(object_address));
}

std::uint8_t low_byte(std::uint32_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

} // namespace

void feature_name_for_row(std::uint16_t row, std::string& name) {
    shell::text_variable_name(row, name);
}

// ---- RT -----------------------------------------------------------------------------------------------

void run_application() {
    out_end_partial();
    out("Running programmed application ... ");
    bool connected = false;
    {
        // Quiet, yet a run that ends in here (a lost link) still says so.
        shell::OutputSuppression quiet;
        // A missing connect hook counts as not connected. `bdm_go` runs only after a connection.
        connected = hooks.connect_target && hooks.connect_target();
        if (connected && hooks.bdm_go) hooks.bdm_go();
    }
    if (!connected) {
        eng.command_error = true;
        out_end_partial();
        out("Error during Calibration Test.");
        if (cli_mode()) halt_run(exit_calibration_error);
        return;
    }
    out("done.");
    // The algorithm is loaded again after the application has run. Interactively a failed reload
    // goes on silently; in chalbrook it halts with the calibration exit code.
    reload_algorithm();
    out_end_partial();
    // The application ran; without the algorithm loaded again the script cannot go on.
    if (!eng.algorithm_loaded && cli_mode()) {
        out("Error during Calibration Test.");
        halt_run(exit_calibration_error);
    }
}

// ---- PF, DF, OF ---------------------------------------------------------------------------------------

bool feature_span_in_module(std::uint32_t start, std::size_t length) {
    // `last` is computed in 64 bits so that a span running past $FFFFFFFF is refused rather than
    // wrapped. For example, $FFFFFFF0 with length $20 gives $1_0000_000F. Only the two ends are
    // checked against the module ranges, and length 0 is refused.
    const std::uint64_t last = std::uint64_t{start} + length - 1;
    return length > 0 && last <= 0xFFFFFFFFu && address_in_module_ranges(start) &&
           address_in_module_ranges(static_cast<std::uint32_t>(last));
}

void program_feature() {
    std::string name, value;
    if (!choose_feature(true, name, value)) return;
    std::uint32_t start = 0;
    if (cli_mode()) {
        // In chalbrook the start address is the next script word, not a prompt.
        if (!script_hex(start)) {
            out_error("Error converting hexadecimal command number (Bad command parameter).");
            halt_run(exit_bad_parameter);
        }
    } else if (!prompt_hex("Start Address?", start)) {
        return;
    }
    if (!feature_span_in_module(start, value.size())) {
        out_end_partial();
        out(std::string("Start address does not point into module.") + BEL);
        if (cli_mode()) halt_run(exit_start_not_in_module_pb);
        return;
    }
    // `value` holds at least one byte here, because `feature_span_in_module` refused length 0.
    const std::uint32_t last = start + static_cast<std::uint32_t>(value.size() - 1);
    out_end_partial();
    name_overwritten_preserved(start, last);
    out("Programming Feature " + name + " at $" + shell::HexL(start));
    // Quiet: the block progress would write the unit's start over the address on the line.
    if (!program_over_preserved(start, value, true)) {
        // A cancel is reported as cancelled. Any other failed write is reported as failed.
        const Outcome o = eng.command_cancelled ? Outcome::cancelled : Outcome::failed;
        out_end_partial();
        write_outcome(Operation::program, o);
        halt_on_outcome(Operation::program, o);
        return;
    }
    ProgTarget& t = prog_target();
    // The cache is dropped so that the verify reads the programmed target rather than the bytes
    // cached before the write. The first mismatch ends the check.
    t.cache_invalidate();
    for (std::uint32_t i = 0; i < value.size(); ++i) {
        const std::uint16_t b = t.read_byte_cached(target_of(start + i));
        finish_target_read();
        if (b != static_cast<std::uint8_t>(value[i])) {
            out_end_partial();
            out("VERIFY ERROR.");
            if (cli_mode()) halt_run(exit_verify_error);
            return;
        }
    }
    out(" ... Verified.");
}

std::vector<std::string> feature_dump_lines(const std::string& name, const std::string& value) {
    std::vector<std::string> lines;
    lines.push_back("Feature Data Display : " + name);
    lines.push_back("     OFFSET    DATA                                              ASCII");
    // Each dump line holds 16 bytes. For example, 20 bytes give lines at offsets 0 and $10.
    for (std::size_t at = 0; at < value.size(); at += 16) {
        std::string hex, chars;
        for (std::size_t i = at; i < value.size() && i < at + 16; ++i) {
            const auto b = static_cast<std::uint8_t>(value[i]);
            hex += shell::HexB(b) + " ";
            chars += b >= 32 && b <= 127 ? static_cast<char>(b) : '.';
        }
        // 16 bytes take 48 characters ("XX " each). Padding a short last line keeps the ASCII
        // column aligned. Bytes 32..127 show as characters and any other byte as '.'.
        hex.resize(48, ' ');
        lines.push_back("     " + shell::HexL(static_cast<std::uint32_t>(at)) + "  " + hex + "  " + chars);
    }
    return lines;
}

void display_feature() {
    std::string name, value;
    if (!choose_feature(false, name, value)) return;
    out_end_partial();
    for (const std::string& line : feature_dump_lines(name, value))
        out_line(line);
}

// OF has a handler registered, and it does nothing.
void overlay_feature() {}

// ---- Special locations and PT -------------------------------------------------------------------------

namespace {

// Programs the locations that are erased in one run (locations of one command can share a unit of
// flash, which takes one program per erase), then reports each in order; the first location that
// cannot be programmed ends the list (those after it are neither programmed nor reported).
bool program_special_locations(const std::vector<SpecialLocation>& locations) {
    ProgTarget& t = prog_target();
    std::vector<std::uint16_t> held;
    for (const SpecialLocation& l : locations) {
        // Each location is read before anything is written. The loop stops after the first
        // location that is not blank, not preserved and not already the wanted value. `held` ends
        // with that one, so later locations are neither programmed nor reported. For example, with
        // three locations, a second holding $12 where $34 is wanted stops the list at two.
        const std::uint16_t now = t.read_byte_cached(target_of(l.address));
        finish_target_read();
        held.push_back(now);
        if (now != 0xFF && !address_in_preserve_range(l.address) && now != l.value) break;
    }
    std::vector<OfferedByte> run;
    for (std::size_t i = 0; i < held.size(); ++i)
        if (held[i] == 0xFF) run.push_back({locations[i].address, locations[i].value, true});
    // Sorting by address makes `front` and `back` the low and high ends of the buffer's range.
    // Being stable, the sort keeps command order for equal addresses.
    std::stable_sort(run.begin(), run.end(),
                     [](const OfferedByte& x, const OfferedByte& y) { return x.address < y.address; });
    if (!run.empty()) {
        ProgramBufferState& p = progbuf;
        reset_program_buffer();
        p.program_range_low = run.front().address;
        p.program_range_high = run.back().address;
        const bool was = p.preserve_override;
        p.preserve_override = true;
        eng.command_cancelled = false;
        for (const OfferedByte& o : run) {
            p.program_address = o.address;
            place_program_byte(o.byte);
        }
        do_programming_of_buffered_data(true);
        call_table_function_b();
        p.preserve_override = was;
        // The cache is dropped after the write so that later cached reads see the new bytes.
        t.cache_invalidate();
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        const SpecialLocation& l = locations[i];
        // Location addresses are printed as 16-bit words.
        const std::string where = shell::HexW(static_cast<std::uint16_t>(l.address));
        const std::string was = shell::HexB(low_byte(held[i]));
        if (held[i] == 0xFF) {
            out("Programming " + l.name + " value $" + shell::HexB(l.value) + " to location $" + where);
            // A programmed location is read back past the cache. A mismatch stops the report at
            // that location and returns false.
            const std::uint16_t back = read_byte_direct(l.address);
            finish_target_read();
            if (back != l.value) {
                out_end_line(" Failure. " + l.name + " value in device($" + shell::HexB(low_byte(back)) +
                             ") does not match calculated value $" + shell::HexB(l.value) + ".");
                return false;
            }
            out_end_line(" Success.");
        } else if (address_in_preserve_range(l.address)) {
            out_line("Skipping Preserved " + l.name + " Location $" + where + " as it is not blank($" + was +
                     ").");
        } else if (held[i] != l.value) {
            out_line("Unable to program " + l.name + " Location $" + where + " as it is not blank($" + was +
                     ").");
            return false;
        } else {
            out_line(l.name + " Location ($" + where + ") has been programmed ($" + was + ").");
        }
    }
    return true;
}

} // namespace

bool program_special_location(std::uint32_t address, std::uint8_t value, const std::string& name) {
    return program_special_locations({{address, value, name}});
}

const char* trim_value_error(const TrimDeclaration& trim) {
    // Returns nullptr when the value can be programmed, else the line to print. Kind 1 takes
    // 1..254 and kind 2 takes 1..65534. Kinds 9 and 99 need a nonzero value whose low 9 bits are
    // at most 510; for example, $1FF gives 511 and is refused.
    if (!trim.value_set) return " Error : Trim value not set.";
    const std::uint32_t v = trim.value;
    bool valid = false;
    switch (trim.kind) {
    case 4:
        return "Error - 32 bit trim not supported.";
    case 1:
        valid = v >= 1 && v <= 254;
        break;
    case 2:
        valid = v >= 1 && v <= 65534;
        break;
    case 9:
    case 99:
        valid = v != 0 && (v & 0x1FF) <= 510;
        break;
    default:
        valid = false; // a kind nothing knows how to program
        break;
    }
    return valid ? nullptr : " Error : Trim value is not valid.";
}

std::vector<SpecialLocation> trim_locations(const TrimDeclaration& trim) {
    const std::uint32_t v = trim.value;
    // For kinds 9 and 99, the value's low bit chooses whether FTrim gets `trim.ftrim` or 0. The
    // other bits, shifted down, are the Trim byte: $1F3 gives Trim $F9, and since it is odd, FTrim
    // is `trim.ftrim`.
    const std::uint8_t ftrim = (v & 1) ? trim.ftrim : 0;
    std::vector<SpecialLocation> locations;
    switch (trim.kind) {
    case 1:
        locations = {{trim.first_address, low_byte(v), "Trim"}};
        break;
    case 2:
        // Kind 2 puts the high byte at `first_address` and the low byte after it.
        locations = {{trim.first_address, low_byte(v >> 8), "Trim High"},
                     {trim.first_address + 1, low_byte(v), "Trim Low"}};
        break;
    case 9:
        locations = {{trim.first_address, low_byte(v >> 1), "Trim"}, {trim.second_address, ftrim, "FTrim"}};
        break;
    case 99:
        // For kind 99, bits 8-9 of `adc_value` go to bits 6-7 of the FTrim byte, and its low byte
        // goes one address below. For example, $2A5 gives $80 OR ftrim and ADC26L $A5.
        locations = {{trim.first_address, low_byte(v >> 1), "Trim"},
                     {trim.second_address,
                      static_cast<std::uint8_t>(low_byte((trim.adc_value >> 8) << 6) | ftrim),
                      "FTrim/ADC26H"},
                     {trim.second_address - 1, low_byte(trim.adc_value), "ADC26L"}};
        break;
    default:
        // Any other kind yields no locations. Kind 4 never gets here through PT, because
        // `trim_value_error` refuses it.
        break;
    }
    return locations;
}

void program_trim_value() {
    const TrimDeclaration& trim = algfile.trim;
    // Without a trim declaration PT does nothing.
    if (!trim.declared) return;
    if (const char* error = trim_value_error(trim)) {
        out_line(error);
        if (cli_mode()) halt_run(exit_programming_error);
        return;
    }
    load_program_function();
    out_end_partial();
    const std::vector<SpecialLocation> locations = trim_locations(trim);
    // An empty location list counts as success.
    const bool ok = locations.empty() || program_special_locations(locations);
    if (!ok && cli_mode()) halt_run(exit_programming_error);
}

void set_trim_declaration(const TrimDeclaration& trim) {
    algfile.trim = trim;
    // PT is offered whenever a trim is declared, but enabled only while an algorithm is loaded.
    set_command_offered(CMD_PT, trim.declared);
    set_command_enabled(CMD_PT, trim.declared && eng.algorithm_loaded);
    build_command_menu();
}

// ---- SA and the trim centre-frequency numbers ---------------------------------------------------------

void set_algorithm_source_view(AlgorithmSourceView* view) {
    feature.source_view = view;
}

void show_algorithm_source() {
    // SA shows nothing in chalbrook or before a view has been set.
    if (cli_mode() || !feature.source_view) return;
    feature.source_view->show_modal(algorithm_source_lines());
}

double trim_reference_min() {
    return 0.0;
}
double trim_reference_max() {
    return 0.0;
}
double trim_reference_default() {
    return 0.0;
}

double trim_reference_checked(double entered, bool& reverted) {
    // A value outside [min, max] is replaced by the default and `reverted` is set. With all three
    // at 0.0, any entry but 0 reverts to 0.
    reverted = entered < trim_reference_min() || entered > trim_reference_max();
    return reverted ? trim_reference_default() : entered;
}

void init_prog_feature() {
    // The state is reset before registering, so a stale view from an earlier run is not kept.
    feature = FeatureState{};
    set_command_handler(CMD_RT, run_application);
    set_command_handler(CMD_PF, program_feature);
    set_command_handler(CMD_DF, display_feature);
    set_command_handler(CMD_OF, overlay_feature);
    set_command_handler(CMD_PT, program_trim_value);
    set_command_handler(CMD_SA, show_algorithm_source);
}

void shutdown_prog_feature() {
    // These are the same six commands that `init_prog_feature` registers.
    for (std::uint16_t c : {CMD_RT, CMD_PF, CMD_DF, CMD_OF, CMD_PT, CMD_SA})
        set_command_handler(c, nullptr);
    feature = FeatureState{};
}

} // namespace engine
