#include "engine/prog_lookahead.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "engine/algfile.h"
#include "engine/command_table.h"
#include "engine/engine_state.h"
#include "engine/object_range_check.h"
#include "engine/prog_erase.h"
#include "engine/prog_io.h"
#include "engine/prog_module.h"
#include "engine/prog_serial.h"
#include "engine/prog_verify.h"
#include "engine/record_source.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/text_lines.h"
#include "shell/status.h"
#include "shell/script_blanks.h"
#include "shell/strings.h"
#include "shell/text_vars.h"

namespace engine {

std::vector<OfferedByte> Foresight::all_bytes() const {
    std::vector<OfferedByte> bytes;
    for (const ForeseenRun& r : runs)
        bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    std::sort(bytes.begin(), bytes.end(),
              [](const OfferedByte& x, const OfferedByte& y) { return x.address < y.address; });
    return bytes;
}

namespace {

enum class Step { go_on, end, refuse };

struct Walk {
    std::vector<ObjectSpan> units;
    std::string object_file = eng.object_file_name;
    bool object_selected = eng.object_file_selected;
    std::string serial_file = eng.serial_file_name;
    bool serial_loaded = eng.serial_file_loaded;
    // The object file restored from the desktop file while no SS ahead chose another, and whether EM
    // writes bytes of it (it names the file before the erase). EM never writes a serial number.
    bool object_restored = eng.object_file_restored;
    bool restored_object_written = false;
    // The CM of another algorithm (or base address) chosen now, nullptr while EM's is, and the object
    // addresses that algorithm's PRESERVE_RANGE= rows keep: its runs place the rest of their bytes by
    // rules of their own.
    const ScriptCommandAhead* other_algorithm = nullptr;
    std::vector<ObjectSpan> other_kept;
    // The CM of the other algorithm whose writes came since: the units they program are not known here,
    // so EM writes no later run's bytes, and a later run whose bytes reach EM's units is refused.
    const ScriptCommandAhead* unknown_since = nullptr;
    // An RE or GO: the algorithm is gone, and until a CM loads one the runner ends the run at the first
    // command it brought (inactive).
    bool algorithm_gone = false;
    // The folder entries uploads write (a new file each, renamed over the entry: other hard links of the
    // old file keep it). What a later line reads from one of them cannot be known now.
    std::vector<platform::FolderEntry> rewritten;
    std::set<std::int64_t> programmed;           // units outside `units` that earlier runs program
    std::map<std::uint32_t, std::uint8_t> given; // bytes in `units` that earlier runs give
    Foresight result;
};

// The file a line reads from `file` is one an upload before it writes (the reader follows links as the
// upload does).
bool rewritten_ahead(const Walk& w, const std::string& file) {
    const std::optional<platform::FolderEntry> e = platform::folder_entry(platform::file_behind_links(file));
    return e && std::find(w.rewritten.begin(), w.rewritten.end(), *e) != w.rewritten.end();
}

const ObjectSpan* unit_meeting(const Walk& w, std::int64_t first, std::int64_t last) {
    for (const ObjectSpan& u : w.units)
        if (u.first <= last && first <= u.last) return &u;
    return nullptr;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t from = shell::skip_script_blanks(text, i);
        i = shell::script_word_end(text, from);
        if (i > from) words.push_back(text.substr(from, i - from));
    }
    return words;
}

// A line's hexadecimal word k, read as the command reads it.
std::optional<std::uint32_t> hex_of(const std::vector<std::string>& words, std::size_t k) {
    return k < words.size() ? script_hex_value(words[k]) : std::nullopt;
}

// The byte at object address a is placed by a run over [low, high]: by the placement's own tests, or,
// after a CM of another algorithm (whose module is not known here), unless its PRESERVE_RANGE= rows keep
// the address.
bool placed_by(const Walk& w, std::uint32_t a, std::uint32_t low, std::uint32_t high) {
    if (!w.other_algorithm) return placement_takes(a, low, high, false);
    if (a < low || a > high) return false;
    return std::none_of(w.other_kept.begin(), w.other_kept.end(),
                        [a](const ObjectSpan& k) { return a >= k.first && a <= k.last; });
}

std::string line_text(const ScriptCommandAhead& l) {
    return "line " + std::to_string(l.line) + " (" + command_slot(l.slot).mnemonic +
           (l.rest.empty() ? "" : " " + l.rest) + ")";
}

// `why`: what line c does with the unit; by default that its write cannot be known before the erase.
Step refuse(Walk& w, const ObjectSpan& unit, const ScriptCommandAhead& c, const std::string& why = "") {
    const ScriptCommandAhead* after = w.other_algorithm ? w.other_algorithm : w.unknown_since;
    w.result.refusal = "Error - $" + shell::HexL(static_cast<std::uint32_t>(unit.first)) + "-$" +
                       shell::HexL(static_cast<std::uint32_t>(unit.last)) + " holds preserved data, and " +
                       (!why.empty() ? why
                                     : "what " + line_text(c) + " writes into it" +
                                           (after ? " after " + line_text(*after) : "") +
                                           " cannot be known before the erase") +
                       ". Nothing was erased.";
    return Step::refuse;
}

// A command whose write into the units cannot be known before the erase: refused when [first, last]
// meets one of them.
Step unknown_write(Walk& w, const ScriptCommandAhead& c, std::int64_t first, std::int64_t last) {
    const ObjectSpan* u = unit_meeting(w, first, last);
    return u ? refuse(w, *u, c) : Step::go_on;
}

// In chalbrook every TEST_VALUE= question is answered with the row's stop answer. The rows see the run's
// bytes and, with blocking units, the flash's own bytes that fill a hole between two of them in one unit
// (erased by then). EM's units are left out by the run, holes and all: EM's write-back asks about the
// run's bytes there, before the erase.
bool stopped_by_question(const Walk& w, const std::vector<OfferedByte>& placed) {
    auto stops = [](std::uint32_t a, std::uint8_t b) {
        return std::any_of(algfile.test_values.begin(), algfile.test_values.end(),
                           [&](const TestValueRow& r) { return test_value_asks(r, target_of(a), b); });
    };
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const std::uint32_t a = placed[i].address;
        if (unit_meeting(w, a, a)) continue;
        if (stops(a, placed[i].byte)) return true;
        if (i == 0 || !algfile.algorithm_directives.blocking_masks_given) continue;
        const std::uint32_t before = placed[i - 1].address;
        if (blocking_unit_of(before).first != blocking_unit_of(a).first) continue;
        for (std::uint32_t h = before + 1; h < a; ++h)
            if (object_in_module(h) && stops(h, 0xFF)) return true;
    }
    return false;
}

