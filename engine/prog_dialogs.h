#pragma once
// The engine's two small dialogs: the generic message dialog (caption, text, one to three buttons) and
// the chip-select diagnostics of external flash. The logic lives here; a window, when there is one,
// is a thin view installed through DialogView.

#include <cstdint>
#include <string>

namespace engine {

// The window side of the generic dialog: shows it modally and answers 1..3 for the button chosen,
// -1 for ESC. Without a view the guarded dialogs of the shell answer (headless policy or a script).
class DialogView {
public:
    virtual ~DialogView() = default;
    virtual int show_modal(const std::string& caption, const std::string& text, const std::string& b1,
                           const std::string& b2, const std::string& b3, int count) = 0;
};
void set_dialog_view(DialogView* view);

struct EngineDialogState {
    int dialog_result = -1;
};
extern EngineDialogState engine_dialog;

// TDialog1: 1..3 for the button chosen, -1 for ESC or a button count outside 1..3 (nothing shown).
int show_dialog(const std::string& caption, const std::string& text, const std::string& b1,
                const std::string& b2, const std::string& b3, int count);

// The engine's yes/no question: bells in the question sound and are removed; "?" is added.
// chalbrook answers Yes without asking.
bool ask_yes_no(const std::string& caption, const std::string& question);

// Chip-select diagnostics: the flash range shown and the two test accesses.
struct ChipSelectLabels {
    std::string start; // "$" + 8 hexadecimal digits
    std::string end;
};
ChipSelectLabels chip_select_labels();
bool chip_select_test_write(); // 32-bit 0 to the module start
bool chip_select_test_read();  // 32-bit read at the module start (value not shown)

void init_prog_dialogs();
void shutdown_prog_dialogs();

} // namespace engine
