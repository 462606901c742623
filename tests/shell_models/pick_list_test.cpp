// The pick list and pick window models: typed-letters selection (group headers are never chosen by
// typing), running a row, filling, and the pick window's size and result.
#include "shell/pick_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct Row {
    const char* text;
    bool enabled;
    bool header;
};
// The shape of the engine's menu: group headers, then indented command rows.
const std::vector<Row> kMenu = {
    {"Configuration and Display Commands", false, true},
    {"  CM Choose module .12P  ", true, false},
    {"  SS Specify Object File ", true, false},
    {"Program Commands", false, true},
    {"  PM Program module      ", false, false},
    {"  PR Program Module Range", true, false},
    {"Other Commands", false, true},
    {"  QU Quit                ", true, false},
};

std::vector<std::uint16_t> executed;
int refused = 0;

void get_item(std::uint16_t row, std::string& text, bool& enabled) {
    if (row < 1 || row > kMenu.size()) {
        text = std::string(22, ' ');
        enabled = false;
        return;
    }
    text = kMenu[row - 1].text;
    if (!kMenu[row - 1].enabled) enabled = false;
}

class PickListTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell::init_pick_lists();
        shell::pick_model_create(shell::pick_lists.pick_list);
        executed.clear();
        refused = 0;
        std::uint16_t selected = 2;
        shell::show_pick_list(
            "Choose Programming Function", get_item, [](std::uint16_t r) { executed.push_back(r); },
            static_cast<std::uint16_t>(kMenu.size()), selected,
            [](std::uint16_t r) { return r >= 1 && r <= kMenu.size() && kMenu[r - 1].header; },
            [] { ++refused; });
    }
    shell::PickListModel& m() { return shell::pick_lists.pick_list; }
    void type(const std::string& s) {
        for (char c : s)
            shell::pick_typed_char(m(), c);
    }
};

TEST_F(PickListTest, TypedLettersSelectCommandRowsOnly) {
    struct Case {
        const char* start_label; // typed-letters state before
        int start_row;
        const char* typed;
        int row;           // 0-based selection after
        const char* label; // state after
    };
    const Case cases[] = {
        {"  ", 1, "pm", 4, "PM"},
        {"  ", 1, "PR", 5, "PR"},   // "Program Commands" also begins with PR: the header is skipped
        {"  ", 1, "p", 4, "P_"},    // first command row with P, not the header
        {"  ", 1, "pmx", -1, "  "}, // no X row: nothing is selected (Enter must not run PM), the label clears
        {"  ", 1, "eq", 7, "Q_"},   // no E row; Q starts a new pair
        {"P_", 4, "q", 7, "Q_"},    // PQ matches nothing: Q is a new first letter
        {"  ", 1, "co", -1, "  "},  // CO and O match only headers
        {"  ", 1, "pmqu", 7, "QU"}, // after a complete pair the next letter starts a new one
        {"  ", 1, "1", -1, "  "},
    };
    for (const auto& c : cases) {
        m().hot_key_text = c.start_label;
        m().selected = c.start_row;
        type(c.typed);
        EXPECT_EQ(m().selected, c.row) << c.typed;
        EXPECT_EQ(m().hot_key_text, c.label) << c.typed;
    }
}

TEST_F(PickListTest, EveryCommandCanBeChosenByItsTwoLetters) {
    for (std::size_t r = 0; r < kMenu.size(); ++r) {
        if (kMenu[r].header) continue;
        m().hot_key_text = "  ";
        type(std::string(kMenu[r].text).substr(2, 2));
        EXPECT_EQ(m().selected, static_cast<int>(r)) << kMenu[r].text;
    }
}

// Enter runs the selected row when it is enabled. A greyed row runs nothing and is refused aloud by the
// caller; with no row selected (letters that match no row) or on a group header nothing runs and nothing
// is said. Whenever nothing runs the focus goes back to the list.
TEST_F(PickListTest, RunningARowRunsOnlyEnabledCommands) {
    struct FocusCount : shell::PickView {
        int focused = 0;
        void focus_list() override { ++focused; }
    } view;
    m().view = &view;
    struct Case {
        const char* name;
        std::function<void()> choose;
        std::vector<std::uint16_t> executed;
        int refused;
    };
    const Case cases[] = {
        {"an enabled command", [&] { type("pr"); }, {6}, 0},
        {"a greyed command", [&] { type("pm"); }, {}, 1},
        {"nothing selected", [&] { m().selected = -1; }, {}, 0},
        {"letters of no row after a runnable selection",
         [&] {
             type("pr");
             type("pt");
         },
         {},
         0},
        {"a row past the last", [&] { m().selected = 8; }, {}, 0},
        {"the first header", [&] { m().selected = 0; }, {}, 0},
        {"a header in the middle", [&] { m().selected = 3; }, {}, 0},
        {"the last header", [&] { m().selected = 6; }, {}, 0},
    };
    for (const auto& c : cases) {
        executed.clear();
        refused = 0;
        view.focused = 0;
        m().hot_key_text = "  ";
        m().selected = 1;
        c.choose();
        shell::pick_list_run_selected();
        EXPECT_EQ(executed, c.executed) << c.name;
        EXPECT_EQ(refused, c.refused) << c.name;
        EXPECT_EQ(view.focused, c.executed.empty() ? 1 : 0) << c.name;
    }
    m().view = nullptr;
    EXPECT_TRUE(shell::pick_row_protected(m(), 4));
    EXPECT_FALSE(shell::pick_row_protected(m(), 5));
    EXPECT_FALSE(shell::pick_row_protected(m(), 99));
}