// A write of another algorithm came: from here on the units the runs program are not known.
void note_other_write(Walk& w) {
    if (w.other_algorithm && !w.unknown_since) w.unknown_since = w.other_algorithm;
}

// A run that programs the units of its bytes outside the preserved data's units, and leaves its bytes in
// those units to EM. A run that meets what an earlier one programs is refused when it comes (flash takes
// one program per erase): the script ends there.
Step add_run(Walk& w, std::size_t line, const std::vector<OfferedByte>& placed) {
    std::set<std::int64_t> units;
    std::vector<OfferedByte> in_units;
    for (const OfferedByte& o : placed) {
        if (unit_meeting(w, o.address, o.address)) {
            // The same byte again changes nothing; another one would be refused when its run comes.
            if (const auto g = w.given.find(o.address); g != w.given.end() && g->second != o.byte)
                return Step::end;
            in_units.push_back(o);
        } else {
            units.insert(blocking_unit_of(o.address).first);
        }
    }
    for (const std::int64_t u : units)
        if (w.programmed.count(u)) return Step::end;
    w.programmed.insert(units.begin(), units.end());
    for (const OfferedByte& o : in_units)
        w.given.emplace(o.address, o.byte);
    if (!in_units.empty()) w.result.runs.push_back({line, in_units});
    return Step::go_on;
}

