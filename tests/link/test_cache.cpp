// The target memory cache on the simulated target: block reads, FIFO slots and the algorithm's views.
#include "link_fixture.h"

#include <cstdlib>
#include <new>

using namespace linktest;

// Counts the allocations made while a test asks for it (the cache promises none per read).
namespace {
bool g_count_allocations = false;
long g_allocations = 0;
} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    if (g_count_allocations) ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The nothrow form too (std::stable_sort's buffer comes from it): every new of this program then pairs
// with the deletes below, so the address sanitizer sees no mismatch.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (g_count_allocations) ++g_allocations;
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

struct FakeEngine : targetlink::EngineView {
    bool paging = false;
    std::uint32_t inverse_mask = 0xFFFFFFFF, value = 0;
    std::vector<targetlink::AddressRangeRow> ranges;
    std::uint32_t start = 0, size = 0;
    bool fixed = false;
    std::uint32_t fixed_address = 0;
    std::vector<std::uint32_t> prepared;
    int finished = 0;
    bool paging_given() override { return paging; }
    std::uint32_t paging_inverse_mask() override { return inverse_mask; }
    std::uint32_t paging_value() override { return value; }
    std::uint16_t address_range_count() override { return static_cast<std::uint16_t>(ranges.size()); }
    targetlink::AddressRangeRow address_range(std::uint16_t i) override { return ranges.at(i); }
    std::uint32_t module_start() override { return start; }
    std::uint32_t module_size() override { return size; }
    bool fixed_address_read() override { return fixed; }
    std::uint32_t fixed_read_address() override { return fixed_address; }
    bool prepare_target_read(std::uint32_t a) override {
        prepared.push_back(a);
        return true;
    }
    void finish_target_read() override { ++finished; }
};

class CacheTest : public LinkTest {
protected:
    FakeEngine engine;
    int p = 0;
    void SetUp() override {
        LinkTest::SetUp();
        p = add_pod();
        connect();
        for (std::uint16_t a = 0x1000; a < 0x3FFF; ++a)
            podsim::write_cpu(p, a, static_cast<std::uint8_t>(a ^ (a >> 8)));
        targetlink::set_engine_view(&engine);
        targetlink::target_memory_cache().cache_enabled = true;
        podsim::clear_records(p);
    }
    std::uint64_t fills() const { return targetlink::target_memory_cache().block_reads; }
    std::uint8_t sim(std::uint16_t a) const { return podsim::read_cpu(p, a); }
};

} // namespace

TEST_F(CacheTest, OneBlockReadPerKilobyte) {
    EXPECT_EQ(targetlink::read_target_byte_cached(0x1000), sim(0x1000));
    EXPECT_EQ(targetlink::read_target_byte_cached(0x13FF), sim(0x13FF));
    EXPECT_EQ(fills(), 1u);
    EXPECT_EQ(targetlink::read_target_byte_cached(0x1400), sim(0x1400));
    EXPECT_EQ(fills(), 2u);
    EXPECT_EQ(targetlink::target_memory_cache().last_slot, 1);
    EXPECT_EQ(targetlink::target_memory_cache().slot_base[1], 0x1400u);
    // A kilobyte costs two block commands of the pod (528 + 496 bytes), no byte reads.
    const auto w = wire(p);
    EXPECT_EQ(
        std::count_if(w.begin(), w.end(), [](const std::string& s) { return s.rfind("07 05", 0) == 0; }), 4);
    EXPECT_EQ(std::count_if(w.begin(), w.end(), [](const std::string& s) { return s.rfind("E0", 0) == 0; }),
              0);
    EXPECT_EQ(engine.prepared, (std::vector<std::uint32_t>{0x1000, 0x1400}));
    EXPECT_EQ(engine.finished, 2);
}

TEST_F(CacheTest, SeventeenthBlockReplacesTheFirstFilled) {
    for (std::uint32_t b = 0; b < 16; ++b)
        targetlink::read_target_byte_cached(0x1000 + b * 0x400);
    EXPECT_EQ(fills(), 16u);
    targetlink::read_target_byte_cached(0x1000); // slot 0 used again: no refill, no ageing
    EXPECT_EQ(fills(), 16u);
    targetlink::read_target_byte_cached(0x1000 + 16 * 0x400);
    EXPECT_EQ(fills(), 17u);
    EXPECT_EQ(targetlink::target_memory_cache().slot_base[0], 0x1000u + 16 * 0x400);
    targetlink::read_target_byte_cached(0x1000);
    EXPECT_EQ(fills(), 18u);
    EXPECT_EQ(targetlink::target_memory_cache().slot_base[1], 0x1000u);
}

