/*
 * Shows the engine's message dialogs and runs the chip-select test accesses. show_dialog goes to
 * the installed DialogView when there is one, otherwise to the shell's guarded message dialog.
 * Either way it leaves the answer in engine_dialog.dialog_result as 1 to 3 or -1, and ask_yes_no
 * builds on it.
 */
#include "engine/prog_dialogs.h"

#include "engine/engine_state.h"
#include "engine/prog_io.h"
#include "engine/prog_target.h"
#include "shell/dialogs.h"
#include "shell/strings.h"

namespace engine {

EngineDialogState engine_dialog;

namespace {
DialogView* view = nullptr;
}

void set_dialog_view(DialogView* v) {
    view = v;
}

void init_prog_dialogs() {
    engine_dialog = EngineDialogState{};
}
void shutdown_prog_dialogs() {
    engine_dialog = EngineDialogState{};
    view = nullptr;
}

int show_dialog(const std::string& caption, const std::string& text, const std::string& b1,
                const std::string& b2, const std::string& b3, int count) {
    if (count < 1 || count > 3) return -1;
    // Reset first so every early or unmapped answer reads -1; stop_if_question_closed runs after
    // either path.
    engine_dialog.dialog_result = -1;
    if (view) {
        engine_dialog.dialog_result = view->show_modal(caption, text, b1, b2, b3, count);
        stop_if_question_closed();
        return engine_dialog.dialog_result;
    }
    // No window of our own: the shell's guarded dialog shows it (or its policy answers).
    shell::MsgDlgButtons buttons = count == 1   ? shell::mbOK
                                   : count == 2 ? shell::mbYesNo
                                                : shell::mbYesNo | shell::mbCancel;
    shell::DialogContext ctx;
    ctx.purpose = count == 2 ? shell::DialogPurpose::engine_yes_no : shell::DialogPurpose::plain;
    std::int32_t r = shell::safe_message_dlg(caption + ": " + text, shell::mtConfirmation, buttons, 0, ctx);
    stop_if_question_closed();
    switch (r) {
    case shell::mrOk:
    case shell::mrYes:
        engine_dialog.dialog_result = 1;
        break;
    case shell::mrNo:
        engine_dialog.dialog_result = 2;
        break;
    case shell::mrCancel:
        engine_dialog.dialog_result = count == 3 ? 3 : -1;
        break;
    default:
        engine_dialog.dialog_result = -1;
        break;
    }
    return engine_dialog.dialog_result;
}

bool ask_yes_no(const std::string& caption, const std::string& question) {
    // CLI mode answers Yes without any output.
    if (cli_mode()) return true;
    out_line("");
    std::string q;
    for (char c : question) {
        if (c == BEL)
            out_beep();
        else
            q += c;
    }
    return show_dialog(caption, q + "?", "&Yes", "&No", "", 2) == 1;
}

ChipSelectLabels chip_select_labels() {
    std::uint32_t start = descriptor(desc_module_start);
    // The last address of the module: start 0x400000 with size 0x100000 gives an end of 0x4FFFFF.
    std::uint32_t end = start + descriptor(desc_module_size) - 1;
    return {"$" + shell::HexL(start), "$" + shell::HexL(end)};
}

bool chip_select_test_write() {
    return target_write_long(descriptor(desc_module_start), 0);
}

bool chip_select_test_read() {
    std::uint32_t v = 0;
    return target_read_long(descriptor(desc_module_start), v);
}

} // namespace engine