// A run that places `placed` (each address once), unless a TEST_VALUE= question stops it. While the units
// every run before it programs are known, EM writes its bytes in the preserved data's units; after
// another algorithm's writes, a run whose bytes reach those units is refused (EM wrote them with the
// preserved data alone), and any other is passed over.
Step take_run(Walk& w, const ScriptCommandAhead& c, const std::vector<OfferedByte>& placed) {
    if (placed.empty()) return Step::end; // "No data to program."
    if (!w.other_algorithm && stopped_by_question(w, placed)) {
        // The script ends at the run: known now, so a run with bytes beside the preserved data stops EM
        // before the erase, with the module as it is.
        for (const OfferedByte& o : placed)
            if (const ObjectSpan* u = unit_meeting(w, o.address, o.address))
                return refuse(w, *u, c,
                              "the answer to a question of " + line_text(c) +
                                  ", which writes into it, stops that line");
        return Step::end;
    }
    if (!w.other_algorithm && !w.unknown_since) return add_run(w, c.line, placed);
    for (const OfferedByte& o : placed)
        if (const ObjectSpan* u = unit_meeting(w, o.address, o.address)) return refuse(w, *u, c);
    note_other_write(w);
    return Step::go_on;
}

// The file's records, read as PM reads them (the reader's messages belong to the run).
bool open_file(RecordSource& source, const std::string& file) {
    const std::string chosen = eng.object_file_name;
    eng.object_file_name = file;
    const bool opened = source.open(eng.sort_enabled);
    eng.object_file_name = chosen;
    return opened;
}

// The bytes a PM or PR over [low, high] places from the file, with the checks that run applies before
// it writes: the file is read, every record lies in the module (unless that check is off; another
// algorithm's module is not known here), one address has one byte. False when the run will not program.
bool object_file_run(const Walk& w, std::uint32_t low, std::uint32_t high, std::vector<OfferedByte>& placed) {
    RecordSource source;
    if (!open_file(source, w.object_file)) return false;
    for (RecordSource::Next got; (got = source.next()) != RecordSource::Next::end;) {
        std::uint32_t first = 0;
        std::uint64_t last = 0;
        if (got == RecordSource::Next::unreadable ||
            (!eng.range_check_skip && !w.other_algorithm && !record_in_module(source, first, last)))
            return false;
        for (std::uint32_t i = 0; i < source.length(); ++i) {
            const std::uint32_t a = source.byte_address(i);
            if (placed_by(w, a, low, high)) placed.push_back({a, source.data()[i], false});
        }
    }
    const bool once = each_address_once(placed);
    eng.command_error = false;
    return once;
}

// The start and end words of a range command (PR, UR, VR, SM, BR), when the command takes them; `in_module`
// false: another algorithm's, whose module is not known here.
std::optional<ObjectSpan> range_words(const ScriptCommandAhead& c, bool in_module = true) {
    const std::vector<std::string> words = words_of(c.rest);
    const auto start = hex_of(words, 0), end = hex_of(words, 1);
    if (!start || !end || *end < *start ||
        (in_module && (!object_in_module_span(*start) || !object_in_module_span(*end))))
        return std::nullopt;
    return ObjectSpan{*start, *end};
}

// The text of a line after its first n words (UR's file name after its addresses).
std::string after_words(const std::string& text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n; ++k) {
        i = shell::script_word_end(text, shell::skip_script_blanks(text, i));
        if (i == text.size()) return "";
    }
    return shell::trim_script_blanks(std::string_view(text).substr(i));
}

// The value of the feature a PF or DF line names (empty: no such feature, and the command ends the
// script).
std::string feature_value(const std::vector<std::string>& words) {
    std::string value;
    if (!words.empty()) shell::get_text_variable(words[0], value);
    return value;
}

