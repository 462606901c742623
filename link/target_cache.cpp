// Target memory cache: address reduction, paging, unimplemented ranges and 16 blocks of 1 KB.
#include "link/target_cache.h"

#include "link/bdm.h"
#include "link/link_hooks.h"
#include "shell/program_state.h"

#include <algorithm>

namespace targetlink {
namespace {

// The one cache every function here shares; init and shutdown both replace it with a default
// value, which leaves caching off, the cache invalid and no slot used.
TargetMemoryCache g_cache;

// Addresses are compared as signed 32-bit values.
std::int32_t as_signed(std::uint32_t a) {
    return static_cast<std::int32_t>(a);
}

// With an all-ones mask nothing changes; otherwise the result is the remainder, by mask + 1, of
// the signed address. With mask 0xFFFF, 0x12345 becomes 0x2345, while 0xFFFFFFFF stays as it is
// because -1 % 0x10000 is -1.
std::uint32_t reduce(std::uint32_t address) {
    const std::uint32_t mask = shell::program_state.address_mask;
    if (mask == 0xFFFFFFFF) return address;
    const std::int64_t divisor = static_cast<std::int64_t>(mask) + 1;
    // Truncating division: a negative address keeps a negative remainder.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(as_signed(address)) % divisor);
}

// Keeps the bits under the inverse mask and adds the paging value: inverse mask 0x3FFF and value
// 0x80000 turn 0x12345 into 0x82345.
std::uint32_t mapped(std::uint32_t address) {
    EngineView& e = engine_view();
    if (!e.paging_given()) return address;
    return (address & e.paging_inverse_mask()) + e.paging_value();
}

// True only while fixed-address reads are on and the address lies between the module start and
// start plus size, both ends included; the 64-bit sum keeps start plus size from wrapping.
bool inside_module_for_fixed_read(std::uint32_t address) {
    EngineView& e = engine_view();
    if (!e.fixed_address_read()) return false;
    const std::int64_t start = as_signed(e.module_start());
    const std::int64_t end = start + static_cast<std::int64_t>(e.module_size());
    const std::int64_t a = as_signed(address);
    return start <= a && a <= end;
}

// Reads the rows where they are: a byte read allocates nothing.
bool implemented(std::uint32_t address) {
    EngineView& e = engine_view();
    const std::uint16_t count = e.address_range_count();
    // With no rows every address counts as implemented. Otherwise each row is an inclusive offset
    // range from the module start, and the first row that holds the address ends the search.
    if (count == 0) return true;
    const std::int64_t start = as_signed(e.module_start());
    const std::int64_t a = as_signed(address);
    for (std::uint16_t i = 0; i < count; ++i) {
        const AddressRangeRow r = e.address_range(i);
        if (start + static_cast<std::int64_t>(r.start) <= a && a <= start + static_cast<std::int64_t>(r.end))
            return true;
    }
    return false;
}

} // namespace

TargetMemoryCache& target_memory_cache() {
    return g_cache;
}

void init_target_cache() {
    g_cache = TargetMemoryCache{};
}
void shutdown_target_cache() {
    g_cache = TargetMemoryCache{};
}

// Fills fill_buffer only and leaves the slots to the caller. finish is called even when the select
// fails. When the fixed read address replaces the block address, it is itself passed through the
// paging map.
bool cache_fill_block(std::uint32_t block_address) {
    EngineView& e = engine_view();
    const bool selected = e.prepare_target_read(block_address);
    if (selected) {
        std::uint32_t physical = block_address;
        if (inside_module_for_fixed_read(block_address)) physical = e.fixed_read_address();
        physical = mapped(physical);
        bdm_read_block(physical, CACHE_BLOCK, g_cache.fill_buffer.data());
        ++g_cache.block_reads;
    }
    e.finish_target_read();
    return selected;
}

std::uint16_t read_target_byte_cached(std::uint32_t address) {
    address = reduce(address);
    // Unimplemented bytes return 0x0101 before any target access; the 16-bit result keeps that
    // value apart from every real byte 0 to 255.
    if (!implemented(address)) return UNIMPLEMENTED_BYTE;
    if (!g_cache.cache_enabled) {
        EngineView& e = engine_view();
        if (!e.prepare_target_read(address)) {
            e.finish_target_read();
            return UNIMPLEMENTED_BYTE;
        }
        // Mapped once the page is selected: a select that failed may have reset the paging.
        std::uint32_t physical = mapped(address);
        if (inside_module_for_fixed_read(address)) physical = e.fixed_read_address();
        bdm_read_byte(physical);
        const std::uint16_t b = static_cast<std::uint16_t>(bdm_state().bdm_result & 0xFF);
        e.finish_target_read();
        return b;
    }
    // An invalid cache drops every slot, and last_slot 15 makes the next fill land in slot 0,
    // since (15 + 1) & 15 is 0.
    if (!g_cache.cache_valid) {
        g_cache.slot_used.fill(false);
        g_cache.last_slot = CACHE_SLOTS - 1;
    } else {
        for (int s = 0; s < CACHE_SLOTS; ++s) {
            if (!g_cache.slot_used[s]) continue;
            const std::int64_t base = as_signed(g_cache.slot_base[s]);
            const std::int64_t a = as_signed(address);
            if (base <= a && a <= base + 0x3FF)
                return g_cache.block_data[s][static_cast<std::size_t>(a - base)];
        }
    }
    // The 1 KB block holding the address: 0x12345 gives block 0x12000 and offset 0x345.
    const std::uint32_t block = address & 0xFFFFFC00u;
    // A block whose page could not be selected is not kept: nothing of it was read.
    if (!cache_fill_block(block)) return UNIMPLEMENTED_BYTE;
    // Slots are reused round robin, so the seventeenth distinct block overwrites the oldest fill.
    g_cache.last_slot = static_cast<std::uint8_t>((g_cache.last_slot + 1) & 15);
    const int s = g_cache.last_slot;
    // The slot takes a copy, because the next fill reuses fill_buffer.
    g_cache.block_data[s] = g_cache.fill_buffer;
    g_cache.slot_used[s] = true;
    g_cache.slot_base[s] = block;
    g_cache.cache_valid = true;
    return g_cache.block_data[s][address & 0x3FF];
}

namespace {

// The byte at address from a slot, when the cache holds it.
bool cached_byte(std::uint32_t address, std::uint8_t& b) {
    if (!g_cache.cache_enabled || !g_cache.cache_valid) return false;
    for (int s = 0; s < CACHE_SLOTS; ++s) {
        if (!g_cache.slot_used[s]) continue;
        const std::int64_t base = as_signed(g_cache.slot_base[s]);
        const std::int64_t a = as_signed(address);
        if (base <= a && a <= base + 0x3FF) {
            b = g_cache.block_data[s][static_cast<std::size_t>(a - base)];
            return true;
        }
    }
    return false;
}

// The page a paged address selects (the whole space without paging).
std::uint32_t page_of(std::uint32_t address) {
    EngineView& e = engine_view();
    return e.paging_given() ? address & ~e.paging_inverse_mask() : 0;
}

} // namespace

// The first pass writes cached bytes and byte-path bytes straight into out and gathers the rest
// into block reads. The second pass selects a page once for each stretch of consecutive reads on
// the same page, so pages that alternate cost one select at each change.
void read_target_runs_cached(std::uint32_t address, const std::vector<SpanRun>& runs, std::uint8_t* out) {
    // The block reads, each inside one page, in address order.
    struct BlockRead {
        std::uint32_t address, length;
        std::uint8_t* to;
    };
    std::vector<BlockRead> reads;
    for (const SpanRun& run : runs) {
        std::uint32_t i = 0;
        while (i < run.length) {
            const std::uint32_t a = address + run.offset + i;
            std::uint8_t* to = out + run.offset + i;
            // The byte path keeps only the low byte, so a 0x0101 result lands in out as 0x01.
            if (reduce(a) != a || !implemented(a) || engine_view().fixed_address_read()) {
                *to = static_cast<std::uint8_t>(read_target_byte_cached(a) & 0xFF);
                ++i;
                continue;
            }
            if (cached_byte(a, *to)) {
                ++i;
                continue;
            }
            std::uint32_t n = 1;
            // A scratch byte for the look-ahead, so that probing the cache never writes into out.
            std::uint8_t unused = 0;
            // A read grows while the next byte shares the page and is unfolded, implemented and
            // not cached. A cached byte ends the read and is taken on the next pass of the loop.
            while (i + n < run.length && page_of(a + n) == page_of(a) && reduce(a + n) == a + n &&
                   implemented(a + n) && !cached_byte(a + n, unused))
                ++n;
            reads.push_back({a, n, to});
            i += n;
        }
    }
    EngineView& e = engine_view();
    for (std::size_t k = 0; k < reads.size();) {
        const std::uint32_t page = page_of(reads[k].address);
        const bool selected = e.prepare_target_read(reads[k].address);
        for (; k < reads.size() && page_of(reads[k].address) == page; ++k)
            if (selected) bdm_read_block(mapped(reads[k].address), reads[k].length, reads[k].to);
        e.finish_target_read();
    }
}

std::uint16_t read_target_word_cached(std::uint32_t address) {
    address = reduce(address);
    // With caching on, addresses above 0xFF are built from byte reads, high byte first, so 0x12
    // then 0x34 give 0x1234. Negative addresses, compared as signed, read directly.
    if (g_cache.cache_enabled && as_signed(address) > 0xFF) {
        const std::uint32_t high = read_target_byte_cached(address);
        const std::uint32_t low = read_target_byte_cached(address + 1);
        return static_cast<std::uint16_t>((((high & 0xFF) << 8) + low) & 0xFFFF);
    }
    EngineView& e = engine_view();
    if (!e.prepare_target_read(address)) {
        e.finish_target_read();
        // A failed select returns 0x0101 as the word.
        return UNIMPLEMENTED_BYTE;
    }
    std::uint32_t physical = mapped(address);
    if (inside_module_for_fixed_read(address)) physical = e.fixed_read_address();
    bdm_read_word(physical);
    const std::uint16_t w = static_cast<std::uint16_t>(bdm_state().bdm_result & 0xFFFF);
    e.finish_target_read();
    return w;
}

std::uint32_t read_target_long_cached(std::uint32_t address) {
    address = reduce(address);
    // Splits into word reads, high word first: 0x1234 then 0x5678 give 0x12345678.
    if (g_cache.cache_enabled && as_signed(address) > 0xFF) {
        const std::uint32_t high = read_target_word_cached(address);
        const std::uint32_t low = read_target_word_cached(address + 2);
        return (high << 16) + low;
    }
    EngineView& e = engine_view();
    if (!e.prepare_target_read(address)) {
        e.finish_target_read();
        return (std::uint32_t{UNIMPLEMENTED_BYTE} << 16) | UNIMPLEMENTED_BYTE;
    }
    std::uint32_t physical = mapped(address);
    if (inside_module_for_fixed_read(address)) physical = e.fixed_read_address();
    const std::uint32_t v = bdm_read_long(physical);
    e.finish_target_read();
    return v;
}

} // namespace targetlink
