/*
 * Drives a load in the current debug context. The probe asks each installed reader, in slot order,
 * whether it accepts the file; then the chosen reader's open, load, debug and close entries run,
 * and the dispatcher copies each reported block into the object-record store and checks order and
 * overlaps. Readers report only through the per-context load state, so after every entry returns
 * the dispatcher reads the error code, block fields and texts from current_load_state().
 * Initialisation must come before any load: it installs the readers in every context, builds each
 * filter text and marks each context initialised.
 */
#include "objfiles/load_dispatcher.h"
#include "objfiles/debuginfo/debug_dump.h"
#include "objfiles/load_state.h"
#include "objfiles/object_records.h"

#include "platform/paths.h"
#include "platform/program_folder.h"
#include "shell/program_state.h"
#include "shell/status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

namespace objfiles {

namespace {

// Module-wide state shared by all three contexts; the hooks survive init_load_dispatcher but dump
// mode goes back to off.
struct DispatcherState {
    DebugDatabaseHooks debug_hooks;
    bool dump_mode = false;
};
DispatcherState dispatcher;

using detail::current_load_state;
using detail::LoadContextState;

// Cap on every status line; a file name inside a line is first cut to 247 characters so the text
// around it still fits.
constexpr std::size_t kShortStringMax = 255;

// Returns s unchanged when it already fits; otherwise keeps its first n characters.
std::string cut(std::string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// Runs fn with the current context number set to `number`, so that readers' accessor calls land in
// that context.
template <class Fn> void in_context(std::uint8_t number, Fn fn) {
    // The saved number is put back after fn, so the caller's current context is unchanged.
    const std::uint8_t saved = current_context();
    set_debug_context_number(number);
    fn();
    set_debug_context_number(saved);
}

// Bytes up to and including the space character are dropped from both ends; an all-blank string
// gives an empty one.
std::string trim_blanks_and_controls(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// The open-dialog filter: every reader's item, and in front an entry for all their patterns.
void build_filter_text(LoadContextState& s) {
    // Example: items "A | *.a" and "B | *.b" give "All Debug/Object Files | *.a;*.b|A | *.a|B |
    // *.b|All Files (*.*)|*.*".
    std::string filter, patterns;
    bool first = true;
    for (std::uint16_t i = 1; i <= s.reader_count; ++i) {
        const LoadReader& r = s.readers[i];
        // A slot without a name or filter entry adds nothing.
        if (!r.name || !r.filter) continue;
        r.name();
        std::string item;
        r.filter(item);
        // An item already contained anywhere in the text built so far is skipped, so readers
        // sharing an item show it once; the skip comes before the separators, so no empty entry
        // appears.
        if (filter.find(item) != std::string::npos) continue;
        if (!first) {
            filter += '|';
            patterns += ';';
        }
        first = false;
        filter += item;
        // Only the text after the first bar counts as patterns; an item without a bar is still
        // listed but adds no pattern text.
        const std::size_t bar = item.find('|');
        if (bar != std::string::npos) patterns += trim_blanks_and_controls(item.substr(bar + 1));
    }
    s.filter_text = "All Debug/Object Files | " + patterns + "|" + filter + "|All Files (*.*)|*.*";
}

// Probe trace output, written only while dump mode is on and the context holds an open test.dat.
void dump_write(const std::string& text) {
    LoadContextState& s = current_load_state();
    if (dispatcher.dump_mode && s.test_file) std::fputs(text.c_str(), s.test_file);
}

std::string hex(std::uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

// load.dat is opened afresh and truncated for each load; outside dump mode there is no file, and
// dump_block then does nothing.
std::FILE* open_load_dump() {
    return dispatcher.dump_mode ? std::fopen("load.dat", "wb") : nullptr;
}

// Each block becomes one address line followed by its bytes, 16 to a line; the count is clamped to
// the buffer size.
void dump_block(std::FILE* f, std::uint32_t address, std::uint16_t count, const BlockData& data) {
    if (!f) return;
    std::fprintf(f, "\r\ndebug_dll_load_address = %s", hex(address, 8).c_str());
    for (std::uint16_t i = 0; i < count && i < BLOCK_DATA_SIZE; ++i) {
        if (i % 16 == 0) std::fputs("\r\n", f);
        std::fprintf(f, " %02X", data[i]);
    }
}

// A line of its own (a command's progress line that is still open goes on below it).
void status_line(const std::string& text) {
    shell::writeln_status(text);
}

// The reader's text for its error code, as a status line (and in the probe trace when asked).
void report_reader_error(const LoadReader& r, const LoadContextState& s, bool to_trace) {
    // error_message fills s.error_text for the current error code; the status line is cut to 255
    // characters, but the trace gets the whole text.
    r.error_message();
    status_line(cut(s.error_text, kShortStringMax));
    if (to_trace) dump_write("\r\n" + s.error_text + "\r\n");
}

// Runs one dump of dump mode; a file that cannot be written is reported and fails the load.
bool run_dump(bool (*dump)(std::string&)) {
    // The dump function names the file it failed on through its argument.
    std::string failed;
    if (dump(failed)) return true;
    status_line(cut("Error - The dump file " + failed + " could not be written.", kShortStringMax));
    return false;
}

// Closes the reader's files when an exception leaves a load.
struct CloseOnUnwind {
    ReaderEntry close;
    bool armed = true;
    // Runs close only while armed; each path that closes the reader itself disarms the guard
    // first, so close never runs twice.
    ~CloseOnUnwind() {
        if (armed && close) close();
    }
};

// Returns false with no status line when the context was never initialised; every other failure
// writes one. Object and debug records are freed before open in every mode, so a debug-only load
// also leaves no object records.
bool load_in_context(const std::string& file_name, std::uint8_t mode) {
    LoadContextState& s = current_load_state();
    if (!s.initialised) return false;
    bool ok = true;
    s.file_name = file_name;
    if (!object_file_readable_or_reported(file_name)) return false;

    // The probe records loaded_format_kind and closes the file again, so the chosen reader is
    // opened afresh below.
    s.current_reader_number = find_load_reader();
    if (s.current_reader_number == 0) {
        status_line(cut("Error (" + cut(file_name, 254 - 7) + ") : File not found -or- Unknown file type.",
                        kShortStringMax));
        return false;
    }
    const LoadReader& r = s.readers[s.current_reader_number];

    free_current_object_records();
    free_debug_records();

    CloseOnUnwind guard{r.close};
    r.open();
    if (s.error_code != 0) {
        report_reader_error(r, s, true);
        return false; // guard closes whatever the open left behind
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> dump_file(open_load_dump(), &std::fclose);
    std::FILE* load_dump = dump_file.get();
    if (mode == LOAD_OBJECT_ONLY || mode == LOAD_OBJECT_AND_DEBUG) {
        s.object_record_count = 0;
        s.object_byte_count = 0;
        // Setting 1 starts the loop; each load call then sets the real count, and a count of 0
        // ends it.
        s.block_count = 1;
        while (s.block_count != 0 && ok) {
            // After a reader error, the block it reported is still stored, and then the loop ends.
            r.load();
            if (s.error_code != 0) {
                report_reader_error(r, s, false);
                ok = false;
            }
            if (s.block_count != 0) {
                // A count above 256 is clamped: a reader reporting 300 stores 256 bytes.
                const std::uint16_t n = s.block_count > BLOCK_DATA_SIZE ? BLOCK_DATA_SIZE : s.block_count;
                if (PUT_OBJECT_RECORD(s.block_address, n, s.block_data.data())) {
                    s.object_record_count += 1;
                    s.object_byte_count += n;
                } else {
                    // Only the first failure writes a status line, so a reader error followed by
                    // an allocation failure is reported once.
                    if (ok) status_line("Error - out of memory.");
                    ok = false;
                }
                dump_block(load_dump, s.block_address, n, s.block_data);
            }
        }
        std::uint32_t conflict = 0;
        // Sorting runs even after a failure, but the overlap check runs only when every earlier
        // step succeeded.
        if (!sort_object_records_if_unsorted()) {
            status_line("Error - The object records could not be put in address order.");
            ok = false;
        } else if (ok && find_conflicting_overlap(conflict)) {
            // Whichever record came last would win: the file does not say what the flash must hold.
            status_line("Error - Overlapping records hold different data at address $" + hex(conflict, 8) +
                        ".");
            ok = false;
        }
        if (dispatcher.dump_mode && !run_dump(dump_object_records)) ok = false;
    }
    // load.dat ends with a line break and is closed before the debug part starts.
    if (load_dump) std::fputs("\r\n", load_dump);
    dump_file.reset();

    // The debug part runs only when the object part, if there was one, succeeded. Any failure in
    // it frees both record lists, so mode 2 never leaves object records without their debug data.
    if ((mode == LOAD_DEBUG_ONLY || mode == LOAD_OBJECT_AND_DEBUG) && ok) {
        try {
            if (r.debug) r.debug();
            if (s.error_code != 0) {
                report_reader_error(r, s, true);
                ok = false;
            }
            if (dispatcher.dump_mode) {
                for (auto dump : {dump_file_table, dump_line_records, dump_symbol_records,
                                  dump_address_records, dump_type_records})
                    if (!run_dump(dump)) ok = false;
            }
            if (dispatcher.debug_hooks.build_debug_trees) dispatcher.debug_hooks.build_debug_trees();
        } catch (...) {
            // A failure that leaves by an exception leaves what any other failure of the debug part
            // leaves: no debug records and no object records, never half-filled lists.
            free_debug_records();
            free_current_object_records();
            throw;
        }
        if (!ok) {
            free_debug_records();
            free_current_object_records();
        }
    }

    // Disarming first makes the explicit close the only one.
    guard.armed = false;
    r.close();
    return ok;
}

} // namespace

// O_NONBLOCK keeps the open of a FIFO from blocking, and O_CLOEXEC keeps the descriptor out of
// child processes; only whether the open succeeds decides. Example: a file without read permission
// gives "... File cannot be read: Permission denied.".
bool object_file_readable_or_reported(const std::string& file_name) {
    if (!platform::file_exists(file_name)) return true; // the readers try its companions
    const int fd = ::open(file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    const std::string reason = std::strerror(errno);
    status_line(cut("Error (" + cut(file_name, 254 - 7) + ") : File cannot be read: " + reason + ".",
                    kShortStringMax));
    return false;
}

void install_load_reader(std::uint16_t number, const LoadReader& reader) {
    // The slot is written in all three contexts, so every context probes the same readers.
    if (number < 1 || number > LOAD_READER_COUNT) return;
    for (std::size_t i = 0; i < DEBUG_CONTEXT_COUNT_MAX; ++i)
        detail::context_state(i).readers[number] = reader;
    // A reader installed after start-up joins the open-dialog filter at once.
    for (std::uint8_t n = 1; n <= DEBUG_CONTEXT_COUNT_MAX; ++n) {
        in_context(n, [] {
            LoadContextState& s = current_load_state();
            if (s.initialised) build_filter_text(s);
        });
    }
}

// Each register call fills its own slot; reader_count is then set to 5 so the probe and the filter
// text walk every slot.
void register_load_readers() {
    register_srec_reader();
    register_ieee695_reader();
    register_elf_reader();
    register_imagecraft_reader();
    register_intelhex_reader();
    for (std::size_t i = 0; i < DEBUG_CONTEXT_COUNT_MAX; ++i)
        detail::context_state(i).reader_count = LOAD_READER_COUNT;
}

void init_load_dispatcher() {
    // Hooks installed before this init are kept; everything else in the module, dump mode
    // included, returns to its defaults.
    const DebugDatabaseHooks hooks = dispatcher.debug_hooks; // installed by the debug database
    dispatcher = DispatcherState{};
    dispatcher.debug_hooks = hooks;
    for (std::size_t i = 0; i < DEBUG_CONTEXT_COUNT_MAX; ++i)
        detail::reset_context_state(detail::context_state(i));
    register_load_readers();
    for (std::uint8_t n = 1; n <= DEBUG_CONTEXT_COUNT_MAX; ++n) {
        // Each context is entered in turn because the free calls act on the current context's
        // stores.
        in_context(n, [] {
            LoadContextState& s = current_load_state();
            free_current_object_records();
            free_debug_records();
            build_filter_text(s);
            s.initialised = true;
            s.small_pointer_size = 2;
            s.large_pointer_size = 4;
        });
    }
}

void shutdown_load_dispatcher() {
    // Only initialised contexts are touched; each one's test.dat is closed, and it counts as
    // uninitialised until the next init.
    for (std::size_t i = 0; i < DEBUG_CONTEXT_COUNT_MAX; ++i) {
        LoadContextState& s = detail::context_state(i);
        if (!s.initialised) continue;
        if (s.test_file) {
            std::fclose(s.test_file);
            s.test_file = nullptr;
        }
        s.initialised = false;
    }
}

// Readers 1 and 2 are probed with their open entry and the others with test, and close follows
// every probe. The first reader whose probe leaves error code 0 wins, so slot order decides
// between formats that both accept a file.
std::uint16_t find_load_reader() {
    LoadContextState& s = current_load_state();
    dump_write("TESTING FOR VALID LOAD FILES FOR EACH EXISTING DLL\r\n");
    for (std::uint16_t i = 1; i <= s.reader_count && i <= LOAD_READER_COUNT; ++i) {
        const LoadReader& r = s.readers[i];
        if (!r.name) continue; // empty slot
        const ReaderEntry test = (i == READER_SREC || i == READER_IEEE695) ? r.open : r.test;
        if (!test) continue;
        {
            CloseOnUnwind guard{r.close};
            test();
            guard.armed = false;
        }
        r.name();
        std::string padded = s.format_name;
        // Names are padded to 16 columns so trace lines line up: reader 3 named "ELF" gives "03 -
        // ELF" followed by 13 spaces.
        if (padded.size() < 16) padded.resize(16, ' ');
        dump_write(hex(i, 2) + " - " + padded + " - ");
        if (s.error_code == 0) {
            dump_write("Valid file found.\r\n");
            r.close();
            s.loaded_format_kind = static_cast<std::uint8_t>(i);
            return i;
        }
        dump_write("Valid file NOT found.\r\n");
        r.error_message();
        dump_write(" Cause = " + s.error_text + "\r\n");
        r.close();
    }
    dump_write("\r\n");
    return 0;
}

// Only bad_alloc becomes a status line and false; any other exception passes on after
// load_in_context has freed the record lists and its guard has closed the reader.
bool load_current_object_debug_file(std::string_view file_name, std::uint8_t mode) {
    try {
        return load_in_context(std::string(file_name), mode);
    } catch (const std::bad_alloc&) {
        status_line("Error - out of memory.");
        return false;
    }
}

// The name capacity is ignored and the name is passed whole.
bool load_current_object_debug_file(std::string_view file_name, std::size_t /*max_name_length*/,
                                    std::uint8_t mode) {
    return load_current_object_debug_file(file_name, mode);
}

void set_debug_database_hooks(const DebugDatabaseHooks& hooks) {
    dispatcher.debug_hooks = hooks;
}

// Does nothing until the debug database has installed its hook.
void free_debug_records() {
    if (dispatcher.debug_hooks.free_debug_records) dispatcher.debug_hooks.free_debug_records();
}

// Turning the mode off leaves test.dat files open; dump_write stops writing to them because it
// checks the mode flag. When fopen fails, test_file stays null and the probe trace is skipped.
void set_load_dump_mode(bool on) {
    dispatcher.dump_mode = on;
    if (!on) return;
    // The probe trace file is created when the mode comes on (at start-up in the original design).
    for (std::size_t i = 0; i < DEBUG_CONTEXT_COUNT_MAX; ++i) {
        LoadContextState& s = detail::context_state(i);
        if (s.initialised && !s.test_file)
            s.test_file = std::fopen(platform::in_program_folder("test.dat").c_str(), "wb");
    }
}
bool load_dump_mode() {
    return dispatcher.dump_mode;
}

} // namespace objfiles
