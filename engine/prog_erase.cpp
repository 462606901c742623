#include "engine/prog_erase.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "engine/algfile.h"
#include "engine/algorithm_kind.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_state.h"
#include "engine/object_range_check.h"
#include "engine/prog_block.h"
#include "engine/prog_dialogs.h"
#include "engine/prog_download.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_module.h"
#include "engine/prog_serial.h"
#include "engine/prog_target.h"
#include "engine/prog_verify.h"
#include "engine/record_source.h"
#include "engine/runtime/runtime.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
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
    for (std::uint16_t k = 0; k < algfile.preserve_ranges.count; ++k) {
        PreserveRow& r = algfile.preserve_ranges.rows[k];
        r.saved.clear();
        r.saved.shrink_to_fit();
        r.blank = false;
    }
}

bool row_to_restore(const PreserveRow& r) {
    return !r.saved.empty() && !r.blank;
}

// A byte of the row went out in a block sent to the algorithm (the record notes a block before it is
// sent).
bool row_sent(const PreserveRow& r) {
    const std::uint32_t first = target_of(eng.base_address + r.start);
    return programmed_span_meeting(first, first + static_cast<std::uint32_t>(r.saved.size()) - 1) != nullptr;
}

// Only what is known, and where the bytes are kept. A row may still be in the flash when the erase that
// would have cleared it was never sent; once it was, the flash may have lost it. It may be back when its
// block went out but its write was not confirmed (the link was lost, or the algorithm did not come back);
// written again, its unit would be programmed twice.
void report_not_restored(const PreserveRow& r) {
    const bool unconfirmed = row_sent(r) && (!prog_target().link_ok() || !eng.algorithm_loaded);
    const char* why =
        erasestate.erase_ended ? (unconfirmed ? " may not have been restored: its write was not confirmed."
                                              : " was not restored.")
        : erase_may_have_begun()
            ? " was not restored; the erase did not end as expected."
            : " was not restored; the erase did not end as expected, so the flash may still hold it.";
    const std::string line = "Preserved data range " + range_text(r) + why;
    const std::string kept =
        erasestate.preserve_file.empty() ? "" : "Its bytes are saved in " + erasestate.preserve_file + ".";
    out_end_partial();
    // A status line holds 255 characters: a long name of the file goes on a line of its own, whole.
    if (kept.empty() || line.size() + 1 + kept.size() <= shell::kShortStringMax) {
        out_line(kept.empty() ? line : line + " " + kept);
    } else {
        out_line(line);
        out_line(kept);
    }
}

// The rows' bytes as S-records (object addresses), 16 bytes a record.
std::string preserve_records() {
    std::string text;
    for (const PreserveRow& r : algfile.preserve_ranges) {
        if (!row_to_restore(r)) continue;
        for (std::size_t off = 0; off < r.saved.size(); off += 16) {
            const std::size_t n = std::min<std::size_t>(16, r.saved.size() - off);
            text += format_upload_record(eng.base_address + r.start + static_cast<std::uint32_t>(off),
                                         r.saved.data() + off, static_cast<std::uint8_t>(n)) +
                    "\r\n";
        }
    }
    return text;
}

// Writes the rows to a new file in the folder opened as `dir`, named `folder` ("preserved-DATE-TIME-PID.s19",
// a number added while the name is taken); false with the reason when it could not be written.
bool save_preserve_file_in(int dir, const std::string& folder, std::string& why) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string stem = std::string("preserved-") + stamp + "-" + std::to_string(::getpid());
    for (int n = 1; n <= 100; ++n) {
        const std::string name = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".s19";
        switch (platform::write_new_file_at(dir, name, preserve_records(), &why)) {
        case platform::NewFileResult::written:
            erasestate.preserve_file = platform::join(folder, name);
            erasestate.preserve_pod = prog_target().pod_name();
            return true;
        case platform::NewFileResult::taken:
            continue;
        case platform::NewFileResult::failed:
            return false;
        }
    }
    why = "every name is taken";
    return false;
}

// The user's state folder, else a folder of the user's own in the temporary folder: a station whose home
// cannot be written still erases with its preserved data kept on disk. A state folder that is not the
// user's own (another user's, one others may write in, or reached through their link or folder in a shared
// folder) is never used, and neither is a folder another user made first in the shared temporary folder
// (or a link to one of theirs, or one anyone may write in): they could read the bytes and remove the file
// the lines name. False with the state folder's reason when neither takes the file.
bool save_preserve_file(std::string& why) {
    const std::string state = platform::user_state_folder();
    if (const int dir = platform::open_own_folder(state, why); dir >= 0) {
        const bool saved = save_preserve_file_in(dir, state, why);
        ::close(dir);
        if (saved) return true;
    }
    std::string folder, ignored;
    const std::string temp = platform::temp_folder();
    const std::string name = "halbrook-preserved-" + std::to_string(::geteuid());
    const int dir = platform::open_private_folder(temp, name, folder);
    if (dir < 0) return false;
    const bool saved = save_preserve_file_in(dir, folder, ignored);
    ::close(dir);
    // A folder made for this run alone (the shared name was taken) goes with its file.
    if (folder != platform::join(temp, name)) {
        if (saved)
            erasestate.preserve_folder_made = folder;
        else
            (void)::rmdir(folder.c_str());
    }
    return saved;
}

// Every row is back, or nothing was erased: the file is no longer needed, nor a folder made for it alone.
void drop_preserve_file() {
    if (erasestate.preserve_file.empty()) return;
    std::remove(erasestate.preserve_file.c_str());
    erasestate.preserve_file.clear();
    if (!erasestate.preserve_folder_made.empty()) (void)::rmdir(erasestate.preserve_folder_made.c_str());
    erasestate.preserve_folder_made.clear();
}

// A halt during the erase or the restore (a lost link, a routine that does not come back): the rows not
// dealt with yet are named before the run ends.
void name_rows_left() {
    busy_stop(); // the erase's busy indicator ends its line first
    for (std::uint16_t k = 0; k < algfile.preserve_ranges.count; ++k) {
        const PreserveRow& r = algfile.preserve_ranges.rows[k];
        if (row_to_restore(r) && !erasestate.row_dealt_with[k]) report_not_restored(r);
    }
}

// The rows to restore, in groups that share a blocking unit (or addresses): a unit is programmed once
// after an erase, so the rows of a group are placed together, in address order, and written in one run.
// Groups follow the file order of their first rows, the rows of a group their file order.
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

