/*
 * Builds the engine's two Qt forms and keeps the live instances in engine_forms: a three-button
 * message dialog that answers the engine's questions, and a chip-select diagnostics form whose
 * buttons each make one test access to external flash. Each constructor records itself in
 * engine_forms, and each destructor clears its slot only while that slot still holds it, so the
 * create functions can delete an old form and build a new one. create_dialog1 also hands the new
 * dialog to engine::set_dialog_view, and destroy_engine_forms takes that view away before deleting
 * both forms. Button handlers run inside run_guarded.
 */
#include "engine/qt/engine_forms.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "engine/engine_state.h"
#include "engine/prog_target.h"
#include "shell/qt/qt_shell.h"
#include "shell/status.h"

namespace engine::qt {

using shell::qt::qs;
using shell::qt::run_guarded;

// The live forms: constructors fill a slot, destructors empty their own, and destroy_engine_forms
// resets both.
EngineFormsState engine_forms;

namespace {

// Plain text so that a "<" or "&" in the text shows as typed; the object name lets the widget be
// found by name.
QLabel* plain_label(const QString& text, QWidget* parent, const char* name = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    if (name) l->setObjectName(name);
    return l;
}

// The letter after a single "&" in a caption ("&&" is a literal "&"); 0 when there is none.
QChar mnemonic(const QString& caption) {
    // Stops one short of the end, so a trailing "&" has no letter and gives a null QChar. Example:
    // "Save && &Quit" skips the "&&" pair, then returns 'Q'.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        return caption[i + 1].toUpper();
    }
    return QChar();
}

} // namespace

void centre_on_screen(QWidget* w) {
    // A window not yet shown may have no screen, so the primary one stands in; with no screen at
    // all the window is left where it is.
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    // The frame includes the title bar, so the whole window is centred, not just its client area.
    QRect frame = w->frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    w->move(frame.topLeft());
}

// ---------------------------------------------------------------------------------------------------
// TDialog1

Dialog1::Dialog1(QWidget* parent) : QDialog(parent) {
    setObjectName("TDialog1");
    setWindowTitle("Dialog");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    // The client area it always had; a longer text makes it grow rather than be cut off.
    setMinimumSize(317, 150);
    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setFrameShape(QFrame::StyledPanel);
    auto* pl = new QVBoxLayout(panel);
    // The text names files and addresses: shown as it is, never as markup.
    label_ = plain_label("", panel, "Label1");
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pl->addWidget(label_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    // Button i finishes the dialog with i + 1, which gives show_modal its 1..3 answers.
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString("Button%1").arg(i + 1));
        b->setAutoDefault(true);
        const int result = i + 1;
        connect(b, &QPushButton::clicked, this,
                [this, result] { run_guarded([this, result] { done(result); }); });
        buttons_[i] = b;
        row->addWidget(b);
    }
    row->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addLayout(row);
    engine_forms.dialog1 = this;
}

Dialog1::~Dialog1() {
    // The view is cleared only while this dialog is still the registered one, so deleting any
    // other instance leaves the current view alone.
    if (engine_forms.dialog1 == this) {
        engine::set_dialog_view(nullptr);
        engine_forms.dialog1 = nullptr;
    }
}

QPushButton* Dialog1::button(int i) const {
    // Example: button(1) is buttons_[0]; button(0) or button(4) gives nullptr.
    return i >= 1 && i <= 3 ? buttons_[i - 1] : nullptr;
}

int Dialog1::show_modal(const std::string& caption, const std::string& text, const std::string& b1,
                        const std::string& b2, const std::string& b3, int count) {
    if (count < 1 || count > 3) return -1;
    // A question asked while one is open (from a handler inside its loop) answers nothing chosen.
    if (isVisible()) return -1;
    // Every button gets its caption, but only the first count stay visible; with count 2, Button3
    // is hidden.
    const std::string* captions[3] = {&b1, &b2, &b3};
    for (int i = 0; i < 3; ++i) {
        buttons_[i]->setText(qs(*captions[i]));
        buttons_[i]->setVisible(i < count);
    }
    label_->setText(qs(text));
    setWindowTitle(qs(caption));
    // Any way out of the loop that does not call done() then still reads as nothing chosen.
    setResult(-1);
    // Resizes to the new text and captions; the minimum size stays the floor.
    adjustSize();
    buttons_[0]->setDefault(true);
    buttons_[0]->setFocus();
    // The engine's questions come up by themselves: a Return or a letter typed for the window below must
    // not answer them.
    const int r = shell::qt::exec_modal(*this, shell::qt::TypedAhead::dropped);
    // The program's end stops the loop without a button: nothing was chosen, and nothing stays up.
    hide();
    // Any other result, such as 0 from a plain close, becomes -1.
    return r >= 1 && r <= 3 ? r : -1;
}

void Dialog1::reject() {
    // Overrides QDialog's Rejected (0) so that ESC and the close box give the same -1 as every
    // other dismissal.
    done(-1);
}

void Dialog1::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        run_guarded([this] { reject(); });
        return;
    }
    // A button's underlined letter answers without Alt, as the program's dialogs always did.
    const bool plain = !(e->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier));
    const QString t = e->text();
    if (plain && t.size() == 1) {
        const QChar key = t[0].toUpper();
        for (QPushButton* b : buttons_) {
            // Hidden buttons beyond count, and disabled ones, cannot be answered by their letter.
            if (!b->isVisible() || !b->isEnabled()) continue;
            const QChar m = mnemonic(b->text());
            if (!m.isNull() && m == key) {
                b->click();
                return;
            }
        }
    }
    // Keys no button took, such as Return on the default button, go on to QDialog.
    QDialog::keyPressEvent(e);
}