// The selection never rests on a group header: not by the keys that move it, not by a click, not when
// the list is filled with a header's row (a command no longer listed finds row 1).
TEST_F(PickListTest, TheSelectionGoesOverGroupHeaders) {
    struct Case {
        const char* name;
        int from; // 0-based selection before
        int delta;
        int to;
    };
    const Case moves[] = {
        {"Down onto a header", 2, 1, 4},
        {"Up onto a header", 4, -1, 2},
        {"Up from the first command", 1, -1, 1},
        {"Home", 5, -8, 1},
        {"End", 1, 8, 7},
        {"Down from nothing", -1, 1, 1},
        {"a page down onto a header", 1, 5, 7},
        {"a page up onto a header", 7, -4, 2},
    };
    for (const auto& c : moves) {
        m().selected = c.from;
        shell::pick_move_selection(m(), c.delta);
        EXPECT_EQ(m().selected, c.to) << c.name;
    }
    m().selected = 2;
    EXPECT_FALSE(shell::pick_click_row(m(), 3)) << "a header was chosen";
    EXPECT_EQ(m().selected, 2);
    EXPECT_FALSE(shell::pick_click_row(m(), 8));
    EXPECT_TRUE(shell::pick_click_row(m(), 7));
    EXPECT_EQ(m().selected, 7);
    for (std::uint16_t header : {1, 4, 7}) {
        std::uint16_t s = header;
        shell::show_pick_list("T", get_item, nullptr, 8, s, [](std::uint16_t r) {
            return r >= 1 && r <= kMenu.size() && kMenu[r - 1].header;
        });
        EXPECT_EQ(m().selected, header) << "filled with the header of row " << header;
    }
}

TEST_F(PickListTest, FillingSelectsTheGivenRowOrTheFirstAndPadsShortRows) {
    EXPECT_EQ(m().caption, "Choose Programming Function");
    EXPECT_EQ(m().selected, 1);
    EXPECT_TRUE(m().visible);
    for (std::uint16_t sel : {std::uint16_t{0}, std::uint16_t{9}}) {
        std::uint16_t s = sel;
        shell::show_pick_list("T", get_item, nullptr, 8, s);
        EXPECT_EQ(m().selected, 0) << sel;
    }
    std::uint16_t s = 1;
    shell::show_pick_list(
        "T", [](std::uint16_t, std::string& t, bool&) { t = " X "; }, nullptr, 1, s);
    EXPECT_EQ(m().items.at(0), " X ..");
    shell::pick_model_resize(m(), 60, 8); // (60 - 2) div 8 = 7 characters
    EXPECT_EQ(shell::pick_row_text(m(), 0), " X ..  ");
    EXPECT_EQ(shell::pick_row_text(m(), 3), std::string(7, ' '));
}

TEST(PickWindow, GeometryFollowsTheScreen) {
    // 60 rows of 13 pixels from top 100 on a 768-pixel screen: cut to the screen, scroll bar room.
    const auto tall = shell::pick_window_geometry(60, 100, 13, 1024, 768, 100);
    EXPECT_EQ(tall.height, 618);
    EXPECT_EQ(tall.width, 277 + 35 + 25);
    const auto small = shell::pick_window_geometry(3, 300, 13, 1024, 768, 100);
    EXPECT_EQ(small.height, 200);
    EXPECT_EQ(small.width, 312 + 25);
    const auto narrow = shell::pick_window_geometry(3, 900, 13, 800, 600, 0);
    EXPECT_EQ(narrow.width, 800 - 35);
}

TEST(PickWindow, ResultAndSelection) {
    shell::init_pick_lists();
    auto items = [](std::uint16_t r, std::string& t, bool&) { t = "Var" + std::to_string(r); };
    std::uint16_t selected = 7; // out of range: the first row is offered
    int offered = -2;
    shell::pick_window_select(items, 3, "Choose Feature", selected, [&](shell::PickListModel& w) {
        offered = w.selected;
        EXPECT_TRUE(w.cancel_visible);
        EXPECT_EQ(w.caption, "Choose Feature");
        shell::pick_typed_char(w, 'V');
        shell::pick_typed_char(w, 'A');
        w.selected = 2;
        return true;
    });
    EXPECT_EQ(offered, 0);
    EXPECT_EQ(shell::pick_lists.pick_window_result, shell::kPickWindowOk);
    EXPECT_EQ(selected, 3);
    shell::pick_window_select(items, 3, "Choose Feature", selected,
                              [](shell::PickListModel&) { return false; });
    EXPECT_EQ(shell::pick_lists.pick_window_result, shell::kPickWindowCancelled);
    EXPECT_EQ(selected, 3);
    EXPECT_TRUE(shell::pick_lists.pick_window.items.empty());

    // Through the window's runner; without a window the choice is cancelled.
    shell::set_pick_window_runner([](shell::PickListModel& w) {
        w.selected = 1;
        return true;
    });
    shell::pick_window_select(items, 3, "Choose Feature", selected);
    EXPECT_EQ(selected, 2);
    shell::set_pick_window_runner(nullptr);
    shell::pick_window_select(items, 3, "Choose Feature", selected);
    EXPECT_EQ(shell::pick_lists.pick_window_result, shell::kPickWindowCancelled);
    EXPECT_EQ(selected, 2);
}

} // namespace
