#include "engine/prog_lookahead.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "engine/algfile.h"
#include "engine/command_table.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/object_range_check.h"
#include "engine/prog_crc.h"
#include "engine/prog_download.h"
#include "engine/prog_erase.h"
#include "engine/prog_feature.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_module.h"
#include "engine/prog_serial.h"
#include "engine/prog_user.h"
#include "engine/prog_verify.h"
#include "engine/record_source.h"
#include "link/connection_settings.h"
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

enum class Step { go_on, end };

// ---- The algorithm a later line runs under -------------------------------------------------------------

// What CM leaves in the engine's settings for an algorithm: its keyword lines, base address, sorting and
// descriptor. A later line is judged by the routines its command runs, with these in place.
struct AlgorithmSettings {
    AlgorithmFileState alg;
    std::uint32_t base = 0;
    std::uint32_t algorithm_base = 0;
    bool sort = true;
    std::array<std::uint32_t, kDescriptorEntries> descriptor{};
    // Its USER= commands, which its load gives the command table, and (table functions) the entry of
    // each one's function, 0 where it has none.
    std::vector<UserCommandDef> user_commands;
    std::array<std::uint32_t, 6> user_entries{};
};

void swap_settings(AlgorithmSettings& s) {
    std::swap(algfile, s.alg);
    std::swap(eng.base_address, s.base);
    std::swap(eng.algorithm_base, s.algorithm_base);
    std::swap(eng.sort_enabled, s.sort);
    std::swap(eng.algorithm_descriptor, s.descriptor);
}

// While it lives the engine holds the settings of `s` (nullptr: EM's own, as they are), and `s` EM's.
class UnderSettings {
public:
    explicit UnderSettings(AlgorithmSettings* s) : s_(s) {
        if (s_) swap_settings(*s_);
    }
    ~UnderSettings() {
        if (s_) swap_settings(*s_);
    }
    UnderSettings(const UnderSettings&) = delete;
    UnderSettings& operator=(const UnderSettings&) = delete;

private:
    AlgorithmSettings* s_;
};

// The bytes CM's download of the algorithm ahead writes: its descriptor is read from them.
const std::map<std::uint32_t, std::uint8_t>* downloaded = nullptr;

bool read_downloaded(std::uint32_t address, std::uint8_t* data, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto at = downloaded->find(address + i);
        if (at == downloaded->end()) return false;
        data[i] = at->second;
    }
    return true;
}

// The settings CM leaves for the algorithm file, found with CM's own steps less everything that touches
// the target: its keyword pass, its descriptor read from the bytes it downloads, its checks of the rows
// against the module, the base address of the CM line. Nothing when CM would not load it.
std::optional<AlgorithmSettings> settings_of(const std::string& file, bool base_given, std::uint32_t base) {
    std::map<std::uint32_t, std::uint8_t> image;
    if (!algorithm_download_image(file, image)) return std::nullopt;
    AlgorithmSettings s;
    const RunningHeader header = mailbox.running_header;
    const auto user_entries = eng.user_command_entries;
    bool loads = false;
    {
        const UnderSettings under(&s);
        downloaded = &image;
        loads =
            apply_keywords_of_file(file) &&
            (algfile.algorithm_directives.running_algorithm ? read_running_header(read_downloaded)
                                                            : read_algorithm_descriptor(read_downloaded)) &&
            module_misfit().empty() && (algfile.algorithm_directives.no_base_address || base_given);
        downloaded = nullptr;
        if (loads) {
            if (!algfile.algorithm_directives.no_base_address) eng.base_address = base;
            units_of_word_programming();
            s.user_entries = eng.user_command_entries;
        }
    }
    mailbox.running_header = header;
    eng.user_command_entries = user_entries;
    if (!loads || !user_commands_of_file(file, s.user_commands)) return std::nullopt;
    return s;
}

// ---- The walk over the lines ahead ---------------------------------------------------------------------

struct TargetByte {
    std::uint32_t target = 0;
    std::uint8_t byte = 0;
};

// A unit EM writes with the preserved data: its object addresses (EM's algorithm) and target addresses.
struct EmUnit {
    ObjectSpan object;
    TargetSpan target;
};

// What a line does that the flash and EM's write decide: a run, a check of the flash, a read of it (an
// upload, SM, the module's CRC shown), or a refusal.
struct Event {
    enum class Kind { run, compare, blank, crc, read, refusal } kind = Kind::run;
    const ScriptCommandAhead* line = nullptr;
    // run: foreseen, its bytes in EM's units go into EM's write (EM's object addresses, and targets);
    // else they are left out and must be the ones EM wrote, or the run is refused.
    bool foreseen = false;
    bool restored_object = false;
    std::vector<OfferedByte> em_bytes;
    std::vector<TargetByte> em_targets;
    std::vector<TargetByte> left_out;
    // The CM of another algorithm it comes after, or (after_end) the line whose end cannot be known.
    const ScriptCommandAhead* after = nullptr;
    bool after_end = false;
    std::vector<TargetByte> elsewhere; // its bytes outside EM's units
    std::vector<TargetSpan> unknown;   // spans it writes with bytes not known now
    // compare (a verify, a read-back): the bytes the flash must hold. blank: the span that must be erased.
    // read: the spans read.
    std::vector<TargetByte> expected;
    TargetSpan span;
    std::vector<TargetSpan> spans;
    // crc: spans whose CRC-16 must be each its value (VC), or, chained, one value over all (VV).
    struct CrcSpan {
        std::uint32_t first = 0, last = 0;
        std::uint16_t crc = 0;
    };
    std::vector<CrcSpan> crc_spans;
    bool chained = false;
    std::uint16_t value = 0;
    std::string refusal;
};

