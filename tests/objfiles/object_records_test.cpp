/*
 * Tests the per-context object record store, whose records are put with PUT_OBJECT_RECORD and read
 * back in signed address order. The store reports whether it had to build a sorting list and finds
 * the lowest address where overlapping records hold different bytes. Records are copied out one at
 * a time with next_object_record. Each context keeps its own store. The fixture's put and walk
 * helpers keep cases short, and table-driven tests call free_current_object_records before each
 * case so records from an earlier case are not walked again.
 */
#include "objfiles_test_support.h"

#include <new>

using namespace objfiles;
using objfiles_test::ObjfilesTest;

namespace {

class ObjectRecordsTest : public ObjfilesTest {
protected:
    // Builds a buffer of length copies of fill and asserts the store took it; a fatal ASSERT in
    // this void helper ends only the helper, and the test goes on and fails at its own checks.
    void put(std::uint32_t address, std::uint16_t length = 1, std::uint8_t fill = 0) {
        std::vector<std::uint8_t> data(length, fill);
        ASSERT_TRUE(PUT_OBJECT_RECORD(address, length, data.data()));
    }
    // Reduces each walked record to its address and first byte, using 0 for an empty record, so
    // records put at the same address can be told apart by their fill.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> walk() {
        std::vector<std::pair<std::uint32_t, std::uint8_t>> out;
        for (const auto& r : objfiles_test::walk_records())
            out.emplace_back(r.address, r.bytes.empty() ? 0 : r.bytes[0]);
        return out;
    }
};

// added is the put order and walked the expected walk order. list_created says whether some put
// landed neither before the head nor after the tail: in "middle", 0x200 arrives after 0x100 and
// 0x300.
struct OrderCase {
    const char* name;
    std::vector<std::uint32_t> added;
    std::vector<std::uint32_t> walked;
    bool list_created;
};