// Object addresses of the blocking units a group's rows lie in.
ObjectSpan group_span(const std::vector<std::uint16_t>& rows) {
    ObjectSpan span{INT64_MAX, INT64_MIN};
    for (std::uint16_t k : rows) {
        const PreserveRow& r = algfile.preserve_ranges.rows[k];
        span.first = std::min(span.first, blocking_unit_of(eng.base_address + r.start).first);
        span.last = std::max(span.last, blocking_unit_of(eng.base_address + r.end).last);
    }
    return span;
}

// A group's bytes in address order, each address once: its rows' saved bytes, and the later runs' bytes
// in its units where no preserved byte stands.
std::vector<OfferedByte> group_bytes(const std::vector<std::uint16_t>& rows,
                                     const std::vector<OfferedByte>& next) {
    std::vector<OfferedByte> bytes;
    for (std::uint16_t k : rows) {
        const PreserveRow& r = algfile.preserve_ranges.rows[k];
        for (std::size_t i = 0; i < r.saved.size(); ++i)
            bytes.push_back({eng.base_address + r.start + static_cast<std::uint32_t>(i), r.saved[i], true});
    }
    const ObjectSpan span = group_span(rows);
    for (const OfferedByte& o : next)
        if (o.address >= span.first && o.address <= span.last) bytes.push_back(o);
    each_address_once(bytes); // the runs' bytes are each once already: nothing to refuse
    return bytes;
}

// The flash of a range the erase has just cleared, as the restore's placement reads it: the flash's own
// bytes there are known (erased, 0xFF, where nothing has been programmed since), so filling the units
// reads nothing from the target between the erase and the write of the preserved data. Everything else
// goes to the target as it is.
class ErasedFlashView final : public ProgTarget {
public:
    ErasedFlashView(ProgTarget& target, std::uint32_t start, std::uint32_t length)
        : t_(target), first_(start), last_(std::uint64_t{start} + length - 1) {}
    bool link_ok() override { return t_.link_ok(); }
    bool write_block(std::uint32_t a, const std::uint8_t* d, std::uint32_t n) override {
        return t_.write_block(a, d, n);
    }
    bool read_block(std::uint32_t a, std::uint8_t* d, std::uint32_t n) override {
        return t_.read_block(a, d, n);
    }
    bool read_cpu_registers(ProgCpuRegs& r) override { return t_.read_cpu_registers(r); }
    bool write_cpu_registers(const ProgCpuRegs& r) override { return t_.write_cpu_registers(r); }
    bool write_pc_sp(std::uint32_t pc, std::uint32_t sp) override { return t_.write_pc_sp(pc, sp); }
    bool go() override { return t_.go(); }
    bool enter_background() override { return t_.enter_background(); }
    WaitResult wait_background(std::uint32_t ms) override { return t_.wait_background(ms); }
    std::uint16_t read_byte_cached(std::uint32_t a) override {
        return erased(a) ? 0xFF : t_.read_byte_cached(a);
    }
    void read_runs_cached(std::uint32_t a, const std::vector<targetlink::SpanRun>& runs,
                          std::uint8_t* out) override {
        std::vector<targetlink::SpanRun> unknown;
        for (const targetlink::SpanRun& r : runs) {
            const std::uint32_t end = r.offset + r.length;
            for (std::uint32_t i = r.offset; i < end;) {
                std::uint32_t j = i;
                const bool known = erased(a + i);
                while (j < end && erased(a + j) == known)
                    ++j;
                if (known)
                    std::fill(out + i, out + j, std::uint8_t{0xFF});
                else
                    unknown.push_back({i, j - i});
                i = j;
            }
        }
        if (!unknown.empty()) t_.read_runs_cached(a, unknown, out);
    }
    void cache_invalidate() override { t_.cache_invalidate(); }
    bool cache_enabled() override { return t_.cache_enabled(); }
    void set_cache_enabled(bool on) override { t_.set_cache_enabled(on); }
    bool target_halted() override { return t_.target_halted(); }
    void set_target_halted(bool on) override { t_.set_target_halted(on); }
    std::uint32_t write_chunk() override { return t_.write_chunk(); }

private:
    bool erased(std::uint32_t a) const { return a >= first_ && a <= last_ && !programmed_span_meeting(a, a); }
    ProgTarget& t_;
    std::uint64_t first_, last_;
};

// Where the erase is known to have cleared the flash (target addresses; length 0: nowhere).
struct ErasedRange {
    std::uint32_t start = 0, length = 0;
};

// Places a group's bytes and closes its blocks, the ones that carry preserved data first: until they are
// written the module holds that data nowhere.
void place_group(const std::vector<OfferedByte>& bytes, ErasedRange erased) {
    {
        struct ViewScope {
            ProgTarget& target = prog_target();
            ErasedFlashView view;
            explicit ViewScope(ErasedRange e) : view(target, e.start, e.length) {
                if (e.length != 0) set_prog_target(&view);
            }
            ~ViewScope() { set_prog_target(&target); }
        } scope(erased);
        reset_program_buffer();
        for (const OfferedByte& o : bytes)
            place_offered(o);
        flush_program_buffer();
    }
    std::stable_partition(progbuf.program_block_list.begin(), progbuf.program_block_list.end(),
                          [&bytes](const ProgramBlock& b) {
                              const std::uint64_t end = std::uint64_t{b.address} + b.data.size();
                              return std::any_of(bytes.begin(), bytes.end(), [&](const OfferedByte& o) {
                                  return o.preserved && o.address >= b.address && o.address < end;
                              });
                          });
}

// The TEST_VALUE= rows, put aside while EM writes back what it asked them about before the erase: the
// write-back asks nothing (an answer after the erase could only lose the preserved data).
struct QuestionsAsked {
    decltype(algfile.test_values) rows = algfile.test_values;
    QuestionsAsked() { algfile.test_values.clear(); }
    ~QuestionsAsked() { algfile.test_values = rows; }
    QuestionsAsked(const QuestionsAsked&) = delete;
    QuestionsAsked& operator=(const QuestionsAsked&) = delete;
};

// The bytes the blocks placed will write (object addresses, ascending); the pieces that are not sent
// hold the erased flash.
std::vector<OfferedByte> bytes_of_blocks() {
    std::vector<OfferedByte> bytes;
    for (const ProgramBlock& b : progbuf.program_block_list) {
        if (b.pad_only) continue;
        for (std::size_t i = 0; i < b.data.size(); ++i)
            bytes.push_back({b.address + static_cast<std::uint32_t>(i), b.data[i], false});
    }
    std::sort(bytes.begin(), bytes.end(),
              [](const OfferedByte& x, const OfferedByte& y) { return x.address < y.address; });
    return bytes;
}

