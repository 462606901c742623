#include "engine/prog_verify.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "engine/algfile.h"
#include "engine/algorithm_kind.h"
#include "engine/command_table.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/object_range_check.h"
#include "engine/prog_block.h"
#include "engine/prog_dialogs.h"
#include "engine/prog_download.h"
#include "engine/prog_init.h"
#include "engine/prog_erase.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_serial.h"
#include "engine/prog_target.h"
#include "engine/record_source.h"
#include "engine/startup.h"
#include "link/connection_manager.h"
#include "link/connection_settings.h"
#include "link/pod.h"
#include "link/ports.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/script_blanks.h"
#include "platform/text_lines.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace engine {

VerifyState verifystate;

namespace {

// True when the programmer state was reset while the command ran (a routine of the algorithm did not
// come back): the algorithm that the command began with is gone.
bool reset_during_command(bool loaded_at_start) {
    return loaded_at_start && !eng.algorithm_loaded;
}

bool in_rows(const RangeTable<RangeRow, kRangeRows>& t, std::uint32_t a) {
    std::uint64_t base = eng.base_address;
    for (const RangeRow& r : t)
        if (a >= base + r.start && a <= base + r.end) return true;
    return false;
}

// The cache is read with the algorithm's buffering setting; every way out puts the old flag back.
struct CacheMode {
    CacheSwitch cache{algfile.algorithm_directives.buffering, CacheSwitch::Around::stale};
};

std::string progress(std::uint32_t a) {
    return std::string(6, BS) + HexAddr(a);
}

// A piece of the target read by block, as the cache reads it, with or without buffering: a cache block's
// worth inside one page, of which only the bytes asked for are read, in runs (one block read each, the
// page selected once).
class TargetWindow {
public:
    // True when the window read target address t.
    bool holds(std::uint32_t t) const { return t - first_ < wanted_.size() && wanted_[t - first_]; }
    std::uint8_t byte(std::uint32_t t) const { return bytes_[t - first_]; }

    // A new, empty window around target address t.
    void begin(std::uint32_t t) {
        const AlgorithmDirectives& d = algfile.algorithm_directives;
        first_ = t & ~(targetlink::CACHE_BLOCK - 1);
        last_ = first_ + (targetlink::CACHE_BLOCK - 1);
        if (d.paging_given) {
            first_ = std::max(first_, t & ~d.paging_inverse_mask);
            last_ = std::min(last_, t | d.paging_inverse_mask);
        }
        wanted_.assign(last_ - first_ + 1, false);
        bytes_.assign(wanted_.size(), 0);
    }
    // Asks for target address t; false when it lies outside the window.
    bool want(std::uint32_t t) {
        if (t < first_ || t > last_) return false;
        wanted_[t - first_] = true;
        return true;
    }
    // Reads the bytes asked for.
    void read() {
        std::vector<targetlink::SpanRun> runs;
        for (std::uint32_t k = 0; k < wanted_.size(); ++k) {
            if (!wanted_[k]) continue;
            if (!runs.empty() && runs.back().offset + runs.back().length == k)
                ++runs.back().length;
            else
                runs.push_back({k, 1});
        }
        read_target_runs(first_, static_cast<std::uint32_t>(wanted_.size()), runs, bytes_.data());
    }

private:
    std::uint32_t first_ = 0, last_ = 0; // target addresses
    std::vector<bool> wanted_;
    std::vector<std::uint8_t> bytes_;
};

// Reading ahead asks which addresses are in the module, and that test notes the row it matched: the
// note is put back, so that the commands leave it as they would without reading ahead.
class KeepMatchedRow {
public:
    KeepMatchedRow() : row_(verifystate.matched_range_row) {}
    ~KeepMatchedRow() { verifystate.matched_range_row = row_; }
    KeepMatchedRow(const KeepMatchedRow&) = delete;
    KeepMatchedRow& operator=(const KeepMatchedRow&) = delete;

private:
    std::uint32_t row_;
};

// The file's records read ahead of the compare, so that the target bytes they compare are read by block.
struct AheadRecord {
    RecordSource::Next got = RecordSource::Next::end;
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> byte_addresses; // with MOVE_ADDRESSES= applied
};

// At most this many records are read ahead (a range verify passes over records it does not compare).
constexpr std::size_t kAheadRecords = 1024;

// The target bytes of a verify: a window holds the bytes that the records ahead compare in it, up to the
// first compared byte outside it, and no other; a byte it was not read for begins a new window.
class CompareReader {
public:
    CompareReader(RecordSource& source, std::uint32_t start, std::uint32_t end)
        : source_(source), start_(start), end_(end) {}