void Dialog1::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Centred after the base show, when the size is final; focus goes back to the first button on
    // every show.
    centre_on_screen(this);
    buttons_[0]->setFocus();
}

// ---------------------------------------------------------------------------------------------------
// TChipSelectDiagnosticsForm

ChipSelectDiagnosticsForm::ChipSelectDiagnosticsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TChipSelectDiagnosticsForm");
    setWindowTitle("Chip Select Diagnostics for External Flash Memories ");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* intro = plain_label("These tests help to check the wiring of an external flash memory that the "
                              "chosen module programs through chip selects. Each button makes one access "
                              "to the beginning of the flash memory, so that the ~CS, ~WE and ~OE lines "
                              "can be watched on the hardware with a scope or logic analyser.",
                              this, "ExplanationLabel");
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    grid->addWidget(plain_label("Flash Address Start (Physical Address for Programming) : ", this,
                                "FlashAddressStartLabel"),
                    0, 0);
    start_ = plain_label("", this, "FlashAddressStartValueLabel");
    grid->addWidget(start_, 0, 1);
    grid->addWidget(
        plain_label("Flash Address End (Physical Address for Programming) : ", this, "FlashAddressEndLabel"),
        1, 0);
    end_ = plain_label("", this, "FlashAddressEndValueLabel");
    grid->addWidget(end_, 1, 1);
    layout->addLayout(grid);

    write_ = new QPushButton("Test WRITE to beginning of External Flash Memory", this);
    write_->setObjectName("TestFlashWriteStartButton");
    // Not auto-default, so Return never starts a flash access by itself.
    write_->setAutoDefault(false);
    connect(write_, &QPushButton::clicked, this, [this] { run_guarded([this] { test_write(); }); });
    layout->addWidget(write_);
    layout->addWidget(plain_label("* ~CS and ~WE should pulse low.", this, "TestFlashWriteStartLabel"));

    read_ = new QPushButton("Test READ from the beginning of External Flash Memory", this);
    read_->setObjectName("TestFlashReadStartButton");
    read_->setAutoDefault(false);
    connect(read_, &QPushButton::clicked, this, [this] { run_guarded([this] { test_read(); }); });
    layout->addWidget(read_);
    layout->addWidget(plain_label("* ~CS and ~OE should pulse low.", this, "TestFlashReadStartLabel"));

    layout->addWidget(plain_label("* Both of these statements assume that the ~CS, ~OE, and ~WE lines are "
                                  "active low.",
                                  this, "ActiveLowNoteLabel"));
    // Hidden until showEvent finds that no algorithm is loaded.
    note_ = plain_label(kChipSelectNoModule, this, "NoModuleLabel");
    note_->setWordWrap(true);
    note_->hide();
    layout->addWidget(note_);
    engine_forms.chip_select = this;
}

ChipSelectDiagnosticsForm::~ChipSelectDiagnosticsForm() {
    if (engine_forms.chip_select == this) engine_forms.chip_select = nullptr;
}

void ChipSelectDiagnosticsForm::run() {
    // A second call while the form is open does nothing; otherwise it runs modally and is hidden
    // afterwards.
    if (isVisible()) return;
    exec();
    hide();
}

void ChipSelectDiagnosticsForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Refreshed on every show, since the chosen module and its addresses can change between
    // openings.
    run_guarded([this] {
        const engine::ChipSelectLabels l = engine::chip_select_labels();
        start_->setText(qs(l.start));
        end_->setText(qs(l.end));
        // Without a chosen module the start address means nothing: a write there could land on the
        // target's registers at 0, so the tests wait for a module.
        const bool ready = engine::eng.algorithm_loaded;
        write_->setEnabled(ready);
        read_->setEnabled(ready);
        note_->setVisible(!ready);
    });
    // Sized after the labels and the note are set, so the window fits whichever of them are
    // showing, then centred.
    adjustSize();
    centre_on_screen(this);
}

void ChipSelectDiagnosticsForm::test_write() {
    // The same gate as the enabled state, so a call with no module loaded makes no access.
    if (!engine::eng.algorithm_loaded) return;
    const bool ok = engine::chip_select_test_write();
    // Target memory changed behind the memory windows' cache.
    engine::prog_target().cache_invalidate();
    if (!ok) shell::writeln_status(kChipSelectWriteFailed);
}

void ChipSelectDiagnosticsForm::test_read() {
    if (!engine::eng.algorithm_loaded) return;
    if (!engine::chip_select_test_read()) shell::writeln_status(kChipSelectReadFailed);
}

// ---------------------------------------------------------------------------------------------------

void create_chip_select_form(QWidget* parent) {
    // Deleting the old form empties its slot; the new form records itself in its constructor, so
    // nothing is stored here.
    delete engine_forms.chip_select;
    new ChipSelectDiagnosticsForm(parent);
}

void create_dialog1(QWidget* parent) {
    delete engine_forms.dialog1;
    // The old dialog is deleted before the new one exists; its destructor takes away the view, and
    // the new dialog becomes it.
    engine::set_dialog_view(new Dialog1(parent));
}

void destroy_engine_forms() {
    // The view is taken away before anything is deleted, so the engine never reaches a deleted
    // dialog.
    engine::set_dialog_view(nullptr);
    delete engine_forms.dialog1;
    delete engine_forms.chip_select;
    engine_forms = EngineFormsState{};
}

void show_chip_select_diagnostics() {
    // Does nothing when the form was never made or is gone.
    if (engine_forms.chip_select) engine_forms.chip_select->run();
}

} // namespace engine::qt
