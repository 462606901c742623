#include "engine/object_range_check.h"

#include <string>
#include <vector>

#include "engine/algfile.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/prog_block.h"
#include "engine/prog_dialogs.h"
#include "engine/prog_io.h"
#include "engine/prog_target.h"
#include "engine/record_source.h"
#include "shell/strings.h"

namespace engine {

namespace {

bool unreadable(const RecordSource& source) {
    busy_stop();
    const std::string message = std::string("Error reading S record file.") + BEL;
    if (source.refusal().empty()) {
        out_error(message);
    } else { // the line that did not read, named
        out_error(source.refusal());
        out_line(message);
    }
    if (cli_mode()) halt_run(exit_object_read_error);
    return false;
}

bool check_records(RecordSource& source) {
    for (;;) {
        if (poll_key() && read_key_ext() == KEY_ESC) {
            busy_stop();
            out_error("Canceled by user.");
            if (cli_mode()) halt_run(exit_canceled);
            return false;
        }
        RecordSource::Next got = source.next();
        while (got == RecordSource::Next::record && source.length() == 0) // text lines without data
            got = source.next();
        if (got == RecordSource::Next::end) break;
        if (got == RecordSource::Next::unreadable) return unreadable(source);
        std::uint32_t address = 0;
        std::uint64_t last = 0;
        if (!record_in_module(source, address, last)) {
            busy_stop();
            out_end_line(" Invalid address detected.");
            out("Invalid addresses in srecord block from $" + shell::HexL(address) + " to $" +
                shell::HexL(static_cast<std::uint32_t>(last)) + ".");
            if (cli_mode()) halt_run(exit_invalid_addresses);
            if (ask_yes_no("Range Warning",
                           std::string("All S record addresses not in range or module. Continue ") + BEL))
                return true;
            out_error("Canceled by user.");
            return false;
        }
    }
    busy_stop();
    out("Checked.");
    return true;
}

} // namespace

bool record_in_module(const RecordSource& source, std::uint32_t& first, std::uint64_t& last) {
    const std::uint32_t n = source.length();
    if (n == 0) return true;
    first = source.byte_address(0);
    last = static_cast<std::uint64_t>(first) + n - 1;
    if (source.byte_address(n - 1) == last) return range_in_module(first, last);
    // A text line that a MOVE_ADDRESSES= row splits: each byte is checked where it goes, and the run of
    // bytes that lands outside is named.
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t a = source.byte_address(i);
        if (range_in_module(a, a)) continue;
        first = a;
        last = a;
        for (std::uint32_t j = i + 1;
             j < n && source.byte_address(j) == last + 1 && !range_in_module(last + 1, last + 1); ++j)
            ++last;
        return false;
    }
    return true;
}

bool range_in_module(std::uint64_t first, std::uint64_t last) {
    if (last < first) return false;
    if (algfile.address_ranges.count > 0) {
        std::uint64_t base = eng.base_address;
        for (const RangeRow& r : algfile.address_ranges)
            if (base + r.start <= first && last <= base + r.end) return true;
        return false;
    }
    return first >= eng.base_address && last <= module_last_object();
}

bool check_srecord_ranges(std::uint32_t, std::uint32_t) {
    // Records are checked after MOVE_ADDRESSES=, where they will be programmed: skipping the check for
    // such an algorithm let a record that no row moves into the module pass unprogrammed.
    if (eng.range_check_skip) return true;
    out_line("");
    out("Checking range of S records.");
    busy_start();
    const bool saved_error = eng.command_error;
    bool go_on = false;
    // The records PM and VM will walk. A reader that fails has written its own error line; nothing
    // was checked, so never "Checked.".
    RecordSource source;
    go_on = source.open(eng.sort_enabled) ? check_records(source) : unreadable(source);
    eng.command_error = saved_error;
    return go_on;
}

} // namespace engine
