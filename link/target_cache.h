// Target memory cache: every read of target memory that a person looks at or a command compares. Turns
// a flat (possibly paged) address into the one the BDM layer reads and, while caching is on, keeps up
// to 16 blocks of 1 KB so that a redrawing window costs one block read per kilobyte.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace targetlink {

inline constexpr int CACHE_SLOTS = 16;
inline constexpr std::uint32_t CACHE_BLOCK = 0x400;
// Read result for memory the algorithm does not implement (shown "UU"), and for a byte not read because
// its page could not be selected.
inline constexpr std::uint16_t UNIMPLEMENTED_BYTE = 0x0101;

struct TargetMemoryCache {
    std::array<std::array<std::uint8_t, CACHE_BLOCK>, CACHE_SLOTS> block_data{};
    std::array<bool, CACHE_SLOTS> slot_used{};
    std::array<std::uint32_t, CACHE_SLOTS> slot_base{};
    bool cache_valid = false;
    bool cache_enabled = false;
    std::uint8_t last_slot = 0;
    std::array<std::uint8_t, CACHE_BLOCK> fill_buffer{};
    std::uint64_t block_reads = 0; // fills since init
};

TargetMemoryCache& target_memory_cache();

void init_target_cache();
void shutdown_target_cache();

std::uint16_t read_target_byte_cached(std::uint32_t address);
std::uint16_t read_target_word_cached(std::uint32_t address);
std::uint32_t read_target_long_cached(std::uint32_t address);
// False when the block's page could not be selected: nothing was read into the fill buffer.
bool cache_fill_block(std::uint32_t block_address);
// Runs of bytes to read, as offsets from an address (ascending, not overlapping).
struct SpanRun {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};
// The bytes of `runs` from `address` on into out[offset ...] (the low byte of each read; 0x01 where the
// algorithm implements no memory); the bytes between the runs are neither read nor written. With caching
// on, bytes the cache holds come from it; every other byte is read from the target by block, one block
// read per run, and is not kept (so without caching, NO_BUFFERING, no byte comes from an earlier read).
// The runs of one page share one page select; where it fails their bytes of `out` are left as they are.
// Folded addresses, bytes outside the rows and the fixed read address take the byte path.
void read_target_runs_cached(std::uint32_t address, const std::vector<SpanRun>& runs, std::uint8_t* out);

} // namespace targetlink