TEST_F(ObjectRecordsTest, WalkIsInSignedAddressOrder) {
    // Addresses compare as signed 32-bit values: 0x80000000 is the most negative and 0xFFFF0000 is
    // -65536, so both walk ahead of 0x100.
    const std::vector<OrderCase> cases = {
        {"rising", {0x100, 0x200, 0x300}, {0x100, 0x200, 0x300}, false},
        {"falling", {0x300, 0x200, 0x100}, {0x100, 0x200, 0x300}, false},
        {"middle", {0x100, 0x300, 0x200}, {0x100, 0x200, 0x300}, true},
        {"high half first", {0x100, 0x80000000}, {0x80000000, 0x100}, false},
        {"mixed halves",
         {0x100, 0x300, 0xFFFF0000, 0x200, 0x80000000},
         {0x80000000, 0xFFFF0000, 0x100, 0x200, 0x300},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        free_current_object_records();
        for (auto a : c.added)
            put(a);
        EXPECT_EQ(object_records_sorting_list_exists(), c.list_created);
        std::vector<std::uint32_t> got;
        for (const auto& r : objfiles_test::walk_records())
            got.push_back(r.address);
        EXPECT_EQ(got, c.walked);
        // The walk must leave the store marked sorted, whether or not a sorting list was built.
        EXPECT_FALSE(object_records_unsorted());
    }
}

// Each case gives the lowest address where two stored bytes differ. For example, in "spanning
// record over two" the six-byte record at 0x300 ends in 0 at 0x305, where the record at 0x304
// holds 6.
TEST_F(ObjectRecordsTest, OverlapsConflictOnlyWhereTheirBytesDiffer) {
    struct Put {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
    };
    struct Case {
        const char* name;
        std::vector<Put> puts;
        bool conflict;
        std::uint32_t address;
    } cases[] = {
        {"apart", {{0x100, {1, 2}}, {0x102, {3}}}, false, 0},
        {"same bytes twice", {{0x100, {1, 2, 3}}, {0x101, {2, 3}}, {0x100, {1}}}, false, 0},
        {"second byte differs", {{0x100, {1, 2, 3}}, {0x100, {1, 9}}}, true, 0x101},
        {"out of order, lowest named",
         {{0x208, {5, 5}}, {0x200, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, {0x203, {7}}},
         true,
         0x203},
        {"spanning record over two",
         {{0x300, {1, 2}}, {0x304, {5, 6}}, {0x300, {1, 2, 3, 4, 5, 0}}},
         true,
         0x305},
        {"across the signed edge", {{0xFFFFFFFE, {1, 2}}, {0xFFFFFFFF, {3}}}, true, 0xFFFFFFFF},
        {"empty record inside another", {{0x400, {1, 2}}, {0x401, {}}}, false, 0},
        // The conflict lies past the end of the first record: the second is the one to compare with.
        {"past the first record",
         {{0x500, {1, 2, 3, 4}}, {0x501, {2, 3, 4, 5}}, {0x502, {3, 4, 6}}},
         true,
         0x504},
        {"first agreeing, second differing, third agreeing",
         {{0x600, {1, 1, 1, 1}}, {0x601, {1, 9}}, {0x602, {1, 1}}},
         true,
         0x602},
        {"longest records end to end",
         {{0x10000, std::vector<std::uint8_t>(0xFFFF, 0x11)}, {0x1FFFE, {0x11, 0x22}}, {0x1FFFF, {0x33}}},
         true,
         0x1FFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        free_current_object_records();
        for (const Put& p : c.puts)
            ASSERT_TRUE(
                PUT_OBJECT_RECORD(p.address, static_cast<std::uint16_t>(p.bytes.size()), p.bytes.data()));
        // at is read only when a conflict is expected; on no conflict its value is not checked.
        std::uint32_t at = 0;
        EXPECT_EQ(find_conflicting_overlap(at), c.conflict);
        if (c.conflict) {
            EXPECT_EQ(at, c.address);
        }
    }
}

// Thirty thousand copies of one record (a file that repeats its data) are checked looking at each stored
// byte once; the check compared every record with every earlier one that reached it (450 million pairs
// here) and took seconds.
TEST_F(ObjectRecordsTest, OverlapCheckOfManyCopiesTakesTimeInLineWithTheirBytes) {
    // Every copy covers 0x4000 to 0x401F, and only the last one differs, in its final byte, so
    // 0x4000 + 31 = 0x401F is the only conflict. The work bound is the byte total, 30001 × 32 =
    // 960032.
    const std::vector<std::uint8_t> bytes(32, 0x5A);
    std::vector<std::uint8_t> last = bytes;
    last.back() = 0xA5;
    for (int i = 0; i < 30000; ++i)
        ASSERT_TRUE(PUT_OBJECT_RECORD(0x4000, 32, bytes.data()));
    ASSERT_TRUE(PUT_OBJECT_RECORD(0x4000, 32, last.data()));
    std::uint32_t at = 0;
    EXPECT_TRUE(find_conflicting_overlap(at));
    EXPECT_EQ(at, 0x401Fu);
    EXPECT_GT(last_overlap_check_bytes(), 0u);
    EXPECT_LE(last_overlap_check_bytes(), static_cast<std::uint64_t>(get_object_byte_total()));
}

// A record at the head's address becomes the new head, and one at only the tail's address becomes
// the new tail, which is why fill 3 walks before fill 1 and fill 4 after fill 2.
TEST_F(ObjectRecordsTest, EqualAddressesGoToTheFrontOfTheHead) {
    put(0x100, 1, 1);
    put(0x200, 1, 2);
    put(0x100, 1, 3); // equal to the head: new head
    put(0x200, 1, 4); // equal to the tail only: new tail
    using P = std::pair<std::uint32_t, std::uint8_t>;
    EXPECT_EQ(walk(), (std::vector<P>{{0x100, 3}, {0x100, 1}, {0x200, 2}, {0x200, 4}}));
}

TEST_F(ObjectRecordsTest, RecordsAddedAfterSortingAreKeptAndFreed) {
    put(0x100);
    put(0x300);
    // 0x200 lands between head and tail, so the walk below runs after a sorting list exists.
    put(0x200);
    ASSERT_EQ(walk().size(), 3u);
    // A filler that does not free first: the new records must still be walked (and owned).
    put(0x400);
    put(0x050);
    std::vector<std::uint32_t> got;
    for (const auto& r : objfiles_test::walk_records())
        got.push_back(r.address);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{0x050, 0x100, 0x200, 0x300, 0x400}));
}

// The total counts data bytes only, 4 + 0 = 4. The 0xDEAD and 0xBEEF values show that a returned
// record overwrites both outputs.
TEST_F(ObjectRecordsTest, LengthsTotalsAndCopies) {
    const std::uint8_t bytes[] = {9, 8, 7, 6};
    ASSERT_TRUE(PUT_OBJECT_RECORD(0x10, 4, bytes));
    ASSERT_TRUE(PUT_OBJECT_RECORD(0x20, 0, nullptr)); // length 0 is a record like any other
    EXPECT_EQ(get_object_byte_total(), 4);

    rewind_object_records();
    std::uint32_t address = 0xDEAD;
    std::uint16_t length = 0xBEEF;
    std::uint8_t buf[256] = {};
    ASSERT_TRUE(next_object_record(address, length, buf));
    EXPECT_EQ(address, 0x10u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 4), std::vector<std::uint8_t>(bytes, bytes + 4));
    buf[0] = 0x55;
    ASSERT_TRUE(next_object_record(address, length, buf));
    EXPECT_EQ(address, 0x20u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buf[0], 0x55); // nothing copied

    // After the last record: false, outputs untouched, and again false.
    address = 1;
    length = 2;
    EXPECT_FALSE(next_object_record(address, length, buf));
    EXPECT_FALSE(next_object_record(address, length, buf));
    EXPECT_EQ(address, 1u);
    EXPECT_EQ(length, 2u);

    free_current_object_records();
    EXPECT_EQ(get_object_byte_total(), 0);
    // After freeing, rewind gives nullptr: an empty store has no first record.
    EXPECT_EQ(rewind_object_records(), nullptr);
    free_current_object_records(); // empty store: nothing but the total
    EXPECT_EQ(get_object_byte_total(), 0);
}

