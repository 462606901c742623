// The configuration panel's fields and the main window's controls, close question and instance message.
#include "shell/colour_registry.h"
#include "shell/config_panel.h"
#include "shell/halbrook_main_window.h"
#include "tests/shell/shell_fixture.h"

namespace {

// The panel registers a colour item when created, so the registry is made first and torn down
// last.
class ConfigPanelTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        shell::init_colour_registry();
        shell::create_colour_item_list();
        shell::init_config_panel();
    }
    void TearDown() override {
        shell::shutdown_config_panel();
        shell::shutdown_colour_registry();
        ShellTest::TearDown();
    }
};

TEST_F(ConfigPanelTest, FieldsBeforeAndAfterCreation) {
    // Before creation the checksum text is empty. Values set now are overwritten by
    // config_panel_create.
    EXPECT_EQ(shell::get_device_checksum_text(), "");
    shell::set_device_checksum_text("$1234");
    EXPECT_TRUE(shell::set_config_panel_label("Windows_Module_Base", "Base = $4000"));
    // Creation resets every field to its own starting text, discarding anything set earlier.
    shell::config_panel_create("*.12P");
    EXPECT_EQ(shell::get_device_checksum_text(), "Uncalculated (Use SC Command)") << "nothing was kept";
    EXPECT_EQ(shell::config_panel.prg_file_name, "12P File =");
    EXPECT_EQ(shell::config_panel.module_base, "Base = ");
    EXPECT_EQ(shell::config_panel.next_serial, "Next Serial  = ");

    // Label names are paired with member pointers so one loop checks the setter, the field and the
    // getter. Two labels write srec_file_name.
    struct Case {
        const char* label;
        std::string shell::ConfigPanelState::*field;
    };
    const Case cases[] = {
        {"Windows_Prg_File_name", &shell::ConfigPanelState::prg_file_name},
        {"Windows_Srec_File_Name", &shell::ConfigPanelState::srec_file_name},
        {"Windows_Object_File_Name", &shell::ConfigPanelState::srec_file_name},
        {"Windows_Module_Base", &shell::ConfigPanelState::module_base},
        {"Windows_Serial_File_Name", &shell::ConfigPanelState::serial_file_name},
        {"Windows_Next_Serial", &shell::ConfigPanelState::next_serial},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(shell::set_config_panel_label(c.label, std::string("v ") + c.label));
        EXPECT_EQ(shell::config_panel.*c.field, std::string("v ") + c.label);
        EXPECT_EQ(shell::config_panel_label(c.label), std::string("v ") + c.label);
    }
    // CommentLabelN writes comments[N-1]. Six is the last accepted, and unknown names return
    // false.
    EXPECT_TRUE(shell::set_config_panel_label("CommentLabel6", "<b>six</b>"));
    EXPECT_EQ(shell::config_panel.comments[5], "<b>six</b>");
    EXPECT_FALSE(shell::set_config_panel_label("CommentLabel7", "x"));
    EXPECT_FALSE(shell::set_config_panel_label("Label1", "x"));
    shell::set_device_checksum_text("$BEEF");
    EXPECT_EQ(shell::get_device_checksum_text(), "$BEEF");
}

TEST_F(ConfigPanelTest, TextColourItem) {
    // Creation registers exactly one item. Calling its setter directly writes the panel's text and
    // background colours.
    shell::config_panel_create("*.12P");
    ASSERT_EQ(shell::colour_registry.items.size(), 1u);
    EXPECT_EQ(shell::colour_registry.items[0].first, "Prog Status Window - Text");
    shell::colour_registry.items[0].second.setter(0, 0x000080, 0xC0C0C0);
    EXPECT_EQ(shell::config_panel.text_colour, 0x000080u);
    EXPECT_EQ(shell::config_panel.background, 0xC0C0C0u);
}

// The hook lambdas reach these file-scope values rather than fixture members, so SetUp resets them
// for each test.
std::vector<std::uint16_t> commands_run;
bool auto_show = false;
int about_shown = 0;

class MainWindowTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        shell::init_colour_registry();
        shell::create_colour_item_list();
        shell::init_halbrook_main_window();
        commands_run.clear();
        auto_show = false;
        about_shown = 0;
        // The hooks replace commands, the CRC setting, the About box and the colour dialog so that
        // each call can be observed.
        shell::MainWindowHooks h;
        h.run_command = [](std::uint16_t c) { commands_run.push_back(c); };
        h.auto_show_crc = [] { return auto_show; };
        h.set_auto_show_crc = [](bool on) { auto_show = on; };
        h.show_about = [] { ++about_shown; };
        h.show_colour_dialog = [] { return true; };
        shell::set_main_window_hooks(h);
    }
    void TearDown() override {
        shell::shutdown_halbrook_main_window();
        shell::shutdown_colour_registry();
        ShellTest::TearDown();
    }
};