struct Walk {
    std::vector<EmUnit> units;
    TargetSpan erased;
    std::map<std::uint32_t, std::uint8_t> preserved; // EM's rows to write back, by target address
    std::string object_file = eng.object_file_name;
    bool object_selected = eng.object_file_selected;
    std::string serial_file = eng.serial_file_name;
    bool serial_loaded = eng.serial_file_loaded;
    // The object file restored from the desktop file while no SS ahead chose another. EM never writes a
    // serial number.
    bool object_restored = eng.object_file_restored;
    char entry_direction = erasestate.entry_direction;
    // The algorithm a CM ahead chose other than EM's (or EM's with another base), nullptr while EM's is;
    // its settings are in place while a line after it is judged.
    struct Other {
        const ScriptCommandAhead* cm = nullptr;
        AlgorithmSettings settings;
    };
    std::deque<Other> others;
    Other* other = nullptr;
    // EM writes no later run's bytes after this line: the CM of another algorithm whose writes came
    // since, or (unknown_end) a line whose end cannot be known before the erase, which may end the script
    // or not (the algorithm's own command, a check of flash whose bytes are not known now).
    const ScriptCommandAhead* unknown_since = nullptr;
    bool unknown_end = false;
    // An RE or GO: the algorithm is gone, and until a CM loads one the runner ends the run at the first
    // command it brought (inactive). After RE the command table is the one without an algorithm: no word
    // names a USER= command.
    bool algorithm_gone = false;
    bool commands_reset = false;
    // What the lines so far leave unknown in flash: spans written with bytes not known now (or where code
    // ran on the target), and the bytes runs wrote since where nothing else is known: outside the erased
    // range, or in such a span.
    std::vector<TargetSpan> unknown;
    std::set<std::uint32_t> written_since;
    // The folder entries uploads write (a new file each, renamed over the entry: other hard links of the
    // old file keep it). What a later line reads from one of them cannot be known now.
    std::vector<platform::FolderEntry> rewritten;
    std::vector<TargetSpan> programmed;          // units outside EM's that earlier runs program
    std::map<std::uint32_t, std::uint8_t> given; // bytes in EM's units that foreseen runs give
    std::vector<Event> events;
};

// The file a line reads from `file` is one an upload before it writes (the reader follows links as the
// upload does).
bool rewritten_ahead(const Walk& w, const std::string& file) {
    const std::optional<platform::FolderEntry> e = platform::folder_entry(platform::file_behind_links(file));
    return e && std::find(w.rewritten.begin(), w.rewritten.end(), *e) != w.rewritten.end();
}

bool spans_meet(const TargetSpan& a, const TargetSpan& b) {
    return a.first <= b.last && b.first <= a.last;
}

const EmUnit* em_unit_of(const Walk& w, std::uint32_t target) {
    for (const EmUnit& u : w.units)
        if (target >= u.target.first && target <= u.target.last) return &u;
    return nullptr;
}

bool in_span(std::uint32_t t, const TargetSpan& s) {
    return t >= s.first && t <= s.last;
}

bool in_unknown(const std::vector<TargetSpan>& unknown, std::uint32_t t) {
    return std::any_of(unknown.begin(), unknown.end(), [t](const TargetSpan& u) { return in_span(t, u); });
}

// Whether the flash byte at target address t is known at the line looked at now: EM erases its range and
// writes its units; a write whose bytes are not known now, or code that ran on the target, leaves them
// unknown until a run writes them; outside the erased range only what a run wrote is known.
bool known(const Walk& w, std::uint32_t t) {
    if (w.written_since.count(t) != 0) return true;
    return !in_unknown(w.unknown, t) && (em_unit_of(w, t) || in_span(t, w.erased));
}

void add_event(Walk& w, Event e) {
    for (const TargetSpan& u : e.unknown) {
        w.written_since.erase(w.written_since.lower_bound(u.first), w.written_since.upper_bound(u.last));
        w.unknown.push_back(u);
    }
    for (const TargetByte& b : e.elsewhere)
        if (!in_span(b.target, w.erased) || in_unknown(w.unknown, b.target)) w.written_since.insert(b.target);
    w.events.push_back(std::move(e));
}

// The target addresses of object addresses first..last of the algorithm in place.
TargetSpan target_span(std::int64_t first, std::int64_t last) {
    return {target_of(static_cast<std::uint32_t>(first)), target_of(static_cast<std::uint32_t>(last))};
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

// A line of another algorithm's USER= command is handed over whole (slot 0): its name is not EM's.
std::string line_text(const ScriptCommandAhead& l) {
    const std::string& name = l.slot == 0 ? l.rest : command_slot(l.slot).mnemonic;
    return "line " + std::to_string(l.line) + " (" + name +
           (l.slot == 0 || l.rest.empty() ? "" : " " + l.rest) + ")";
}

std::string unit_text(const ObjectSpan& u) {
    return "$" + shell::HexL(static_cast<std::uint32_t>(u.first)) + "-$" +
           shell::HexL(static_cast<std::uint32_t>(u.last));
}

// EM's refusal for its unit: `why` is what line c does with it; by default that its write cannot be
// known before the erase (after another algorithm's CM), or whether it comes (after a line whose end
// cannot be known, `after_end`).
std::string refusal_text(const Walk& w, const EmUnit& unit, const ScriptCommandAhead& c,
                         const std::string& why = "", const ScriptCommandAhead* after = nullptr,
                         bool after_end = false) {
    if (!after) {
        after = w.other ? w.other->cm : w.unknown_since;
        after_end = !w.other && w.unknown_end;
    }
    std::string reason = why;
    if (reason.empty() && after_end)
        reason = line_text(c) + " writes into it after " + line_text(*after) +
                 ", whose end cannot be known before the erase";
    else if (reason.empty())
        reason = "what " + line_text(c) + " writes into it" + (after ? " after " + line_text(*after) : "") +
                 " cannot be known before the erase";
    return "Error - " + unit_text(unit.object) + " holds preserved data, and " + reason +
           ". Nothing was erased.";
}

// The line is refused once the script comes to it: EM erases nothing. The walk ends there.
Step refuse(Walk& w, const EmUnit& unit, const ScriptCommandAhead& c, const std::string& why = "") {
    Event e;
    e.kind = Event::Kind::refusal;
    e.line = &c;
    e.refusal = refusal_text(w, unit, c, why);
    add_event(w, std::move(e));
    return Step::end;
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
        if (em_unit_of(w, target_of(a))) continue;
        if (stops(a, placed[i].byte)) return true;
        if (i == 0 || !algfile.algorithm_directives.blocking_masks_given) continue;
        const std::uint32_t before = placed[i - 1].address;
        if (blocking_unit_of(before).first != blocking_unit_of(a).first) continue;
        for (std::uint32_t h = before + 1; h < a; ++h)
            if (object_in_module(h) && stops(h, 0xFF)) return true;
    }
    return false;
}

