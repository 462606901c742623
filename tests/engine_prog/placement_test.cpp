// Placement of object bytes into program blocks: blocking units, boundary masks, holes filled from the
// target, preserved ranges, and blocks cut to the algorithm's buffer without losing a byte.
#include "tests/engine_prog/prog_fixture.h"

#include "objfiles/objfiles.h"

namespace progtest {
namespace {

using engine::algfile;
using engine::progbuf;

struct ByteRun {
    std::uint32_t address;
    std::uint32_t count;
};
struct Expect {
    std::uint32_t address;
    std::uint32_t length;
};
struct PlacementCase {
    const char* name;
    std::uint32_t buffer;
    std::uint32_t blocking_mask; // 0: no BLOCKING_MASK= row
    std::uint32_t boundary_mask; // 0: none
    std::vector<ByteRun> runs;
    std::vector<Expect> blocks;
    std::vector<Expect> flash = {}; // ADDR_RANGE= rows (offset, length); none: the whole module
    std::uint32_t module_size = 0x8000;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class Placement : public ProgTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, BlocksFollowTheRules) {
    const PlacementCase& c = GetParam();
    table(c.buffer);
    if (c.blocking_mask) {
        ASSERT_TRUE(engine::add_memory_range(c.blocking_mask, 0, 0xFFFFFFFF));
        algfile.algorithm_directives.blocking_masks_given = true;
    }
    if (c.boundary_mask) {
        algfile.algorithm_directives.boundary_mask_given = true;
        algfile.algorithm_directives.boundary_mask = c.boundary_mask;
    }
    for (const Expect& f : c.flash)
        ASSERT_TRUE(algfile.address_ranges.add({f.address, f.address + f.length - 1}));
    engine::eng.algorithm_descriptor[engine::desc_module_size] = c.module_size;
    // The target's current bytes: their low address byte, so filled holes can be told apart.
    for (std::uint32_t a = 0x8000; a < 0x10000; ++a)
        target.mem[a] = std::uint8_t(a);
    engine::reset_program_buffer();
    progbuf.program_range_low = 0;
    progbuf.program_range_high = 0xFFFFFFFF;
    std::map<std::uint32_t, std::uint8_t> placed;
    for (const ByteRun& r : c.runs) {
        progbuf.program_address = r.address;
        for (std::uint32_t i = 0; i < r.count; ++i) {
            std::uint8_t v = std::uint8_t(0xA5 ^ i);
            placed[r.address + i] = v;
            engine::place_program_byte(v);
        }
    }
    engine::flush_program_buffer();
    ASSERT_FALSE(engine::eng.command_error);
    const auto& list = progbuf.program_block_list;
    ASSERT_EQ(list.size(), c.blocks.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].address, c.blocks[i].address) << "block " << i;
        EXPECT_EQ(list[i].data.size(), c.blocks[i].length) << "block " << i;
        EXPECT_LE(list[i].data.size(), c.buffer);
        for (std::size_t k = 0; k < list[i].data.size(); ++k) {
            std::uint32_t a = list[i].address + std::uint32_t(k);
            auto it = placed.find(a);
            std::uint8_t want = it != placed.end() ? it->second : std::uint8_t(a);
            ASSERT_EQ(list[i].data[k], want) << std::hex << "address 0x" << a;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlacementCase{"unit_of_64_filled_from_target", 0x400, 0x3F, 0, {{0x8000, 3}}, {{0x8000, 64}}},
        PlacementCase{
            "gap_in_one_unit_is_one_block", 0x400, 0x3F, 0, {{0x8004, 4}, {0x8020, 4}}, {{0x8000, 64}}},
        PlacementCase{
            "boundary_splits", 0x400, 0, 0xFFFFFF00, {{0x80F0, 0x20}}, {{0x80F0, 16}, {0x8100, 16}}},
        PlacementCase{"long_run_cut_to_buffer",
                      0x400,
                      0,
                      0,
                      {{0x8000, 0x1000}},
                      {{0x8000, 0x400}, {0x8400, 0x400}, {0x8800, 0x400}, {0x8C00, 0x400}}},
        PlacementCase{
            "unit_twice_the_buffer", 0x400, 0x7FF, 0, {{0x8000, 0x800}}, {{0x8000, 0x400}, {0x8400, 0x400}}},
        // A unit that is no multiple of the buffer: every byte still goes, no piece is over the buffer.
        PlacementCase{"unit_not_a_multiple_of_the_buffer",
                      0x300,
                      0x7FF,
                      0,
                      {{0x8000, 0x800}},
                      {{0x8000, 0x300}, {0x8300, 0x300}, {0x8600, 0x200}}},
        PlacementCase{
            "separate_units", 0x400, 0x3F, 0, {{0x8010, 1}, {0x8090, 1}}, {{0x8000, 64}, {0x8080, 64}}},
        // A unit that reaches past the flash is filled out only as far as the flash goes: the module's
        // end, the first or last address of an ADDR_RANGE= row, a gap between two rows.
        PlacementCase{
            "unit_ends_with_the_module", 0x400, 0x3F, 0, {{0xFFC4, 4}}, {{0xFFC0, 0x30}}, {}, 0x7FF0},
        PlacementCase{
            "unit_begins_with_a_range", 0x400, 0x3F, 0, {{0x8020, 4}}, {{0x8010, 0x30}}, {{0x0010, 0x7FF0}}},
        PlacementCase{"unit_ends_with_a_range",
                      0x400,
                      0x3F,
                      0,
                      {{0x8004, 4}},
                      {{0x8000, 0x28}},
                      {{0x0000, 0x28}, {0x0100, 0x100}}},
        PlacementCase{"gap_between_ranges_inside_a_unit",
                      0x400,
                      0x3F,
                      0,
                      {{0x8004, 4}, {0x8034, 4}},
                      {{0x8000, 0x10}, {0x8020, 0x20}},
                      {{0x0000, 0x10}, {0x0020, 0x7FE0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgTest, PreservedByteClosesTheBlockAndIsNotPlaced) {
    table(0x400);
    engine::PreserveRow row;
    row.start = 0x10; // object 0x8010
    row.end = 0x10;
    ASSERT_TRUE(algfile.preserve_ranges.add(row));
    engine::reset_program_buffer();
    progbuf.program_range_low = 0;
    progbuf.program_range_high = 0xFFFFFFFF;
    progbuf.program_address = 0x8000;
    for (int i = 0; i < 0x20; ++i)
        engine::place_program_byte(0x11);
    engine::flush_program_buffer();
    const auto& list = progbuf.program_block_list;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].address, 0x8000u);
    EXPECT_EQ(list[0].data.size(), 0x10u);
    EXPECT_EQ(list[1].address, 0x8011u);
    EXPECT_EQ(list[1].data.size(), 0x0Fu);

    // EM's restore sets the override: the byte goes in.
    engine::free_program_blocks();
    engine::reset_program_buffer();
    progbuf.preserve_override = true;
    progbuf.program_address = 0x8000;
    for (int i = 0; i < 0x20; ++i)
        engine::place_program_byte(0x11);
    engine::flush_program_buffer();
    ASSERT_EQ(progbuf.program_block_list.size(), 1u);
    EXPECT_EQ(progbuf.program_block_list[0].data.size(), 0x20u);
}

TEST_F(ProgTest, BytesOutsideRangeOrModuleAreDropped) {
    table(0x400);
    engine::reset_program_buffer();
    progbuf.program_range_low = 0x8100;
    progbuf.program_range_high = 0x81FF;
    progbuf.program_address = 0x80F0;
    for (int i = 0; i < 0x200; ++i)
        engine::place_program_byte(0);
    progbuf.program_range_high = 0xFFFFFFFF;
    progbuf.program_address = 0xFFF0; // module ends at 0xFFFF
    for (int i = 0; i < 0x20; ++i)
        engine::place_program_byte(0);
    engine::flush_program_buffer();
    std::uint32_t total = 0;
    for (const auto& b : progbuf.program_block_list) {
        EXPECT_GE(b.address, 0x8100u);
        EXPECT_LE(b.address + b.data.size() - 1, 0xFFFFu);
        total += std::uint32_t(b.data.size());
    }
    EXPECT_EQ(total, 0x100u + 0x10u);
}

// Programming and verify move the same bytes: MOVE_ADDRESSES= applies byte by byte whichever walk reads
// the object file.
TEST_F(ProgTest, MoveAddressesApplyPerByteInBothProgramWalks) {
    table(0x80);
    algfile.move_addresses.add({0x18000, 0x18001, 0x9000});
    std::uint8_t d[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    engine::eng.object_file_name =
        write_file("m.s19", engine::format_upload_record(0x18000, d, 4) + "\r\nS9030000FC\r\n");
    engine::eng.object_file_selected = true;
    objfiles::init_object_files(); // the object image reads the file through the loaders
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "object image" : "text walk");
        std::fill(target.mem.begin() + 0x9000, target.mem.begin() + 0x9010, 0xFF);
        engine::forget_programmed(0, 0xFFFFFFFF); // the fill is an erase
        engine::eng.sort_enabled = sorted;
        engine::program_module(0x8000, 0xFFFF);
        EXPECT_TRUE(status_has("Programmed.")) << status_text();
        EXPECT_EQ(target.mem[0x9000], 0xA1);
        EXPECT_EQ(target.mem[0x9001], 0xA2);
        EXPECT_EQ(target.mem[0x9002], 0xFF); // 0x18002 is not moved: outside the module, dropped
        EXPECT_EQ(target.mem[0x9003], 0xFF);
    }
}

TEST_F(ProgTest, EmptyListSaysNoDataAndFails) {
    table(0x400);
    engine::reset_program_buffer();
    engine::do_programming_of_buffered_data(false);
    EXPECT_TRUE(engine::eng.command_error);
    EXPECT_TRUE(status_has("No data to program."));
}

} // namespace
} // namespace progtest