    // The next record of the file (front()), read ahead when it was not yet.
    const AheadRecord& front() {
        if (ahead_.empty()) fetch();
        return ahead_.front();
    }
    void pop() { ahead_.pop_front(); }

    bool compared(std::uint32_t a) const { return verify_reads(a, start_, end_); }

    // The target byte that byte i of the front record is compared with.
    std::uint8_t target_byte(std::uint32_t i) {
        const std::uint32_t t = target_of(ahead_.front().byte_addresses[i]);
        if (!window_.holds(t)) fill(t, i);
        return window_.byte(t);
    }

private:
    void fetch() {
        AheadRecord r;
        r.got = source_.next();
        if (r.got == RecordSource::Next::record) {
            r.address = source_.address();
            r.data.assign(source_.data(), source_.data() + source_.length());
            r.byte_addresses.resize(r.data.size());
            for (std::uint32_t i = 0; i < r.data.size(); ++i)
                r.byte_addresses[i] = source_.byte_address(i);
        }
        ahead_.push_back(std::move(r));
    }

    // A new window for target address t, with the bytes that the records compare from byte i of the front
    // record on.
    void fill(std::uint32_t t, std::uint32_t i) {
        window_.begin(t);
        {
            const KeepMatchedRow keep;
            bool outside = false;
            for (std::size_t k = 0; !outside && k < kAheadRecords; ++k) {
                if (k == ahead_.size()) {
                    if (ahead_.back().got != RecordSource::Next::record) break;
                    fetch();
                }
                const AheadRecord& r = ahead_[k];
                for (std::uint32_t j = k == 0 ? i : 0; !outside && j < r.data.size(); ++j) {
                    const std::uint32_t a = r.byte_addresses[j];
                    outside = compared(a) && !window_.want(target_of(a));
                }
            }
        }
        window_.read();
    }

    RecordSource& source_;
    std::uint32_t start_, end_;
    std::deque<AheadRecord> ahead_;
    TargetWindow window_;
};

} // namespace

void init_prog_verify() {
    verifystate = VerifyState{};
}
void shutdown_prog_verify() {
    verifystate = VerifyState{};
}

bool address_in_module_ranges(std::uint32_t a) {
    if (algfile.address_ranges.count == 0) {
        bool in = object_in_module_span(a);
        verifystate.matched_range_row = in ? 0 : 1;
        return in;
    }
    std::uint64_t base = eng.base_address;
    bool in = false;
    verifystate.matched_range_row = 0;
    for (std::uint16_t i = 0; i < algfile.address_ranges.count; ++i) {
        const RangeRow& r = algfile.address_ranges.rows[i];
        if (a >= base + r.start && a <= base + r.end) {
            in = true;
            verifystate.matched_range_row = i + 1u;
        }
    }
    return in;
}

bool address_in_preserve_range(std::uint32_t a) {
    std::uint64_t base = eng.base_address;
    for (const PreserveRow& r : algfile.preserve_ranges)
        if (a >= base + r.start && a <= base + r.end) return true;
    return false;
}

bool address_in_verify_keepout(std::uint32_t a) {
    return in_rows(algfile.verify_keepout_ranges, a);
}

