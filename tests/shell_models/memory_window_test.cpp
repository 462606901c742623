// The memory dump window's model: row texts, layout, scrolling, the base-address prompt and the
// cache flags around a redraw, over a fake target memory with a 1 KiB block cache.
#include "shell/memory_window.h"

#include <map>
#include <set>
#include <string>

#include "shell/colour_registry.h"
#include "shell/ini_access.h"
#include "shell/program_state.h"
#include "tests/shell/shell_fixture.h"

namespace {

constexpr std::uint16_t kUnimplemented = 0x0101;

// Target memory behind a cache of 1 KiB blocks: counts the block fills and the uncached reads.
struct FakeMemory : shell::MemoryReader {
    std::map<std::uint32_t, std::uint16_t> bytes; // missing: the address's low byte
    std::set<std::uint32_t> blocks;
    bool enabled = false, valid = false;
    int block_reads = 0, direct_reads = 0;
    std::vector<std::uint32_t> read_at;
    // The read that ends the command under the window, as the reset behind a reconnect does (0: none).
    std::size_t ends_command_at = 0;

    std::uint16_t read_byte_cached(std::uint32_t a) override {
        read_at.push_back(a);
        if (read_at.size() == ends_command_at) throw shell::CommandException("The command has ended.");
        if (enabled) {
            if (!valid) blocks.clear();
            valid = true;
            if (blocks.insert(a & ~0x3FFu).second) ++block_reads;
        } else {
            ++direct_reads;
        }
        auto it = bytes.find(a);
        return it != bytes.end() ? it->second : static_cast<std::uint16_t>(a & 0xFF);
    }
    bool cache_enabled() override { return enabled; }
    void set_cache_enabled(bool on) override { enabled = on; }
    void set_cache_valid(bool v) override { valid = v; }
};

class MemoryWindowTest : public shelltest::ShellTest {
protected:
    FakeMemory mem;
    void SetUp() override {
        ShellTest::SetUp();
        shell::init_colour_registry();
        shell::create_colour_item_list(); // the colour dialog is made before the windows
        shell::init_memory_windows();
        shell::set_memory_reader(&mem);
    }
    void TearDown() override {
        shell::set_memory_reader(nullptr);
        shell::shutdown_memory_windows();
        shell::shutdown_colour_registry();
        ShellTest::TearDown();
    }
    // A window whose list shows `rows` rows of `bpr` bytes (character width 8, row height 15).
    shell::MemWin& window(std::int64_t rows, std::int64_t bpr, bool ascii = true) {
        const int d = shell::program_state.address_digits;
        const int w = static_cast<int>((d + 5) * 8 + (ascii ? 4 : 3) * 8 * bpr);
        shell::MemWin& win = shell::memwin_create(static_cast<int>(rows * 15 + 2), w, 8);
        if (!ascii) shell::memwin_show_ascii(win, false);
        shell::memwin_show(win);
        return win;
    }
};

TEST_F(MemoryWindowTest, RowTexts) {
    mem.bytes = {{0x1000, 0x41}, {0x1001, 0x42}, {0x1002, 0x00},
                 {0x1003, 0x7F}, {0x1004, 0x80}, {0x1005, kUnimplemented}};
    struct Case {
        const char* name;
        std::uint32_t mask;
        bool ascii;
        std::uint32_t high;
        std::string row; // row at 0x1000 with 8 bytes
    };
    const Case cases[] = {
        {"6 digits with characters", 0xFFFFFF, true, 0xFFFFFF,
         " 001000  41 42 00 7F 80 UU 06 07  AB.\x7F.... "},
        {"4 digits, hex only", 0xFFFF, false, 0xFFFF, " 1000  41 42 00 7F 80 UU 06 07 "},
        {"8 digits, past the range end", 0xFFFFFFFF, true, 0x1002,
         " 00001000  41 42 00 " + std::string(5 * 3, ' ') + " AB." + std::string(5, ' ') + " "},
    };
    for (const auto& c : cases) {
        shell::init_memory_windows();
        shell::set_memory_reader(&mem);
        shell::program_state.address_mask = c.mask;
        shell::program_state.address_digits = shell::address_digits_for(c.mask);
        shell::MemWin& w = window(4, 8, c.ascii);
        shell::memwin_set_range(w, 0x1000, 0x1000, c.high, 0);
        ASSERT_FALSE(w.lines.empty()) << c.name;
        EXPECT_EQ(w.lines[0], c.row) << c.name;
    }
}

TEST_F(MemoryWindowTest, OffsetGivesTheTargetAddress) {
    shell::MemWin& w = window(2, 4);
    mem.read_at.clear();
    shell::memwin_set_range(w, 0x8000, 0x8000, 0x80FF, 0x8000 - 0x4000);
    ASSERT_FALSE(mem.read_at.empty());
    EXPECT_EQ(mem.read_at.front(), 0x4000u);
    EXPECT_EQ(w.lines[0].substr(0, 9), " 008000  ");
}

TEST_F(MemoryWindowTest, LayoutForNarrowAndWideWindows) {
    struct Case {
        const char* name;
        int height, width;
        std::int64_t rows, bpr;
    };
    const Case cases[] = {
        {"narrower than one byte", 3, 10, 1, 1},
        {"no height at all", 0, 0, 1, 1},
        {"16 bytes with characters", 15 * 10 + 2, (6 + 5) * 8 + 4 * 8 * 16, 10, 16},
        {"very tall", 1'000'000, 2000, 66666, 59},
    };
    for (const auto& c : cases) {
        shell::init_memory_windows();
        shell::set_memory_reader(&mem);
        shell::MemWin& w = shell::memwin_create(c.height, c.width, 8);
        EXPECT_EQ(w.rows, c.rows) << c.name;
        EXPECT_EQ(w.bytes_per_row, c.bpr) << c.name;
        EXPECT_EQ(w.columns, 6 + 5 + 4 * c.bpr) << c.name;
        shell::memwin_resize(w, c.height, c.width); // resize keeps at least one row and one byte
        EXPECT_GE(w.rows, 1) << c.name;
        EXPECT_GE(w.bytes_per_row, 1) << c.name;
        EXPECT_GE(w.list_width, (6 + 16) * 8) << c.name;
    }
}

TEST_F(MemoryWindowTest, ScrollingAtBothEndsAndShortRanges) {
    shell::MemWin& w = window(4, 16);
    shell::memwin_set_range(w, 0x100, 0x100, 0x1FF, 0); // 16 items, 4 rows
    EXPECT_EQ(w.item_count, 16);
    shell::memwin_top_index_changed(w, 15); // the last item: the last full screen
    EXPECT_EQ(w.top_address, 0x1C0u);
    EXPECT_EQ(w.lines.back().substr(1, 6), "0001F0");
    shell::memwin_top_index_changed(w, 5); // a signed step back
    EXPECT_EQ(w.top_address, 0x150u);
    shell::memwin_top_index_changed(w, 0);
    EXPECT_EQ(w.top_address, 0x100u);
    shell::memwin_scroll_to(w, 0x1F0); // past the last screen: clamped
    EXPECT_EQ(w.top_address, 0x1C0u);
    EXPECT_EQ(w.top_index, 12);

    // Shorter than one screen: the range's start, whatever is asked.
    shell::memwin_set_range(w, 0x220, 0x200, 0x22F, 0);
    EXPECT_EQ(w.top_address, 0x200u);
    shell::memwin_top_index_changed(w, 3);
    EXPECT_EQ(w.top_address, 0x200u);
    EXPECT_EQ(w.lines[3], " 000230  " + std::string(16 * 3, ' ') + " " + std::string(16, ' ') + " ");

    // Shrinking so that the screen would end past the range moves the top back, never below low.
    shell::memwin_set_range(w, 0x1C0, 0x100, 0x1FF, 0);
    shell::memwin_resize(w, 8 * 15 + 2, w.list_width);
    EXPECT_EQ(w.top_address, 0x180u);

    // High below low only beeps.
    const int bells = sink.bells;
    shell::memwin_set_range(w, 0, 0x300, 0x2FF, 0);
    EXPECT_EQ(sink.bells, bells + 1);
    EXPECT_EQ(shell::program_state.range_low, 0x100u);
}

TEST_F(MemoryWindowTest, TheWholeThirtyTwoBitRange) {
    shell::program_state.address_mask = 0xFFFFFFFF;
    shell::program_state.address_digits = 8;
    shell::MemWin& w = shell::memwin_create(4 * 15 + 2, (8 + 16) * 8, 8);
    shell::memwin_show(w);
    ASSERT_EQ(w.bytes_per_row, 2);
    shell::memwin_set_range(w, 0, 0, 0xFFFFFFFF, 0);
    EXPECT_EQ(w.item_count, 0x80000000ll) << "more rows than an int holds";
    shell::memwin_top_index_changed(w, w.item_count - 1);
    EXPECT_EQ(w.top_address, 0xFFFFFFF8u);
    EXPECT_EQ(w.lines.back(), " FFFFFFFE  FE FF  .. ");
    shell::memwin_top_index_changed(w, 0x40000000ll);
    EXPECT_EQ(w.top_address, 0x80000000u);
    shell::memwin_scroll_to(w, 0xFFFFFFFF);
    EXPECT_EQ(w.top_address, 0xFFFFFFF8u);
}

TEST_F(MemoryWindowTest, SetBaseAddress) {
    shell::MemWin& w = window(4, 16);
    shell::memwin_set_range(w, 0x100, 0x100, 0x1FF, 0);
    struct Case {
        const char* typed;
        const char* told; // nullptr: accepted
        std::uint32_t top;
    };
    const Case cases[] = {
        {"$10", "Memory Window : Parameter out of range", 0x100},
        {"xyz", "Memory Window : Invalid parameter", 0x100},
        {" 1 4 0 ", nullptr, 0x140},
        {"$200", "Memory Window : Parameter out of range", 0x140},
    };
    for (const auto& c : cases) {
        dialogs.input_answers.push_back(c.typed);
        sink.completed.clear();
        shell::memwin_set_address(w);
        shell::end_partial_line();
        EXPECT_EQ(w.top_address, c.top) << c.typed;
        if (c.told) {
            ASSERT_FALSE(sink.completed.empty()) << c.typed;
            EXPECT_EQ(sink.completed.back(), c.told);
        } else {
            EXPECT_TRUE(sink.completed.empty()) << c.typed;
        }
    }
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text, "Window Base Address");