TEST_F(CacheTest, ClearedValidFlagRefillsSlotZero) {
    targetlink::read_target_byte_cached(0x1000);
    targetlink::read_target_byte_cached(0x2000);
    podsim::write_cpu(p, 0x2000, 0x5A);
    EXPECT_NE(targetlink::read_target_byte_cached(0x2000), 0x5A); // still the cached byte
    targetlink::target_memory_cache().cache_valid = false;
    EXPECT_EQ(targetlink::read_target_byte_cached(0x2000), 0x5A);
    EXPECT_EQ(targetlink::target_memory_cache().last_slot, 0);
    EXPECT_EQ(targetlink::target_memory_cache().slot_base[0], 0x2000u);
    EXPECT_FALSE(targetlink::target_memory_cache().slot_used[1]);
}

TEST_F(CacheTest, UndeclaredMemoryReadsAsUnimplemented) {
    engine.start = 0x1000;
    engine.ranges = {{0x0000, 0x00FF}, {0x0400, 0x07FF}};
    EXPECT_EQ(targetlink::read_target_byte_cached(0x1100), targetlink::UNIMPLEMENTED_BYTE);
    EXPECT_TRUE(wire(p).empty());
    EXPECT_EQ(fills(), 0u);
    EXPECT_FALSE(targetlink::target_memory_cache().cache_valid);
    EXPECT_EQ(targetlink::read_target_byte_cached(0x10FF), sim(0x10FF)); // both ends included
    EXPECT_EQ(targetlink::read_target_byte_cached(0x1400), sim(0x1400));
    // A word of two undeclared bytes adds the marks: 0x0201.
    EXPECT_EQ(targetlink::read_target_word_cached(0x1200), 0x0201);
    targetlink::target_memory_cache().cache_enabled = false;
    EXPECT_EQ(targetlink::read_target_byte_cached(0x1200), targetlink::UNIMPLEMENTED_BYTE);
}

TEST_F(CacheTest, AddressesFoldIntoTheTargetSpace) {
    targetlink::target_memory_cache().cache_enabled = false;
    EXPECT_EQ(targetlink::read_target_byte_cached(0x1001010), sim(0x1010));
    EXPECT_EQ(engine.prepared.back(), 0x1010u);
}

TEST_F(CacheTest, RegisterBlockWordsAreNeverCached) {
    podsim::clear_records(p);
    targetlink::read_target_word_cached(0x00FE);
    EXPECT_EQ(wire(p), (std::vector<std::string>{"E8 00 FE"}));
    targetlink::read_target_long_cached(0x0010);
    EXPECT_EQ(fills(), 0u);
    targetlink::read_target_byte_cached(0x00FE);
    EXPECT_EQ(fills(), 1u);
    // Above the register block words and longs come out of the cache, big-endian.
    podsim::clear_records(p);
    const std::uint32_t l = targetlink::read_target_long_cached(0x1100);
    EXPECT_EQ(l, (std::uint32_t(sim(0x1100)) << 24) | (sim(0x1101) << 16) | (sim(0x1102) << 8) | sim(0x1103));
    EXPECT_EQ(targetlink::read_target_word_cached(0x1101), (sim(0x1101) << 8) | sim(0x1102));
}

TEST_F(CacheTest, FixedAddressReadAndPaging) {
    engine.fixed = true;
    engine.start = 0x1000;
    engine.size = 0x100;
    engine.fixed_address = 0x2222;
    targetlink::target_memory_cache().cache_enabled = false;
    // module start + size is included; one past it is not.
    EXPECT_EQ(targetlink::read_target_byte_cached(0x1100), sim(0x2222));
    EXPECT_EQ(targetlink::read_target_byte_cached(0x1101), sim(0x1101));
    EXPECT_EQ(targetlink::read_target_word_cached(0x1000), (sim(0x2222) << 8) | sim(0x2223));
    engine.fixed = false;
    // Paging maps A to (A & inverse mask) + value.
    engine.paging = true;
    engine.inverse_mask = 0x0FFF;
    engine.value = 0x3000;
    podsim::clear_records(p);
    EXPECT_EQ(targetlink::read_target_byte_cached(0x1F0123), sim(0x3123));
    EXPECT_EQ(wire(p), (std::vector<std::string>{"E0 31 23"}));
    targetlink::target_memory_cache().cache_enabled = true;
    EXPECT_EQ(targetlink::read_target_byte_cached(0x5456), sim(0x3456));
    EXPECT_EQ(engine.prepared.back(), 0x5400u); // the fill is prepared with the unmapped block
}