bool address_in_crc_keepout(std::uint32_t a) {
    const TrimDeclaration& t = algfile.trim;
    if (t.declared) {
        auto is = [&](std::uint32_t loc) { return (loc & 0x80000000u) == 0 && a == loc; };
        std::uint32_t f = t.first_address, s = t.second_address;
        bool hit = false;
        switch (t.kind) {
        case 1:
            hit = is(f);
            break;
        case 2:
            hit = is(f) || is(f + 1);
            break;
        case 4:
            hit = is(f) || is(f + 1) || is(f + 2) || is(f + 3);
            break;
        case 9:
            hit = is(f) || is(s);
            break;
        case 99:
            hit = is(f) || is(s) || is(s - 1);
            break;
        default:
            break;
        }
        if (hit) return true;
    }
    return in_rows(algfile.crc_keepout_ranges, a);
}

namespace {

std::optional<RangeRefusal> range_in_module_refusal(std::uint32_t first, std::uint32_t last) {
    constexpr RangeRefusal kEnd = {"Ending address is not in module or is less than starting address.",
                                   exit_end_not_in_module};
    if (algfile.address_ranges.count > 0) {
        if (last >= first && range_in_module(first, last)) return std::nullopt;
        if (last < first) return kEnd;
        return RangeRefusal{"Address range is not in module.", exit_start_not_in_module};
    }
    if (first < eng.base_address)
        return RangeRefusal{"Starting address is not in module.", exit_start_not_in_module};
    if (last > module_last_object() || last < first) return kEnd;
    return std::nullopt;
}

} // namespace

bool range_in_module_taken(std::uint32_t first, std::uint32_t last) {
    return !range_in_module_refusal(first, last);
}

bool check_range_in_module(std::uint32_t first, std::uint32_t last) {
    const std::optional<RangeRefusal> refused = range_in_module_refusal(first, last);
    return !refused || refuse_range(*refused);
}

bool verify_reads(std::uint32_t a, std::uint32_t start, std::uint32_t end) {
    return a >= start && a <= end && address_in_module_ranges(a);
}

bool verify_passes_over(std::uint32_t a) {
    return address_in_preserve_range(a) || address_in_verify_keepout(a);
}

