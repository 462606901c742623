/*
 * Builds and owns the two algorithm dialogs: a modal list in a fixed-width font that shows
 * algorithm source lines, and a form for a custom trim reference frequency. Both live in the
 * global algorithm_forms state. Each create function deletes any earlier instance before building
 * a new one. The source window is also registered with the engine as its source view, and its
 * destructor withdraws that registration. The trim form's edit box is enabled only while its
 * checkbox is ticked, and each finished edit is checked by the engine, which may revert it.
 */
#include "engine/qt/algorithm_forms.h"

#include <QCheckBox>
#include <QFont>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "engine/qt/engine_forms.h"
#include "shell/dialogs.h"
#include "shell/qt/qt_shell.h"

namespace engine::qt {

using shell::qt::qs;

// Holds the one instance of each form; a null pointer means that form is not built, so create and
// destroy can delete it without a check.
AlgorithmFormsState algorithm_forms;

// ---------------------------------------------------------------------------------------------------
// TAlgorithm_Source_window

AlgorithmSourceWindow::AlgorithmSourceWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("TAlgorithm_Source_window");
    setWindowTitle("Show Algorithm Source");
    resize(811, 480);
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName("ListBox1");
    list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(list_);
    done_ = new QPushButton("&Done", this);
    done_->setObjectName("Done_Button");
    done_->setMinimumWidth(75);
    auto* row = new QHBoxLayout;
    row->addSpacing(16);
    row->addWidget(done_);
    row->addStretch();
    layout->addLayout(row);
    // Done ends the modal run with Accepted, the same result Esc gives in keyPressEvent.
    connect(done_, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
}

AlgorithmSourceWindow::~AlgorithmSourceWindow() {
    // Clears the engine's view and the pointer only when this window is the registered one, so
    // deleting any other instance leaves the registration alone.
    if (algorithm_forms.source == this) {
        engine::set_algorithm_source_view(nullptr);
        algorithm_forms.source = nullptr;
    }
}

void AlgorithmSourceWindow::show_modal(const std::vector<std::string>& lines) {
    // Clearing first means a second showing replaces the lines rather than adding to them.
    list_->clear();
    for (const std::string& line : lines)
        list_->addItem(qs(line));
    shell::qt::limit_to_screen(this); // 811 pixels wide where the screen has room
    shell::qt::exec_modal(*this);
}

void AlgorithmSourceWindow::keyPressEvent(QKeyEvent* e) {
    // Esc closes as Done does; other keys do nothing to the window.
    if (e->key() == Qt::Key_Escape) {
        done(QDialog::Accepted);
        return;
    }
    QDialog::keyPressEvent(e);
}

// ---------------------------------------------------------------------------------------------------
// TTrimCenterFrequencyForm

TrimCenterFrequencyForm::TrimCenterFrequencyForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TTrimCenterFrequencyForm");
    setWindowTitle("Trim Center Frequency");
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    auto plain = [this](const char* text) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    auto bold = [&plain](const char* text) {
        QLabel* l = plain(text);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        return l;
    };
    auto* grid = new QGridLayout(this);
    auto* range = new QHBoxLayout;
    range->addWidget(plain("Default trim reference frequency is :"));
    range->addWidget(bold("32768.0"));
    range->addWidget(plain("Hz. (Valid Range:"));
    range->addWidget(bold("31250.0"));
    range->addWidget(plain("to"));
    range->addWidget(bold("39060.0"));
    range->addWidget(plain(" Hz)"));
    range->addStretch();
    grid->addLayout(range, 0, 0, 1, 3);
    QLabel* details = plain("Click for trim details.");
    details->setStyleSheet("color: navy; text-decoration: underline;");
    grid->addWidget(details, 1, 0, 1, 3);
    checkbox_ = new QCheckBox("Use custom trim reference frequency :", this);
    checkbox_->setObjectName("custom_trim_checkbox");
    grid->addWidget(checkbox_, 2, 0);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("custom_trim_editbox");
    edit_->setMaxLength(10);
    // Allows up to seven digits, then an optional point with up to two decimals, e.g. "39060.25";
    // 7 + 1 + 2 gives the maximum length of 10.
    edit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]{0,7}(\\.[0-9]{0,2})?"), edit_));
    // Starts disabled to match the unticked checkbox; the toggled connection below keeps the two
    // in step afterwards.
    edit_->setEnabled(false);
    grid->addWidget(edit_, 2, 1);
    grid->addWidget(plain("Hz"), 2, 2);
    commit_ = new QPushButton("&Commit Trim Change", this);
    cancel_ = new QPushButton("C&ancel", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(commit_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, 3, 0, 1, 3);
    connect(checkbox_, &QCheckBox::toggled, edit_, &QLineEdit::setEnabled);
    // editingFinished fires on Enter or when focus leaves the box, so the check runs once per
    // finished edit rather than on every key.
    connect(edit_, &QLineEdit::editingFinished, this,
            [this] { shell::qt::run_guarded([this] { custom_trim_editboxExit(); }); });
    connect(commit_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TrimCenterFrequencyForm::custom_trim_editboxExit() {
    bool reverted = false;
    const double kept = engine::trim_reference_checked(edit_->text().toDouble(), reverted);
    if (!reverted) return;
    // Shows the kept value with one decimal, e.g. 32768 becomes "32768.0", before the message
    // explains the revert.
    edit_->setText(QString::number(kept, 'f', 1));
    shell::safe_message_dlg(engine::kTrimRevertedText, shell::mtInformation, shell::mbOK, 0);
}

// ---------------------------------------------------------------------------------------------------

void create_algorithm_source_window(QWidget* parent) {
    // The old window's destructor withdraws its registration before the new one is registered on
    // the next line.
    delete algorithm_forms.source;
    algorithm_forms.source = new AlgorithmSourceWindow(parent);
    engine::set_algorithm_source_view(algorithm_forms.source);
}

void create_trim_center_frequency_form(QWidget* parent) {
    delete algorithm_forms.trim;
    algorithm_forms.trim = new TrimCenterFrequencyForm(parent);
    centre_on_screen(algorithm_forms.trim);
}

void destroy_algorithm_forms() {
    delete algorithm_forms.source; // its destructor takes it off SA
    delete algorithm_forms.trim;
    // Resets both pointers to null so a later create or destroy does not delete the freed forms
    // again.
    algorithm_forms = AlgorithmFormsState{};
}

} // namespace engine::qt