    // The refusal is left an open line; the display choice after it is told on a line of its own.
    dialogs.input_answers.push_back("$10");
    sink.completed.clear();
    shell::memwin_set_address(w);
    shell::memwin_show_ascii(w, false);
    EXPECT_EQ(sink.completed, (std::vector<std::string>{"Memory Window : Parameter out of range",
                                                        "Settings have changed. Use the SAVEDESK command "
                                                        "to save change."}));
}

// The flags are put back on every way out of a rebuild, also when one of its reads ended the command (the
// reset behind a reconnect): the readers after it find caching as it was, and none of the bytes read
// while it had been off.
TEST_F(MemoryWindowTest, CacheFlagsRestoredAndOneBlockReadPerKilobyte) {
    shell::MemWin& w = window(64, 32); // 2 KiB on screen
    for (bool ended : {false, true})
        for (bool enabled : {false, true}) {
            SCOPED_TRACE(std::string(enabled ? "caching on" : "caching off") +
                         (ended ? ", a read ends the command" : ""));
            mem.enabled = enabled;
            mem.valid = false;
            mem.block_reads = mem.direct_reads = 0;
            mem.read_at.clear();
            mem.ends_command_at = ended ? 1500 : 0;
            if (ended) {
                EXPECT_THROW(shell::memwin_set_range(w, 0x4000, 0x4000, 0x7FFF, 0), shell::CommandException);
                EXPECT_EQ(mem.read_at.size(), 1500u);
            } else {
                shell::memwin_set_range(w, 0x4000, 0x4000, 0x7FFF, 0);
                EXPECT_EQ(mem.block_reads, 2);
                EXPECT_EQ(mem.direct_reads, 0);
            }
            EXPECT_EQ(mem.enabled, enabled) << "enabled flag restored";
            EXPECT_EQ(mem.valid, enabled) << "bytes read with caching off are not kept";
        }
    mem.ends_command_at = 0;
    shell::memwin_set_range(w, 0x4000, 0x4000, 0x7FFF, 0);
    // Drawing a row reads nothing.
    mem.read_at.clear();
    for (std::int64_t i = 0; i < w.rows; ++i)
        EXPECT_FALSE(shell::memwin_item(w, w.top_index + i).empty());
    EXPECT_TRUE(shell::memwin_item(w, w.top_index + w.rows).empty());
    EXPECT_TRUE(mem.read_at.empty());
}

