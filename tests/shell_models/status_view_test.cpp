// The status window's view model: rows in view as output arrives, row padding, the colour split at the
// code 1 mark, the key-entry box and the exception filter.
#include <functional>
#include <stdexcept>

#include "shell/colour_registry.h"
#include "shell/halbrook_status_view.h"
#include "shell/ini_access.h"
#include "shell/program_state.h"
#include "tests/shell/shell_fixture.h"

namespace {

// The colour registry and its item list are made before the status view, which takes its colours
// when it is created.
class StatusViewTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        shell::init_colour_registry();
        shell::create_colour_item_list();
        shell::init_status_view();
        shell::status_view_create();
        // 3 rows of 16 pixels, 8-pixel characters in a 100-pixel list: 11 characters.
        shell::status_view_resize(100, 8, 48, 16);
    }
    void TearDown() override {
        shell::shutdown_status_view();
        shell::shutdown_colour_registry();
        ShellTest::TearDown();
    }
};

TEST_F(StatusViewTest, LastLineFollowsOutputAndPartialLinesScrollOnlyWhenHidden) {
    EXPECT_EQ(shell::status_view.line_width, 11);
    for (int i = 0; i < 5; ++i)
        shell::writeln_status("line " + std::to_string(i));
    EXPECT_EQ(shell::status_view.row_count, 5u);
    // Five lines in three visible rows: top row 5 - 3 = 2.
    EXPECT_EQ(shell::status_view.top_row, 2u); // rows 2..4 in view

    shell::write_status("part");
    // The partial line opens row 5, so six rows give a top row of 6 - 3 = 3.
    EXPECT_EQ(shell::status_view.top_row, 3u); // a new (partial) line is brought into view
    // 80 / 16 gives 5 visible rows.
    shell::status_view_resize(100, 8, 80, 16); // 5 rows now
    shell::status_view_scroll_to(1);           // rows 1..5: the last line is still in view
    shell::write_status(" more");
    EXPECT_EQ(shell::status_view.top_row, 1u) << "appending to a line in view must not scroll";
    // Rows 0..4 leave row 5 hidden, so the append scrolls back to top row 6 - 5 = 1.
    shell::status_view_scroll_to(0);
    shell::write_status(" again");
    EXPECT_EQ(shell::status_view.top_row, 1u) << "appending to a hidden last line brings it back";
    shell::end_status_line(" next");
    EXPECT_EQ(shell::status_view.top_row, 1u);
    shell::writeln_status("new line");
    // A new line makes 7 rows, so the top row becomes 7 - 5 = 2.
    EXPECT_EQ(shell::status_view.top_row, 2u);
    shell::status_view_scroll_to(99);
    // The last page starts at 7 - 5 = 2, so a scroll past it stops there.
    EXPECT_EQ(shell::status_view.top_row, 2u) << "scrolling stops at the last page";
}

TEST_F(StatusViewTest, DroppedLinesShiftTheViewAndRowsArePadded) {
    // Only the last 2000 lines are kept: n0..n2 are dropped and row 0 becomes n3.
    for (int i = 0; i < 2003; ++i)
        shell::writeln_status("n" + std::to_string(i));
    EXPECT_EQ(shell::status_view.row_count, 2000u);
    // 2000 rows less 3 visible gives a top row of 1997.
    EXPECT_EQ(shell::status_view.top_row, 1997u);
    EXPECT_EQ(shell::status_view_row_text(1999), "n2002      ");
    EXPECT_EQ(shell::status_view_row_text(2000), std::string(11, ' ')) << "beyond the last line: blanks";
    // The width falls to 6 characters, so "n3" gets four spaces.
    shell::status_view_resize(60, 8, 48, 16); // narrower: every row is padded again
    EXPECT_EQ(shell::status_view_row_text(0), "n3    ");
}