// A command that writes no flash still ends the script when it cannot take its words (or, VM and VR,
// has no object file): the runs after it never come.
Step words_taken(const Walk& w, const ScriptCommandAhead& c) {
    const std::vector<std::string> words = words_of(c.rest);
    std::int32_t ms = 0;
    bool taken = true;
    switch (c.slot) {
    case CMD_DE:
        taken = !words.empty() && shell::Str2Long(words[0], ms) && ms > 0;
        break;
    case CMD_DF:
        taken = !feature_value(words).empty();
        break;
    case CMD_UM: // the file to write
        taken = !words.empty();
        break;
    case CMD_UR:
        taken = range_words(c) && words.size() > 2;
        break;
    case CMD_VM:
        taken = w.object_selected;
        break;
    case CMD_VR:
        taken = w.object_selected && range_words(c);
        break;
    case CMD_SM:
    case CMD_BR:
        taken = range_words(c).has_value();
        break;
    default:
        break;
    }
    return taken ? Step::go_on : Step::end;
}

Step object_run(Walk& w, const ScriptCommandAhead& c) {
    std::uint32_t low = w.other_algorithm ? 0 : eng.base_address;
    std::uint32_t high = w.other_algorithm ? 0xFFFFFFFF : static_cast<std::uint32_t>(module_last_object());
    if (c.slot == CMD_PR) {
        const std::optional<ObjectSpan> range = range_words(c, !w.other_algorithm);
        if (!range) return Step::end;
        low = static_cast<std::uint32_t>(range->first);
        high = static_cast<std::uint32_t>(range->last);
    }
    if (!w.object_selected) return Step::end;
    // An upload before the run rewrites its file: what the run places cannot be known before the erase.
    if (rewritten_ahead(w, w.object_file)) return Step::end;
    std::vector<OfferedByte> placed;
    if (!object_file_run(w, low, high, placed)) return Step::end;
    const std::size_t runs = w.result.runs.size();
    const Step step = take_run(w, c, placed);
    if (w.object_restored && w.result.runs.size() > runs) w.restored_object_written = true;
    return step;
}

// PB and PW: the runs of the line, as the command plans them.
Step entry_run(Walk& w, const ScriptCommandAhead& c) {
    const bool words = c.slot == CMD_PW;
    const std::vector<std::string> line = words_of(c.rest);
    const auto start = hex_of(line, 0);
    if (!start || (!w.other_algorithm && !entry_start_ok(*start, words))) return Step::end;
    char direction = erasestate.entry_direction;
    const EntryLinePlan plan =
        plan_entry_line(*start, std::vector<std::string>(line.begin() + 1, line.end()), words, direction);
    // Another algorithm's module ends where this one cannot tell.
    if (!plan.bad_word.empty() || (w.other_algorithm && plan.end != EntryLinePlan::End::words_used))
        return Step::end;
    for (const std::vector<EntryValue>& run : plan.runs) {
        std::vector<OfferedByte> placed;
        for (const EntryValue& e : run) {
            if (words) placed.push_back({e.object, static_cast<std::uint8_t>(e.value >> 8), false});
            placed.push_back({e.object + (words ? 1u : 0u), static_cast<std::uint8_t>(e.value), false});
        }
        std::erase_if(placed, [&w](const OfferedByte& o) { return !placed_by(w, o.address, 0, 0xFFFFFFFF); });
        std::sort(placed.begin(), placed.end(),
                  [](const OfferedByte& x, const OfferedByte& y) { return x.address < y.address; });
        if (const Step s = take_run(w, c, placed); s != Step::go_on) return s;
    }
    return plan.runs.empty() ? Step::end : Step::go_on;
}