// A write of another algorithm came: from here on EM writes no later run's bytes.
void note_other_write(Walk& w) {
    if (w.other && !w.unknown_since) w.unknown_since = w.other->cm;
}

// Line c may end the script or not, and which is known only once it has run: EM writes no later run's
// bytes, and a later run into its units is refused before the erase (written by EM, its bytes would be
// there after a script that ended at c; left out, the run would be refused once it comes).
void note_unknown_end(Walk& w, const ScriptCommandAhead& c) {
    if (w.unknown_since) return;
    w.unknown_since = &c;
    w.unknown_end = true;
}

// A run that places `placed` (object addresses of the algorithm in place, ascending, each once), as an
// event with its bytes by where they go. A run EM can foresee (EM's algorithm, no other algorithm's write
// before it) gives EM's write its bytes in EM's units; another leaves them out, and they must be the ones
// EM writes there. The units of its other bytes are programmed by the run itself.
Step take_run(Walk& w, const ScriptCommandAhead& c, const std::vector<OfferedByte>& placed, bool empty_ends,
              bool from_restored_object = false) {
    if (placed.empty()) return empty_ends ? Step::end : Step::go_on; // PM, PR: "No data to program."
    const bool foreseeable = !w.other && !w.unknown_since;
    if (stopped_by_question(w, placed)) {
        // The script ends at the run: known now, so a run with bytes beside the preserved data stops EM
        // before the erase, with the module as it is.
        if (foreseeable)
            for (const OfferedByte& o : placed)
                if (const EmUnit* u = em_unit_of(w, target_of(o.address)))
                    return refuse(w, *u, c,
                                  "the answer to a question of " + line_text(c) +
                                      ", which writes into it, stops that line");
        return Step::end;
    }
    Event e;
    e.line = &c;
    e.foreseen = foreseeable;
    e.restored_object = from_restored_object;
    std::vector<std::pair<ObjectSpan, TargetSpan>> units;
    for (const OfferedByte& o : placed) {
        const std::uint32_t t = target_of(o.address);
        if (em_unit_of(w, t)) {
            if (!foreseeable) {
                e.left_out.push_back({t, o.byte});
                continue;
            }
            // The same byte again changes nothing; another one would be refused when its run comes.
            if (const auto g = w.given.find(t); g != w.given.end() && g->second != o.byte) return Step::end;
            e.em_bytes.push_back(o);
            e.em_targets.push_back({t, o.byte});
            continue;
        }
        e.elsewhere.push_back({t, o.byte});
        const ObjectSpan u = blocking_unit_of(o.address);
        if (units.empty() || units.back().first.first != u.first)
            units.push_back({u, target_span(u.first, u.last)});
    }
    if (!foreseeable) {
        e.after = w.other ? w.other->cm : w.unknown_since;
        e.after_end = !w.other && w.unknown_end;
        note_other_write(w);
    }
    add_event(w, std::move(e));
    // A unit of another algorithm that holds one of EM's (a larger unit) would be programmed over it.
    const ScriptCommandAhead* after = w.events.back().after;
    for (const auto& [object, target] : units)
        for (const EmUnit& em : w.units)
            if (spans_meet(target, em.target))
                return refuse(w, em, c,
                              line_text(c) + " programs " + unit_text(object) + ", which holds it" +
                                  (after ? ", after " + line_text(*after) : ""));
    // Flash takes one program per erase: a run that meets a unit an earlier one programs is refused when
    // it comes, and the script ends there.
    for (const auto& unit : units)
        if (std::any_of(w.programmed.begin(), w.programmed.end(),
                        [&](const TargetSpan& p) { return spans_meet(p, unit.second); })) {
            w.events.pop_back();
            return Step::end;
        }
    for (const auto& [object, target] : units)
        w.programmed.push_back(target);
    for (const TargetByte& b : w.events.back().em_targets)
        w.given.emplace(b.target, b.byte);
    return Step::go_on;
}

// Whether every flash byte a check reads is known now.
bool reads_known(const Walk& w, const Event& e) {
    auto all_known = [&w](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t t = first; t <= last; ++t)
            if (!known(w, static_cast<std::uint32_t>(t))) return false;
        return true;
    };
    switch (e.kind) {
    case Event::Kind::compare:
        return std::all_of(e.expected.begin(), e.expected.end(),
                           [&w](const TargetByte& b) { return known(w, b.target); });
    case Event::Kind::blank:
        return all_known(e.span.first, e.span.last);
    case Event::Kind::crc:
        return std::all_of(e.crc_spans.begin(), e.crc_spans.end(),
                           [&](const Event::CrcSpan& s) { return all_known(s.first, s.last); });
    default:
        return true;
    }
}

// A check of the flash. One that reads bytes not known now may end the script or not.
Step flash_check(Walk& w, const ScriptCommandAhead& c, Event e) {
    e.line = &c;
    if (!reads_known(w, e)) note_unknown_end(w, c);
    add_event(w, std::move(e));
    return Step::go_on;
}

// An upload, SM or the module's CRC shown: what it reads must be the flash as the script has it at its
// line.
Step flash_read(Walk& w, const ScriptCommandAhead& c, std::vector<TargetSpan> spans) {
    Event e;
    e.kind = Event::Kind::read;
    e.line = &c;
    e.spans = std::move(spans);
    add_event(w, std::move(e));
    return Step::go_on;
}

// SC, and CM when the module's CRC is shown after it: the blocks the device's CRC reads, with the
// algorithm in place. Without one the command ends the script.
Step crc_shown(Walk& w, const ScriptCommandAhead& c) {
    std::vector<TargetSpan> spans;
    for (const CrcBlock& b : device_crc_blocks())
        spans.push_back({target_of(b.first), target_of(b.last)});
    if (spans.empty()) return Step::end; // "no valid data in range of module"
    return flash_read(w, c, std::move(spans));
}

