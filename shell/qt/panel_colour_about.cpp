// TProg_Status, TChangeColor1 and TAboutBox.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/config_panel.h"
#include "shell/halbrook_main_window.h"
#include "shell/program_state.h"
#include "shell/qt/halbrook_windows.h"
#include "shell/status.h"

namespace shell::qt {

namespace {

// Which colour a label takes: the panel's text colour item, always navy (the algorithm's comments
// and the CRC value), or the window's own text colour.
enum class LabelColour { text_item, navy, window_text };
// One panel line: its object name, which is also the key refresh asks config_panel_label with and
// the name label() finds it back by, an optional fixed caption, and which colour its text takes.
struct PanelLabel {
    const char* name;
    const char* initial; // a fixed caption; nullptr: the model's text
    LabelColour colour;
};
// The lines are laid out in this order, top to bottom, and refresh walks the same table, so each
// name here must be unique among the panel's labels.
const PanelLabel kPanelLabels[] = {
    {"Windows_Prg_File_name", nullptr, LabelColour::text_item},
    {"Windows_Srec_File_Name", nullptr, LabelColour::text_item},
    {"Windows_Module_Base", nullptr, LabelColour::text_item},
    {"Windows_Serial_File_Name", nullptr, LabelColour::text_item},
    {"Windows_Next_Serial", nullptr, LabelColour::text_item},
    {"CommentLabel2", nullptr, LabelColour::navy},
    {"CommentLabel1", nullptr, LabelColour::navy},
    {"CommentLabel3", nullptr, LabelColour::navy},
    {"CommentLabel4", nullptr, LabelColour::navy},
    {"CommentLabel5", nullptr, LabelColour::navy},
    {"CommentLabel6", nullptr, LabelColour::navy},
    {"Device_Checksum_Name_Label", "Device CRC = ", LabelColour::window_text},
    {"Device_Checksum_Value_Label", nullptr, LabelColour::navy},
};

// The model calls this whenever the panel's contents change; it reaches the window through
// windows.config and does nothing while no panel exists.
void config_panel_changed() {
    if (windows.config) windows.config->refresh();
}

// Text and background both go through the label's palette; the background only shows on a label
// that fills it, such as the colour dialog's sample panel.
void colour_label(QLabel* l, Colour fg, Colour bg) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, to_qcolor(fg));
    p.setColor(QPalette::Window, to_qcolor(bg));
    l->setPalette(p);
}

} // namespace

// The lines are built first, then the window registers as windows.config and as the change hook
// before config_panel_create, so a change the model reports while it is created already finds
// labels to fill; refresh then fills them once more.
ConfigPanelWindow::ConfigPanelWindow(const std::string& algorithm_file_mask, QWidget* parent)
    : QWidget(parent) {
    setObjectName("TProg_Status");
    setWindowTitle("Configuration");
    setAutoFillBackground(true);
    // Every line keeps its whole height and width: a window too small for them scrolls instead of
    // pressing them together (a long file name is reached sideways).
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(this);
    area->setObjectName("Lines");
    area->setFrameShape(QFrame::NoFrame);
    // The lines widget follows the viewport's size, and once the viewport is smaller than the
    // lines need, the scroll bars take over.
    area->setWidgetResizable(true);
    area->viewport()->setAutoFillBackground(false); // the panel's colour shows through
    auto* lines = new QWidget(area);
    lines->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(lines);
    layout->setSpacing(2);
    for (const auto& pl : kPanelLabels) {
        auto* l = new QLabel(lines);
        l->setObjectName(pl.name);
        l->setTextFormat(Qt::PlainText); // file names and algorithm comments are shown as they are
        if (pl.initial) l->setText(pl.initial);
        layout->addWidget(l);
    }
    // The stretch below the last line keeps the lines packed at the top of a tall window.
    layout->addStretch();
    area->setWidget(lines);
    outer->addWidget(area);
    windows.config = this;
    config_panel.changed = &config_panel_changed;
    config_panel_create(algorithm_file_mask);
    refresh();
}