// PS: the number the serial file holds now, where PS places it.
Step serial_run(Walk& w, const ScriptCommandAhead& c) {
    if (!w.serial_loaded || rewritten_ahead(w, w.serial_file) || !read_serial_file_quietly(w.serial_file) ||
        !platform::atomic_write_target_ok(w.serial_file) || !serial_number_placed_whole() ||
        !serial_number_counts_up())
        return Step::end;
    const std::uint32_t low = serial_range_low(), high = serial_range_high();
    const int n = serial.serial_byte_count;
    std::vector<OfferedByte> placed;
    for (int k = 0; k < n; ++k) {
        const std::uint32_t a = serial.serial_address + static_cast<std::uint32_t>(k);
        const std::uint8_t b =
            serial.serial_ascending_order ? serial.serial_current[k] : serial.serial_current[n - 1 - k];
        if (placed_by(w, a, low, high)) placed.push_back({a, b, false});
    }
    // Written by EM, the number would be in flash before PS counts it up: a run that ends before PS
    // would leave it for the next board too.
    for (const OfferedByte& o : placed)
        if (const ObjectSpan* u = unit_meeting(w, o.address, o.address))
            return refuse(w, *u, c,
                          line_text(c) + " writes a serial number into it, which EM cannot write before PS "
                                         "counts it up");
    return take_run(w, c, placed);
}

// A write clear of EM's units whose bytes cannot be known (one run over `spans`) still programs their
// units: a later run that meets them is refused, and so is this write when an earlier run programs one.
Step unknown_write_programs(Walk& w, const ScriptCommandAhead& c, const std::vector<ObjectSpan>& spans) {
    std::set<std::int64_t> units;
    for (const ObjectSpan& l : spans) {
        if (unknown_write(w, c, l.first, l.last) == Step::refuse) return Step::refuse;
        for (std::int64_t a = l.first; a <= l.last;
             a = blocking_unit_of(static_cast<std::uint32_t>(a)).last + 1)
            units.insert(blocking_unit_of(static_cast<std::uint32_t>(a)).first);
    }
    for (const std::int64_t u : units)
        if (w.programmed.count(u)) return Step::end;
    w.programmed.insert(units.begin(), units.end());
    note_other_write(w);
    return Step::go_on;
}

// PF: the feature's value is made when it runs (a date, a time).
Step feature_write(Walk& w, const ScriptCommandAhead& c) {
    const std::vector<std::string> words = words_of(c.rest);
    const std::string value = feature_value(words);
    const auto start = hex_of(words, 1);
    if (value.empty() || !start) return Step::end;
    return unknown_write_programs(
        w, c, {{*start, std::int64_t{*start} + static_cast<std::int64_t>(value.size()) - 1}});
}

// PT: the trim value is measured when it runs.
Step trim_write(Walk& w, const ScriptCommandAhead& c) {
    const TrimDeclaration& trim = algfile.trim;
    if (!trim.declared) return Step::go_on; // PT does nothing
    // The locations PT programs, by the kind of trim value.
    const std::int64_t first = trim.first_address, second = trim.second_address;
    std::vector<ObjectSpan> spans;
    switch (trim.kind) {
    case 1:
        spans = {{first, first}};
        break;
    case 2:
        spans = {{first, first + 1}};
        break;
    case 9:
        spans = {{first, first}, {second, second}};
        break;
    case 99:
        spans = {{first, first}, {second - 1, second}};
        break;
    default:
        break;
    }
    return unknown_write_programs(w, c, spans);
}

// One algorithm file by two names: one file (another path, a link), or a copy of it byte for byte.
bool same_algorithm_file(const std::string& a, const std::string& b) {
    if (platform::same_file(a, b)) return true;
    std::string x, y;
    return !algorithm_file_too_large(a) && !algorithm_file_too_large(b) && platform::read_file(a, x) &&
           platform::read_file(b, y) && x == y;
}