// The file's records, read as the commands read them (the reader's messages belong to the command).
class ObjectFileScope {
public:
    explicit ObjectFileScope(const std::string& file) : chosen_(eng.object_file_name) {
        eng.object_file_name = file;
    }
    ~ObjectFileScope() { eng.object_file_name = chosen_; }
    ObjectFileScope(const ObjectFileScope&) = delete;
    ObjectFileScope& operator=(const ObjectFileScope&) = delete;

private:
    std::string chosen_;
};

// Each byte of the file as PM and VM read it, handed to `take` (its object address, the byte); false when
// the file or a record does not read, or (`in_module`, PM's and VM's check unless it is off) a record
// lies outside the module.
template <class Take> bool each_file_byte(const std::string& file, bool in_module, Take take) {
    RecordSource source;
    {
        const ObjectFileScope scope(file);
        if (!source.open(eng.sort_enabled)) return false;
    }
    for (RecordSource::Next got; (got = source.next()) != RecordSource::Next::end;) {
        std::uint32_t first = 0;
        std::uint64_t last = 0;
        if (got == RecordSource::Next::unreadable ||
            (in_module && !eng.range_check_skip && !record_in_module(source, first, last)))
            return false;
        for (std::uint32_t i = 0; i < source.length(); ++i)
            take(source.byte_address(i), source.data()[i]);
    }
    return true;
}

// The bytes a PM or PR over [low, high] places from the file, with the checks that run applies before
// it writes: the file is read, every record lies in the module (unless that check is off), one address
// has one byte. False when the run will not program.
bool object_file_run(const Walk& w, std::uint32_t low, std::uint32_t high, std::vector<OfferedByte>& placed) {
    if (!each_file_byte(w.object_file, true, [&](std::uint32_t a, std::uint8_t b) {
            if (placement_takes(a, low, high, false)) placed.push_back({a, b, false});
        }))
        return false;
    const bool once = each_address_once(placed);
    eng.command_error = false;
    return once;
}

// The start and end words of a range command (PR, UR, SM, BR), when the command takes them.
std::optional<ObjectSpan> range_words(const ScriptCommandAhead& c) {
    const std::vector<std::string> words = words_of(c.rest);
    const auto start = hex_of(words, 0), end = hex_of(words, 1);
    if (!start || !end || !module_range_taken(*start, *end)) return std::nullopt;
    return ObjectSpan{*start, *end};
}

// The value of the feature a PF or DF line names (empty: no such feature, and the command ends the
// script).
std::string feature_value(const std::vector<std::string>& words) {
    std::string value;
    if (!words.empty()) shell::get_text_variable(words[0], value);
    return value;
}

// A command that writes no flash and checks none still ends the script when it cannot take its words.
Step words_taken(const ScriptCommandAhead& c) {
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
    default:
        break;
    }
    return taken ? Step::go_on : Step::end;
}

Step object_run(Walk& w, const ScriptCommandAhead& c) {
    std::uint32_t low = eng.base_address;
    std::uint32_t high = static_cast<std::uint32_t>(module_last_object());
    if (c.slot == CMD_PR) {
        const std::optional<ObjectSpan> range = range_words(c);
        if (!range) return Step::end;
        low = static_cast<std::uint32_t>(range->first);
        high = static_cast<std::uint32_t>(range->last);
    }
    if (!w.object_selected) return Step::end;
    // An upload before the run rewrites its file: what the run places cannot be known before the erase.
    if (rewritten_ahead(w, w.object_file)) return Step::end;
    std::vector<OfferedByte> placed;
    if (!object_file_run(w, low, high, placed)) return Step::end;
    return take_run(w, c, placed, true, w.object_restored);
}

// PB and PW: the runs of the line, as the command plans them, each read back once written.
Step entry_run(Walk& w, const ScriptCommandAhead& c) {
    const bool words = c.slot == CMD_PW;
    const std::uint32_t width = words ? 2 : 1;
    const std::vector<std::string> line = words_of(c.rest);
    const auto start = hex_of(line, 0);
    if (!start || !entry_start_ok(*start, words)) return Step::end;
    const EntryLinePlan plan = plan_entry_line(*start, std::vector<std::string>(line.begin() + 1, line.end()),
                                               words, w.entry_direction);
    if (!plan.bad_word.empty()) return Step::end;
    for (std::vector<EntryValue> run : plan.runs) {
        std::stable_sort(run.begin(), run.end(),
                         [](const EntryValue& x, const EntryValue& y) { return x.object < y.object; });
        const std::uint32_t low = run.front().object, high = run.back().object + width - 1;
        const std::vector<OfferedByte> bytes = entry_bytes(run, words);
        std::vector<OfferedByte> placed;
        for (const OfferedByte& b : bytes)
            if (placement_takes(b.address, low, high, false)) placed.push_back(b);
        if (const Step s = take_run(w, c, placed, false); s != Step::go_on) return s;
        // The read-back: a value the run could not place (a preserved byte) must be there already. What
        // it reads outside the module's memory is not known.
        Event back;
        back.kind = Event::Kind::compare;
        for (const OfferedByte& b : bytes)
            if (object_in_module(b.address)) back.expected.push_back({target_of(b.address), b.byte});
        flash_check(w, c, std::move(back));
    }
    return Step::go_on;
}

// PS: the number the serial file holds now, where PS places it, with PS's own checks of the number and
// of the file.
Step serial_run(Walk& w, const ScriptCommandAhead& c) {
    if (!w.serial_loaded || rewritten_ahead(w, w.serial_file) || !read_serial_file_quietly(w.serial_file) ||
        !serial_number_placed_whole() || !serial_number_counts_up())
        return Step::end;
    const std::uint32_t low = serial_range_low(), high = serial_range_high();
    const std::vector<std::uint8_t> bytes = serial_number_bytes();
    std::vector<OfferedByte> placed;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const std::uint32_t a = serial.serial_address + static_cast<std::uint32_t>(k);
        if (placement_takes(a, low, high, false)) placed.push_back({a, bytes[k], false});
    }
    // Written by EM, the number would be in flash before PS counts it up: a run that ends before PS
    // would leave it for the next board too.
    if (!w.other && !w.unknown_since)
        for (const OfferedByte& o : placed)
            if (const EmUnit* u = em_unit_of(w, target_of(o.address)))
                return refuse(w, *u, c,
                              line_text(c) +
                                  " writes a serial number into it, which EM cannot write before PS "
                                  "counts it up");
    if (!serial_file_takes_count_up(w.serial_file)) return Step::end;
    return take_run(w, c, placed, true);
}

