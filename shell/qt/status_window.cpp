// Tstatus1: the view of the status model.
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "shell/halbrook_status_view.h"
#include "shell/program_state.h"
#include "shell/qt/halbrook_windows.h"
#include "shell/status_window_model.h"

namespace shell::qt {

// StatusWindow sets status in its constructor and clears it in its destructor only if it still
// points there. status_view_changed and QtKeyForwarder read through it and do nothing while the
// pointer is null.
QtWindows windows;

namespace {

// Installed as status_view.changed by the StatusWindow constructor. It re-syncs the scroll bars,
// redraws the list and refreshes the status bar.
void status_view_changed() {
    if (windows.status) {
        windows.status->list()->model_changed();
        windows.status->refresh_status_bar();
    }
}

// Sets both text roles and both background roles, so a QLabel (WindowText/Window) and a QLineEdit
// (Text/Base) are coloured by the same call.
QPalette coloured(QWidget* w, Colour fg, Colour bg) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, to_qcolor(fg));
    p.setColor(QPalette::Text, to_qcolor(fg));
    p.setColor(QPalette::Window, to_qcolor(bg));
    p.setColor(QPalette::Base, to_qcolor(bg));
    return p;
}

} // namespace

// Columns are placed at column times the advance of '1', which counts on every character sharing
// one width.
QFont fixed_font() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::TypeWriter);
    return f;
}

// StrongFocus lets the list take keys from a click or Tab; keyPressEvent forwards them.
StatusList::StatusList(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(fixed_font());
    setFocusPolicy(Qt::StrongFocus);
    // Lines wider than the window are reached sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

// widest_px_ only grows. Each piece ends at column*cw plus its own advance: for example, column
// 10, cw 8 and a 40 px text give 120. The column is clamped to 0xFFFF so the product stays within
// int.
void StatusList::line_written(const std::string& text) {
    // As paintEvent draws it: each piece at its column, in the font's own advances.
    const QFontMetrics fm(font());
    const int cw = fm.horizontalAdvance('1');
    int wide = 0;
    for (const auto& seg : status_view_segments(text, false))
        wide = std::max(wide, static_cast<int>(std::min<std::size_t>(seg.column, 0xFFFF)) * cw +
                                  fm.horizontalAdvance(qs(seg.text)));
    if (wide <= widest_px_) return;
    widest_px_ = wide;
    sync_scroll_bar();
}

// Vertical range example: 50 rows with 20 visible gives 0..30 and a page of 20, with at least one
// visible row assumed. syncing_ stops scrollContentsBy from writing these values back into the
// model while they are set.
void StatusList::sync_scroll_bar() {
    const auto& v = status_view;
    const std::size_t rows = std::max<std::size_t>(1, v.visible_rows);
    const int max_top = v.row_count > rows ? static_cast<int>(v.row_count - rows) : 0;
    const int cw = QFontMetrics(font()).horizontalAdvance('1');
    const int wide = 4 + widest_px_;
    syncing_ = true;
    verticalScrollBar()->setRange(0, max_top);
    verticalScrollBar()->setPageStep(static_cast<int>(rows));
    verticalScrollBar()->setValue(static_cast<int>(v.top_row));
    horizontalScrollBar()->setRange(0, std::max(0, wide - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(cw);
    syncing_ = false;
}

void StatusList::model_changed() {
    sync_scroll_bar();
    // A running command keeps the event loop busy between its key polls: its progress lines are
    // drawn at once.
    if (program_state.command_busy)
        viewport()->repaint();
    else
        viewport()->update();
}

// A sideways move only needs a redraw, because paintEvent reads the horizontal bar itself. A
// vertical move made by the user goes to the model.
void StatusList::scrollContentsBy(int dx, int) {
    if (dx != 0) viewport()->update();
    if (syncing_) return;
    status_view_scroll_to(static_cast<std::size_t>(verticalScrollBar()->value()));
}

// One extra row covers a partly shown last row: a 100 px viewport with 16 px rows draws 7. Text
// sits at its column from a 2 px margin, with the baseline at the row top plus the ascent.
void StatusList::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const auto& v = status_view;
    p.fillRect(viewport()->rect(), to_qcolor(v.list_background));
    const QFontMetrics fm(font());
    const int rh = fm.height();
    const int cw = fm.horizontalAdvance('1');
    const int rows = viewport()->height() / std::max(1, rh) + 1;
    const int left = 2 - horizontalScrollBar()->value();
    for (int i = 0; i < rows; ++i) {
        const std::size_t row = v.top_row + static_cast<std::size_t>(i);
        if (row >= status_line_count()) break;
        const bool selected = static_cast<int>(row) == v.selected;
        const QRect r(0, i * rh, viewport()->width(), rh);
        if (selected) p.fillRect(r, to_qcolor(v.selected_background));
        for (const auto& seg : status_view_segments(status_line(row), selected)) {
            p.setPen(to_qcolor(seg.colour));
            p.drawText(QPoint(left + static_cast<int>(seg.column) * cw, i * rh + fm.ascent()), qs(seg.text));
        }
    }
}

// The model learns the viewport and character sizes in pixels before the bars are synced, since
// the vertical range depends on its visible rows.
void StatusList::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    const QFontMetrics fm(font());
    status_view_resize(viewport()->width(), fm.horizontalAdvance('1'), viewport()->height(), fm.height());
    sync_scroll_bar();
}

// Only an unmodified single character with code 1 to 255 is forwarded; other keys keep the scroll
// area's navigation.
void StatusList::keyPressEvent(QKeyEvent* e) {
    const QString t = e->text();
    const bool plain = !(e->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier));
    if (plain && t.size() == 1 && t[0].unicode() < 256 && t[0].unicode() != 0) {
        run_guarded([&] {
            char key = static_cast<char>(t[0].unicode());
            forward_key_to_command_box(key);
        });
        e->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

// The clicked row is top_row plus y divided by the row height. A click below the last line clears
// the selection to -1.
void StatusList::mousePressEvent(QMouseEvent* e) {
    const int rh = QFontMetrics(font()).height();
    const std::size_t row =
        status_view.top_row + static_cast<std::size_t>(e->position().y() / std::max(1, rh));
    status_view.selected = row < status_line_count() ? static_cast<int>(row) : -1;
    viewport()->update();
}

// The hook and windows.status are set before the create calls, so changes made during creation
// already reach this window. Lines that were stored before the window existed are then measured,
// so the sideways range covers them. The edit box passes only the last character typed on to
// status_key_entry.
StatusWindow::StatusWindow(std::function<bool()> help, QWidget* parent)
    : QWidget(parent), help_(std::move(help)) {
    setObjectName("Tstatus1");
    setWindowTitle(" Status Window");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    list_ = new StatusList(this);
    list_->setObjectName("Listbox1");
    edit_ = new QLineEdit(this);
    edit_->setObjectName("Edit1");
    edit_->setMaxLength(250);
    edit_->hide();
    status_bar_ = new QLabel(this);
    status_bar_->setObjectName("Panel2");
    status_bar_->setTextFormat(Qt::PlainText);
    status_bar_->setFixedHeight(25);
    status_bar_->setAutoFillBackground(true);
    status_bar_->setContentsMargins(2, 0, 0, 0);
    layout->addWidget(list_, 1);
    layout->addWidget(edit_);
    layout->addWidget(status_bar_);
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (!t.isEmpty()) run_guarded([&] { status_key_entry(static_cast<char>(t.back().toLatin1())); });
    });

    windows.status = this;
    status_view.changed = &status_view_changed;
    // The model part of FormCreate: working directory, status bar, colour items.
    status_window_create();
    status_view_create();
    add_status_sink(this);
    for (std::size_t i = 0; i < status_line_count(); ++i)
        list_->line_written(status_line(i));
    refresh_status_bar();
}