// Code 1 splits a line: the text before it takes the response colour, and the text after it takes
// the command colour with a trailing space; the mark itself takes no column, so "CD" in "AB\x01CD"
// starts at column 2.
TEST_F(StatusViewTest, ColourSplitAtTheMark) {
    const shell::Colour resp = shell::clBlack, cmd = shell::clNavy;
    struct Case {
        std::string line;
        bool selected;
        std::vector<shell::StatusSegment> want;
    };
    const std::vector<Case> cases = {
        {"", false, {}},
        {"plain", false, {{0, "plain", resp}}},
        {"AB\x01"
         "CD",
         false,
         {{0, "AB", resp}, {2, "CD ", cmd}}},
        {"\x01"
         "CD",
         false,
         {{0, "CD ", cmd}}},
        {"\x02x\x01y", false, {{2, "y ", cmd}}}, // a leading code 2 hides the part before the mark
        {"AB\x01"
         "CD",
         true,
         {{0, "AB", resp}, {2, "CD ", resp}}},
    };
    // An empty line gives no segments, and a selected line uses the response colour throughout.
    for (const auto& c : cases) {
        // With a leading code 2, the hidden "\x02x" still counts for two columns, so "y" starts at
        // column 2.
        const auto got = shell::status_view_segments(c.line, c.selected);
        ASSERT_EQ(got.size(), c.want.size()) << c.line;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].column, c.want[i].column) << c.line;
            EXPECT_EQ(got[i].text, c.want[i].text) << c.line;
            EXPECT_EQ(got[i].colour, c.want[i].colour) << c.line;
        }
    }
}

TEST_F(StatusViewTest, ColourItemsReachTheSplitAndStartFromTheDesktop) {
    // Six colour items, the first for dialog commands and the last for the status bar.
    ASSERT_EQ(shell::colour_registry.items.size(), 6u);
    EXPECT_EQ(shell::colour_registry.items[0].first, "Status Window - Dialog Commands");
    EXPECT_EQ(shell::colour_registry.items[5].first, "Status Window - Status Bar");
    // A stored command colour (red) is applied when the window is made.
    shell::PUT_INI_INTEGER("Halbrook.dsk", "COLORS", "Status_Window_-_Dialog_Commands0000F", 0x0000FF);
    // The registry, the item list and the view are made again, so the value just stored is read
    // back in.
    shell::init_colour_registry();
    shell::create_colour_item_list();
    shell::status_view_create();
    const auto segs = shell::status_view_segments("a\x01"
                                                  "b",
                                                  false);
    ASSERT_EQ(segs.size(), 2u);
    // The command segment carries the stored value rather than the navy default.
    EXPECT_EQ(segs[1].colour, 0x0000FFu);
}

TEST_F(StatusViewTest, EscapeRequestsAnAbortOnlyDuringACommand) {
    // Outside a command, Esc is kept as the last key but is not made available, and no abort is
    // requested.
    EXPECT_FALSE(shell::status_key_entry(27));
    EXPECT_EQ(shell::program_state.last_key, 27);
    EXPECT_FALSE(shell::program_state.key_available);
    shell::program_state.command_busy = true;
    // During a command an ordinary key is not made available either; only Esc returns true and
    // sets key_available.
    EXPECT_FALSE(shell::status_key_entry('y'));
    EXPECT_FALSE(shell::program_state.key_available);
    EXPECT_TRUE(shell::status_key_entry(27));
    EXPECT_TRUE(shell::program_state.key_available);
}

// What an exception is decides, never its text.
TEST(ExceptionFilter, OnlyTheRunEndingsAreSilent) {
    struct {
        const char* name;
        std::function<void()> raise;
        bool shown;
    } cases[] = {
        {"the termination", [] { throw shell::ExitingApplication(); }, false},
        {"chalbrook's keep-open halt", [] { throw shell::HaltingScript(); }, false},
        {"a command's failure", [] { throw shell::CommandException("Elf Load Error..."); }, true},
        {"a near text", [] { throw shell::CommandException("Exiting Application"); }, true},
        {"the termination's text alone", [] { throw shell::CommandException("Exiting Application..."); },
         true},
        {"any other failure", [] { throw std::runtime_error("disk gone"); }, true},
    };
    // Each exception is caught as std::exception, so the filter decides by its type; a
    // CommandException carrying exactly the termination's text is still shown.
    for (const auto& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.name << ": nothing raised";
        } catch (const std::exception& e) {
            EXPECT_EQ(shell::exception_is_shown(e), c.shown) << c.name;
        }
    }
}

} // namespace