// A write whose bytes cannot be known before the erase (one run over `spans`): refused when it meets
// EM's units; it programs the units of its spans, which a later run may not meet, and when one of them
// an earlier run programs, the script ends at it.
Step unknown_write(Walk& w, const ScriptCommandAhead& c, const std::vector<ObjectSpan>& spans) {
    Event e;
    e.line = &c;
    std::vector<TargetSpan> units;
    for (const ObjectSpan& l : spans) {
        const TargetSpan t = target_span(l.first, l.last);
        for (const EmUnit& u : w.units)
            if (spans_meet(t, u.target))
                return refuse(w, u, c,
                              w.other || !w.unknown_end
                                  ? ""
                                  : "what " + line_text(c) +
                                        " writes into it cannot be known before the erase");
        e.unknown.push_back(t);
        for (std::int64_t a = l.first; a <= l.last;
             a = blocking_unit_of(static_cast<std::uint32_t>(a)).last + 1) {
            const ObjectSpan u = blocking_unit_of(static_cast<std::uint32_t>(a));
            units.push_back(target_span(u.first, u.last));
        }
    }
    for (const TargetSpan& u : units)
        if (std::any_of(w.programmed.begin(), w.programmed.end(),
                        [&](const TargetSpan& p) { return spans_meet(p, u); }))
            return Step::end;
    w.programmed.insert(w.programmed.end(), units.begin(), units.end());
    add_event(w, std::move(e));
    note_other_write(w);
    return Step::go_on;
}

// Code runs on the target (its application, an algorithm's own command): from here on no check of the
// flash can be judged now.
Step flash_unknown(Walk& w, const ScriptCommandAhead& c) {
    Event e;
    e.line = &c;
    e.unknown.push_back({0, 0xFFFFFFFF});
    add_event(w, std::move(e));
    return Step::go_on;
}

// PF: the feature's value is made when it runs (a date, a time); where it goes is checked first.
Step feature_write(Walk& w, const ScriptCommandAhead& c) {
    const std::vector<std::string> words = words_of(c.rest);
    const std::string value = feature_value(words);
    const auto start = hex_of(words, 1);
    if (value.empty() || !start || !feature_span_in_module(*start, value.size())) return Step::end;
    return unknown_write(w, c,
                         {{*start, std::int64_t{*start} + static_cast<std::int64_t>(value.size()) - 1}});
}

// PT: the trim value is measured when it runs.
Step trim_write(Walk& w, const ScriptCommandAhead& c) {
    if (!algfile.trim.declared) return Step::go_on; // PT does nothing
    std::vector<ObjectSpan> spans;
    for (const SpecialLocation& l : trim_locations(algfile.trim))
        spans.push_back({l.address, l.address});
    return unknown_write(w, c, spans);
}

// BM and BR: the span the algorithm checks blank.
Step blank_check(Walk& w, const ScriptCommandAhead& c) {
    std::uint32_t first = descriptor(desc_module_start);
    std::uint64_t length = descriptor(desc_module_size);
    if (c.slot == CMD_BR) {
        const std::optional<ObjectSpan> range = range_words(c);
        if (!range) return Step::end;
        first = target_of(static_cast<std::uint32_t>(range->first));
        length = static_cast<std::uint64_t>(range->last - range->first + 1);
    }
    if (length == 0) return Step::go_on;
    // "does not implement byte checking": another algorithm's routines are known only once it runs.
    if (!w.other && !blank_check_offered(first, static_cast<std::uint32_t>(length))) return Step::end;
    Event e;
    e.kind = Event::Kind::blank;
    e.span = {first, static_cast<std::uint32_t>(first + length - 1)};
    return flash_check(w, c, std::move(e));
}

// VM and VR: the file's bytes the verify compares, with its checks before it reads the target.
Step verify_check(Walk& w, const ScriptCommandAhead& c) {
    if (!w.object_selected) return Step::end;
    std::uint32_t start = eng.base_address;
    std::uint32_t end = static_cast<std::uint32_t>(module_last_object());
    if (c.slot == CMD_VR) {
        const std::vector<std::string> words = words_of(c.rest);
        const auto first = hex_of(words, 0), last = hex_of(words, 1);
        if (!first || !last || !range_in_module_taken(*first, *last)) return Step::end;
        start = *first;
        end = *last;
    }
    // An upload before it rewrote the file: what it compares cannot be known now.
    if (rewritten_ahead(w, w.object_file)) {
        note_unknown_end(w, c);
        return Step::go_on;
    }
    Event e;
    e.kind = Event::Kind::compare;
    std::uint64_t compared = 0;
    if (!each_file_byte(w.object_file, c.slot == CMD_VM, [&](std::uint32_t a, std::uint8_t b) {
            if (!verify_reads(a, start, end)) return;
            ++compared;
            if (!verify_passes_over(a)) e.expected.push_back({target_of(a), b});
        }))
        return Step::end;
    if (compared == 0) return Step::end; // "No data to verify."
    return flash_check(w, c, std::move(e));
}

// VC: the blocks of the file and their CRC-16, as VC makes them.
Step crc_verify(Walk& w, const ScriptCommandAhead& c) {
    if (!w.object_selected || !eng.sort_enabled) return Step::end;
    if (rewritten_ahead(w, w.object_file)) {
        note_unknown_end(w, c);
        return Step::go_on;
    }
    std::vector<CrcBlock> blocks;
    {
        const ObjectFileScope scope(w.object_file);
        if (!object_image_load(eng.object_file_name)) return Step::end;
        std::uint16_t cumulative = 0;
        blocks = object_image_crc_blocks(cumulative);
    }
    if (blocks.empty()) return Step::end; // "no valid data in range of module"
    Event e;
    e.kind = Event::Kind::crc;
    for (const CrcBlock& b : blocks)
        e.crc_spans.push_back({target_of(b.first), target_of(b.last), b.host_crc});
    return flash_check(w, c, std::move(e));
}

// VV: the module's CRC-16 over the bytes the device's CRC takes, against the line's value.
Step crc_compare(Walk& w, const ScriptCommandAhead& c) {
    const auto value = hex_of(words_of(c.rest), 0);
    if (!value || !crc_value_taken(*value)) return Step::end;
    Event e;
    e.kind = Event::Kind::crc;
    e.chained = true;
    e.value = static_cast<std::uint16_t>(*value);
    for (const CrcBlock& b : device_crc_blocks())
        e.crc_spans.push_back({target_of(b.first), target_of(b.last), 0});
    if (e.crc_spans.empty()) return Step::end; // "no valid data in range of module"
    return flash_check(w, c, std::move(e));
}

// The desktop setting that shows the module's CRC after a CM, for an algorithm that offers it.
Step crc_after_choice(Walk& w, const ScriptCommandAhead& c) {
    if (!targetlink::connection_settings().prog_auto_show_module_CRC_on_choose_module) return Step::go_on;
    const UnderSettings under(w.other ? &w.other->settings : nullptr);
    if (!(w.other ? command_runs_once_loaded(CMD_SC) : command_enabled(CMD_SC))) return Step::go_on;
    return crc_shown(w, c);
}

// One algorithm file by two names: one file (another path, a link), or a copy of it byte for byte.
bool same_algorithm_file(const std::string& a, const std::string& b) {
    if (platform::same_file(a, b)) return true;
    std::string x, y;
    return !algorithm_file_too_large(a) && !algorithm_file_too_large(b) && platform::read_file(a, x) &&
           platform::read_file(b, y) && x == y;
}

// CM: EM's algorithm again (by any name, with its base address) changes nothing that EM's look relies
// on; another one places the runs after it by its own settings, which CM's own steps give.
Step module_choice(Walk& w, const ScriptCommandAhead& c) {
    std::string file;
    bool base_given = false;
    std::uint32_t base = 0;
    split_cm_script_line(c.rest, file, base_given, base);
    const auto found = platform::find_file_case_blind(platform::to_native_separators(file));
    // An algorithm file an upload rewrote: what it does cannot be known now.
    if (file.empty() || !found || rewritten_ahead(w, *found) || algorithm_file_too_large(*found) ||
        !not_an_algorithm_file(*found).empty())
        return Step::end;
    w.algorithm_gone = false;
    w.commands_reset = false;
    // A base address on the line counts only for an algorithm without NO_BASE_ADDRESS, which needs one.
    if (same_algorithm_file(*found, eng.PRG_FILE_NAME)) {
        if (algfile.algorithm_directives.no_base_address || (base_given && base == eng.base_address)) {
            w.other = nullptr;
            return crc_after_choice(w, c);
        }
        if (!base_given) return Step::end;
    }
    std::optional<AlgorithmSettings> settings = settings_of(*found, base_given, base);
    if (!settings) return Step::end; // the CM ends the script
    w.others.push_back({&c, std::move(*settings)});
    w.other = &w.others.back();
    return crc_after_choice(w, c);
}

// A USER= command: a line whose words the command does not take ends the script, and so does a table
// function the algorithm does not have (`entry` 0). Else the algorithm's own code runs: whether it ends
// the script, and what it leaves in flash, is known only once it has run.
Step user_run(Walk& w, const ScriptCommandAhead& c, const UserCommandDef& def,
              const std::vector<std::string>& words, bool running, std::uint32_t entry) {
    if (!user_words_taken(def, words) || (!running && entry == 0)) return Step::end;
    note_unknown_end(w, c);
    return flash_unknown(w, c);
}

// A USER= command under another algorithm is one of its own, found as the runner finds it once that
// algorithm is loaded: by the line's first word, in any case (EM's command of that name is not there). A
// line that names none of them (slot 0: the line whole) is a remark there; after GO, which leaves the
// names and takes the algorithm away, one that names one of them is inactive and ends the script.
Step other_user_command(Walk& w, const ScriptCommandAhead& c) {
    std::vector<std::string> words = words_of(c.rest);
    std::string name = command_slot(c.slot).mnemonic;
    if (c.slot == 0) {
        if (words.empty()) return Step::go_on;
        name = words.front();
        words.erase(words.begin());
    }
    const AlgorithmSettings& s = w.other->settings;
    for (std::size_t k = 0; k < s.user_commands.size(); ++k)
        if (platform::to_upper(s.user_commands[k].name.substr(0, 2)) == platform::to_upper(name))
            return w.algorithm_gone
                       ? Step::end
                       : user_run(w, c, s.user_commands[k], words,
                                  s.alg.algorithm_directives.running_algorithm, s.user_entries[k]);
    return Step::go_on;
}

// After RE the runner reads a line's first word against the command table without an algorithm, whose
// USER= slots have no names: a USER= command's word is a remark there, unless it is the name of another
// command (one a USER= name shadowed), which the look does not judge.
Step word_after_reset(const ScriptCommandAhead& c) {
    std::string word = command_slot(c.slot).mnemonic;
    if (c.slot == 0) {
        const std::vector<std::string> words = words_of(c.rest);
        word = words.empty() ? "" : words.front();
    }
    for (int n = 1; n <= kCommandSlots; ++n)
        if (!word.empty() && platform::to_upper(cmdtab.defaults.at(static_cast<std::size_t>(n)).mnemonic) ==
                                 platform::to_upper(word))
            return Step::end;
    return Step::go_on;
}