// The steps of the constructor are undone here in reverse order.
StatusWindow::~StatusWindow() {
    remove_status_sink(this);
    status_view_destroy();
    status_view.changed = nullptr;
    if (windows.status == this) windows.status = nullptr;
}

void StatusWindow::bell() {
    QApplication::beep();
}

void StatusWindow::line_added(std::size_t, const std::string& text) {
    list_->line_written(text);
}

void StatusWindow::line_changed(std::size_t, const std::string& text) {
    list_->line_written(text);
}

// Only an emptied store resets the width. Dropping the oldest line past the cap keeps the widest
// width.
void StatusWindow::lines_dropped(std::size_t) {
    if (status_line_count() == 0) list_->lines_cleared();
}

// Text is set only when it changed. It is painted at once while a command is busy or when it is
// not "Ready". Palettes are reapplied on every call, so colour changes take effect.
void StatusWindow::refresh_status_bar() {
    const auto& v = status_view;
    const QString text = qs(status_window.status_bar_text);
    if (status_bar_->text() != text) {
        status_bar_->setText(text);
        if (program_state.command_busy || text != "Ready") status_bar_->repaint();
    }
    status_bar_->setPalette(coloured(status_bar_, v.status_bar_text, v.status_bar_background));
    edit_->setPalette(coloured(edit_, v.edit_text, v.edit_background));
}

// The list takes focus so that typed keys are forwarded from the start.
void StatusWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    list_->setFocus();
}

void StatusWindow::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    QAction* help = menu.addAction("&Help...");
    if (menu.exec(e->globalPos()) == help) open_help(help_);
}

void QtKeyForwarder::to_command_box(char key) {
    status_key_entry(key);
}

// The pick list is shown, enabled and focused first. Escape (27) only brings it up and is not
// passed on as a key.
void QtKeyForwarder::to_pick_list(char key) {
    PickListWindow* w = windows.pick_list;
    if (!w) return;
    w->make_visible();
    pick_lists.pick_list.list_enabled = true;
    w->focus_list();
    if (key != 27) pick_list_key(key);
}

} // namespace shell::qt