TEST_F(MainWindowTest, TagsOfButtonsAndMenuItems) {
    struct Case {
        bool button;
        int tag;
        std::uint16_t command; // 0: no command
    };
    // Each case gives a button or menu tag and the command it runs, with 0 for none. The same tag
    // can mean different commands for a button and for a menu item.
    const Case cases[] = {
        {true, 2, 9},    {true, 3, 14},   {true, 4, 18},   {true, 5, 5},    {true, 6, 1},    {true, 7, 8},
        {true, 8, 10},   {true, 9, 12},   {true, 12, 16},  {true, 20, 15},  {true, 28, 28},  {true, 29, 29},
        {true, 30, 30},  {true, 31, 27},  {false, 11, 14}, {false, 12, 28}, {false, 18, 17}, {false, 21, 9},
        {false, 22, 15}, {false, 23, 18}, {false, 31, 6},  {false, 32, 7},  {false, 33, 8},  {false, 34, 3},
        {false, 35, 4},  {false, 36, 5},  {false, 37, 27}, {false, 41, 11}, {false, 42, 10}, {false, 43, 2},
        {false, 44, 1},  {false, 45, 26}, {false, 46, 34}, {false, 47, 35}, {false, 51, 13}, {false, 52, 12},
        {false, 71, 16}, {true, 11, 0},   {false, 2, 0},   {false, 0, 0},   {true, 99, 0},
    };
    for (const auto& c : cases) {
        commands_run.clear();
        shell::main_window_control_click(c.button, c.tag);
        if (c.command)
            EXPECT_EQ(commands_run, std::vector<std::uint16_t>{c.command}) << c.button << " " << c.tag;
        else
            EXPECT_TRUE(commands_run.empty()) << c.button << " " << c.tag;
    }
}

// A click during a command asks it to stop as ESC does, whatever key was typed last.
TEST_F(MainWindowTest, ClicksDuringACommandOnlyAskItToStop) {
    for (bool button : {true, false}) {
        // With a command running, a click must not start another one.
        shell::program_state.command_busy = true;
        shell::program_state.last_key = 'a';
        shell::program_state.key_available = false;
        shell::program_state.abort_requested = false;
        // The click posts key 27 as available and requests an abort, replacing the last key 'a'.
        shell::main_window_control_click(button, 5);
        EXPECT_TRUE(commands_run.empty());
        EXPECT_TRUE(shell::program_state.key_available);
        EXPECT_TRUE(shell::program_state.abort_requested);
        EXPECT_EQ(shell::program_state.last_key, 27);
    }
}

TEST_F(MainWindowTest, OtherMenuActions) {
    // Tag 48 flips the setting through the hooks, so two clicks leave it unchanged.
    shell::main_window_control_click(false, 48);
    shell::main_window_control_click(false, 48);
    EXPECT_FALSE(auto_show) << "toggling twice leaves the setting as it was";
    shell::main_window_control_click(false, 72);
    EXPECT_EQ(about_shown, 1);
    // Tag 61 opens the colour dialog. Because the hook returns true, the save reminder is printed.
    shell::main_window_control_click(false, 61);
    EXPECT_EQ(lines().back(), "Colors have changed. Use the SAVEDESK menu option to save color change.");
    auto_show = true;
    // Opening the menu copies the hook's current value into the check mark.
    shell::main_window_menu_opened();
    EXPECT_TRUE(shell::halbrook_main_window.auto_show_checked);
}

TEST_F(MainWindowTest, CloseAsksAndInstanceMessageIsRecognised) {
    // Answers are consumed in order: first No, then Yes.
    dialogs.message_answers = {shell::mrNo, shell::mrYes};
    // No keeps the window open and posts no key. Yes returns true and posts one.
    EXPECT_FALSE(shell::main_window_close_query());
    EXPECT_FALSE(shell::program_state.key_available);
    EXPECT_TRUE(shell::main_window_close_query());
    EXPECT_TRUE(shell::program_state.key_available);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text, "Exit Application?");
    EXPECT_EQ(dialogs.shown[0].buttons, shell::mbYesNo);
    // A failed dialog answers Cancel: the window stays open.
    dialogs.throw_next = true;
    EXPECT_FALSE(shell::main_window_close_query());
    EXPECT_FALSE(shell::halbrook_main_window.close_guard);

    // A second close request while the question is open keeps the window open and asks nothing more.
    struct AskingAgain : shell::ScriptedDialogs {
        int inner_answers = 0;
        bool inner_close = true;
        std::int32_t message_dlg(const std::string& text, shell::MsgDlgType type,
                                 shell::MsgDlgButtons buttons, std::int32_t help,
                                 const shell::DialogContext& context) override {
            // Only the first question re-enters, so the nested query runs once and cannot recurse.
            if (++inner_answers == 1) inner_close = shell::main_window_close_query();
            return ScriptedDialogs::message_dlg(text, type, buttons, help, context);
        }
    } again;
    again.message_answers = {shell::mrYes};
    shell::set_dialog_impl(&again);
    // The outer Yes closes. The nested call returns false without asking, so only one question is
    // shown.
    EXPECT_TRUE(shell::main_window_close_query());
    EXPECT_FALSE(again.inner_close);
    EXPECT_EQ(again.shown.size(), 1u);
    EXPECT_FALSE(shell::halbrook_main_window.close_guard);
    // The fixture's dialogs are restored so later dialogs reach them again.
    shell::set_dialog_impl(&dialogs);

    // A zero id stands for a failed registration and never matches, not even message 0.
    shell::program_state.registered_messages[0] = 0;
    EXPECT_FALSE(shell::main_window_app_message(0)) << "a failed registration never matches";
    shell::program_state.registered_messages[0] = 0xC123;
    EXPECT_TRUE(shell::main_window_app_message(0xC123));
    EXPECT_FALSE(shell::main_window_app_message(0xC124));
    EXPECT_EQ(shell::main_window_caption(), "Halbrook Programmer - Version 5.74.00.00");
}

} // namespace