// The 16-byte capacity is below the record's 300, so the call must refuse and leave the four guard
// bytes at 0. The next call with room still returns the record, so a refused copy does not move
// past it.
TEST_F(ObjectRecordsTest, NeverCopiesMoreThanTheCallerHolds) {
    std::vector<std::uint8_t> big(300, 0xAB);
    ASSERT_TRUE(PUT_OBJECT_RECORD(0x1000, 300, big.data()));
    rewind_object_records();
    std::uint8_t small[16 + 4];
    std::fill(std::begin(small), std::end(small), 0);
    std::uint32_t address = 0;
    std::uint16_t length = 0;
    EXPECT_FALSE(next_object_record(address, length, small, 16));
    EXPECT_EQ(small[16], 0); // guard bytes untouched
    std::vector<std::uint8_t> room(300);
    EXPECT_TRUE(next_object_record(address, length, room.data(), room.size()));
    EXPECT_EQ(length, 300u);
}

// Allocator that always fails.
void* refuse(std::size_t) {
    return nullptr;
}

TEST_F(ObjectRecordsTest, AllocationFailureLeavesTheStoreUnchanged) {
    put(0x100, 4);
    set_object_record_allocator(refuse);
    const std::uint8_t b[4] = {};
    EXPECT_FALSE(PUT_OBJECT_RECORD(0x200, 4, b));
    set_object_record_allocator(nullptr);
    EXPECT_EQ(get_object_byte_total(), 4);
    EXPECT_EQ(walk().size(), 1u);
}

// Context 2 starts empty. Both the out-of-range 4 and 0 read context 1's one-byte store, not
// context 2's two bytes.
TEST_F(ObjectRecordsTest, EachContextHasItsOwnStore) {
    set_context_count(3);
    put(0x100);
    select_context(2);
    ASSERT_EQ(current_context(), 2);
    EXPECT_TRUE(walk().empty());
    put(0x200);
    put(0x300);
    EXPECT_EQ(get_object_byte_total(), 2);
    set_debug_context_number(4); // out of range: context 1
    EXPECT_EQ(walk().size(), 1u);
    set_debug_context_number(0);
    EXPECT_EQ(get_object_byte_total(), 1);
}

} // namespace