void verify_module(std::uint32_t start, std::uint32_t end, bool check_ranges) {
    verifystate.verify_passed = false;
    CacheMode cache;
    if (!eng.object_file_selected) {
        out_error(std::string("Error - S record file is not selected.") + BEL);
        current_command() = CMD_SS;
        finish_target_read();
        if (cli_mode()) halt_run(exit_no_object_file);
        return;
    }
    name_restored_object_file();
    if (check_ranges && !check_srecord_ranges(start, end)) {
        finish_target_read();
        return;
    }
    const std::string verifying = std::string("Verifying.") + BS + " Address $" + std::string(6, ' ');
    out_line("");
    out(verifying);
    // A file that cannot be read, or a record that does not read, was not verified: never "Verified.".
    auto unreadable = [](const std::string& text, const std::string& refused_line = "") {
        if (refused_line.empty()) {
            out_error(text);
        } else { // the line that did not read, named
            out_error(refused_line);
            out_line(text);
        }
        eng.command_error = true;
        finish_target_read();
        if (cli_mode()) halt_run(exit_object_read_error);
    };
    // The same records as the programming walk reads.
    RecordSource source;
    if (!source.open(eng.sort_enabled)) {
        unreadable("Error while loading S-record file.");
        return;
    }
    const bool loaded_at_start = eng.algorithm_loaded;
    const bool pci = targetlink::hub_state().port_access_mode == 1;
    const std::uint32_t every = pci ? 100 : 20;
    std::uint32_t records = 0;
    std::uint32_t last_byte = start;
    std::uint64_t compared = 0;
    bool mismatch = false;
    CompareReader reader(source, start, end);
    for (;;) {
        const AheadRecord& record = reader.front();
        if (record.got == RecordSource::Next::end) break;
        if (record.got == RecordSource::Next::unreadable) {
            unreadable(std::string("Error reading S record file.") + BEL, source.refusal());
            return;
        }
        if (record.data.empty()) { // a text line without data
            reader.pop();
            continue;
        }
        const std::uint32_t length = static_cast<std::uint32_t>(record.data.size());
        ++records;
        if (records % every == 1) out(progress(record.address));
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint32_t a = record.byte_addresses[i];
            if (!reader.compared(a)) continue;
            last_byte = a;
            ++compared;
            std::uint8_t t = reader.target_byte(i);
            if (reset_during_command(loaded_at_start)) {
                // The page select before the read did not come back and the state was reset (its
                // message is on the status line): the byte read and everything after it mean nothing.
                eng.command_error = true;
                return;
            }
            std::uint8_t f = record.data[i];
            if (t == f || verify_passes_over(a)) continue;
            mismatch = true;
            out(progress(a) + ". ");
            out_line("");
            out("Verify error at address $" + HexAddr(a) + ".");
            out_line("");
            out("Byte in module is $" + shell::HexB(t) + " and should be $" + shell::HexB(f) + ".");
            halt_on_outcome(Operation::verify, Outcome::failed);
            std::string q = "Verify error at address $" + HexAddr(a) + ".  Byte in module is $" +
                            shell::HexB(t) + " and should be $" + shell::HexB(f) + ".  Continue Verifying";
            if (!ask_yes_no("Verify Error", q)) {
                out(" - Verify Terminated.");
                finish_target_read();
                return;
            }
            out_line("");
            out(verifying);
        }
        reader.pop();
        if (poll_key() && read_key_ext() == KEY_ESC) {
            write_outcome(Operation::verify, Outcome::cancelled);
            finish_target_read();
            halt_on_outcome(Operation::verify, Outcome::cancelled);
            return;
        }
    }
    out(progress(last_byte) + ". ");
    // A file with no byte in the range (data outside the module, an empty file) proved nothing about
    // the module: never "Verified.".
    if (compared == 0) {
        out("No data to verify.");
        eng.command_error = true;
        finish_target_read();
        halt_on_outcome(Operation::verify, Outcome::failed);
        return;
    }
    // Errors the user chose to step over still make the verify fail.
    write_outcome(Operation::verify, mismatch ? Outcome::failed : Outcome::done);
    verifystate.verify_passed = !mismatch;
    finish_target_read();
}

void verify_range() {
    if (!eng.object_file_selected) {
        out_error(std::string("Error - S record file not selected.") + BEL);
        current_command() = CMD_SS;
        if (cli_mode()) halt_run(exit_no_object_file);
        return;
    }
    std::uint32_t start = 0, end = 0;
    if (!prompt_hex("Start Address? ", start)) return;
    if (!prompt_hex("  End Address?", end)) return;
    if (!check_range_in_module(start, end)) return;
    verify_module(start, end, false);
}

std::string format_upload_record(std::uint32_t address, const std::uint8_t* data, std::uint8_t n) {
    std::uint32_t span = (address + n - 1) | address;
    int type = span <= 0xFFFF ? 1 : span <= 0xFFFFFF ? 2 : 3;
    int address_bytes = type + 1;
    std::uint8_t length = static_cast<std::uint8_t>(n + address_bytes + 1);
    std::string s = "S" + std::to_string(type) + shell::HexB(length);
    unsigned sum = length;
    for (int i = address_bytes - 1; i >= 0; --i) {
        std::uint8_t b = static_cast<std::uint8_t>(address >> (8 * i));
        s += shell::HexB(b);
        sum += b;
    }
    for (std::uint8_t i = 0; i < n; ++i) {
        s += shell::HexB(data[i]);
        sum += data[i];
    }
    s += shell::HexB(static_cast<std::uint8_t>(~sum & 0xFF));
    return s;
}

void write_srecord() {
    std::uint8_t n = verifystate.upload_record_count;
    if (n == 0) return;
    verifystate.upload_text +=
        format_upload_record(verifystate.upload_record_address, verifystate.upload_record_data.data(), n) +
        "\r\n";
    verifystate.upload_record_address += n;
    verifystate.upload_record_count = 0;
}

void put_upload_byte(std::uint8_t b) {
    verifystate.upload_record_data[verifystate.upload_record_count++] = b;
    if (verifystate.upload_record_count == 16) write_srecord();
}