// Every byte a group's write-back programs once the module is erased, in address order: its preserved
// data, the foreseen runs' bytes in its units and the erased flash that fills them, placed as the
// write-back places them (nothing is read from the target where the erase will have cleared it). The
// pieces of a unit larger than the buffer that hold only the flash's own bytes are not sent.
std::vector<OfferedByte> write_back_of(const std::vector<std::uint16_t>& rows,
                                       const std::vector<OfferedByte>& next, ErasedRange erased) {
    struct AsErased {
        std::vector<TargetSpan> kept = erasestate.programmed;
        ~AsErased() { erasestate.programmed = std::move(kept); }
    } as_erased;
    forget_programmed(erased.start, erased.length);
    ProgramBufferState& p = progbuf;
    p.preserve_override = false;
    p.program_range_low = eng.base_address;
    p.program_range_high = static_cast<std::uint32_t>(module_last_object());
    {
        const QuestionsAsked later;
        place_group(group_bytes(rows, next), erased);
    }
    std::vector<OfferedByte> bytes = bytes_of_blocks();
    free_program_blocks();
    reset_program_buffer();
    return bytes;
}

// Puts every byte EM will write back to the TEST_VALUE= rows before the erase, as the write-back would
// (halbrook asks the user, chalbrook takes the stop answer): a question that stops the write-back stops
// EM here, with nothing erased (the line written, command_error set, false).
bool write_back_asked(const Foresight& ahead, ErasedRange erased) {
    if (algfile.test_values.count == 0) return true;
    const std::vector<OfferedByte> next = ahead.all_bytes();
    for (const std::vector<std::uint16_t>& rows : restore_groups()) {
        for (const OfferedByte& o : write_back_of(rows, next, erased)) {
            if (!check_test_values(target_of(o.address), o.byte)) continue;
            const ObjectSpan span = group_span(rows);
            out_error("Error - $" + shell::HexL(static_cast<std::uint32_t>(span.first)) + "-$" +
                      shell::HexL(static_cast<std::uint32_t>(span.last)) +
                      " holds preserved data, and the answer stops its write after the erase. Nothing was "
                      "erased.");
            eng.command_error = true;
            return false;
        }
    }
    return true;
}

