// Colour items: keys in section COLORS, save and load with the desktop file, registration, and the
// colour dialog's grid, default boxes, OK and Cancel.
#include "shell/colour_registry.h"
#include "shell/ini_access.h"
#include "tests/shell/shell_fixture.h"

namespace {

struct Applied {
    std::int32_t index;
    shell::Colour fg, bg;
    bool operator==(const Applied&) const = default;
};

class ColourTest : public shelltest::ShellTest {
protected:
    std::vector<Applied> applied;
    shell::ColourSetter setter = [this](std::int32_t i, shell::Colour f, shell::Colour b) {
        applied.push_back({i, f, b});
    };
    void SetUp() override {
        ShellTest::SetUp();
        shell::init_colour_registry();
        shell::create_colour_item_list();
    }
    void TearDown() override {
        shell::shutdown_colour_registry();
        ShellTest::TearDown();
    }
    std::string desk() const { return shelltest::read_file(path("Halbrook.dsk")); }
    shell::TColorInfo& item(std::size_t i) { return shell::colour_registry.items.at(i).second; }
};

// Four steps in order: key format, registration, save, then two loads. Each load compares the
// file's pairs with the pairs last applied.
TEST_F(ColourTest, KeysAndSaveLoadRoundTrip) {
    // The key is the name with spaces turned into underscores, the index as four hex digits, then
    // F or B. For example, index 10 becomes 000A.
    EXPECT_EQ(shell::colour_key("Status Window - Status Bar", 5, 'F'), "Status_Window_-_Status_Bar0005F");
    EXPECT_EQ(shell::colour_key("Memory Window 1 - Text Color", 10, 'B'),
              "Memory_Window_1_-_Text_Color000AB");

    shell::register_color(setter, "Status Window - Status Bar", shell::clNavy, shell::clBtnFace, 5,
                          shell::kBothColours);
    shell::register_color(setter, "Prog Status Window - Text", shell::clWindowText, shell::clWindow, 0,
                          shell::kBothColours);
    // Registering with nothing stored leaves the setter uncalled. The default pair is what the
    // window starts with.
    EXPECT_TRUE(applied.empty()) << "defaults are not applied again";

    item(0).foreground = 0x0000FF;
    // Saved keys come out upper-cased. Item 0's changed foreground is written as 255, and each
    // other side as its default's stored integer.
    shell::save_colors("Halbrook.dsk");
    const std::string text = desk();
    EXPECT_NE(text.find("STATUS_WINDOW_-_STATUS_BAR0005F=255"), std::string::npos) << text;
    EXPECT_NE(text.find("STATUS_WINDOW_-_STATUS_BAR0005B=-16777201"), std::string::npos) << text;
    EXPECT_NE(text.find("PROG_STATUS_WINDOW_-_TEXT0000F=-16777208"), std::string::npos) << text;

    // Load: only the items whose pair differs from the applied one are set.
    shell::PUT_INI_INTEGER("Halbrook.dsk", "COLORS", "Prog_Status_Window_-_Text0000B", 0x00FFFF);
    // Item 0 differs in memory (its foreground), and item 1 differs in the file (its background).
    // Each gets its whole pair, in item order.
    shell::load_colors("Halbrook.dsk");
    EXPECT_EQ(applied,
              (std::vector<Applied>{{5, 0x0000FF, shell::clBtnFace}, {0, shell::clWindowText, 0x00FFFF}}));
    applied.clear();
    // A second load finds every pair already applied, so the setter is not called.
    shell::load_colors("Halbrook.dsk");
    EXPECT_TRUE(applied.empty());
    // applied_background follows what the setter was last given, not just what was read.
    EXPECT_EQ(item(1).applied_background, 0x00FFFFu);
}

// A desktop file that cannot be written or read is reported once, in the error box.
TEST_F(ColourTest, ASaveOrLoadThatFailsIsReported) {
    shell::register_color(setter, "Status Window - Status Bar", shell::clNavy, shell::clBtnFace, 5,
                          shell::kBothColours);
    shell::register_color(setter, "Prog Status Window - Text", shell::clWindowText, shell::clWindow, 0,
                          shell::kBothColours);
    // A path inside a folder that does not exist makes the write fail and shows the error box
    // once.
    shell::save_colors(path("no such folder/Halbrook.dsk"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, " Error writing colors to desktop file.");
    EXPECT_EQ(dialogs.shown[0].type, shell::mtError);
    // A desktop file that cannot be read: the same box, and the colours stay as they are.
    std::filesystem::create_directory(path("folder.dsk"));
    dialogs.shown.clear();
    applied.clear();
    shell::load_colors(path("folder.dsk"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, " Error writing colors to desktop file.");
    EXPECT_TRUE(applied.empty());
    // After the failed load, the item still holds its registered default.
    EXPECT_EQ(item(0).foreground, shell::clNavy);

    dialogs.shown.clear();
    // A good save afterwards shows no box, so the earlier failure left nothing behind.
    shell::save_colors("Halbrook.dsk");
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_NE(desk().find("PROG_STATUS_WINDOW_-_TEXT0000B=-16777211"), std::string::npos) << desk();
}

TEST_F(ColourTest, RegistrationTakesStoredColoursAndNeedsTheList) {
    // The foreground is stored before registration, so register_color finds it and uses it instead
    // of the default.
    shell::PUT_INI_INTEGER("Halbrook.dsk", "COLORS", "Popup_Selection_Windows_-_Selected0001F", 0x008000);
    shell::register_color(setter, "Popup Selection Windows - Selected", shell::clHighlightText,
                          shell::clHighlight, 1, shell::kBothColours);
    // The stored foreground replaces the default, the background keeps its default, and the pair
    // is applied at once.
    EXPECT_EQ(applied, (std::vector<Applied>{{1, 0x008000, shell::clHighlight}}));
    // read_color finds the value even though the key is given with spaces, a leading and a
    // trailing one included, where it was stored with underscores.
    EXPECT_EQ(shell::read_color("Halbrook.dsk", " Popup Selection Windows - Selected0001F ", 7), 0x008000u);
    // An absent key returns the caller's default unchanged.
    EXPECT_EQ(shell::read_color("Halbrook.dsk", "missing", 7), 7u);

    // Once the item list is freed, registration adds nothing and calls no setter.
    shell::free_colour_item_list();
    shell::register_color(setter, "Late", 0, 0, 0, shell::kBothColours);
    EXPECT_TRUE(shell::colour_registry.items.empty());
}

TEST_F(ColourTest, GridIndexAndViewColours) {
    // The same colour in both arguments gives -1, navy against 0 is cell 4, and a colour outside
    // the grid gives -1.
    EXPECT_EQ(shell::colour_grid_index(0x800000, 0x800000), -1);
    EXPECT_EQ(shell::colour_grid_index(0x800000, 0), 4);
    EXPECT_EQ(shell::colour_grid_index(0x123456, 0), -1);
    // Colours keep blue in the high byte, so conversion reverses the byte order. clWindow resolves
    // to white here.
    EXPECT_EQ(shell::colour_to_rgb(0x800000), (shell::Rgb{0, 0, 128})); // navy: blue in the high byte
    EXPECT_EQ(shell::colour_to_rgb(0x0000FF), (shell::Rgb{255, 0, 0}));
    EXPECT_EQ(shell::colour_to_rgb(shell::clWindow), (shell::Rgb{255, 255, 255}));
}

TEST_F(ColourTest, DialogGridDefaultsOkAndCancel) {
    // Item 0 takes both colours and item 1 only a foreground, so selecting between them changes
    // what the dialog allows.
    shell::register_color(setter, "Both", shell::clWindowText, shell::clWindow, 0, shell::kBothColours);
    shell::register_color(setter, "Fore", shell::clNavy, shell::clWindow, 1, shell::kForegroundOnly);
    // Stored and applied are set to the same off-grid colour so Cancel has a known pair to
    // restore.
    item(0).foreground = 0x123456; // stored colour outside the grid
    item(0).applied_foreground = 0x123456;

    // Showing checks the selected item against the grid. An off-grid colour is replaced by its
    // default, which ticks the default box and marks the colours changed.
    shell::colour_dialog_show(200, 8);
    auto& d = shell::colour_registry.dialog;
    EXPECT_EQ(d.column_count, 23);
    EXPECT_EQ(item(0).foreground, shell::clWindowText) << "not in the grid: back to the default";
    EXPECT_TRUE(d.foreground_default_checked);
    EXPECT_TRUE(shell::colour_registry.colours_changed);

    // A left click sets the foreground. A non-default pick unticks the default box and the sample
    // follows.
    shell::colour_dialog_grid_click(9, true); // red foreground
    EXPECT_EQ(item(0).foreground, 0x0000FFu);
    EXPECT_FALSE(d.foreground_default_checked);
    EXPECT_EQ(d.sample_foreground, 0x0000FFu);
    shell::colour_dialog_grid_click(14, false); // aqua background
    EXPECT_EQ(item(0).background, 0xFFFF00u);

    // Selecting a foreground-only item disables the background side and shows the sample's
    // background as clBtnFace.
    shell::colour_dialog_select(1); // foreground only: no background choice
    EXPECT_FALSE(d.background_enabled);
    EXPECT_EQ(d.sample_background, shell::clBtnFace);
    // A right click on such an item sets nothing. It shows a hint and starts a 1500 ms timer whose
    // tick hides the hint again.
    shell::colour_dialog_grid_click(2, false);
    EXPECT_TRUE(d.error_label_visible);
    EXPECT_EQ(d.error_label, "Use the LEFT mouse button to set the FOREGROUND Color");
    EXPECT_EQ(d.hint_timer_ms, 1500u);
    shell::colour_dialog_hint_timer();
    EXPECT_FALSE(d.error_label_visible);
    // Picking the item's own default colour keeps its default box ticked.
    shell::colour_dialog_grid_click(4, true); // navy is this item's default: its box stays checked
    EXPECT_TRUE(d.foreground_default_checked);

    applied.clear();
    // Cancel puts back each item's applied pair, pushes it through the setter and clears
    // colours_changed.
    shell::colour_dialog_cancel();
    EXPECT_EQ(item(0).foreground, 0x123456u);
    EXPECT_EQ(item(0).background, shell::clWindow);
    EXPECT_EQ(applied, (std::vector<Applied>{{0, 0x123456, shell::clWindow}}));
    EXPECT_FALSE(shell::colour_registry.colours_changed);
}

// What the window shows after a click on the grid is the item's new pair, whichever side is at its
// default: a default box acting on one side must not bring back the other side's old colour.
TEST_F(ColourTest, TheWindowShowsTheNewPairAfterEveryGridClick) {
    const shell::Colour dfg = shell::clNavy, dbg = shell::clBtnFace;
    struct Case {
        shell::Colour fg, bg; // the item's colours before
        int cell;
        bool left;
        shell::Colour want_fg, want_bg;
    };
    const Case cases[] = {
        {dfg, dbg, 11, false, dfg, 0x00FFFF},                // background chosen, foreground at its default
        {dfg, dbg, 9, true, 0x0000FF, dbg},                  // foreground chosen, background at its default
        {0x0000FF, 0x008000, 11, false, 0x0000FF, 0x00FFFF}, // both chosen
        {0x0000FF, dbg, 4, true, dfg, dbg},                  // the default colour picked: both at default
        {dfg, 0x008000, 15, true, 0xFFFFFF, 0x008000},
    };
    shell::register_color(setter, "Status Window - Status Bar", dfg, dbg, 5, shell::kBothColours);
    // Each case resets the pair and reselects the item so the dialog's state matches before the
    // click.
    for (const auto& c : cases) {
        item(0).foreground = c.fg;
        item(0).background = c.bg;
        shell::colour_dialog_select(0);
        applied.clear();
        shell::colour_dialog_grid_click(c.cell, c.left);
        EXPECT_EQ(item(0).foreground, c.want_fg) << c.cell;
        EXPECT_EQ(item(0).background, c.want_bg) << c.cell;
        ASSERT_FALSE(applied.empty()) << c.cell;
        // The last setter call must carry the full new pair, including the side that was not
        // clicked.
        EXPECT_EQ(applied.back(), (Applied{5, c.want_fg, c.want_bg})) << c.cell;
    }
}

TEST_F(ColourTest, OkWithoutChangesChangesNothing) {
    shell::register_color(setter, "Both", shell::clWindowText, shell::clWindow, 0, shell::kBothColours);
    shell::colour_dialog_show(200, 8);
    applied.clear();
    // OK with nothing changed neither applies anything nor sets colours_changed.
    shell::colour_dialog_ok();
    EXPECT_FALSE(shell::colour_registry.colours_changed);
    EXPECT_TRUE(applied.empty());

    // After a pick, OK applies it and records it as the applied foreground.
    shell::colour_dialog_grid_click(12, true);
    applied.clear();
    shell::colour_dialog_ok();
    EXPECT_TRUE(shell::colour_registry.colours_changed);
    EXPECT_EQ(item(0).applied_foreground, 0xFF0000u);
}

} // namespace