namespace {

bool save_upload(const std::string& name) {
    if (platform::write_file_atomic(name, verifystate.upload_text)) return true;
    out_error("Error writing file " + name + ".");
    if (cli_mode()) halt_run(exit_upload_write_error);
    return false;
}

} // namespace

namespace {

std::string in_working_directory(std::string name) {
    if (!name.empty() && shell::JustPathname(name).empty())
        name = shell::AddBackSlash(shell::program_state.working_directory) + name;
    return name;
}

} // namespace

bool upload_names_a_folder(const std::string& name) {
    return !name.empty() &&
           (shell::JustFilename(name).empty() || platform::dir_exists(in_working_directory(name)));
}

std::string upload_file_path(std::string name) {
    if (name.empty()) return name;
    return in_working_directory(shell::DefaultExtension(name, "S19"));
}

std::optional<std::string> upload_file_in_use(const std::string& name) {
    const std::string path = upload_names_a_folder(name) ? std::string() : upload_file_path(name);
    if (path.empty()) return std::nullopt;
    // Besides the files the program runs from, those the run uses now: the serial file the next PS counts
    // up, the algorithm file a reload reads again, and the capture log, which would go on into a file
    // without a name. Not the object file: reading a device back into it is an upload's ordinary use.
    std::vector<UsedFile> files = files_run_from();
    add_files_used_now(files);
    return file_in_use(path, files);
}

namespace {

std::string upload_in_use_line(const std::string& path, const std::string& what) {
    return "Unable to open file " + path + " for uploading - the file is " + what + ".";
}

} // namespace

std::string upload_line_file(int slot, const std::string& rest) {
    std::size_t i = 0;
    for (int words = slot == CMD_UR ? 2 : 0; words > 0 && i < rest.size(); --words)
        i = platform::script_word_end(rest, platform::skip_script_blanks(rest, i));
    return platform::trim_script_blanks(std::string_view(rest).substr(std::min(i, rest.size())));
}

std::optional<std::string> script_upload_refusal() {
    if (!prog_script_hooks.script_commands) return std::nullopt;
    // The object files are not among them: reading a device back into one is an upload's use.
    std::vector<UsedFile> files = files_run_from();
    for (UsedFile& f : files_the_script_names(false))
        files.push_back(std::move(f));
    files.push_back({shell::capture_log_file(), "the capture log"});
    for (const ScriptCommandAhead& c :
         prog_script_hooks.script_commands(startup.settings.script_file.value_or(""))) {
        if (c.slot != CMD_UR && c.slot != CMD_UM) continue;
        const std::string typed = upload_line_file(c.slot, c.rest);
        const std::string path = upload_names_a_folder(typed) ? std::string() : upload_file_path(typed);
        if (path.empty()) continue;
        if (const auto what = file_in_use(path, files)) return upload_in_use_line(path, *what);
    }
    return std::nullopt;
}

std::optional<std::string> upload_refusal(const std::string& typed) {
    const bool folder = upload_names_a_folder(typed);
    const std::string name = folder ? in_working_directory(typed) : upload_file_path(typed);
    if (const auto in_use = upload_file_in_use(typed)) return upload_in_use_line(name, *in_use);
    // A FIFO, a folder or a device in the file's place (or at the end of its link) is never replaced,
    // nor a file the user may not write; the folder must take the temporary file.
    if (folder || name.empty() || !platform::atomic_write_target_ok(name))
        return "Unable to open file " + name + " for uploading.";
    return std::nullopt;
}