// CM: EM's algorithm again (by any name, with its base address) changes nothing that EM's look relies
// on; another one places the runs after it by its own rules, of which only the ranges it preserves are
// read here.
Step module_choice(Walk& w, const ScriptCommandAhead& c) {
    std::string file;
    bool base_given = false;
    std::uint32_t base = 0;
    split_cm_script_line(c.rest, file, base_given, base);
    const auto found = platform::find_file_case_blind(platform::to_native_separators(file));
    // An algorithm file an upload rewrote: what it does cannot be known now.
    if (file.empty() || !found || rewritten_ahead(w, *found)) return Step::end;
    w.algorithm_gone = false;
    // A base address on the line counts only for an algorithm without NO_BASE_ADDRESS, which needs one.
    if (same_algorithm_file(*found, eng.PRG_FILE_NAME)) {
        if (algfile.algorithm_directives.no_base_address || (base_given && base == eng.base_address)) {
            w.other_algorithm = nullptr;
            w.other_kept.clear();
            return Step::go_on;
        }
        if (!base_given) return Step::end;
    }
    const std::optional<PreservedRowsOfFile> kept = preserved_rows_of_file(*found);
    if (!kept || (!kept->no_base_address && !base_given)) return Step::end; // the CM ends the script
    const std::int64_t other_base = kept->no_base_address ? kept->base : base;
    w.other_algorithm = &c;
    w.other_kept.clear();
    for (const auto& [first, last] : kept->rows)
        w.other_kept.push_back({other_base + first, other_base + last});
    return Step::go_on;
}

Step look_at(Walk& w, const ScriptCommandAhead& c) {
    if (w.algorithm_gone && !cmdtab.defaults.at(static_cast<std::size_t>(c.slot)).enabled_now)
        return Step::end;
    std::string name = c.rest;
    switch (c.slot) {
    case CMD_SS:
        if (!resolve_file_name(name)) return Step::end;
        w.object_file = name;
        w.object_selected = true;
        w.object_restored = false;
        return Step::go_on;
    case CMD_CS:
        if (!resolve_file_name(name)) return Step::end;
        w.serial_file = name;
        w.serial_loaded = true;
        return !rewritten_ahead(w, name) && read_serial_file_quietly(name) ? Step::go_on : Step::end;
    case CMD_PM:
    case CMD_PR:
        return object_run(w, c);
    case CMD_PB:
    case CMD_PW:
        return entry_run(w, c);
    case CMD_PS:
        return serial_run(w, c);
    case CMD_PF:
        return feature_write(w, c);
    case CMD_PT:
        return trim_write(w, c);
    case CMD_CM:
        return module_choice(w, c);
    case CMD_RE:
    case CMD_GO:
        w.algorithm_gone = true;
        return Step::go_on;
    case CMD_UM:
    case CMD_UR: {
        const std::string file = c.slot == CMD_UR ? after_words(c.rest, 2) : c.rest;
        const bool refused = upload_names_a_folder(file) || upload_file_in_use(file);
        const Step taken = refused ? Step::end : words_taken(w, c);
        if (taken != Step::go_on) return taken;
        const std::optional<platform::FolderEntry> written =
            platform::folder_entry(platform::file_behind_links(upload_file_path(file)));
        if (!written) return Step::end;
        w.rewritten.push_back(*written);
        return Step::go_on;
    }
    case CMD_EM:
    case CMD_EN:
    case CMD_EB:
    case CMD_EW:
    case CMD_QU:
        return Step::end;
    default:
        return words_taken(w, c); // writes no flash
    }
}

} // namespace

Foresight foresee_programming_runs(const std::vector<ObjectSpan>& units) {
    if (!cli_mode() || !prog_script_hooks.upcoming_commands || units.empty()) return {};
    const std::vector<ScriptCommandAhead> ahead = prog_script_hooks.upcoming_commands();
    Walk w;
    w.units = units;
    const SerialState kept = serial;
    {
        // The files' readers speak for the commands that load them.
        shell::OutputSuppression quiet;
        for (const ScriptCommandAhead& c : ahead)
            if (look_at(w, c) != Step::go_on) break;
    }
    serial = kept;
    eng.command_error = false;
    if (w.result.refusal.empty() && w.restored_object_written) name_restored_object_file();
    return w.result;
}

} // namespace engine
