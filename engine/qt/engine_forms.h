// The engine's own forms in halbrook: the generic message dialog (TDialog1), which the engine's
// questions reach through engine::DialogView, and the chip-select diagnostics of external flash
// (TChipSelectDiagnosticsForm), shown from the main window's Diagnostics menu. Thin views over
// engine/prog_dialogs; every text is shown as plain text.
#pragma once

#include <QDialog>
#include <string>

#include "engine/prog_dialogs.h"

class QKeyEvent;
class QLabel;
class QPushButton;
class QShowEvent;

namespace engine::qt {

class Dialog1 : public QDialog, public engine::DialogView {
    Q_OBJECT
public:
    explicit Dialog1(QWidget* parent = nullptr);
    ~Dialog1() override;
    // Modal; 1..3 for the button chosen, -1 for ESC, a close without a button, or a count outside 1..3.
    int show_modal(const std::string& caption, const std::string& text, const std::string& b1,
                   const std::string& b2, const std::string& b3, int count) override;
    QLabel* label() const { return label_; }
    QPushButton* button(int i) const; // 1..3

public slots:
    void reject() override; // ESC and the close box: nothing chosen

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QLabel* label_;
    QPushButton* buttons_[3];
};

class ChipSelectDiagnosticsForm : public QDialog {
    Q_OBJECT
public:
    explicit ChipSelectDiagnosticsForm(QWidget* parent = nullptr);
    ~ChipSelectDiagnosticsForm() override;
    void run(); // modal
    QLabel* start_label() const { return start_; }
    QLabel* end_label() const { return end_; }
    QPushButton* write_button() const { return write_; }
    QPushButton* read_button() const { return read_; }
    QLabel* note_label() const { return note_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void test_write();
    void test_read();
    QLabel* start_;
    QLabel* end_;
    QLabel* note_; // why the tests are off (no module chosen); hidden otherwise
    QPushButton* write_;
    QPushButton* read_;
};

// The instances halbrook made (nullptr before and after).
struct EngineFormsState {
    Dialog1* dialog1 = nullptr;
    ChipSelectDiagnosticsForm* chip_select = nullptr;
};
extern EngineFormsState engine_forms;

// Form creation in the program's fixed order; the message dialog becomes the engine's dialog view.
void create_chip_select_form(QWidget* parent);
void create_dialog1(QWidget* parent);
// Both forms gone; the engine's questions fall back to the shell's guarded dialogs.
void destroy_engine_forms();
// The main window's "Start Chip Select Diagnostics".
void show_chip_select_diagnostics();

// Centres a top-level window on the screen it is on (the primary one before it shows).
void centre_on_screen(QWidget* w);

// Status line written when a test access found no target.
inline constexpr const char* kChipSelectWriteFailed = "Chip select test write: the target did not answer.";
inline constexpr const char* kChipSelectReadFailed = "Chip select test read: the target did not answer.";
inline constexpr const char* kChipSelectNoModule =
    "No module is chosen: choose a module (CM) before testing its flash memory.";

} // namespace engine::qt