// Writes each group in a run of its own; true when every row was restored. The write is not cut by an
// abort (it takes effect once the rows are back). Once a group times out the programmer state is reset
// (or the run halts): the rows left are only named, never sent through a state that no longer holds the
// algorithm.
bool write_groups(const std::vector<std::vector<std::uint16_t>>& groups, const std::vector<OfferedByte>& next,
                  ErasedRange erased) {
    AbortDeferral hold;
    ProgramBufferState& p = progbuf;
    p.preserve_override = false;
    struct RestoringScope {
        RestoringScope() { progbuf.restoring = true; }
        ~RestoringScope() { progbuf.restoring = false; }
    } restoring;
    p.program_range_low = eng.base_address;
    p.program_range_high = static_cast<std::uint32_t>(module_last_object());
    eng.command_error = false;
    load_program_function();
    const QuestionsAsked before_the_erase;
    bool go_on = true;
    bool lost = false;
    auto line_of = [](const PreserveRow& r) {
        out_end_partial();
        out("Re-programming preserved data range " + range_text(r) + " ...      ");
    };
    for (const std::vector<std::uint16_t>& rows : groups) {
        bool restored = false;
        if (go_on) {
            line_of(algfile.preserve_ranges.rows[rows.front()]);
            place_group(group_bytes(rows, next), erased);
            std::vector<OfferedByte> written = bytes_of_blocks();
            do_programming_of_buffered_data(false);
            restored = !eng.command_error && !eng.command_cancelled;
            if (restored)
                for (OfferedByte& o : written) {
                    o.address = target_of(o.address);
                    erasestate.restored_bytes.push_back(o);
                }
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
    return !lost;
}

// The units the groups' write-back wrote, where the erase is known to have cleared what it did not write:
// later runs leave them out (the record of programmed flash does not outlive halbrook's next CM).
void note_restored_units(const std::vector<std::vector<std::uint16_t>>& groups) {
    for (const std::vector<std::uint16_t>& rows : groups) {
        const ObjectSpan u = group_span(rows);
        erasestate.restored_units.push_back({target_of(static_cast<std::uint32_t>(u.first)),
                                             target_of(static_cast<std::uint32_t>(u.last)), true});
    }
    std::sort(erasestate.restored_bytes.begin(), erasestate.restored_bytes.end(),
              [](const OfferedByte& x, const OfferedByte& y) { return x.address < y.address; });
}

void restore_rows(bool erased, const Foresight& ahead, ErasedRange cleared) {
    if (!erased) {
        for (std::uint16_t k = 0; k < algfile.preserve_ranges.count; ++k)
            if (row_to_restore(algfile.preserve_ranges.rows[k])) {
                report_not_restored(algfile.preserve_ranges.rows[k]);
                erasestate.row_dealt_with[k] = true;
            }
        return;
    }
    const std::vector<std::vector<std::uint16_t>> groups = restore_groups();
    const bool lost = !groups.empty() && !write_groups(groups, ahead.all_bytes(), cleared);
    if (!lost) drop_preserve_file();
    // The later programming runs leave out the units written, where the erase is known to have cleared
    // what EM did not write.
    if (!lost && cleared.length != 0) {
        erasestate.foreseen = ahead.runs;
        erasestate.foreseen_come.assign(ahead.runs.size(), false);
        note_restored_units(groups);
    } else {
        erasestate.restored_bytes.clear();
    }
    // A script must not go on as if the module held its preserved data.
    if (lost && cli_mode() && erasestate.erase_succeeded) halt_run(exit_programming_error);
}

// The units EM writes with the preserved data, object addresses.
std::vector<ObjectSpan> restored_spans(const std::vector<std::vector<std::uint16_t>>& groups) {
    std::vector<ObjectSpan> spans;
    for (const std::vector<std::uint16_t>& rows : groups)
        spans.push_back(group_span(rows));
    return spans;
}

// The run EM foresaw for the script line that runs now and that has not come yet (the values of one PB
// or PW line can be several runs; those come in order).
std::optional<std::size_t> foreseen_run_now() {
    if (erasestate.foreseen.empty() || !prog_script_hooks.current_line_number) return std::nullopt;
    const std::size_t line = prog_script_hooks.current_line_number();
    for (std::size_t k = 0; k < erasestate.foreseen.size(); ++k)
        if (erasestate.foreseen[k].line == line && !erasestate.foreseen_come[k]) return k;
    return std::nullopt;
}

const TargetSpan* restored_unit_of(std::uint32_t target) {
    for (const TargetSpan& u : erasestate.restored_units)
        if (target >= u.first && target <= u.last) return &u;
    return nullptr;
}

// What EM's restore left at a target address of its units.
std::uint8_t restored_byte_at(std::uint32_t target) {
    const std::vector<OfferedByte>& w = erasestate.restored_bytes;
    const auto at = std::lower_bound(w.begin(), w.end(), target,
                                     [](const OfferedByte& o, std::uint32_t a) { return o.address < a; });
    return at != w.end() && at->address == target ? at->byte : 0xFF;
}

} // namespace

void init_prog_erase() {
    erasestate = EraseState{};
}

bool left_out_as_restored(std::uint32_t object_address) {
    return restored_unit_of(target_of(object_address)) != nullptr;
}

bool left_out_as_written() {
    if (progbuf.left_out.empty() && current_command() != CMD_PM && current_command() != CMD_PR) return true;
    std::vector<OfferedByte> left = progbuf.left_out;
    std::stable_sort(left.begin(), left.end(),
                     [](const OfferedByte& x, const OfferedByte& y) { return x.address < y.address; });
    left.erase(std::unique(left.begin(), left.end(),
                           [](const OfferedByte& x, const OfferedByte& y) {
                               return x.address == y.address && x.byte == y.byte;
                           }),
               left.end());
    const std::optional<std::size_t> foreseen = foreseen_run_now();
    std::optional<std::uint32_t> differs; // the first address where the run would change the flash
    if (foreseen) {
        // The run EM wrote bytes for gives exactly those: otherwise its file changed since the erase.
        const std::vector<OfferedByte>& planned = erasestate.foreseen[*foreseen].bytes;
        std::size_t i = 0;
        while (i < left.size() && i < planned.size() && left[i].address == planned[i].address &&
               left[i].byte == planned[i].byte)
            ++i;
        if (i < left.size() || i < planned.size())
            differs = i < left.size() && (i >= planned.size() || left[i].address < planned[i].address)
                          ? left[i].address
                          : planned[i].address;
    } else {
        for (const OfferedByte& o : left)
            if (o.byte != restored_byte_at(target_of(o.address))) {
                differs = o.address;
                break;
            }
    }
    if (!differs) {
        if (foreseen) erasestate.foreseen_come[*foreseen] = true;
        return true;
    }
    ObjectSpan unit = blocking_unit_of(*differs);
    if (const TargetSpan* u = restored_unit_of(target_of(*differs)))
        unit = {std::int64_t{*differs} - (target_of(*differs) - u->first),
                std::int64_t{*differs} + (u->last - target_of(*differs))};
    eng.command_error = true;
    progbuf.refused = true;
    progbuf.refusal =
        "Error - $" + shell::HexL(static_cast<std::uint32_t>(unit.first)) + "-$" +
        shell::HexL(static_cast<std::uint32_t>(unit.last)) +
        (foreseen ? " was programmed with the preserved data and the object file's bytes as they "
                    "were at the erase; the file now holds other bytes for it, and it cannot be "
                    "programmed again before an erase."
                  : " was programmed with the preserved data after the last erase and cannot be "
                    "programmed again before an erase.");
    out_error_line(progbuf.refusal);
    return false;
}

void restored_units_before_command(std::uint16_t) {
    progbuf.left_out.clear();
}

void note_programmed(std::uint32_t first, std::uint32_t last, bool preserved) {
    std::vector<TargetSpan>& rec = erasestate.programmed;
    auto at = std::lower_bound(rec.begin(), rec.end(), first,
                               [](const TargetSpan& s, std::uint32_t a) { return s.first < a; });
    // Runs write ascending blocks: a block that goes on from the one before joins its span.
    if (at != rec.begin()) {
        TargetSpan& before = *(at - 1);
        if (before.preserved == preserved && before.last != 0xFFFFFFFF && before.last + 1 == first &&
            (at == rec.end() || at->first > last)) {
            before.last = last;
            return;
        }
    }
    rec.insert(at, TargetSpan{first, last, preserved});
}

const TargetSpan* programmed_span_meeting(std::uint32_t first, std::uint32_t last) {
    for (const TargetSpan& s : erasestate.programmed) {
        if (s.first > last) break;
        if (s.last >= first) return &s;
    }
    return nullptr;
}

void forget_programmed(std::uint32_t start, std::uint32_t length) {
    if (length == 0) return;
    const std::uint64_t end = std::uint64_t{start} + length - 1; // last erased address
    std::vector<TargetSpan> kept;
    for (const TargetSpan& s : erasestate.programmed) {
        if (s.last < start || s.first > end) {
            kept.push_back(s);
            continue;
        }
        if (s.first < start) kept.push_back({s.first, start - 1, s.preserved});
        if (s.last > end) kept.push_back({static_cast<std::uint32_t>(end + 1), s.last, s.preserved});
    }
    erasestate.programmed = std::move(kept);
}
void shutdown_prog_erase() {
    erasestate = EraseState{};
    free_saved_rows();
}

namespace {

// Saves every PRESERVE_RANGE= row before a module erase; true when a row holds data to restore. Each
// row is read by block, through the cache or (NO_BUFFERING) without it: never an exchange per byte.
bool save_preserved_rows() {
    ProgTarget& t = prog_target();
    const bool loaded = eng.algorithm_loaded;
    bool to_restore = false;
    for (PreserveRow& r : algfile.preserve_ranges) {
        if (r.end < r.start) continue;
        std::uint64_t n = static_cast<std::uint64_t>(r.end) - r.start + 1;
        if (n > descriptor(desc_module_size)) continue; // a row larger than the module cannot be saved
        const std::uint32_t length = static_cast<std::uint32_t>(n);
        r.saved.assign(length, 0xFF);
        read_target_runs(descriptor(desc_module_start) + r.start, length, {{0, length}}, r.saved.data());
        if (loaded && !eng.algorithm_loaded) return false; // its page select failed: nothing was read
        r.blank = std::all_of(r.saved.begin(), r.saved.end(), [](std::uint8_t b) { return b == 0xFF; });
        if (!r.blank) {
            to_restore = true;
            out_end_partial();
            out("Preserving data range " + range_text(r) + " before erase ... ");
            out("Done.");
        }
    }
    t.cache_invalidate();
    return to_restore;
}

// The rows' units (object addresses) as the flash holds them now.
std::vector<std::uint8_t> flash_of(ObjectSpan span) {
    const std::uint32_t length = static_cast<std::uint32_t>(span.last - span.first + 1);
    std::vector<std::uint8_t> bytes(length, 0xFF);
    read_target_runs(target_of(static_cast<std::uint32_t>(span.first)), length, {{0, length}}, bytes.data());
    return bytes;
}

// The pod connected now is not the one the rows were read through (another pod has another board behind
// it): the lines say so and name the file, and nothing is written.
bool another_pod_connected(const std::string& read_through, const std::string& file) {
    const std::string connected = prog_target().pod_name();
    if (read_through == connected) return false;
    out_end_partial();
    // Two lines: a status line holds 255 characters, and the file's name must be whole.
    out_line("The preserved data read through " + read_through + " is not written back: " + connected +
             " is connected now.");
    out_line("Its bytes are saved in " + file + ".");
    return true;
}

// The write-back's rows with the algorithm loaded again: a group whose flash holds its rows is left, one
// whose units read erased is written back, any other is named.
void write_back_rows(const std::vector<PreserveRow>& rows) {
    erasestate.row_dealt_with.fill(false);
    for (const PreserveRow& saved : rows) {
        bool found = false;
        for (PreserveRow& r : algfile.preserve_ranges)
            if (r.start == saved.start && r.end == saved.end) {
                r.saved = saved.saved;
                r.blank = false;
                found = true;
            }
        if (!found) report_not_restored(saved); // the file no longer keeps it
    }
    HaltNoteScope note(name_rows_left);
    std::vector<std::vector<std::uint16_t>> to_write, written;
    for (const std::vector<std::uint16_t>& group : restore_groups()) {
        const ObjectSpan span = group_span(group);
        const std::vector<std::uint8_t> now = flash_of(span);
        const bool there = std::all_of(group.begin(), group.end(), [&](std::uint16_t k) {
            const PreserveRow& r = algfile.preserve_ranges.rows[k];
            return std::equal(r.saved.begin(), r.saved.end(),
                              now.begin() + (eng.base_address + r.start - span.first));
        });
        const bool erased = std::all_of(now.begin(), now.end(), [](std::uint8_t b) { return b == 0xFF; });
        if (there) {
            for (std::uint16_t k : group) {
                erasestate.row_dealt_with[k] = true;
                out_end_partial();
                out_line("Preserved data range " + range_text(algfile.preserve_ranges.rows[k]) +
                         " is in the flash.");
            }
            // EM's restore wrote it before the loss: its units hold what was just read.
            if (std::any_of(group.begin(), group.end(),
                            [](std::uint16_t k) { return row_sent(algfile.preserve_ranges.rows[k]); })) {
                const std::uint32_t first = target_of(static_cast<std::uint32_t>(span.first));
                std::erase_if(erasestate.restored_bytes, [&](const OfferedByte& o) {
                    return o.address >= first && o.address - first < now.size();
                });
                for (std::size_t i = 0; i < now.size(); ++i)
                    erasestate.restored_bytes.push_back(
                        {first + static_cast<std::uint32_t>(i), now[i], false});
                written.push_back(group);
            }
        } else if (erased) {
            const std::uint32_t first = target_of(static_cast<std::uint32_t>(span.first));
            forget_programmed(first, static_cast<std::uint32_t>(span.last - span.first + 1));
            to_write.push_back(group);
        } else {
            for (std::uint16_t k : group) {
                report_not_restored(algfile.preserve_ranges.rows[k]);
                erasestate.row_dealt_with[k] = true;
            }
        }
    }
    finish_target_read();
    erasestate.erase_ended = true; // where rows are written, their units read erased
    // Their units read erased before the write: as after EM's own restore, later runs leave out the units
    // written.
    if (to_write.empty() || write_groups(to_write, {}, ErasedRange{}))
        written.insert(written.end(), to_write.begin(), to_write.end());
    note_restored_units(written);
}

// halbrook: the link was lost while EM erased or wrote back, and Connect reset the target, so the command
// ends as failed. Before it does the rows are offered back, with the algorithm loaded again, when the pod
// they were read through is the one connected now, and still is once the algorithm is back (the link's
// re-test after the load may show the manager again). A group whose flash still holds its rows needs
// nothing, one whose units read erased is written back, any other is named (programmed over what it
// holds, a unit would be programmed twice). The file stays: nothing tells two boards on one pod apart, so
// it is the only copy sure to be the erased board's.
void write_back_after_reconnect() {
    if (cli_mode() || erasestate.preserve_file.empty() || !prog_target().link_ok()) return;
    std::vector<PreserveRow> rows;
    for (const PreserveRow& r : algfile.preserve_ranges)
        if (row_to_restore(r)) rows.push_back(r);
    if (rows.empty()) return;
    const std::string file = erasestate.preserve_file;
    const std::string read_through = erasestate.preserve_pod;
    if (another_pod_connected(read_through, file)) return;
    const std::string pod =
        read_through.empty() ? "" : " It was read through " + read_through + ", the pod connected now.";
    // Every way the write-back ends says whether the bytes went back and where they are kept.
    auto not_written_back = [&file] {
        out_end_partial();
        out_line("The preserved data was not written back.");
        out_line("The preserved data stays saved in " + file + ".");
    };
    if (!ask_yes_no("Preserved data", "The link was lost before the preserved data was back in the module." +
                                          pod + " Write it back now (it is saved in " + file +
                                          ", which is kept)"))
        return not_written_back();
    try {
        reload_algorithm(); // the reset took it; the keyword pass reads the rows afresh
    } catch (const CommandEnded&) {
        // The link's re-test after the load had to reconnect, which reset the target again: the
        // algorithm is not loaded, and nothing is written back.
    }
    if (another_pod_connected(read_through, file)) return;
    // The algorithm file could not be read again (gone, changed), or its load failed: its lines said why.
    if (!eng.algorithm_loaded) return not_written_back();
    try {
        write_back_rows(rows);
    } catch (const shell::CommandException&) {
        // Lost again on the way (its recovery named the rows not back), or the program's end: the
        // write-back still ends with where its bytes are.
        out_end_partial();
        out_line("The preserved data stays saved in " + file + ".");
        throw;
    }
    out_end_partial();
    out_line("The preserved data stays saved in " + file + ".");
    free_saved_rows();
}

} // namespace

void note_routine_start() {
    EraseState& e = erasestate;
    if (!e.watching_start || e.start_noted) return;
    e.start_noted = true;
    e.start_at = prog_target().target_changes_sent();
}

bool erase_may_have_begun() {
    const EraseState& e = erasestate;
    if (e.erase_sent) return *e.erase_sent;
    if (!e.start_noted) return false;
    const std::optional<std::uint64_t> now = prog_target().target_changes_sent();
    return !e.start_at || !now || *now != *e.start_at;
}

void erase_module(std::uint32_t erase_entry, std::uint32_t start, std::uint32_t length) {
    ProgTarget& t = prog_target();
    AlgorithmKind& kind = algorithm_kind(); // kept: a time-out resets the state that chose it
    erasestate.erase_succeeded = false;
    erasestate.erase_ended = false;
    erasestate.foreseen.clear();
    erasestate.foreseen_come.clear();
    // The units an erase meets are no longer as EM's restore left them.
    std::erase_if(erasestate.restored_units, [&](const TargetSpan& u) {
        return length != 0 && u.first <= std::uint64_t{start} + length - 1 && start <= u.last;
    });
    std::erase_if(erasestate.restored_bytes,
                  [](const OfferedByte& o) { return restored_unit_of(o.address) == nullptr; });
    erasestate.row_dealt_with.fill(false);
    erasestate.preserve_file.clear();
    erasestate.preserve_folder_made.clear();
    erasestate.watching_start = false;
    erasestate.start_noted = false;
    erasestate.start_at.reset();
    erasestate.erase_sent.reset();
    eng.command_cancelled = false;
    t.cache_invalidate();
    free_saved_rows();
    bool module_erase = kind.running() || (erase_entry != 0 && erase_entry == descriptor(desc_erase_module));
    bool saved_any = module_erase && algfile.preserve_ranges.count > 0;
    const bool loaded_at_start = eng.algorithm_loaded;
    bool to_restore = saved_any && save_preserved_rows();
    // A page select before a row's read failed and reset the state (its line says so): the row's bytes
    // were not read, so neither kept nor erased.
    if (loaded_at_start && !eng.algorithm_loaded) {
        free_saved_rows();
        eng.command_error = true;
        return;
    }
    // chalbrook writes the preserved data's units once, with the bytes the script's later runs place in
    // them; a later write into them that cannot be known now leaves the module as it is.
    const Foresight ahead =
        to_restore ? foresee_programming_runs(restored_spans(restore_groups()), start, length) : Foresight{};
    if (!ahead.refusal.empty()) {
        free_saved_rows();
        out_error(ahead.refusal);
        halt_run(exit_programming_error);
    }
    // The write-back's questions are asked while the module still holds the preserved data.
    if (to_restore && !write_back_asked(ahead, {start, length})) {
        free_saved_rows();
        if (cli_mode()) halt_run(exit_programming_error);
        return;
    }
    // The bytes read must outlive the run before anything can erase them.
    if (std::string why; to_restore && !save_preserve_file(why)) {
        free_saved_rows();
        out_error("Error - the preserved data could not be saved in " + platform::user_state_folder() + " (" +
                  why + "). Nothing was erased.");
        eng.command_error = true;
        if (cli_mode()) halt_run(exit_programming_error);
        return;
    }

    // From the erase until the preserved data is back the run cannot end: an abort, a termination
    // request or a lost link lets the step finish, or names the rows it leaves.
    std::optional<shell::RunEndHold> hold;
    if (to_restore) hold.emplace();
    // Nothing erased: the module, and with it every preserved range, is as it was.
    auto not_erased = [] {
        drop_preserve_file();
        free_saved_rows();
    };
    // The erase routine does not run after a voltage step that did not come back.
    if (!kind.begin_routines()) return not_erased();
    // An abort that came before the erase starts (while the rows or the next run's file were read)
    // cancels EM here: nothing is erased, so nothing has to be written back.
    if (poll_key() && read_key_ext() == KEY_ESC) {
        kind.end_routines();
        hold.reset();
        not_erased();
        eng.command_cancelled = true;
        out_end_partial();
        out_line("Canceled by user.");
        halt_on_outcome(Operation::erase, Outcome::cancelled);
        return;
    }
    HaltNoteScope note(name_rows_left, to_restore);
    out_line("");
    out("Erasing.");
    busy_start();
    if (!kind.offers(Operation::erase, true)) {
        busy_stop();
        return not_erased();
    }
    Outcome o = Outcome::failed;
    try {
        // Saved data is only safe once the erase has ended: ESC then waits for it, to restore the rows.
        RoutineCall call{erase_entry, start, length, to_restore};
        erasestate.watching_start = true;
        o = kind.erase(call);
        erasestate.erase_sent = erase_may_have_begun();
        erasestate.watching_start = false;
        busy_stop();
        const bool cancelled_after_erase = call.cancel_asked && o == Outcome::done;
        const bool erase_ran = o == Outcome::done;
        if (cancelled_after_erase) {
            // The cancel came too late to spare the module: the line says what it holds.
            out("Module has been erased. ");
            o = Outcome::cancelled;
        }
        erasestate.erase_succeeded = o == Outcome::done;
        write_outcome(Operation::erase, o);
        kind.end_routines();
        // A failed erase may have cleared part of the module: its rows are programmed again while the
        // algorithm is still there to do it. A cancel is restored only once the erase is known to have
        // run.
        bool erased =
            o == Outcome::done || cancelled_after_erase || (o == Outcome::failed && eng.algorithm_loaded);
        erasestate.erase_ended = erased;
        if (erased) forget_programmed(start, length);
        // Only an erase that ended well lets the run go on to the programming run: otherwise the run
        // ends here, and the preserved data goes back alone.
        if (saved_any)
            restore_rows(erased, o == Outcome::done ? ahead : Foresight{},
                         erase_ran ? ErasedRange{start, length} : ErasedRange{});
    } catch (const CommandEnded&) {
        // The recovery of a lost link reset the target (halbrook's Connect): the command has failed.
        if (!erasestate.erase_sent) erasestate.erase_sent = erase_may_have_begun();
        erasestate.watching_start = false;
        if (to_restore) write_back_after_reconnect();
        throw;
    }
    hold.reset();
    if (o == Outcome::timed_out) reset_programmer_state();
    if (o == Outcome::cancelled) eng.command_cancelled = true;
    halt_on_outcome(Operation::erase, o);
    if (o == Outcome::done) free_saved_rows();
}

bool blank_check_offered(std::uint32_t start, std::uint32_t length) {
    const bool even = (start % 2 == 0) && (length % 2 == 0);
    return algorithm_kind().offers(Operation::blank_check_words, even) ||
           algorithm_kind().offers(Operation::blank_check_bytes, even);
}

void blank_check_module(std::uint32_t start, std::uint32_t length) {
    eng.blank_check_passed = false;
    eng.blank_check_finished = false;
    AlgorithmKind& kind = algorithm_kind();
    const bool words = kind.offers(Operation::blank_check_words, (start % 2 == 0) && (length % 2 == 0));
    if (!blank_check_offered(start, length)) {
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
    const bool loaded = eng.algorithm_loaded;
    std::uint32_t value = t.read_byte_cached(failing) & 0xFF;
    if (words) value = (value << 8) | (t.read_byte_cached(failing + 1) & 0xFF);
    std::uint32_t object = eng.base_address + failing - descriptor(desc_module_start);
    out_line("");
    // A page select before the read failed and reset the state (its line says so): no value was read.
    const bool read = !loaded || eng.algorithm_loaded;
    if (words)
        out("Module word not erased at address $" + HexAddr(object) +
            (read ? " word is $" + shell::HexW(static_cast<std::uint16_t>(value)) : "") + ".");
    else
        out("Module byte not erased at address $" + HexAddr(object) +
            (read ? " byte is $" + shell::HexB(static_cast<std::uint8_t>(value)) : "") + ".");
    finish_target_read();
    if (!eng.erase_if_not_blank_mode) halt_on_outcome(op, o);
}

void blank_check_command() {
    blank_check_module(descriptor(desc_module_start), descriptor(desc_module_size));
}

bool refuse_range(const RangeRefusal& refused) {
    out_error(std::string(refused.text) + BEL);
    if (cli_mode()) halt_run(refused.code);
    return false;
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

std::optional<RangeRefusal> start_refusal(std::uint32_t start, bool words) {
    if (!object_in_module_span(start))
        return RangeRefusal{"Starting address is not in module.", exit_start_not_in_module};
    if (words && ((start - eng.base_address) & 1))
        return RangeRefusal{"Word erase starting address must be even.", exit_erase_start_odd};
    return std::nullopt;
}

std::optional<RangeRefusal> end_refusal(std::uint32_t start, std::uint32_t end, bool words) {
    if (!object_in_module_span(end) || end < start)
        return RangeRefusal{"Ending address is not in module or is less than starting address.",
                            exit_end_not_in_module};
    if (words && ((end - eng.base_address) & 1))
        return RangeRefusal{"Word erase ending address must be even.", exit_erase_end_odd};
    return std::nullopt;
}

bool range_start_end(std::uint32_t& start, std::uint32_t& end, bool words) {
    if (!range_address("Start Address?", start)) return false;
    if (const auto refused = start_refusal(start, words)) return refuse_range(*refused);
    if (!range_address("  End Address?", end)) return false;
    if (const auto refused = end_refusal(start, end, words)) return refuse_range(*refused);
    return true;
}

void erase_range(bool words) {
    std::uint32_t start = 0, end = 0;
    if (!range_start_end(start, end, words)) return;
    if (!address_in_module_ranges(start)) {
        refuse_range({"Address range not in module.", exit_start_not_in_module});
        return;
    }
    std::uint32_t row = verifystate.matched_range_row;
    if (!address_in_module_ranges(end)) {
        refuse_range({"Address range not in module.", exit_end_not_in_module});
        return;
    }
    if (verifystate.matched_range_row != row) {
        refuse_range({"Erase range is not contiguous memory.", exit_end_not_in_module});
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

bool module_range_taken(std::uint32_t start, std::uint32_t end) {
    return !start_refusal(start, false) && !end_refusal(start, end, false);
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
        {
            const CacheSwitch cache(dirs().buffering, CacheSwitch::Around::stale);
            for (std::uint64_t a = start; a <= end; a += 16) {
                std::string line = shell::HexL(static_cast<std::uint32_t>(a)) + " ";
                for (std::uint64_t k = a; k <= end && k < a + 16; ++k)
                    line += shell::hex_byte_mark(t.read_byte_cached(static_cast<std::uint32_t>(k) -
                                                                    eng.base_address +
                                                                    descriptor(desc_module_start))) +
                            " ";
                out_line(line);
            }
        }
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
    {
        // The window may end the command (a lost link whose reconnect reset the target): the cache's
        // switch is put back on that way out too.
        const CacheSwitch cache(dirs().buffering, CacheSwitch::Around::stale);
        if (show_module_hooks.memwin_show)
            show_module_hooks.memwin_show(
                eng.base_address, static_cast<std::uint32_t>(module_last_object()),
                static_cast<std::int64_t>(eng.base_address) - descriptor(desc_module_start), address);
    }
    finish_target_read();
    stop_if_question_closed(); // the window closed by the request to end
}

bool entry_start_ok(std::uint32_t address, bool words) {
    const std::int64_t offset = static_cast<std::int64_t>(address) - eng.base_address;
    return words ? (offset >= 0 && offset < static_cast<std::int64_t>(descriptor(desc_module_size)) &&
                    offset % 2 == 0)
                 : address_in_module_ranges(address);
}

bool entry_value(std::string& answer, bool words, std::uint16_t& value, char& direction) {
    answer = answer.substr(0, words ? 5 : 3);
    direction = '+';
    if (!answer.empty()) {
        const char last = answer.back();
        if (last == '+' || last == '-' || last == '=') {
            direction = last;
            answer.pop_back();
        }
    }
    return !answer.empty() && answer.size() <= static_cast<std::size_t>(words ? 4 : 2) &&
           shell::Str2Word("$" + answer, value);
}

void step_entry_address(std::int64_t& offset, std::uint32_t amount) {
    if (erasestate.entry_direction == '+') offset += amount;
    if (erasestate.entry_direction == '-') offset -= amount;
}

EntryLinePlan plan_entry_line(std::uint32_t start, const std::vector<std::string>& values, bool words,
                              char& direction) {
    EntryLinePlan plan;
    // The whole word is the value: nothing of it is cut off or left unread.
    for (const std::string& word : values) {
        std::string digits = word;
        if (!digits.empty() && (digits.back() == '+' || digits.back() == '-' || digits.back() == '='))
            digits.pop_back();
        if (digits.empty() || digits.size() > (words ? 4u : 2u) ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(c & 0xFF) != 0; })) {
            plan.bad_word = word;
            return plan;
        }
    }
    const int width = words ? 2 : 1;
    const std::int64_t size = descriptor(desc_module_size);
    std::int64_t offset = static_cast<std::int64_t>(start) - eng.base_address;
    plan.runs.emplace_back();
    for (const std::string& word : values) {
        std::string answer = word;
        std::uint16_t value = 0;
        entry_value(answer, words, value, direction);
        const std::uint32_t object = eng.base_address + static_cast<std::uint32_t>(offset);
        std::vector<EntryValue>& run = plan.runs.back();
        if (std::any_of(run.begin(), run.end(), [&](const EntryValue& e) { return e.object == object; }))
            plan.runs.emplace_back();
        plan.runs.back().push_back({object, value});
        if (direction == '+') offset += width;
        if (direction == '-') offset -= width;
        if (offset == size) {
            plan.end = EntryLinePlan::End::past_end;
            break;
        }
        if (offset < 0 || offset > size + (words ? 1 : 0)) {
            plan.end = EntryLinePlan::End::left_module;
            break;
        }
    }
    std::erase_if(plan.runs, [](const std::vector<EntryValue>& r) { return r.empty(); });
    return plan;
}

std::vector<OfferedByte> entry_bytes(const std::vector<EntryValue>& run, bool words) {
    std::vector<OfferedByte> bytes;
    for (const EntryValue& e : run) {
        if (words) bytes.push_back({e.object, static_cast<std::uint8_t>(e.value >> 8), false});
        bytes.push_back({e.object + (words ? 1u : 0u), static_cast<std::uint8_t>(e.value), false});
    }
    return bytes;
}

namespace {

// Programs the entries as one run and reads them back; false when the command must end (the refusal
// or the read-back error is written; chalbrook halts).
bool write_entries(std::vector<EntryValue>& run, bool words) {
    if (run.empty()) return true;
    const std::uint32_t width = words ? 2 : 1;
    std::stable_sort(run.begin(), run.end(),
                     [](const EntryValue& x, const EntryValue& y) { return x.object < y.object; });
    load_program_function();
    reset_program_buffer();
    progbuf.program_range_low = run.front().object;
    progbuf.program_range_high = run.back().object + width - 1;
    // Quiet: the block progress is not wanted. A failure, a cancel and the end of a chalbrook run are
    // written as for every other command.
    for (const OfferedByte& b : entry_bytes(run, words)) {
        progbuf.program_address = b.address;
        place_program_byte(b.byte);
    }
    do_programming_of_buffered_data(true);
    call_table_function_b();
    const std::vector<EntryValue> written = std::move(run);
    run.clear();
    if (progbuf.refused) {
        if (cli_mode()) halt_run(exit_programming_error);
        return false;
    }
    // A stop that ends the run and came while the write ran (it had begun, and the algorithm's quick
    // answer left its wait no poll) ends it now: the read-back would keep a slow link busy past the grace.
    if (!eng.command_cancelled && !eng.command_error && cancel_ends_run() && poll_key())
        eng.command_cancelled = true;
    if (eng.command_cancelled) {
        out_end_partial();
        write_outcome(Operation::program, Outcome::cancelled);
        halt_on_outcome(Operation::program, Outcome::cancelled);
        return false;
    }
    ProgTarget& t = prog_target();
    t.cache_invalidate();
    for (const EntryValue& e : written) {
        const std::uint32_t target = target_of(e.object);
        std::uint32_t back = t.read_byte_cached(target) & 0xFF;
        if (words) back = (back << 8) | (t.read_byte_cached(target + 1) & 0xFF);
        finish_target_read();
        const std::uint32_t expected = words ? e.value : (e.value & 0xFF);
        if (back != expected) {
            out_end_partial();
            out(words ? "Error during last word programming." : "Error during last byte programming.");
            if (cli_mode()) halt_run(words ? exit_last_word_error : exit_last_byte_error);
            return false;
        }
    }
    return true;
}

void past_end_of_module() {
    out_line(std::string("Past end of module.") + BEL);
}
void left_module(bool words) {
    out_end_partial();
    out(words ? "Warning - Programming address no longer in module."
              : "Programming address no longer in module.");
}

// chalbrook: the line's value words, every one checked before any is programmed.
void program_entry_line(std::uint32_t start, bool words) {
    std::vector<std::string> values;
    for (std::string w = script_word(); !w.empty(); w = script_word())
        values.push_back(w);
    EntryLinePlan plan = plan_entry_line(start, values, words, erasestate.entry_direction);
    if (!plan.bad_word.empty()) {
        out_error("Error - Value " + plan.bad_word + " is not a hexadecimal " + (words ? "word" : "byte") +
                  " (Bad command parameter).");
        halt_run(exit_bad_parameter);
        return;
    }
    for (std::size_t i = 0; i + 1 < plan.runs.size(); ++i)
        if (!write_entries(plan.runs[i], words)) return;
    if (plan.end == EntryLinePlan::End::past_end) past_end_of_module();
    if (plan.end == EntryLinePlan::End::left_module) left_module(words);
    if (!plan.runs.empty()) write_entries(plan.runs.back(), words);
}

// PB and PW share the entry loop; words place the high byte at the even address. The values of one
// chalbrook line are one run: each unit of flash they touch is programmed once.
void program_entries(bool words) {
    progbuf.preserve_override = false;
    const int width = words ? 2 : 1;
    std::uint32_t address = 0;
    if (!range_address("Start Address?", address)) return;
    std::int64_t offset = static_cast<std::int64_t>(address) - eng.base_address;
    if (!entry_start_ok(address, words)) {
        if (words && offset >= 0 && offset < static_cast<std::int64_t>(descriptor(desc_module_size))) {
            refuse_range({"Start address is not on an aligned word boundary.", exit_word_not_aligned});
            return;
        }
        refuse_range({"Start address does not point into module.", exit_start_not_in_module_pb});
        return;
    }
    if (cli_mode()) {
        program_entry_line(address, words);
        return;
    }
    ProgTarget& t = prog_target();
    const std::int64_t size = descriptor(desc_module_size);
    for (;;) {
        std::uint32_t target = static_cast<std::uint32_t>(offset) + descriptor(desc_module_start);
        std::uint32_t object = eng.base_address + static_cast<std::uint32_t>(offset);
        std::string answer;
        const bool loaded = eng.algorithm_loaded;
        std::uint32_t current = t.read_byte_cached(target) & 0xFF;
        if (words) current = (current << 8) | (t.read_byte_cached(target + 1) & 0xFF);
        finish_target_read();
        // A page select before the read failed and reset the state (its line says so): there is no value
        // to show, nor an algorithm to program one.
        if (loaded && !eng.algorithm_loaded) return;
        std::string prompt = HexAddr(object) + " = " +
                             (words ? shell::HexW(static_cast<std::uint16_t>(current))
                                    : shell::HexB(static_cast<std::uint8_t>(current)));
        const bool given = shell::safe_input_query(words ? "Program word" : "Program byte", prompt, answer);
        stop_if_question_closed();
        if (!given) answer = ".";
        std::uint16_t value = 0;
        const bool parsed = entry_value(answer, words, value, erasestate.entry_direction);
        if (parsed) {
            std::vector<EntryValue> run = {{object, value}};
            if (!write_entries(run, words)) return;
            if (poll_key()) return;
            step_entry_address(offset, width);
        } else if (answer.empty()) {
            step_entry_address(offset, width);
        } else {
            break;
        }
        if (offset == size) {
            past_end_of_module();
            break;
        }
        if (offset < 0 || offset > size + (words ? 1 : 0)) {
            left_module(words);
            break;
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