TEST_F(MemoryWindowTest, StoredStartIsClampedAndWrittenBack) {
    struct Case {
        std::int32_t stored;
        std::uint32_t top;
    };
    const Case cases[] = {{0x1235, 0x1235}, {-1, 0xFFFFFF}, {0x40, 0x40}};
    for (const auto& c : cases) {
        shell::init_memory_windows();
        shell::set_memory_reader(&mem);
        shell::PUT_INI_INTEGER(shell::program_state.desktop_file_name, "SETTINGS", "MEMORYSTART1", c.stored);
        shell::MemWin& w = window(4, 16);
        EXPECT_EQ(w.top_address, c.top) << c.stored;
        EXPECT_EQ(w.number, 1);
        shell::memwin_scroll_to(w, 0x2000);
        shell::memwin_destroy(w);
        EXPECT_EQ(shell::memory_window_count(), 0);
        EXPECT_EQ(
            shell::GET_INI_INTEGER(shell::program_state.desktop_file_name, "SETTINGS", "MEMORYSTART1", 0),
            0x2000);
    }
}

// Each window registers "Memory Window <n> - Text Color" with index 10 x n; a stored pair is applied at
// creation, and the setter colours the window its index names, whatever the rows.
TEST_F(MemoryWindowTest, ColourItemPerWindow) {
    const std::string& desk = shell::program_state.desktop_file_name;
    const std::string one = "Memory Window 1 - Text Color";
    shell::PUT_INI_INTEGER(desk, "COLORS", shell::colour_key(one, 10, 'F'), 0x0000FF);
    shell::PUT_INI_INTEGER(desk, "COLORS", shell::colour_key(one, 10, 'B'), 0x00FFFF);
    shell::MemWin& w1 = window(4, 16);
    shell::MemWin& w2 = window(4, 16);
    int redraws = 0;
    w2.redraw = [&] { ++redraws; };
    EXPECT_EQ(w1.text_colour, 0x0000FFu);
    EXPECT_EQ(w1.background, 0x00FFFFu);
    EXPECT_EQ(w2.text_colour, shell::clWindowText);
    EXPECT_EQ(w2.background, shell::clWindow);

    const auto& items = shell::colour_registry.items;
    ASSERT_EQ(items.size(), 2u);
    struct Expected {
        const char* name;
        std::int32_t index;
    };
    const Expected expected[] = {{"Memory Window 1 - Text Color", 10}, {"Memory Window 2 - Text Color", 20}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(items[i].first, expected[i].name);
        EXPECT_EQ(items[i].second.index, expected[i].index);
        EXPECT_EQ(items[i].second.kind, shell::kBothColours);
        EXPECT_EQ(items[i].second.default_foreground, shell::clWindowText);
        EXPECT_EQ(items[i].second.default_background, shell::clWindow);
    }
    EXPECT_EQ(items[0].second.foreground, 0x0000FFu) << "the stored pair is the item's";

    const shell::ColourSetter set = items[1].second.setter;
    set(20, 0x000080, 0xFFFFFF);
    EXPECT_EQ(w2.text_colour, 0x000080u);
    EXPECT_EQ(w2.background, 0xFFFFFFu);
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(w1.text_colour, 0x0000FFu) << "another window's index";
    set(21, 0x008000, 0x008000); // not a multiple of 10: no window
    EXPECT_EQ(w2.text_colour, 0x000080u);
    EXPECT_EQ(redraws, 1);
    shell::memwin_destroy(w2);
    set(20, 0x008000, 0x008000); // the window is gone, the item stays: nothing to colour
    EXPECT_EQ(shell::memwin_section(1), "MEMORY1");
}

} // namespace