void upload_module(std::uint32_t start, std::uint32_t end) {
    std::string name;
    if (cli_mode()) {
        // The rest of the line, as SS and CS take theirs: a name with blanks is the file it names.
        name = script_file_name();
    } else {
        do {
            name.clear();
            if (!prompt_text("S19 File ?", name, 127)) return;
            // Every blank a script takes: one pasted after the name made a file no one could see.
            name = platform::trim_script_blanks(name);
        } while (name.empty());
    }
    const std::string typed = name;
    const bool folder = upload_names_a_folder(name);
    name = folder ? in_working_directory(name) : upload_file_path(name);
    // Written over, the program, a library, a settings file or the script would fail this run or the next.
    if (const auto in_use = upload_file_in_use(typed)) {
        out_line("");
        out_error(*upload_refusal(typed));
        if (cli_mode()) halt_run(exit_upload_open_error);
        return;
    }
    // Looked at, never opened: opening a FIFO in the file's place would wait for a writer.
    if (!folder && !name.empty() && platform::file_exists(name)) {
        if (!ask_yes_no("Overwrite file?", "File " + name + " already exists, overwrite file ")) return;
    }
    out_line("");
    if (const auto refused = upload_refusal(typed)) {
        out_error(*refused);
        if (cli_mode()) halt_run(exit_upload_open_error);
        return;
    }
    out("Uploading to " + name + " .");
    out(std::string(1, BS) + " Address $" + std::string(6, ' '));
    eng.command_error = false;
    verifystate.upload_text.clear();
    verifystate.upload_record_count = 0;
    verifystate.upload_record_address = start;
    CacheMode cache;
    const bool loaded_at_start = eng.algorithm_loaded;
    TargetWindow window;
    for (std::uint64_t a64 = start; a64 <= end; ++a64) {
        std::uint32_t a = static_cast<std::uint32_t>(a64);
        if ((a & 0xFF) == 0) out(progress(a));
        if (address_in_module_ranges(a)) {
            const std::uint32_t t = target_of(a);
            if (!window.holds(t)) {
                // The module's bytes from here to the window's end, by block.
                window.begin(t);
                {
                    const KeepMatchedRow keep;
                    for (std::uint64_t n = a64; n <= end && n - a64 < targetlink::CACHE_BLOCK; ++n) {
                        const std::uint32_t next = static_cast<std::uint32_t>(n);
                        if (address_in_module_ranges(next) && !window.want(target_of(next))) break;
                    }
                }
                window.read();
            }
            const std::uint8_t b = window.byte(t);
            if (reset_during_command(loaded_at_start)) {
                // The page select before the read did not come back and the state was reset (its
                // message is on the status line): keep the records read before it, never "Uploaded.".
                eng.command_error = true;
                verifystate.upload_record_count = 0;
                save_upload(name);
                return;
            }
            put_upload_byte(b);
        } else {
            write_srecord();
            verifystate.upload_record_address = a + 1;
        }
        if (poll_key_paced() && read_key_ext() == KEY_ESC) {
            out(progress(a) + " - ");
            write_outcome(Operation::upload, Outcome::cancelled);
            verifystate.upload_record_count = 0; // the record being built is not written
            save_upload(name);
            finish_target_read();
            halt_on_outcome(Operation::upload, Outcome::cancelled);
            return;
        }
    }
    write_srecord();
    if (!save_upload(name)) return;
    finish_target_read();
    out(progress(end + 1) + ". ");
    write_outcome(Operation::upload, Outcome::done);
}

void upload_range() {
    std::uint32_t start = 0, end = 0;
    if (module_range_prompt(start, end)) upload_module(start, end);
}

void retest_link_after_load() {
    targetlink::set_interface_frequencies(targetlink::connection_settings().user_frequencies);
    if (cli_mode()) return;
    if (targetlink::bdm_register_test()) return;
    out_line("");
    out("Lost communication - BDM_SPEED (Debug Shift Speed) probably set too fast.");
    out_line("");
    out("                   - Set BDM_SPEED in Connection Manager or on Command Line.");
    {
        const targetlink::ConnectionNotice why(targetlink::kSpeedNotice);
        targetlink::reopen_port_loop();
    }
    // The loop's reconnect reset the target: the algorithm file's register writes and target set-up, and
    // the clock measured, are gone (another pod may have been chosen, with another board). Nothing is
    // downloaded onto it; the command ends as failed, as after every reconnect inside a command.
    eng.command_error = true;
    end_command_after_target_reset();
}

} // namespace engine