// The model is destroyed while the hook and windows.config still point here, so a change reported
// during config_panel_destroy still refreshes this window, whose labels live until the QWidget
// base destructor deletes them.
ConfigPanelWindow::~ConfigPanelWindow() {
    config_panel_destroy();
    config_panel.changed = nullptr;
    if (windows.config == this) windows.config = nullptr;
}

// Searches all descendants by object name; refresh passes only names from kPanelLabels, each of
// which the constructor made.
QLabel* ConfigPanelWindow::label(const char* name) const {
    return findChild<QLabel*>(name);
}

// Repaints everything from the model: first the panel's background, then for each table line its
// text, visibility and colours.
void ConfigPanelWindow::refresh() {
    QPalette p = palette();
    p.setColor(QPalette::Window, to_qcolor(config_panel.background));
    setPalette(p);
    for (const auto& pl : kPanelLabels) {
        QLabel* l = label(pl.name);
        // Fixed captions such as "Device CRC = " are set once in the constructor and never asked
        // of the model.
        if (!pl.initial) l->setText(qs(config_panel_label(pl.name)));
        // Only spaces counts as blank too: a text of " " trims to empty, so that line is hidden.
        l->setVisible(!l->text().trimmed().isEmpty()); // a blank line (no comment) takes no room
        // For example, Device_Checksum_Value_Label always gets clNavy, whatever text colour the
        // panel has, while its name label takes clWindowText.
        const Colour fg = pl.colour == LabelColour::text_item ? config_panel.text_colour
                          : pl.colour == LabelColour::navy    ? clNavy
                                                              : clWindowText;
        colour_label(l, fg, config_panel.background);
    }
}

void ConfigPanelWindow::keyPressEvent(QKeyEvent* e) {
    const QString t = e->text();
    const bool plain = !(e->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier));
    // One UTF-16 unit, not NUL and below 256, passes: 'é' (233) is forwarded as one char, while
    // Ctrl+C or a key without text, such as an arrow, falls through to QWidget.
    if (plain && t.size() == 1 && t[0].unicode() != 0 && t[0].unicode() < 256) {
        run_guarded([&] {
            char key = static_cast<char>(t[0].unicode());
            forward_key_to_command_box(key);
        });
        return;
    }
    QWidget::keyPressEvent(e);
}

ColourGrid::ColourGrid(QWidget* parent) : QWidget(parent) {
    setObjectName("ColorGrid1");
    // 132 pixels give each of the four cells at least 33, and each cell is drawn 2 pixels smaller,
    // so a gap shows between neighbours.
    setMinimumSize(132, 132);
}

// Draws the 16 kColourPalette entries with index i at column i % 4 and row i / 4, and marks the
// cells the dialog has picked as FG, BG or FG/BG.
void ColourGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto& d = colour_registry.dialog;
    // Integer division: a width of 134 gives 33-pixel cells and leaves 2 pixels unused at the
    // right.
    const int cw = width() / 4, ch = height() / 4;
    for (int i = 0; i < 16; ++i) {
        const QRect r((i % 4) * cw, (i / 4) * ch, cw - 2, ch - 2);
        p.fillRect(r, to_qcolor(kColourPalette[i]));
        p.setPen(Qt::gray);
        p.drawRect(r);
        QString mark;
        if (d.foreground_enabled && d.foreground_index == i) mark += "FG";
        // When foreground and background share an index the mark becomes "FG/BG".
        if (d.background_enabled && d.background_index == i) mark += mark.isEmpty() ? "BG" : "/BG";
        if (!mark.isEmpty()) {
            // These five fixed indexes get white text and every other cell black; changing
            // kColourPalette's order changes which cells these are.
            p.setPen(i == 0 || i == 1 || i == 4 || i == 8 || i == 12 ? Qt::white : Qt::black);
            p.drawText(r, Qt::AlignCenter, mark);
        }
    }
}

