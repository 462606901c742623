/*
 * Tests the safe_ dialog wrappers and their helpers. With set_dialog_impl(nullptr) there is no
 * display, so the wrappers answer according to program kind and DialogPurpose. They also write the
 * question and the answer to the status lines. With an implementation set they call it and turn
 * its failures into a cancel, except a CommandException, which passes. The fixture's scripted fake
 * answers from queues and records each box shown.
 */
#include "shell_fixture.h"

using namespace shell;

namespace {

class Dialogs : public shelltest::ShellTest {};

// A dialog layer whose every call fails.
class BrokenDialogs : public DialogImpl {
public:
    // input_query and open_file write garbage before throwing, so the tests can see the wrappers
    // put back the caller's value; show_message throws an int, not a std::exception.
    std::int32_t message_dlg(const std::string&, MsgDlgType, MsgDlgButtons, std::int32_t,
                             const DialogContext&) override {
        throw std::runtime_error("no display");
    }
    void show_message(const std::string&) override { throw 5; }
    bool input_query(const std::string&, const std::string&, std::string& value, std::size_t) override {
        value = "garbage";
        throw std::runtime_error("no display");
    }
    bool open_file(const std::string&, const std::string&, const std::string&, std::string& f) override {
        f = "garbage";
        throw std::runtime_error("no display");
    }
};

// One headless case: the program kind, the purpose, the buttons, the stop answer passed in the
// context, and the expected result.
struct PolicyCase {
    ProgramKind kind;
    DialogPurpose purpose;
    MsgDlgButtons buttons;
    std::int32_t stop_answer;
    std::int32_t expected;
};

} // namespace

TEST_F(Dialogs, NumbersMatchTheAlgorithmFiles) {
    EXPECT_EQ(mtWarning, 0);
    EXPECT_EQ(mtConfirmation, 3);
    EXPECT_EQ(mbOK, 4u); // "no bit set becomes 4" in TEST_VALUE= lines
    EXPECT_EQ(mbHelp, 1u << 10);
    // button_result maps a single button to its modal result; Help and any combination of buttons
    // give mrNone.
    EXPECT_EQ(button_result(mbYes), mrYes);
    EXPECT_EQ(button_result(mbYesToAll), mrYesToAll);
    EXPECT_EQ(button_result(mbHelp), mrNone);
    EXPECT_EQ(button_result(mbYesNo), mrNone); // not a single button
    // In these cases the default button goes by priority: Yes before No, OK before Cancel, Retry
    // among Abort, Retry and Ignore, and No before Cancel. No buttons at all means OK.
    EXPECT_EQ(default_button(mbYesNo), mbYes);
    EXPECT_EQ(default_button(mbOKCancel), mbOK);
    EXPECT_EQ(default_button(mbAbort | mbRetry | mbIgnore), mbRetry);
    EXPECT_EQ(default_button(mbNo | mbCancel), mbNo);
    EXPECT_EQ(default_button(0), mbOK);
}

TEST_F(Dialogs, HeadlessPolicyAnswersAndWritesToStatus) {
    // Chalbrook answers an engine yes/no question with Yes even when Yes is not offered, while
    // halbrook takes the default button (No for No|Cancel). A test_value question returns the stop
    // answer, chalbrook's retry question gets No, and a plain question gets the default button.
    const PolicyCase cases[] = {
        {ProgramKind::chalbrook, DialogPurpose::engine_yes_no, mbYesNo, 0, mrYes},
        {ProgramKind::chalbrook, DialogPurpose::engine_yes_no, mbNo | mbCancel, 0, mrYes},
        {ProgramKind::halbrook, DialogPurpose::engine_yes_no, mbNo | mbCancel, 0, mrNo},
        {ProgramKind::chalbrook, DialogPurpose::test_value, mbYesNo, mrNo, mrNo},
        {ProgramKind::chalbrook, DialogPurpose::test_value, mbOKCancel, mrCancel, mrCancel},
        {ProgramKind::chalbrook, DialogPurpose::retry_question, mbYesNo, 0, mrNo},
        {ProgramKind::chalbrook, DialogPurpose::plain, mbOKCancel, 0, mrOk},
        {ProgramKind::halbrook, DialogPurpose::plain, mbYesNo, 0, mrYes},
        {ProgramKind::halbrook, DialogPurpose::plain, mbAbort, 0, mrAbort},
    };
    // nullptr selects the headless mode.
    set_dialog_impl(nullptr);
    for (const auto& c : cases) {
        program_state.program_kind = c.kind;
        const std::size_t before = status_line_count();
        const std::int32_t r =
            safe_message_dlg("Question?", mtConfirmation, c.buttons, 0, {c.purpose, c.stop_answer});
        EXPECT_EQ(r, c.expected) << static_cast<int>(c.purpose);
        // Each question adds exactly two status lines: the text, then "Answer: " with the result's
        // name.
        ASSERT_EQ(status_line_count(), before + 2);
        EXPECT_EQ(status_line(before), "Question?");
        EXPECT_EQ(status_line(before + 1), std::string("Answer: ") + modal_result_name(c.expected));
    }
    std::string v = "keep";
    // A headless input query is cancelled and leaves the value as it was.
    EXPECT_FALSE(safe_input_query("Window Base Address", "Address:", v));
    EXPECT_EQ(v, "keep");
    EXPECT_EQ(lines().back(), "Answer: Cancel");
    // Each line of a shown message becomes a status line of its own, followed by the answer line.
    safe_show_message("line one\nline two");
    const auto l = lines();
    EXPECT_EQ(l[l.size() - 3], "line one");
    EXPECT_EQ(l[l.size() - 2], "line two");
}

