#include "engine/prog_block.h"

#include <algorithm>
#include <deque>

#include "engine/algfile.h"
#include "engine/algorithm_kind.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/prog_download.h"
#include "engine/prog_erase.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_serial.h"
#include "engine/prog_verify.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "objfiles/object_records.h"
#include "engine/record_source.h"
#include "platform/text_lines.h"
#include "shell/dialogs.h"
#include "shell/strings.h"
#include "shell/timer.h"

namespace engine {

ProgramBufferState progbuf;

namespace {

std::uint32_t module_start() {
    return descriptor(desc_module_start);
}
std::uint32_t module_size() {
    return descriptor(desc_module_size);
}
const AlgorithmDirectives& dirs() {
    return algfile.algorithm_directives;
}

// Largest block for one transfer. A mailbox post carries the block and its 64-byte command block in one
// block write, which the link cuts into pod chunks; a block that makes the post end on a chunk edge
// saves the short last chunk of every post. Blocks stay whole blocking units.
std::uint32_t buffer_size() {
    std::uint32_t s = descriptor(desc_buffer_size);
    std::uint32_t chunk = prog_target().write_chunk();
    if (!dirs().running_algorithm || chunk == 0 || s + kCommandBlockSize <= chunk) return s;
    std::uint64_t k = (static_cast<std::uint64_t>(s) + kCommandBlockSize) / chunk;
    std::uint64_t fit = k * chunk - kCommandBlockSize;
    std::uint64_t unit = 16;
    for (const BlockingRow& r : algfile.blocking_masks)
        unit = std::max<std::uint64_t>(unit, std::uint64_t(r.mask) + 1);
    fit -= fit % unit;
    return fit >= s / 2 && fit > 0 ? static_cast<std::uint32_t>(fit) : s;
}

bool blocking_in_use() {
    return dirs().blocking_masks_given;
}

} // namespace

// Pad and hole bytes (the flash's own bytes in a unit) are read through the target memory cache (unless
// the algorithm says NO_BUFFERING: then every one comes from the target), only where they are and by
// block: the runs of one page cost one page select and a block read each, not an exchange or two per
// byte. Every run starts with the cache invalidated and invalidates it again once it has written. A
// running algorithm is stopped for the reads of a page that would cost more word reads than the stop
// (the pod reads blocks only while the target is halted). Verify reads the bytes it compares the same way.
//
// `runs` are offsets from target_address inside a block of `length` bytes; only their bytes of `out`
// change. A run is read from an even address to an even end where the block's bytes allow it: the pod
// reads whole words, and an odd edge costs an exchange of its own.
void read_target_runs(std::uint32_t target_address, std::uint32_t length,
                      const std::vector<targetlink::SpanRun>& runs, std::uint8_t* out) {
    std::vector<targetlink::SpanRun> even;
    for (targetlink::SpanRun r : runs) {
        if (((target_address + r.offset) & 1) != 0 && r.offset > 0) --r.offset, ++r.length;
        if (((target_address + r.offset + r.length) & 1) != 0 && r.offset + r.length < length) ++r.length;
        if (!even.empty() && even.back().offset + even.back().length >= r.offset)
            even.back().length = r.offset + r.length - even.back().offset;
        else
            even.push_back(r);
    }
    std::vector<std::uint8_t> flash(length);
    ProgTarget& t = prog_target();
    const CacheSwitch cache(dirs().buffering, CacheSwitch::Around::kept);
    auto page = [](std::uint32_t a) { return dirs().paging_given ? a & ~dirs().paging_inverse_mask : 0; };
    for (std::size_t k = 0; k < even.size();) {
        std::size_t j = k;
        std::uint64_t bytes = 0;
        for (; j < even.size() &&
               page(target_address + even[j].offset) == page(target_address + even[k].offset);
             ++j)
            bytes += even[j].length;
        const AlgorithmStoppedForReads stopped(bytes >= kStopAlgorithmForReadBytes);
        t.read_runs_cached(target_address, {even.begin() + k, even.begin() + j}, flash.data());
        k = j;
    }
    for (const targetlink::SpanRun& r : runs)
        std::copy_n(flash.begin() + r.offset, r.length, out + r.offset);
}

namespace {

// Appends one byte to the open block; false (command_error set) when the buffer is full, which only
// a blocking unit larger than the buffer can cause.
bool append_buffer(std::uint8_t b, BufferedByte kind) {
    if (progbuf.program_buffer_count >= kProgramBufferSize) {
        eng.command_error = true;
        out_error("Error - blocking unit does not fit the program buffer.");
        return false;
    }
    progbuf.program_buffer_kind[progbuf.program_buffer_count] = kind;
    progbuf.program_buffer[progbuf.program_buffer_count++] = b;
    return true;
}

void buffer_program_byte(std::uint8_t b, BufferedByte kind = BufferedByte::run) {
    ProgramBufferState& p = progbuf;
    std::uint32_t a = p.program_address;
    std::uint32_t t = target_of(a);
    std::uint32_t m = lookup_memory_range(t);
    if (algfile.test_values.count > 0 && check_test_values(t, b)) {
        flush_program_buffer();
        if (eng.command_error) return;
    }
    if (m != lookup_memory_range(t - 1)) {
        flush_program_buffer();
        if (eng.command_error) return;
    }
    std::uint64_t unit = static_cast<std::uint64_t>(m) + 1;
    std::uint32_t s = buffer_size();
    std::uint64_t limit = unit <= s ? s : unit;
    // An empty buffer starts a block here: its "no next address" is $FFFFFFFF, which a byte at the top of
    // the address space would match.
    if (p.program_buffer_count == limit || a != p.program_next_address || p.program_buffer_count == 0) {
        flush_program_buffer();
        if (eng.command_error) return;
    }
    // A boundary inside a blocking unit gives way to the unit: the unit is written whole, once.
    if (dirs().boundary_mask_given && (p.program_buffer_count != 0 || p.program_block_count != 0) &&
        (a & dirs().boundary_mask) != (p.program_block_start & dirs().boundary_mask) &&
        !(blocking_in_use() && (t & m) != 0)) {
        flush_program_buffer();
        if (eng.command_error) return;
    }
    if (p.program_block_count == 0 && p.program_buffer_count == 0 &&
        (blocking_in_use() || descriptor(desc_program_words) != 0) && (t & m) != 0) {
        // The unit's bytes before this one, back to its start or to the first address outside the
        // module's flash: only flash is programmed, and only flash gives the pad.
        std::uint32_t lead = 0;
        while (lead < (t & m) && object_in_module(a - lead - 1))
            ++lead;
        for (std::uint32_t u = 0; u != lead; ++u) {
            if (!append_buffer(0xFF, BufferedByte::pad)) return;
            ++p.program_block_count;
        }
        p.program_block_start = a - lead;
    }
    // Blocks close at the flush limit only between whole units: a unit larger than the limit is
    // gathered whole (CM refuses units the program buffer cannot hold), never written in two blocks
    // that each fill it out from the target.
    const std::uint64_t flush_at = unit <= kFlushLimit ? kFlushLimit - kFlushLimit % unit : unit;
    if (p.program_buffer_count == flush_at) {
        flush_program_buffer();
        if (eng.command_error) return;
    }
    if (!append_buffer(b, kind)) return;
    p.program_address = a + 1;
    p.program_next_address = p.program_address;
}

// The open board's block write limit in bytes per second; 0: none.
std::uint32_t paced_rate() {
    const targetlink::PodDriver* d = targetlink::open_driver();
    return d ? d->paced_rate : 0;
}

} // namespace

// Paces boards that lose data above a rate of their own (OSBDM/OSJTAG: about 6 KB/s).
void throttle_block_transfer(std::uint32_t bytes, std::int32_t total_object_bytes, std::size_t blocks) {
    const double limit = paced_rate();
    if (limit == 0 || bytes == 0 || eng.command_error || poll_key()) return;
    std::uint64_t elapsed = shell::stopwatch_elapsed_us();
    if (elapsed > 0 && elapsed < 50'000'000ull) {
        double rate = bytes / (elapsed / 1e6);
        if (rate > limit) {
            double want = bytes / limit * 1e6;
            if (want > static_cast<double>(elapsed))
                clock_delay_us(static_cast<std::uint64_t>(want) - elapsed);
        }
    }
    if (total_object_bytes > 1024 && total_object_bytes < 16384 && blocks > 0)
        clock_delay_us(std::min<std::uint64_t>(5'000'000 / blocks, 500'000));
}

void init_prog_block() {
    progbuf = ProgramBufferState{};
    progbuf.program_buffer.assign(kProgramBufferSize, 0);
    progbuf.program_buffer_kind.assign(kProgramBufferSize, BufferedByte::run);
}
void shutdown_prog_block() {
    free_program_blocks();
    progbuf = ProgramBufferState{};
}

std::uint32_t target_of(std::uint32_t object_address) {
    return object_address - eng.base_address + module_start();
}

std::uint64_t module_last_object() {
    return static_cast<std::uint64_t>(eng.base_address) + module_size() - 1;
}

bool object_in_module_span(std::uint32_t a) {
    return module_size() != 0 && a >= eng.base_address && a <= module_last_object();
}

bool object_in_module(std::uint32_t a) {
    std::uint64_t base = eng.base_address;
    if (algfile.address_ranges.count == 0) return object_in_module_span(a);
    for (const RangeRow& r : algfile.address_ranges)
        if (a >= base + r.start && a <= base + r.end) return true;
    return false;
}

ObjectSpan blocking_unit_of(std::uint32_t a) {
    const std::uint32_t t = target_of(a);
    const std::uint32_t m = lookup_memory_range(t);
    return {std::int64_t{a} - (t & m), std::int64_t{a} + (m - (t & m))};
}

void reset_program_buffer() {
    if (progbuf.program_buffer.size() != kProgramBufferSize)
        progbuf.program_buffer.assign(kProgramBufferSize, 0);
    if (progbuf.program_buffer_kind.size() != kProgramBufferSize)
        progbuf.program_buffer_kind.assign(kProgramBufferSize, BufferedByte::run);
    progbuf.program_buffer_count = 0;
    progbuf.program_next_address = 0xFFFFFFFF;
    progbuf.program_block_count = 0;
    progbuf.blocks_written = 0;
    progbuf.blocks_started = 0;
    progbuf.first_begun_at.reset();
    progbuf.refused = false;
    progbuf.left_out.clear();
    eng.command_error = false;
    prog_target().cache_invalidate();
}

namespace {

// The open block holds bytes of the blocking unit of object address a.
bool open_block_in_unit_of(std::uint32_t a) {
    const ProgramBufferState& p = progbuf;
    if (!blocking_in_use() || p.program_buffer_count == 0 || p.program_next_address == 0xFFFFFFFF)
        return false;
    const std::uint32_t m = lookup_memory_range(target_of(a));
    return (target_of(a) & ~m) == (target_of(p.program_next_address - 1) & ~m);
}

// A byte that is not placed. It closes the open block, unless the block holds bytes of its unit: a
// unit is written whole in one block, so the byte is left to the hole filling (the target's own byte)
// rather than splitting the unit into two blocks that would each fill it out.
void skip_byte(std::uint32_t a) {
    if (!open_block_in_unit_of(a)) flush_program_buffer();
    progbuf.program_address = a + 1;
}

} // namespace

bool placement_takes(std::uint32_t a, std::uint32_t low, std::uint32_t high, bool preserve_override) {
    return a >= low && a <= high && object_in_module(a) &&
           (preserve_override || !address_in_preserve_range(a));
}

void place_program_byte(std::uint8_t b) {
    ProgramBufferState& p = progbuf;
    std::uint32_t a = p.program_address;
    if (!placement_takes(a, p.program_range_low, p.program_range_high, p.preserve_override)) {
        skip_byte(a);
        return;
    }
    if (left_out_as_restored(a)) {
        p.left_out.push_back({a, b, false});
        skip_byte(a);
        return;
    }
    if (p.program_buffer_count > 0 && a != p.program_next_address && blocking_in_use() &&
        p.program_next_address < a) {
        std::uint32_t m = lookup_memory_range(target_of(a));
        if ((target_of(a) & ~m) == (target_of(p.program_next_address) & ~m)) {
            // The hole's bytes are the flash's own, read with the block when it is closed. A TEST_VALUE=
            // row sees its byte as it is placed: the bytes a row asks about are read here.
            const std::uint32_t from = p.program_next_address;
            const std::uint32_t first = target_of(from), length = a - from;
            std::vector<std::uint8_t> hole(length, 0xFF);
            std::vector<targetlink::SpanRun> asked;
            for (const TestValueRow& r : algfile.test_values)
                if (r.address - first < length && object_in_module(from + (r.address - first)))
                    asked.push_back({r.address - first, 1});
            std::sort(asked.begin(), asked.end(),
                      [](const targetlink::SpanRun& x, const targetlink::SpanRun& y) {
                          return x.offset < y.offset;
                      });
            if (!asked.empty()) read_target_runs(first, length, asked, hole.data());
            auto read_here = [&](std::uint32_t offset) {
                return std::any_of(asked.begin(), asked.end(),
                                   [&](const targetlink::SpanRun& r) { return r.offset == offset; });
            };
            // A gap in the module's flash inside the hole ends the block before it; the unit goes on
            // in a block of its own after it.
            for (std::uint32_t h = from; h < a && !eng.command_error; ++h) {
                p.program_address = h;
                if (object_in_module(h))
                    buffer_program_byte(hole[h - from],
                                        read_here(h - from) ? BufferedByte::pad_read : BufferedByte::pad);
                else
                    flush_program_buffer();
            }
            p.program_address = a;
            if (eng.command_error) return;
        }
    }
    buffer_program_byte(b);
}

void flush_program_buffer() {
    ProgramBufferState& p = progbuf;
    std::uint32_t n = p.program_buffer_count;
    if (blocking_in_use() && n > 0) {
        std::uint32_t e = target_of(p.program_block_start) + n;
        const std::uint32_t to_object = p.program_block_start - target_of(p.program_block_start);
        while ((lookup_memory_range(e) & e) != 0 && object_in_module(e + to_object)) {
            if (!append_buffer(0xFF, BufferedByte::pad)) break;
            ++e;
            ++n;
        }
    }
    std::uint32_t s = buffer_size();
    if (n > 0 && s == 0) {
        eng.command_error = true;
    } else if (n > 0) {
        // Pieces of at most S bytes that together carry every byte; equal when n is a multiple of S. The
        // pads of the pieces that are sent are read, in runs, before the pieces are copied.
        const auto kind = p.program_buffer_kind.begin();
        std::vector<targetlink::SpanRun> pad_runs;
        std::vector<bool> pad_only;
        for (std::uint32_t off = 0; off < n; off += s) {
            const std::uint32_t end = off + std::min(s, n - off);
            pad_only.push_back(
                std::none_of(kind + off, kind + end, [](BufferedByte x) { return x == BufferedByte::run; }));
            if (pad_only.back()) continue;
            for (std::uint32_t j = off; j < end; ++j) {
                if (kind[j] != BufferedByte::pad) continue;
                if (!pad_runs.empty() && pad_runs.back().offset + pad_runs.back().length == j)
                    ++pad_runs.back().length;
                else
                    pad_runs.push_back({j, 1});
            }
        }
        read_target_runs(target_of(p.program_block_start), n, pad_runs, p.program_buffer.data());
        for (std::uint32_t off = 0, i = 0; off < n; off += s, ++i) {
            add_program_block(p.program_buffer.data() + off, p.program_block_start + off,
                              std::min(s, n - off));
            p.program_block_list.back().pad_only = pad_only[i];
        }
    }
    p.program_block_count = 0;
    p.program_buffer_count = 0;
    p.program_next_address = 0xFFFFFFFF;
    p.program_block_start = p.program_address;
}

void note_block_write_begun() {
    if (progbuf.blocks_started++ == 0) progbuf.first_begun_at = prog_target().target_changes_sent();
}

bool block_write_may_have_begun() {
    const ProgramBufferState& p = progbuf;
    if (p.blocks_started != 1) return p.blocks_started > 1;
    const std::optional<std::uint64_t> now = prog_target().target_changes_sent();
    return !p.first_begun_at || !now || *now != *p.first_begun_at;
}

void note_block_sent(const ProgramBlock& b) {
    if (b.data.empty()) return;
    const std::uint32_t first = target_of(b.address);
    note_programmed(first, first + static_cast<std::uint32_t>(b.data.size()) - 1, progbuf.restoring);
}

void add_program_block(const std::uint8_t* data, std::uint32_t object_address, std::uint32_t length) {
    if (length == 0 || data == nullptr) return;
    ProgramBlock b;
    b.data.assign(data, data + length);
    b.address = object_address;
    progbuf.program_block_list.push_back(std::move(b));
}

void free_program_blocks() {
    progbuf.program_block_list.clear();
    progbuf.program_block_list.shrink_to_fit();
}

bool test_value_asks(const TestValueRow& row, std::uint32_t t, std::uint8_t b) {
    return row.address == t && (b & row.mask) == row.value;
}

bool check_test_values(std::uint32_t t, std::uint8_t b) {
    for (const TestValueRow& r : algfile.test_values) {
        if (!test_value_asks(r, t, b)) continue;
        std::string text = "(Address=0x" + shell::HexL(t) + " Data=0x" + shell::HexB(b) + ") " + r.message;
        shell::DialogContext ctx;
        ctx.purpose = shell::DialogPurpose::test_value;
        ctx.stop_answer = static_cast<std::int32_t>(r.stop_answer);
        std::int32_t answer = shell::safe_message_dlg(text, r.dialog_type, r.dialog_buttons, 0, ctx);
        stop_if_question_closed();
        if (static_cast<std::uint32_t>(answer) == r.stop_answer) {
            eng.command_error = true;
            return true;
        }
    }
    return false;
}

std::uint32_t load_program_function() {
    std::uint32_t entry =
        descriptor(desc_program_words) != 0 ? descriptor(desc_program_words) : descriptor(desc_program_bytes);
    return load_algorithm_srecords(entry, false);
}

namespace {

// Flash takes one program per erase: a run whose blocks meet flash that was programmed since its last
// erase (by any command, EM's restore included) would program it a second time, over the first data
// (phrase and ECC flash are damaged by it). The run is refused before it writes anything.
bool blocks_clear_of_programmed_flash() {
    for (const ProgramBlock& b : progbuf.program_block_list) {
        const std::uint32_t first = target_of(b.address);
        const std::uint32_t last = first + static_cast<std::uint32_t>(b.data.size()) - 1;
        const TargetSpan* r = programmed_span_meeting(first, last);
        if (!r) continue;
        const std::uint32_t to_object = b.address - first; // target to object address
        eng.command_error = true;
        progbuf.refused = true;
        progbuf.refusal = "Error - $" + shell::HexL(std::max(first, r->first) + to_object) + "-$" +
                          shell::HexL(std::min(last, r->last) + to_object) + " was programmed" +
                          (r->preserved ? " with the preserved data" : "") +
                          " after the last erase and cannot be programmed again before an erase.";
        out_error_line(progbuf.refusal);
        return false;
    }
    return true;
}

} // namespace

void place_offered(const OfferedByte& o) {
    ProgramBufferState& p = progbuf;
    const bool override_was = p.preserve_override;
    const std::uint32_t low = p.program_range_low, high = p.program_range_high;
    if (o.preserved) {
        p.preserve_override = true;
        p.program_range_low = 0;
        p.program_range_high = 0xFFFFFFFF;
    }
    p.program_address = o.address;
    place_program_byte(o.byte);
    p.preserve_override = override_was;
    p.program_range_low = low;
    p.program_range_high = high;
}

bool each_address_once(std::vector<OfferedByte>& offered) {
    std::stable_sort(offered.begin(), offered.end(),
                     [](const OfferedByte& x, const OfferedByte& y) { return x.address < y.address; });
    std::vector<OfferedByte> once;
    once.reserve(offered.size());
    for (const OfferedByte& o : offered) {
        if (once.empty() || once.back().address != o.address) {
            once.push_back(o);
            continue;
        }
        OfferedByte& kept = once.back();
        if (kept.preserved) continue;
        if (o.preserved) {
            kept = o;
            continue;
        }
        if (kept.byte == o.byte) continue;
        eng.command_error = true;
        out_error_line("Error - Overlapping records hold different data at address $" +
                       shell::HexL(o.address) + ".");
        return false;
    }
    offered = std::move(once);
    return true;
}

// Bytes placed out of address order (an unsorted file, preserved bytes placed after the file's) can
// give blocks that meet: each would fill the unit out with the target's bytes and program it, twice
// before an erase, the second time over the first one's data. The blocks that meet are placed again
// as one, from the bytes offered in address order (the file's bytes over the pad bytes); they take the
// place of the first of them in the list.
bool merge_meeting_blocks(std::vector<OfferedByte>& offered) {
    ProgramBufferState& p = progbuf;
    struct Span {
        std::uint64_t first, last;
        std::size_t index;
    };
    std::vector<Span> spans;
    spans.reserve(p.program_block_list.size());
    for (std::size_t i = 0; i < p.program_block_list.size(); ++i) {
        const ProgramBlock& b = p.program_block_list[i];
        spans.push_back({b.address, std::uint64_t{b.address} + b.data.size() - 1, i});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.first < y.first; });
    struct Group {
        std::uint64_t first, last;
        std::vector<std::size_t> blocks;
    };
    std::vector<Group> groups;
    for (const Span& s : spans) {
        if (!groups.empty() && s.first <= groups.back().last) {
            groups.back().last = std::max(groups.back().last, s.last);
            groups.back().blocks.push_back(s.index);
        } else {
            groups.push_back({s.first, s.last, {s.index}});
        }
    }
    if (groups.size() == spans.size()) return true;
    if (!each_address_once(offered)) return false;
    std::vector<ProgramBlock> old = std::move(p.program_block_list);
    p.program_block_list.clear();
    std::vector<std::vector<ProgramBlock>> replacement(old.size());
    std::vector<bool> dropped(old.size(), false);
    for (const Group& g : groups) {
        if (g.blocks.size() == 1) continue;
        p.program_buffer_count = 0;
        p.program_block_count = 0;
        p.program_next_address = 0xFFFFFFFF;
        auto from = std::lower_bound(offered.begin(), offered.end(), g.first,
                                     [](const OfferedByte& o, std::uint64_t a) { return o.address < a; });
        for (auto it = from; it != offered.end() && it->address <= g.last && !eng.command_error; ++it)
            place_offered(*it);
        flush_program_buffer();
        if (eng.command_error) return false;
        const std::size_t at = *std::min_element(g.blocks.begin(), g.blocks.end());
        for (std::size_t k : g.blocks)
            dropped[k] = true;
        replacement[at] = std::move(p.program_block_list);
        p.program_block_list.clear();
    }
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (!dropped[i]) p.program_block_list.push_back(std::move(old[i]));
        for (ProgramBlock& b : replacement[i])
            p.program_block_list.push_back(std::move(b));
    }
    return true;
}

void do_programming_of_buffered_data(bool quiet) {
    flush_program_buffer();
    ProgramBufferState& p = progbuf;
    if (!eng.command_error && !left_out_as_written()) {
        free_program_blocks();
        return;
    }
    // EM has written every byte of this run with the preserved data: nothing is left to send.
    if (p.program_block_list.empty() && !p.left_out.empty() && !eng.command_error) return;
    if (p.program_block_list.empty()) {
        out_error_line("No data to program.");
        eng.command_error = true;
        return;
    }
    if (eng.command_error || !blocks_clear_of_programmed_flash()) {
        free_program_blocks();
        return;
    }
    // A piece of a unit larger than the buffer that holds only the flash's own bytes is not sent: it
    // would program the flash with what it holds (on phrase and ECC flash, a second program of what is
    // already programmed). It stays in the check above: its unit is the run's.
    std::erase_if(p.program_block_list, [](const ProgramBlock& b) { return b.pad_only; });
    // The kind reports through the command flags as well: the callers read command_error and
    // command_cancelled.
    algorithm_kind().write_blocks(quiet);
    prog_target().cache_invalidate();
    p.program_buffer_count = p.program_block_count = 0;
    free_program_blocks();
}

void process_object_file_data() {
    eng.command_error = false;
    progbuf.program_buffer_count = 0;
    progbuf.program_next_address = 0xFFFFFFFF;
    progbuf.program_block_count = 0;
    progbuf.blocks_written = 0;
    progbuf.blocks_started = 0;
    progbuf.first_begun_at.reset();
    progbuf.refused = false;
    progbuf.left_out.clear();
    prog_target().cache_invalidate();
    const bool sorted = eng.sort_enabled;
    RecordSource source;
    if (!source.open(sorted)) {
        eng.command_error = true;
        return;
    }
    // Sorting on: any key stops the walk between bytes. Sorting off: ESC between lines cancels, and the
    // progress shows the last address placed.
    const std::string processing = "Processing Object File Data ... ";
    if (sorted) out(processing);
    std::uint32_t last_placed = 0;
    std::vector<OfferedByte> offered;
    offered.reserve(static_cast<std::size_t>(std::max(0, objfiles::get_object_byte_total())));
    while (!eng.command_error) {
        const RecordSource::Next got = source.next();
        if (got == RecordSource::Next::end) break;
        if (got == RecordSource::Next::unreadable) {
            if (!source.refusal().empty()) out_error_line(source.refusal());
            eng.command_error = true;
            break;
        }
        for (std::uint32_t i = 0; i < source.length() && !eng.command_error; ++i) {
            if (sorted && poll_key_paced()) {
                eng.command_error = true;
                break;
            }
            last_placed = source.byte_address(i);
            offered.push_back({last_placed, source.data()[i], false});
            place_offered(offered.back());
        }
        if (!sorted && !eng.command_error && poll_key_paced() && read_key_ext() == KEY_ESC) {
            eng.command_cancelled = true;
            break;
        }
    }
    if (sorted) out(std::string(processing.size(), BS));
    const bool walked = !eng.command_error && !(!sorted && eng.command_cancelled);
    if (walked) {
        flush_program_buffer();
        merge_meeting_blocks(offered);
    }
    if (eng.command_error || (!sorted && eng.command_cancelled)) {
        free_program_blocks();
    } else {
        do_programming_of_buffered_data(false);
        // The progress goes back over the end of the line: never over a failure message.
        if (!sorted && !eng.command_error && !eng.command_cancelled)
            out(std::string(6, BS) + HexAddr(last_placed));
    }
    call_table_function_b();
}

void program_module(std::uint32_t start, std::uint32_t end) {
    progbuf.preserve_override = false;
    load_program_function();
    eng.command_cancelled = false;
    if (!eng.object_file_selected) {
        eng.command_error = true;
        out_error(std::string("Error - S record file is not selected.") + BEL);
        current_command() = CMD_SS;
        if (cli_mode()) halt_run(exit_no_object_file);
        return;
    }
    eng.command_error = false;
    name_restored_object_file();
    if (!check_srecord_ranges(start, end)) return;
    out_line("");
    out(dirs().programming_also_verifies ? "Programming and Verifying." : "Programming.");
    out(std::string(1, BS) + " Address $" + std::string(6, ' '));
    progbuf.program_range_low = start;
    progbuf.program_range_high = end;
    try {
        process_object_file_data();
    } catch (const CommandEnded&) {
        // A lost link whose recovery reset the target has said so; the run still ends with its verdict.
        free_program_blocks();
        eng.command_error = true;
    }
    out(eng.command_cancelled && !eng.command_error ? " " : ". ");
    const Outcome o = eng.command_error       ? Outcome::failed
                      : eng.command_cancelled ? Outcome::cancelled
                                              : Outcome::done;
    write_outcome(Operation::program, o);
    halt_on_outcome(Operation::program, o);
}

void program_range() {
    std::uint32_t start = 0, end = 0;
    if (module_range_prompt(start, end)) program_module(start, end);
}

} // namespace engine