// The click maps to a cell exactly as paintEvent lays the cells out: x = 70 in a 132-wide grid
// gives column 70 / 33 = 2.
void ColourGrid::mousePressEvent(QMouseEvent* e) {
    // std::max(1, ...) keeps a grid narrower than 4 pixels from dividing by zero.
    const int col = static_cast<int>(e->position().x()) / std::max(1, width() / 4);
    const int row = static_cast<int>(e->position().y()) / std::max(1, height() / 4);
    // Clicks in the leftover strip are dropped: x = 133 in a 134-wide grid gives column 4.
    if (col < 0 || col > 3 || row < 0 || row > 3) return;
    if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
    // The cell index is row * 4 + col, 0 to 15; the left button passes true and the right button
    // false.
    run_guarded([&] { colour_dialog_grid_click(row * 4 + col, e->button() == Qt::LeftButton); });
    // The dialog answers this signal with refresh, which also repaints the grid.
    emit changed();
}

ColourDialog::ColourDialog(QWidget* parent, std::function<bool()> help)
    : QDialog(parent), help_(std::move(help)) {
    setObjectName("TChangeColor1");
    setWindowTitle("Change Window Colors ...");
    resize(446, 296);
    auto* top = new QHBoxLayout;
    list_ = new QListWidget(this);
    list_->setObjectName("OvcVirtualListbox1");
    list_->setFont(fixed_font());
    auto* right = new QVBoxLayout;
    grid_ = new ColourGrid(this);
    auto* group = new QGroupBox("Use Defaults For:", this);
    auto* gl = new QVBoxLayout(group);
    fg_default_ = new QCheckBox("Foreground", group);
    bg_default_ = new QCheckBox("Background", group);
    gl->addWidget(fg_default_);
    gl->addWidget(bg_default_);
    right->addWidget(grid_);
    right->addWidget(group);
    top->addWidget(list_, 1);
    top->addLayout(right);
    auto* bottom = new QVBoxLayout;
    error_label_ = new QLabel(this);
    error_label_->setObjectName("ErrorLabel");
    error_label_->setTextFormat(Qt::PlainText);
    QFont bold = error_label_->font();
    bold.setBold(true);
    error_label_->setFont(bold);
    colour_label(error_label_, clMaroon, clBtnFace);
    error_label_->hide();
    sample_ = new QLabel("This is a sample of what the text in the window will look like.", this);
    sample_->setObjectName("Panel1");
    sample_->setTextFormat(Qt::PlainText);
    sample_->setAutoFillBackground(true);
    sample_->setFrameShape(QFrame::Panel);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    auto* help_button = new QPushButton("Help", this);
    help_button->setObjectName("BitBtn4");
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help_button);
    bottom->addWidget(error_label_);
    bottom->addWidget(sample_);
    bottom->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);

    // Each timeout calls refresh, which starts the timer again while the model's hint_timer_ms
    // stays nonzero, so the model ends the repeats by clearing it.
    hint_timer_.setSingleShot(true);
    connect(&hint_timer_, &QTimer::timeout, this, [this] {
        run_guarded([] { colour_dialog_hint_timer(); });
        refresh();
    });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // filling_ is set while run and showEvent clear, fill or preselect the list, whose
        // currentRowChanged must not reach the model as a user's choice; row -1 comes from an
        // empty list.
        if (filling_ || row < 0) return;
        run_guarded([row] { colour_dialog_select(row); });
        refresh();
    });
    connect(grid_, &ColourGrid::changed, this, [this] { refresh(); });
    // clicked fires only on user clicks, not on setChecked, so refresh updating the boxes does not
    // call back into the model.
    connect(fg_default_, &QCheckBox::clicked, this, [this](bool on) {
        run_guarded([on] { colour_dialog_foreground_default_click(on); });
        refresh();
    });
    connect(bg_default_, &QCheckBox::clicked, this, [this](bool on) {
        run_guarded([on] { colour_dialog_background_default_click(on); });
        refresh();
    });
    // OK tells the model first and then accepts.
    connect(ok, &QPushButton::clicked, this, [this] {
        run_guarded([] { colour_dialog_ok(); });
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Cancel, ESC and the close box all end in rejected, so every way out except OK calls
    // colour_dialog_cancel.
    connect(this, &QDialog::rejected, this, [] { run_guarded([] { colour_dialog_cancel(); }); });
    connect(help_button, &QPushButton::clicked, this, [this] { open_help(help_); });
    // The colour item list is made here and freed in the destructor.
    create_colour_item_list();
    windows.colours = this;
}

ColourDialog::~ColourDialog() {
    free_colour_item_list();
    if (windows.colours == this) windows.colours = nullptr;
}

// Fills the list from the registry, fits the list to its names, shows the dialog modally and
// reports whether any colour changed.
bool ColourDialog::run() {
    filling_ = true;
    list_->clear();
    // Rows follow the registry's iteration order, which fixes the row numbers colour_dialog_select
    // receives.
    for (const auto& [name, item] : colour_registry.items)
        list_->addItem(qs(name));
    filling_ = false;
    // Every item whole, none half shown: the list as wide as its widest name and as tall as its rows.
    const int frame = 2 * list_->frameWidth();
    // The 4 extra pixels leave room past the widest name, inside both frame edges.
    list_->setMinimumWidth(list_->sizeHintForColumn(0) + frame + 4);
    // For example, 12 items with 16-pixel rows and a 1-pixel frame need 12 * 16 + 2 = 194 pixels;
    // an empty list still reserves one row.
    list_->setMinimumHeight(std::max(1, list_->count()) * std::max(1, list_->sizeHintForRow(0)) + frame);
    adjustSize();
    exec();
    return colour_registry.colours_changed;
}

// Runs every time the dialog appears, after layout, so the model gets the list's real viewport
// width and the width of one digit.
void ColourDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    run_guarded([this] {
        colour_dialog_show(list_->viewport()->width(), QFontMetrics(list_->font()).horizontalAdvance('1'));
    });
    filling_ = true;
    // Puts back the model's selected row without reporting it through currentRowChanged.
    list_->setCurrentRow(colour_registry.dialog.selected_row);
    filling_ = false;
    refresh();
}