TEST_F(Dialogs, HeadlessQuestionEndsAnOpenStatusLineFirst) {
    struct Case {
        const char* name;
        void (*ask)();
        const char* question;
        const char* answer;
    };
    const Case cases[] = {
        {"message", [] { safe_message_dlg("Continue?", mtConfirmation, mbYesNo, 0); }, "Continue?",
         "Answer: Yes"},
        {"show", [] { safe_show_message("Done here"); }, "Done here", "Answer: OK"},
        {"input",
         [] {
             std::string v;
             safe_input_query("c", "Address:", v);
         },
         "Address:", "Answer: Cancel"},
        {"file",
         [] {
             std::string f;
             safe_open_file("Pick a file", "*", "/", f);
         },
         "Pick a file", "Answer: Cancel"},
    };
    set_dialog_impl(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        end_partial_line(); // a new progress line, not the one the last question ended
        // There is no line end, so this status line stays open.
        write_status("Programming Address $4000 ");
        const std::size_t before = status_line_count();
        c.ask();
        const auto l = lines();
        ASSERT_EQ(l.size(), before + 2);
        // The open line is finished as it stands and the question starts a new one; an input query
        // shows its prompt and a file dialog its title.
        EXPECT_EQ(l[before - 1], "Programming Address $4000 ");
        EXPECT_EQ(l[before], c.question);
        EXPECT_EQ(l[before + 1], c.answer);
    }
}

TEST_F(Dialogs, GuardAbsorbsFailuresButNotTermination) {
    BrokenDialogs broken;
    set_dialog_impl(&broken);
    EXPECT_EQ(safe_message_dlg("x", mtError, mbOK, 0), mrCancel); // Cancel even without a Cancel button
    // Even the thrown int is absorbed.
    EXPECT_NO_THROW(safe_show_message("x"));
    std::string v = "default";
    // The garbage written by the broken layer is replaced by the caller's value.
    EXPECT_FALSE(safe_input_query("c", "p", v));
    EXPECT_EQ(v, "default");
    std::string f = "name";
    EXPECT_FALSE(safe_open_file("t", "f", "/", f));
    EXPECT_EQ(f, "name");

    set_dialog_impl(&dialogs);
    // The flag is set again before the second call that must throw.
    dialogs.throw_command_exception = true;
    EXPECT_THROW(safe_message_dlg("x", mtError, mbOK, 0), CommandException);
    dialogs.throw_command_exception = true;
    std::string w;
    EXPECT_THROW(safe_input_query("c", "p", w), CommandException);
}

TEST_F(Dialogs, ScriptedFakeRecordsAndAnswers) {
    dialogs.message_answers = {mrNo};
    dialogs.input_answers = {"1000"};
    EXPECT_EQ(safe_message_dlg("Erase?", mtConfirmation, mbYesNo, 0, {DialogPurpose::engine_yes_no, 0}),
              mrNo);
    EXPECT_EQ(safe_message_dlg("Again?", mtConfirmation, mbYesNo, 0), mrYes); // queue empty: default
    std::string v = "0";
    EXPECT_TRUE(safe_input_query("Base", "Address:", v));
    EXPECT_EQ(v, "1000");
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[0].text, "Erase?");
    EXPECT_EQ(dialogs.shown[0].context.purpose, DialogPurpose::engine_yes_no);
    // The input box is shown with the caller's starting value.
    EXPECT_EQ(dialogs.shown[2].value, "0");
    // A kind outside 0..4 is shown as a warning.
    safe_message_dlg("odd", 9, mbOK, 0);
    EXPECT_EQ(dialogs.shown.back().type, mtWarning);
}

TEST_F(Dialogs, InputStringDialogCutsToMaximum) {
    dialogs.input_answers = {"123456789ABC"};
    std::string v = "x";
    bool cancelled = true;
    // The 12-character answer is cut to the maximum of 8.
    input_string_dialog("Value", 8, v, cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(v, "12345678");
    input_string_dialog("Value", 8, v, cancelled); // queue empty: cancelled, value kept
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(v, "12345678");
}
