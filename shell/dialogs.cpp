/*
 * Sends each dialog call through one DialogImpl: the one given to set_dialog_impl, or else a
 * headless one that answers at once and writes each question and its answer to the status window.
 * The headless answer is the default button's result, which the context's purpose can override.
 * ScriptedDialogs records every dialog in shown, hands out queued answers and can be told to throw
 * once. The safe_ wrappers let CommandException through, turn any other failure into Cancel or
 * false, and change the caller's value only when the dialog succeeds.
 */
#include "shell/dialogs.h"

#include "shell/program_state.h"
#include "shell/status.h"

namespace shell {

namespace {

// headless is always there; impl, when null, means dialog_impl falls back to headless.
struct DialogsModule {
    HeadlessDialogs headless;
    DialogImpl* impl = nullptr;
};
DialogsModule dlg;

// Buttons in the order of their bit numbers and the result each gives.
constexpr ModalResult kButtonResults[11] = {mrYes,    mrNo,  mrOk,      mrCancel,   mrAbort, mrRetry,
                                            mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrNone};

// A message box may hold several lines; the status window takes them one by one, each a whole line (a
// command's open line, "Programming Address $...", goes on below the question and its answer).
void write_question(const std::string& text) {
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        std::string part = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // Drops a trailing carriage return, so "A\r\nB" is written as the two lines "A" and "B".
        if (!part.empty() && part.back() == '\r') part.pop_back();
        writeln_status(part);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

} // namespace

// Only a mask with exactly one of bits 0 to 10 set maps to a result, by kButtonResults: bit 3
// gives mrCancel. A combined mask such as bits 0 and 1 together gives mrNone.
ModalResult button_result(MsgDlgButtons single_button) {
    for (int i = 0; i < 11; ++i)
        if (single_button == (1u << i)) return kButtonResults[i];
    return mrNone;
}

const char* modal_result_name(std::int32_t result) {
    switch (result) {
    case mrOk:
        return "OK";
    case mrCancel:
        return "Cancel";
    case mrAbort:
        return "Abort";
    case mrRetry:
        return "Retry";
    case mrIgnore:
        return "Ignore";
    case mrYes:
        return "Yes";
    case mrNo:
        return "No";
    case mrAll:
        return "All";
    case mrNoToAll:
        return "No to All";
    case mrYesToAll:
        return "Yes to All";
    default:
        return "None";
    }
}

// Help is removed first. Then OK, Yes and Retry are preferred in that order, then the lowest
// remaining bit from 0 to 9. For example, Abort, Retry and Ignore give Retry.
MsgDlgButtons default_button(MsgDlgButtons buttons) {
    buttons &= mbAllButtons & ~mbHelp;
    if (buttons & mbOK) return mbOK;
    if (buttons & mbYes) return mbYes;
    if (buttons & mbRetry) return mbRetry;
    for (int i = 0; i < 10; ++i)
        if (buttons & (1u << i)) return 1u << i;
    return mbOK; // a box without buttons still closes with OK
}

std::int32_t HeadlessDialogs::message_dlg(const std::string& text, MsgDlgType, MsgDlgButtons buttons,
                                          std::int32_t, const DialogContext& context) {
    // The purpose below may replace this. For engine_yes_no, only chalbrook forces Yes; the other
    // program keeps the default button.
    std::int32_t answer = button_result(default_button(buttons));
    switch (context.purpose) {
    case DialogPurpose::engine_yes_no:
        if (program_state.program_kind == ProgramKind::chalbrook) answer = mrYes;
        break;
    case DialogPurpose::test_value:
        answer = context.stop_answer;
        break;
    case DialogPurpose::retry_question:
        answer = mrNo;
        break;
    case DialogPurpose::plain:
        break;
    }
    write_question(text);
    writeln_status(std::string("Answer: ") + modal_result_name(answer));
    return answer;
}

void HeadlessDialogs::show_message(const std::string& text) {
    write_question(text);
    writeln_status("Answer: OK");
}

bool HeadlessDialogs::input_query(const std::string&, const std::string& prompt, std::string&, std::size_t) {
    write_question(prompt);
    writeln_status("Answer: Cancel");
    return false;
}

bool HeadlessDialogs::open_file(const std::string& title, const std::string&, const std::string&,
                                std::string&) {
    write_question(title);
    writeln_status("Answer: Cancel");
    return false;
}

// The command-exception flag is checked first, so when both flags are set, ExitingApplication is
// thrown and throw_next stays set for the next call. Each flag fires only once.
void ScriptedDialogs::maybe_throw() {
    if (throw_command_exception) {
        throw_command_exception = false;
        throw ExitingApplication();
    }
    if (throw_next) {
        throw_next = false;
        throw std::runtime_error("dialog failed");
    }
}

std::int32_t ScriptedDialogs::message_dlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                                          std::int32_t, const DialogContext& context) {
    shown.push_back({"message", text, type, buttons, context, {}, {}});
    maybe_throw();
    // With no queued answer it behaves like the headless dialog and gives the default button's
    // result.
    if (message_answers.empty()) return button_result(default_button(buttons));
    std::int32_t answer = message_answers.front();
    message_answers.pop_front();
    return answer;
}

void ScriptedDialogs::ask_without_waiting(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                                          std::function<void(std::int32_t)> answered) {
    // Without keep_questions_open the callback runs at once, with the answer message_dlg gives.
    // Otherwise the question is recorded and the callback waits in open_questions, with no throw
    // checked.
    if (!keep_questions_open) {
        answered(message_dlg(text, type, buttons, 0, {}));
        return;
    }
    shown.push_back({"message", text, type, buttons, {}, {}, {}});
    open_questions.push_back(std::move(answered));
}

void ScriptedDialogs::show_message(const std::string& text) {
    shown.push_back({"show", text, 0, mbOK, {}, {}, {}});
    maybe_throw();
}

bool ScriptedDialogs::input_query(const std::string& caption, const std::string&, std::string& value,
                                  std::size_t) {
    // The value is recorded as it was before any answer replaces it.
    shown.push_back({"input", caption, 0, 0, {}, value, {}});
    maybe_throw();
    if (input_answers.empty()) return false;
    value = input_answers.front();
    input_answers.pop_front();
    return true;
}

bool ScriptedDialogs::open_file(const std::string& title, const std::string&, const std::string& directory,
                                std::string& file_name) {
    shown.push_back({"file", title, 0, 0, {}, file_name, directory});
    maybe_throw();
    if (file_answers.empty()) return false;
    file_name = file_answers.front();
    file_answers.pop_front();
    return true;
}

// Starting and shutting down both put the headless dialog back in use.
void init_dialogs() {
    dlg.impl = nullptr;
}

void shutdown_dialogs() {
    dlg.impl = nullptr;
}

void set_dialog_impl(DialogImpl* impl) {
    dlg.impl = impl;
}

DialogImpl& dialog_impl() {
    return dlg.impl ? *dlg.impl : dlg.headless;
}

std::int32_t safe_message_dlg(const std::string& text, std::int32_t type, MsgDlgButtons buttons,
                              std::int32_t help_context, const DialogContext& context) {
    // A type outside mtWarning to mtCustom is shown as a warning.
    if (type < mtWarning || type > mtCustom) type = mtWarning;
    try {
        return dialog_impl().message_dlg(text, static_cast<MsgDlgType>(type), buttons, help_context, context);
    } catch (const CommandException&) {
        throw;
    } catch (...) {
        return mrCancel;
    }
}

void safe_show_message(const std::string& text) {
    try {
        dialog_impl().show_message(text);
    } catch (const CommandException&) {
        throw;
    } catch (...) {
    }
}

bool safe_input_query(const std::string& caption, const std::string& prompt, std::string& value,
                      std::size_t max_length) {
    // The impl works on a copy, so a cancel or a failure leaves the caller's value as it was.
    std::string answer = value;
    try {
        if (!dialog_impl().input_query(caption, prompt, answer, max_length)) return false;
    } catch (const CommandException&) {
        throw;
    } catch (...) {
        return false;
    }
    value = answer;
    return true;
}

bool safe_open_file(const std::string& title, const std::string& filter, const std::string& directory,
                    std::string& file_name) {
    // The same copy rule applies here: file_name changes only when a name was chosen.
    std::string answer = file_name;
    try {
        if (!dialog_impl().open_file(title, filter, directory, answer)) return false;
    } catch (const CommandException&) {
        throw;
    } catch (...) {
        return false;
    }
    file_name = answer;
    return true;
}

} // namespace shell
