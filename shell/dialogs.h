// Guarded dialogs. The kinds, buttons and results keep the numbers of the original message dialog,
// because algorithm files (TEST_VALUE= lines) carry them as numbers. The implementation is
// replaceable: the Qt shell installs its own; headless a policy answers and writes question and
// answer to the status lines; tests script the answers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace shell {

// Dialog kinds (0..4).
enum MsgDlgType : std::int32_t {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4,
};

// Button set: bit n for button n (0..10).
using MsgDlgButtons = std::uint32_t;
inline constexpr MsgDlgButtons mbYes = 1u << 0;
inline constexpr MsgDlgButtons mbNo = 1u << 1;
inline constexpr MsgDlgButtons mbOK = 1u << 2;
inline constexpr MsgDlgButtons mbCancel = 1u << 3;
inline constexpr MsgDlgButtons mbAbort = 1u << 4;
inline constexpr MsgDlgButtons mbRetry = 1u << 5;
inline constexpr MsgDlgButtons mbIgnore = 1u << 6;
inline constexpr MsgDlgButtons mbAll = 1u << 7;
inline constexpr MsgDlgButtons mbNoToAll = 1u << 8;
inline constexpr MsgDlgButtons mbYesToAll = 1u << 9;
inline constexpr MsgDlgButtons mbHelp = 1u << 10;
inline constexpr MsgDlgButtons mbYesNo = mbYes | mbNo;
inline constexpr MsgDlgButtons mbOKCancel = mbOK | mbCancel;
inline constexpr MsgDlgButtons mbAllButtons = (1u << 11) - 1;

// Modal results.
enum ModalResult : std::int32_t {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
};

// The modal result of a button (mbHelp has none: mrNone); the caption text of a result.
ModalResult button_result(MsgDlgButtons single_button);
const char* modal_result_name(std::int32_t result); // "OK", "Cancel", "Yes", ...
// The button a dialog offers by default: OK, else Yes, else Retry, else the lowest button set.
MsgDlgButtons default_button(MsgDlgButtons buttons);

// What a question is for, so that a policy without a user can answer it.
enum class DialogPurpose {
    plain,          // any other box: the default button
    engine_yes_no,  // the engine's yes/no question (ask_yes_no)
    test_value,     // a TEST_VALUE= question: stop_answer
    retry_question, // "retry?" questions: No
};
struct DialogContext {
    DialogPurpose purpose = DialogPurpose::plain;
    std::int32_t stop_answer = 0; // for test_value
};

// The platform's dialogs. Any of them may throw; the safe_* wrappers absorb that.
class DialogImpl {
public:
    virtual ~DialogImpl() = default;
    virtual std::int32_t message_dlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                                     std::int32_t help_context, const DialogContext& context) = 0;
    virtual void show_message(const std::string& text) = 0;
    // true when confirmed; value holds the default on entry and the answer on return. max_length: the
    // longest answer the caller keeps (a file name's 127, an address's 8), 0 when it keeps any.
    virtual bool input_query(const std::string& caption, const std::string& prompt, std::string& value,
                             std::size_t max_length) = 0;
    // File-open dialog: title, filter ("desc|pattern|..."), start directory, file name (in/out).
    // true when confirmed (file_name then holds the chosen name as typed or picked).
    virtual bool open_file(const std::string& title, const std::string& filter, const std::string& directory,
                           std::string& file_name) = 0;
    // A question that does not hold its caller: the box is shown and `answered` gets the result once
    // the user answers (for a question asked while a step that must not stand still runs). Where nothing
    // can wait, it is answered at once.
    virtual void ask_without_waiting(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                                     std::function<void(std::int32_t)> answered) {
        answered(message_dlg(text, type, buttons, 0, {}));
    }
};

// Answers without a user (design: no display). Writes question and answer to the status lines.
// The engine's yes/no question answers Yes in chalbrook (and takes the default in halbrook), a
// TEST_VALUE= question takes its stop answer, a retry question No, any other box its default
// button. Input queries and file dialogs are cancelled.
class HeadlessDialogs : public DialogImpl {
public:
    std::int32_t message_dlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                             std::int32_t help_context, const DialogContext& context) override;
    void show_message(const std::string& text) override;
    bool input_query(const std::string& caption, const std::string& prompt, std::string& value,
                     std::size_t max_length) override;
    bool open_file(const std::string& title, const std::string& filter, const std::string& directory,
                   std::string& file_name) override;
};

// Test fake: records every dialog and answers from queues; an empty queue gives the default button
// (message), false (input, file). `throw_next` makes the next call of any kind throw.
class ScriptedDialogs : public DialogImpl {
public:
    struct Shown {
        std::string kind; // "message", "show", "input", "file"
        std::string text; // message text, or caption, or title
        std::int32_t type = 0;
        MsgDlgButtons buttons = 0;
        DialogContext context;
        std::string value; // input default / file dialog file name on entry
        std::string directory;
    };
    std::vector<Shown> shown;
    std::deque<std::int32_t> message_answers;
    std::deque<std::string> input_answers; // each a confirmed answer
    std::deque<std::string> file_answers;  // each a confirmed file name
    bool throw_next = false;
    bool throw_command_exception = false; // throw ExitingApplication instead
    // Questions asked without waiting stay open (in `open_questions`) until the test answers them.
    bool keep_questions_open = false;
    std::vector<std::function<void(std::int32_t)>> open_questions;

    std::int32_t message_dlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                             std::int32_t help_context, const DialogContext& context) override;
    void show_message(const std::string& text) override;
    bool input_query(const std::string& caption, const std::string& prompt, std::string& value,
                     std::size_t max_length) override;
    bool open_file(const std::string& title, const std::string& filter, const std::string& directory,
                   std::string& file_name) override;
    void ask_without_waiting(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                             std::function<void(std::int32_t)> answered) override;

private:
    void maybe_throw();
};

void init_dialogs(); // installs the headless policy
void shutdown_dialogs();
void set_dialog_impl(DialogImpl* impl); // nullptr: the headless policy; caller keeps ownership
DialogImpl& dialog_impl();

// The guarded wrappers: an exception while showing gives mrCancel / nothing / false.
// CommandException passes through.
std::int32_t safe_message_dlg(const std::string& text, std::int32_t type, MsgDlgButtons buttons,
                              std::int32_t help_context, const DialogContext& context = {});
void safe_show_message(const std::string& text);
bool safe_input_query(const std::string& caption, const std::string& prompt, std::string& value,
                      std::size_t max_length = 0);
bool safe_open_file(const std::string& title, const std::string& filter, const std::string& directory,
                    std::string& file_name);

} // namespace shell