TEST_F(CacheTest, CachedReadsAllocateNothing) {
    engine.start = 0x1000;
    engine.ranges = {{0x0000, 0x00FF}, {0x0400, 0x07FF}, {0x0800, 0x0BFF}};
    // The fills (and the simulated pod behind them) are not counted: only reads from the slots.
    for (std::uint32_t block : {0x1000u, 0x1400u, 0x1800u})
        targetlink::read_target_byte_cached(block);
    const std::uint64_t filled = fills();
    g_allocations = 0;
    g_count_allocations = true;
    std::uint32_t sum = 0;
    for (std::uint32_t a = 0x1000; a < 0x1C00; ++a)
        sum += targetlink::read_target_byte_cached(a);
    g_count_allocations = false;
    EXPECT_EQ(g_allocations, 0);
    EXPECT_EQ(fills(), filled);
    EXPECT_EQ(targetlink::read_target_byte_cached(0x1100), targetlink::UNIMPLEMENTED_BYTE);
    EXPECT_GT(sum, 0u);
}

namespace {

struct RunsCase {
    const char* name;
    bool caching;        // off: NO_BUFFERING
    bool from_the_slots; // the bytes the slots hold are taken from them
};

class CacheRuns : public CacheTest, public ::testing::WithParamInterface<RunsCase> {};

} // namespace

// Runs of bytes (the pads of a block) are read by block, only they, under one page select per page.
// With caching on the slots serve what they hold; without it (NO_BUFFERING) every byte comes from the
// target at the time of the read, never from an earlier read, and nothing is kept.
TEST_P(CacheRuns, ReadByBlockOnlyWhereAsked) {
    const RunsCase& c = GetParam();
    targetlink::read_target_byte_cached(0x2000); // the slots hold 0x2000-0x23FF as it was
    podsim::write_cpu(p, 0x2010, 0xA5);
    podsim::write_cpu(p, 0x2301, 0x5A);
    targetlink::target_memory_cache().cache_enabled = c.caching;
    podsim::clear_records(p);
    engine.prepared.clear();
    engine.finished = 0;
    const std::uint64_t filled = fills();
    std::vector<std::uint8_t> out(0x1000, 0xEE);
    // Two runs in the slots' block, two beyond it.
    const std::vector<targetlink::SpanRun> runs = {
        {0x10, 0x20}, {0x300, 0x11}, {0x800, 0x40}, {0xC02, 0x100}};
    targetlink::read_target_runs_cached(0x2000, runs, out.data());
    std::size_t next = 0;
    for (const targetlink::SpanRun& r : runs) {
        for (std::size_t i = next; i < r.offset; ++i)
            ASSERT_EQ(out[i], 0xEE) << "between the runs, at +" << i;
        for (std::size_t i = r.offset; i < r.offset + r.length; ++i) {
            const std::uint16_t a = std::uint16_t(0x2000 + i);
            const bool stale = c.from_the_slots && a < 0x2400;
            ASSERT_EQ(out[i], stale ? std::uint8_t(a ^ (a >> 8)) : sim(a)) << "at " << std::hex << a;
        }
        next = r.offset + r.length;
    }
    const auto w = wire(p);
    auto count = [&w](const char* prefix) {
        return std::count_if(w.begin(), w.end(),
                             [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    };
    // One block command per run the slots do not serve (odd edges take a word or a byte of their own).
    EXPECT_EQ(count("07 05"), c.from_the_slots ? 2 : 4);
    EXPECT_LE(count("E8") + count("E0"), 2);
    EXPECT_EQ(engine.prepared, std::vector<std::uint32_t>{c.from_the_slots ? 0x2800u : 0x2010u});
    EXPECT_EQ(engine.finished, 1);
    EXPECT_EQ(fills(), filled); // read, not kept
}

INSTANTIATE_TEST_SUITE_P(CachingOnOrOff, CacheRuns,
                         ::testing::Values(RunsCase{"caching", true, true},
                                           RunsCase{"no_buffering", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });
