// What chalbrook's window shows of the status lines: the open (partial) line as it grows, rewritten in
// place by backspaces, coloured at the code 1 mark, with the last line kept in view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/colour_registry.h"
#include "shell/halbrook_status_view.h"
#include "shell/main_window_model.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/status_window_model.h"
#include "shell/timer.h"

namespace {

// Counts how often the view's change callback ran; each check zeroes it first, so a count of at
// least one means the view told the window of that step at once.
int changes = 0;
void count_change() {
    ++changes;
}

// A status sink that only counts bells; the tests expect none, so neither writing lines nor
// attaching the view may sound the bell.
struct BellCount : shell::StatusSink {
    int bells = 0;
    void bell() override { ++bells; }
};

class WindowViewTest : public ::testing::Test {
protected:
    BellCount sounds;

    // Modules come up in this order and TearDown takes them down in the reverse order; the bell
    // sink is added last and the change count starts at zero.
    void SetUp() override {
        shell::init_program_state(shell::ProgramKind::chalbrook);
        shell::init_status();
        shell::init_timer();
        shell::init_main_window_model();
        shell::init_colour_registry();
        shell::init_status_view();
        shell::init_status_window_model();
        shell::add_status_sink(&sounds);
        changes = 0;
    }
    void TearDown() override {
        shell::shutdown_status_window_model();
        shell::shutdown_status_view();
        shell::shutdown_colour_registry();
        shell::shutdown_main_window_model();
        shell::shutdown_timer();
        shell::shutdown_status();
        shell::shutdown_program_state();
    }
    // The pieces the window draws for its last row.
    static std::vector<shell::StatusSegment> last_row() {
        // With no rows there is nothing to draw, so an empty list comes back instead of asking for
        // line n - 1, which would wrap for n == 0.
        const std::size_t n = shell::status_view.row_count;
        return n == 0 ? std::vector<shell::StatusSegment>{}
                      : shell::status_view_segments(shell::status_line(n - 1), false);
    }
};

// Each step either appends to the open line (write_status) or ends it (end_status_line), and the
// last row is compared piece by piece. For example, six backspaces then "100000" replace the
// trailing "0FFFF0" of "$0FFFF0", giving "$100000" with the row count still 2. The \x01 mark
// splits "CMD>\x01PM" into a response piece at column 0 and a command-coloured piece at column 4.
TEST_F(WindowViewTest, OpenLineShowsAsItGrows) {
    const shell::Colour resp = shell::clBlack, cmd = shell::clNavy;
    struct Step {
        const char* what;
        bool line_end; // end_status_line, else write_status
        std::string text;
        std::size_t rows;
        std::vector<shell::StatusSegment> last;
    };
    const std::vector<Step> steps = {
        {"a complete line", true, "Erasing module", 1, {{0, "Erasing module", resp}}},
        {"progress text",
         false,
         "Programming Address $0FFFF0",
         2,
         {{0, "Programming Address $0FFFF0", resp}}},
        {"the address rewritten in place",
         false,
         std::string(6, shell::kBackspace) + "100000",
         2,
         {{0, "Programming Address $100000", resp}}},
        {"the busy indicator", false, " |", 2, {{0, "Programming Address $100000 |", resp}}},
        {"the busy indicator turns", false, "\b/", 2, {{0, "Programming Address $100000 /", resp}}},
        {"the line ends", true, " done", 2, {{0, "Programming Address $100000 / done", resp}}},
        {"a script command, open", false, "CMD>\x01PM", 3, {{0, "CMD>", resp}, {4, "PM ", cmd}}},
        {"its outcome on the same line", false, " Ok", 3, {{0, "CMD>", resp}, {4, "PM Ok ", cmd}}},
    };
    shell::status_window_view_attach(&count_change);
    // Per the step table's comment, these sizes leave room for two rows, which the top_row check
    // below relies on.
    shell::status_view_resize(400, 8, 32, 16); // two rows in view
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        changes = 0;
        if (s.line_end)
            shell::end_status_line(s.text);
        else
            shell::write_status(s.text);
        EXPECT_GE(changes, 1) << "the window is told at once";
        EXPECT_EQ(shell::status_view.row_count, s.rows);
        // With two rows in view, three rows put the top at 1; up to two rows it stays 0.
        EXPECT_EQ(shell::status_view.top_row, s.rows > 2 ? s.rows - 2 : 0) << "the last row stays in view";
        const auto got = last_row();
        ASSERT_EQ(got.size(), s.last.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].column, s.last[i].column);
            EXPECT_EQ(got[i].text, s.last[i].text);
            EXPECT_EQ(got[i].colour, s.last[i].colour);
        }
    }
    EXPECT_EQ(sounds.bells, 0);
}

// Each timer2_tick rewrites the last character in place, giving "\", "|", "/" and "-" in turn,
// with one change per tick and still one row. TwiddleStop leaves a blank where the indicator
// stood, and later ticks neither write nor notify.
TEST_F(WindowViewTest, BusyIndicatorTurnsInPlaceOnTheWindowsTimer) {
    shell::status_window_view_attach(&count_change);
    shell::write_status("Delaying.");
    shell::TwiddleStart();
    const std::string want[] = {"Delaying. \\", "Delaying. |", "Delaying. /", "Delaying. -"};
    for (const std::string& w : want) {
        changes = 0;
        shell::timer2_tick();
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(shell::status_view.row_count, 1u);
        EXPECT_EQ(shell::status_line(0), w);
    }
    shell::TwiddleStop();
    EXPECT_EQ(shell::status_line(0), "Delaying.  ");
    changes = 0;
    shell::timer2_tick(); // no indicator running: nothing is written
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(shell::status_line(0), "Delaying.  ");
}

// Five ended lines plus the open "open" line make 6 rows on attach; with two rows in view the top
// becomes 6 - 2 = 4.
TEST_F(WindowViewTest, AttachShowsEarlierLinesAndRegistersNoColourItems) {
    for (int i = 0; i < 5; ++i)
        shell::writeln_status("line " + std::to_string(i));
    shell::write_status("open");
    shell::status_window_view_attach(&count_change);
    EXPECT_TRUE(shell::status_window_view_attached());
    EXPECT_EQ(shell::status_view.row_count, 6u);
    shell::status_view_resize(400, 8, 32, 16);
    EXPECT_EQ(shell::status_view.top_row, 4u);
    // chalbrook has no colour dialog: a registration there would only beep.
    EXPECT_TRUE(shell::colour_registry.items.empty());
    EXPECT_EQ(sounds.bells, 0);
    EXPECT_EQ(shell::status_view.response_colour, shell::clBlack);
    EXPECT_EQ(shell::status_view.command_colour, shell::clNavy);

    // Once detached (the window closes, or the module restarts) the view hears nothing more.
    shell::status_window_view_detach();
    // After detach, writes reach no callback and the view's row count stays at 6.
    changes = 0;
    shell::write_status(" more");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(shell::status_view.row_count, 6u);
    shell::status_window_view_attach(&count_change);
    // Re-initialising the status window model drops the attachment made just before, so "after"
    // triggers no change either.
    shell::init_status_window_model();
    EXPECT_FALSE(shell::status_window_view_attached());
    shell::writeln_status("after");
    EXPECT_EQ(changes, 0);
}

} // namespace
