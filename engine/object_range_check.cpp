#include "engine/object_range_check.h"

#include <string>
#include <vector>

#include "engine/algfile.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/prog_block.h"
#include "engine/prog_dialogs.h"
#include "engine/prog_download.h"
#include "engine/prog_io.h"
#include "engine/prog_target.h"
#include "platform/text_lines.h"
#include "shell/strings.h"

namespace engine {

namespace {

// One record of the object file, address translated; false at the end of the file.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    enum class Next { record, end, unreadable };
    virtual Next next(std::uint32_t& address, std::uint32_t& length) = 0;
};

// Sorting on: the object image that PM and VM will walk, so every format is checked as it is programmed.
class ImageRecords final : public RecordSource {
public:
    bool open() {
        if (!object_image_load(eng.object_file_name)) return false;
        object_image_rewind();
        return true;
    }
    Next next(std::uint32_t& address, std::uint32_t& length) override {
        std::uint16_t n = 0;
        if (!object_image_next_record(address, n, buffer_)) return Next::end;
        length = n;
        return Next::record;
    }

private:
    std::uint8_t buffer_[kImageRecordMax];
};

// Sorting off: the S-record and Intel HEX lines the unsorted walks place.
class TextRecords final : public RecordSource {
public:
    bool open() {
        if (!platform::read_text_lines(eng.object_file_name, lines_)) return false;
        for (std::string& l : lines_)
            if (l.size() > 255) l.resize(255);
        return true;
    }
    Next next(std::uint32_t& address, std::uint32_t& length) override {
        while (index_ < lines_.size()) {
            const std::string& line = lines_[index_++];
            const bool saved_error = eng.command_error;
            eng.command_error = false;
            if (!line.empty() && line[0] == ':') {
                const TextLine kind = read_text_object_line(line, extended_base_, hex_);
                if (kind == TextLine::no_data) continue;
                if (kind == TextLine::bad) return Next::unreadable;
                address = hex_.address;
                length = static_cast<std::uint32_t>(hex_.data.size());
            } else {
                if (!read_srecord_line(line, true)) {
                    eng.command_error = saved_error;
                    continue;
                }
                const bool bad = eng.command_error;
                eng.command_error = saved_error;
                if (bad) return Next::unreadable;
                address = eng.srecord_address;
                length = download.srecord_byte_count;
            }
            translate_move_addresses(address);
            return Next::record;
        }
        return Next::end;
    }

private:
    std::vector<std::string> lines_;
    std::size_t index_ = 0;
    std::uint32_t extended_base_ = 0;
    TextRecord hex_;
};

bool unreadable() {
    busy_stop();
    out_error(std::string("Error reading S record file.") + BEL);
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
        std::uint32_t address = 0;
        std::uint32_t n = 0;
        const RecordSource::Next got = source.next(address, n);
        if (got == RecordSource::Next::end) break;
        if (got == RecordSource::Next::unreadable) return unreadable();
        if (n == 0) continue;
        const std::uint64_t last = static_cast<std::uint64_t>(address) + n - 1;
        if (!range_in_module(address, last)) {
            busy_stop();
            out_line(" Invalid address detected.");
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
    if (eng.sort_enabled) {
        ImageRecords image;
        // The reader has written its own error line; nothing was checked, so never "Checked.".
        go_on = image.open() ? check_records(image) : unreadable();
    } else {
        TextRecords text;
        go_on = text.open() ? check_records(text) : unreadable();
    }
    eng.command_error = saved_error;
    return go_on;
}

} // namespace engine