void ColourDialog::refresh() {
    const auto& d = colour_registry.dialog;
    fg_default_->setEnabled(d.foreground_default_enabled);
    bg_default_->setEnabled(d.background_default_enabled);
    fg_default_->setChecked(d.foreground_default_checked);
    bg_default_->setChecked(d.background_default_checked);
    error_label_->setText(qs(d.error_label));
    error_label_->setVisible(d.error_label_visible);
    // A running timer is left alone, so repeated refreshes do not delay the pending hint.
    if (d.hint_timer_ms && !hint_timer_.isActive()) hint_timer_.start(static_cast<int>(d.hint_timer_ms));
    colour_label(sample_, d.sample_foreground, d.sample_background);
    grid_->update();
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("TAboutBox");
    setWindowTitle("About");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* layout = new QVBoxLayout(this);
    // Object name and text for each line; nullptr takes program_state.version_text.
    const char* const texts[][2] = {
        {"ProductName", kHalbrookTitle},  {"Version", nullptr},
        {"Copyright", kAboutCopyright},   {"Comments", kAboutComments},
        {"ProductName2", kHalbrookTitle}, {"OperatingSystem1", kAboutOperatingSystem},
    };
    for (const auto& t : texts) {
        auto* l = new QLabel(t[1] ? QString(t[1]) : qs(program_state.version_text), this);
        l->setObjectName(t[0]);
        l->setTextFormat(Qt::PlainText);
        layout->addWidget(l, 0, std::string(t[0]) == "OperatingSystem1" ? Qt::AlignRight : Qt::Alignment());
    }
    auto* ok = new QPushButton("OK", this);
    // OK only hides the box, so the same object can be shown again.
    connect(ok, &QPushButton::clicked, this, &QDialog::hide);
    layout->addWidget(ok, 0, Qt::AlignCenter);
}

} // namespace shell::qt