Step look_at(Walk& w, const ScriptCommandAhead& c) {
    const bool user_command = c.slot == 0 || (c.slot >= kFirstUserSlot && c.slot <= kLastUserSlot);
    if (w.commands_reset && user_command) return word_after_reset(c);
    if (w.other && user_command) return other_user_command(w, c);
    if (w.algorithm_gone && c.slot != 0 && !cmdtab.defaults.at(static_cast<std::size_t>(c.slot)).enabled_now)
        return Step::end;
    if (c.slot == 0) return Step::go_on; // a remark
    if (c.slot == CMD_CM) return module_choice(w, c);
    const UnderSettings under(w.other ? &w.other->settings : nullptr);
    // A command the algorithm chosen then leaves inactive ends the script at its line (EM's own: as it is
    // loaded now). The USER= commands are judged below.
    if (!user_command && !(w.other ? command_runs_once_loaded(c.slot) : command_enabled(c.slot)))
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
    case CMD_BM:
    case CMD_BR:
        return blank_check(w, c);
    case CMD_VM:
    case CMD_VR:
        return verify_check(w, c);
    case CMD_VC:
        return crc_verify(w, c);
    case CMD_VV:
        return crc_compare(w, c);
    case CMD_RE:
        // The target is reset into background mode: no code runs, the flash stays as it is.
        w.algorithm_gone = true;
        w.commands_reset = true;
        return Step::go_on;
    case CMD_GO:
        w.algorithm_gone = true;
        return flash_unknown(w, c);
    case CMD_RT:
        return flash_unknown(w, c);
    case CMD_SC:
        return crc_shown(w, c);
    case CMD_SM:
    case CMD_UM:
    case CMD_UR: {
        const std::optional<ObjectSpan> range = c.slot == CMD_UM ? std::nullopt : range_words(c);
        if (c.slot != CMD_UM && !range) return Step::end;
        if (c.slot != CMD_SM) {
            const std::string file = upload_line_file(c.slot, c.rest);
            if (upload_refusal(file)) return Step::end;
            const std::optional<platform::FolderEntry> written =
                platform::folder_entry(platform::file_behind_links(upload_file_path(file)));
            if (!written) return Step::end;
            w.rewritten.push_back(*written);
        }
        const std::uint32_t start = descriptor(desc_module_start);
        return flash_read(
            w, c,
            {range ? target_span(range->first, range->last)
                   : TargetSpan{start, static_cast<std::uint32_t>(std::uint64_t{start} +
                                                                  descriptor(desc_module_size) - 1)}});
    }
    case CMD_EM:
    case CMD_EN:
    case CMD_EB:
    case CMD_EW:
    case CMD_QU:
        return Step::end;
    default:
        if (user_command)
            return user_run(w, c, user_command_def(c.slot), words_of(c.rest),
                            algfile.algorithm_directives.running_algorithm,
                            eng.user_command_entries[static_cast<std::size_t>(c.slot - kFirstUserSlot)]);
        return words_taken(c); // writes no flash
    }
}

// ---- What comes of the lines, with what EM writes -------------------------------------------------------

// The flash as a line finds it: erased where EM erased, EM's units with the preserved data and the bytes
// of the runs before it that EM foresaw, the bytes of the other runs before it; nothing is known
// elsewhere, nor where a write before it made bytes not known now, until a run writes them. With bytes
// ahead, EM's units also hold what EM writes for runs after the line.
class FlashAhead {
public:
    explicit FlashAhead(const Walk& w) : w_(w), em_(w.preserved) {}

    // The event has come: what it wrote is there for the lines after it.
    void after(const Event& e) {
        for (const TargetSpan& u : e.unknown) {
            elsewhere_.erase(elsewhere_.lower_bound(u.first), elsewhere_.upper_bound(u.last));
            unknown_.push_back(u);
        }
        for (const TargetByte& b : e.elsewhere)
            elsewhere_[b.target] = b.byte;
        if (e.kind == Event::Kind::run && e.foreseen)
            for (const TargetByte& b : e.em_targets)
                em_.emplace(b.target, b.byte);
    }

    void set_ahead(const std::map<std::uint32_t, std::uint8_t>* ahead) { ahead_ = ahead; }

    std::optional<std::uint8_t> at(std::uint32_t t) const {
        if (const auto b = elsewhere_.find(t); b != elsewhere_.end()) return b->second;
        if (in_unknown(unknown_, t)) return std::nullopt;
        if (ahead_)
            if (const auto b = ahead_->find(t); b != ahead_->end()) return b->second;
        if (const auto b = em_.find(t); b != em_.end()) return b->second;
        // EM's units are written whole, the erased flash filling them.
        if (em_unit_of(w_, t) || in_span(t, w_.erased)) return 0xFF;
        return std::nullopt;
    }

    // What EM writes at t in its units for the runs so far (0xFF: the erased flash that fills them).
    std::uint8_t em_wrote(std::uint32_t t) const {
        const auto b = em_.find(t);
        return b == em_.end() ? 0xFF : b->second;
    }

    // The known bytes of first..last that are not erased.
    bool programmed_in(const TargetSpan& s) const {
        for (const auto* bytes : {&elsewhere_, &em_, ahead_})
            if (bytes)
                for (auto b = bytes->lower_bound(s.first); b != bytes->end() && b->first <= s.last; ++b)
                    if (const auto v = at(b->first); v && *v != 0xFF) return true;
        return false;
    }

private:
    const Walk& w_;
    std::map<std::uint32_t, std::uint8_t> em_;
    std::map<std::uint32_t, std::uint8_t> elsewhere_;
    std::vector<TargetSpan> unknown_;
    const std::map<std::uint32_t, std::uint8_t>* ahead_ = nullptr;
};

enum class Verdict { passes, fails, refused };

// What becomes of the event with the flash as it finds it: a check that would fail ends the script
// there; a run that would change a byte of EM's units it does not give EM is refused when it comes (it
// leaves out the units EM wrote, each of its bytes there having to be the one EM wrote).
Verdict verdict(const Walk& w, const Event& e, const FlashAhead& flash, std::string& why) {
    switch (e.kind) {
    case Event::Kind::run:
        for (const TargetByte& b : e.left_out) {
            if (flash.em_wrote(b.target) == b.byte) continue;
            why = refusal_text(w, *em_unit_of(w, b.target), *e.line, "", e.after, e.after_end);
            return Verdict::refused;
        }
        return Verdict::passes;
    case Event::Kind::compare:
        for (const TargetByte& b : e.expected)
            if (const auto v = flash.at(b.target); v && *v != b.byte) return Verdict::fails;
        return Verdict::passes;
    case Event::Kind::blank:
        return flash.programmed_in(e.span) ? Verdict::fails : Verdict::passes;
    case Event::Kind::crc: {
        std::uint16_t crc = 0;
        for (const Event::CrcSpan& s : e.crc_spans) {
            if (!e.chained) crc = 0;
            for (std::uint64_t t = s.first; t <= s.last; ++t) {
                const auto v = flash.at(static_cast<std::uint32_t>(t));
                if (!v) {
                    if (e.chained) return Verdict::passes; // not known now
                    crc = s.crc;
                    break;
                }
                crc = crc16_block(&*v, 1, crc);
            }
            if (!e.chained && crc != s.crc) return Verdict::fails;
        }
        return e.chained && crc != e.value ? Verdict::fails : Verdict::passes;
    }
    case Event::Kind::read:
        return Verdict::passes;
    case Event::Kind::refusal:
        why = e.refusal;
        return Verdict::refused;
    }
    return Verdict::passes;
}

bool reads_flash(const Event& e) {
    return e.kind == Event::Kind::compare || e.kind == Event::Kind::blank || e.kind == Event::Kind::crc ||
           e.kind == Event::Kind::read;
}

// Whether the flash as `flash` finds it, with EM's bytes `ahead` for later runs, gives event k another
// result than the flash as the script has it at its line: a check that fails, a read (an upload, SM, the
// module's CRC shown) that gets other bytes.
bool sees_ahead(const Walk& w, const Event& e, FlashAhead& flash,
                const std::map<std::uint32_t, std::uint8_t>& ahead) {
    if (e.kind == Event::Kind::read) {
        // Where the script has written another byte into EM's units by then (code run on the target since
        // does not make a later run's byte one the script wrote).
        for (const TargetSpan& s : e.spans)
            for (auto b = ahead.lower_bound(s.first); b != ahead.end() && b->first <= s.last; ++b)
                if (flash.em_wrote(b->first) != b->second) return true;
        return false;
    }
    std::string why;
    flash.set_ahead(&ahead);
    const bool fails = verdict(w, e, flash, why) != Verdict::passes;
    flash.set_ahead(nullptr);
    return fails;
}

// EM writes the foreseen runs among the first `come` events before any of them comes: a line before one
// of those runs that reads its bytes would find them there, where the script has not written them yet.
// Such a line refuses EM before the erase (each line before `come` passes as the script has it): with
// those bytes a check would fail or a read show them; without them the run would be refused.
std::string read_before_written(const Walk& w, std::size_t come) {
    FlashAhead flash(w);
    for (std::size_t k = 0; k < come; ++k) {
        const Event& e = w.events[k];
        if (reads_flash(e)) {
            std::map<std::uint32_t, std::uint8_t> ahead;
            for (std::size_t r = k + 1; r < come; ++r)
                if (w.events[r].kind == Event::Kind::run && w.events[r].foreseen)
                    for (const TargetByte& b : w.events[r].em_targets)
                        ahead.emplace(b.target, b.byte);
            if (!ahead.empty() && sees_ahead(w, e, flash, ahead)) {
                // The first of those runs whose bytes it finds (with all of them, the last one).
                const Event* run = nullptr;
                ahead.clear();
                for (std::size_t r = k + 1; r < come; ++r) {
                    const Event& later = w.events[r];
                    if (later.kind != Event::Kind::run || !later.foreseen || later.em_targets.empty())
                        continue;
                    for (const TargetByte& b : later.em_targets)
                        ahead.emplace(b.target, b.byte);
                    run = &later;
                    if (sees_ahead(w, e, flash, ahead)) break;
                }
                return refusal_text(
                    w, *em_unit_of(w, run->em_targets.front().target), *run->line,
                    line_text(*e.line) +
                        (e.kind == Event::Kind::read ? " reads it before " : " checks it before ") +
                        line_text(*run->line) + " writes into it");
            }
        }
        flash.after(e);
    }
    return "";
}

// How many events come, with EM writing the foreseen runs' bytes among them, and EM's refusal when the
// script would be refused at one of them or could not go on either way. Each line finds the flash as
// the script has it there: a check that fails ends the script, and EM writes no run after it.
std::size_t settle(const Walk& w, std::string& refusal) {
    std::size_t come = w.events.size();
    FlashAhead flash(w);
    for (std::size_t i = 0; i < w.events.size(); ++i) {
        std::string why;
        const Verdict v = verdict(w, w.events[i], flash, why);
        if (v == Verdict::refused) {
            refusal = why;
            return i + 1;
        }
        if (v == Verdict::fails) {
            come = i + 1;
            break;
        }
        flash.after(w.events[i]);
    }
    refusal = read_before_written(w, come);
    return come;
}

} // namespace

Foresight foresee_programming_runs(const std::vector<ObjectSpan>& units, std::uint32_t erase_start,
                                   std::uint32_t erase_length) {
    if (!cli_mode() || !prog_script_hooks.upcoming_commands || units.empty()) return {};
    const std::vector<ScriptCommandAhead> ahead = prog_script_hooks.upcoming_commands();
    Walk w;
    for (const ObjectSpan& u : units)
        w.units.push_back({u, target_span(u.first, u.last)});
    w.erased = {erase_start, static_cast<std::uint32_t>(std::uint64_t{erase_start} + erase_length - 1)};
    for (const PreserveRow& r : algfile.preserve_ranges) {
        if (r.saved.empty() || r.blank) continue;
        for (std::size_t k = 0; k < r.saved.size(); ++k)
            w.preserved[target_of(eng.base_address + r.start + static_cast<std::uint32_t>(k))] = r.saved[k];
    }
    const SerialState kept = serial;
    const std::uint32_t matched_row = verifystate.matched_range_row;
    {
        // The files' readers speak for the commands that load them.
        shell::OutputSuppression quiet;
        for (const ScriptCommandAhead& c : ahead)
            if (look_at(w, c) != Step::go_on) break;
    }
    serial = kept;
    verifystate.matched_range_row = matched_row;
    eng.command_error = false;
    Foresight result;
    const std::size_t come = settle(w, result.refusal);
    if (!result.refusal.empty()) return result;
    bool restored_object_written = false;
    for (std::size_t i = 0; i < come; ++i) {
        const Event& e = w.events[i];
        if (e.kind != Event::Kind::run || !e.foreseen || e.em_bytes.empty()) continue;
        result.runs.push_back({e.line->line, e.em_bytes});
        restored_object_written = restored_object_written || e.restored_object;
    }
    if (restored_object_written) name_restored_object_file();
    return result;
}

} // namespace engine
