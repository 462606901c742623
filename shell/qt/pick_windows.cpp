// TPickList1 and TPickWIndow1: views of the pick models.
#include <QGuiApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "shell/program_state.h"
#include "shell/qt/halbrook_windows.h"

namespace shell::qt {

namespace {

// Names for colour indexes 0, 1 and 2, matching the kinds paintEvent uses: normal, selected, and
// protected rows.
const char* const kPickListItems[3] = {"Programming Command Window - Normal",
                                       "Programming Command Window - Selected",
                                       "Programming Command Window - Disabled"};
const char* const kPickWindowItems[3] = {"Popup Selection Windows - Normal",
                                         "Popup Selection Windows - Selected",
                                         "Popup Selection Windows - Disabled"};

// Registers one colour item per row state; the callback stores new colours at the same index of fg
// and bg and repaints, ignoring any index outside 0 to 2.
void register_pick_colours(PickRows* rows, const char* const names[3]) {
    for (int i = 0; i < 3; ++i) {
        register_color(
            [rows](std::int32_t index, Colour fg, Colour bg) {
                if (index < 0 || index > 2) return;
                rows->fg[index] = fg;
                rows->bg[index] = bg;
                rows->viewport()->update();
            },
            names[i], rows->fg[i], rows->bg[i], static_cast<std::uint16_t>(i), kBothColours);
    }
}

} // namespace

// is_window_ picks the behaviour: the popup accepts on Enter, while the command list runs the
// chosen command and colours protected rows.
PickRows::PickRows(PickListModel& model, bool is_window, QWidget* parent)
    : QAbstractScrollArea(parent), m_(model), is_window_(is_window) {
    setFont(fixed_font());
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The bars only trigger a repaint; paintEvent reads both bar values itself.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

// The same row height is used for painting, scroll ranges and click rows, so those three stay in
// step.
int PickRows::row_height() const {
    return QFontMetrics(font()).height() + 1;
}

int PickRows::char_width() const {
    return QFontMetrics(font()).horizontalAdvance('1');
}

// The vertical range counts rows: 20 items with 8 visible give 0 to 12, so the last page is full;
// the horizontal range counts pixels.
void PickRows::sync_scroll_bar() {
    const int visible = std::max(1, viewport()->height() / row_height());
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(m_.items.size()) - visible));
    verticalScrollBar()->setPageStep(visible);
    // A row wider than the window is reached sideways.
    int wide = 0;
    for (const auto& t : m_.items)
        wide = std::max(wide, fontMetrics().horizontalAdvance(qs(t)));
    // The 4 pixels cover the 2-pixel left indent of the text plus a margin; a list narrower than
    // the viewport gets range 0.
    horizontalScrollBar()->setRange(0, std::max(0, wide + 4 - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(char_width());
}

// Scrolls only as far as needed: with top 10 and 8 rows visible, selection 20 sets top to 13,
// making it the last shown row, and selection 5 sets top to 5.
void PickRows::keep_selection_visible() {
    const int visible = std::max(1, viewport()->height() / row_height());
    const int top = verticalScrollBar()->value();
    // With no selection (negative) the scroll position stays.
    if (m_.selected < 0) return;
    if (m_.selected < top)
        verticalScrollBar()->setValue(m_.selected);
    else if (m_.selected >= top + visible)
        verticalScrollBar()->setValue(m_.selected - visible + 1);
}

void PickRows::refresh() {
    sync_scroll_bar();
    keep_selection_visible();
    setEnabled(m_.list_enabled);
    viewport()->update();
}

void PickRows::focus_list() {
    setFocus();
}

void PickRows::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), to_qcolor(bg[0]));
    const int rh = row_height();
    const QFontMetrics fm(font());
    const int top = verticalScrollBar()->value();
    // One row more than fits is drawn, so a partly shown last row is painted too.
    const int visible = viewport()->height() / rh + 1;
    for (int i = 0; i < visible; ++i) {
        const int row = top + i;
        if (row >= static_cast<int>(m_.items.size())) break;
        // Selected takes precedence over protected, and only the command list asks
        // pick_row_protected.
        int kind = 0;
        if (row == m_.selected)
            kind = 1;
        else if (!is_window_ && pick_row_protected(m_, row))
            kind = 2;
        const QRect r(0, i * rh, viewport()->width(), rh);
        p.fillRect(r, to_qcolor(bg[kind]));
        p.setPen(to_qcolor(fg[kind]));
        // Text is shifted left by the horizontal bar's value, after the 2-pixel indent.
        p.drawText(QPoint(2 - horizontalScrollBar()->value(), i * rh + fm.ascent()),
                   qs(pick_row_text(m_, row)));
    }
}

void PickRows::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // The model gets the new width in pixels and one character's width before the ranges are
    // recomputed.
    pick_model_resize(m_, viewport()->width(), char_width());
    sync_scroll_bar();
}

// In the popup, Enter accepts only when a row is selected; the command list runs the selected
// command instead.
void PickRows::run_or_accept() {
    if (is_window_) {
        if (m_.selected >= 0) emit accepted();
        return;
    }
    run_guarded([] {
        if (program_state.command_busy) { // never a second command inside a running one
            // While a command runs, the keypress is only recorded in key_available.
            program_state.key_available = true;
            return;
        }
        pick_list_run_selected();
    });
}

void PickRows::move_selection(int delta) {
    run_guarded([&] { pick_move_selection(m_, delta); }); // asks the caller which rows are headers
    keep_selection_visible();
    viewport()->update();
}

void PickRows::keyPressEvent(QKeyEvent* e) {
    // Page keys move by the number of whole rows shown, at least one; Home and End pass the whole
    // item count as the delta.
    const int visible = std::max(1, viewport()->height() / row_height());
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        run_or_accept();
        return;
    case Qt::Key_Up:
        move_selection(-1);
        return;
    case Qt::Key_Down:
        move_selection(1);
        return;
    case Qt::Key_PageUp:
        move_selection(-visible);
        return;
    case Qt::Key_PageDown:
        move_selection(visible);
        return;
    case Qt::Key_Home:
        move_selection(-static_cast<int>(m_.items.size()));
        return;
    case Qt::Key_End:
        move_selection(static_cast<int>(m_.items.size()));
        return;
    default:
        break;
    }
    const QString t = e->text();
    const bool plain = !(e->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier));
    // Printable ASCII 32 to 126 without Alt, Ctrl or Meta goes to pick_typed_char, and the popup
    // listens to typed to show the hot key text.
    if (plain && t.size() == 1 && t[0].unicode() >= 32 && t[0].unicode() < 127) {
        const char c = static_cast<char>(t[0].unicode());
        run_guarded([&] { pick_typed_char(m_, c); }); // asks the caller which rows are headers
        keep_selection_visible();
        viewport()->update();
        emit typed();
        return;
    }
    // Ignoring the event passes it on to the parent form.
    e->ignore(); // ESC and the rest go to the form
}

bool PickRows::click(QMouseEvent* e) {
    // The scroll top plus y divided by row height: y = 35 with 17-pixel rows and top 4 gives row
    // 6; the model decides whether that row can be chosen.
    const int row = verticalScrollBar()->value() + static_cast<int>(e->position().y()) / row_height();
    bool chosen = false;
    run_guarded([&] { chosen = pick_click_row(m_, row); });
    setFocus();
    viewport()->update();
    return chosen;
}

void PickRows::mousePressEvent(QMouseEvent* e) {
    // A single click only selects, so its result is not used.
    click(e);
}

void PickRows::mouseDoubleClickEvent(QMouseEvent* e) {
    // Only on the row clicked: a header, or below the last row, runs nothing.
    if (click(e)) run_or_accept();
}

PickListWindow::PickListWindow(QWidget* parent) : QWidget(parent) {
    setObjectName("TPickList1");
    setWindowTitle("Pick Window");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rows_ = new PickRows(pick_lists.pick_list, false, this);
    rows_->setObjectName("ListBox1");
    hot_key_ = new QLabel("XX", this); // Panel2 with the label and the buttons is hidden in the pick list
    hot_key_->setObjectName("HotKeyText");
    hot_key_->setTextFormat(Qt::PlainText);
    hot_key_->hide();
    layout->addWidget(rows_);
    layout->addWidget(hot_key_);
    // The window is registered as windows.pick_list and as the model's view before
    // pick_model_create, so the model can reach it while it is created.
    windows.pick_list = this;
    pick_lists.pick_list.view = this;
    pick_model_create(pick_lists.pick_list);
    register_pick_colours(rows_, kPickListItems);
}

PickListWindow::~PickListWindow() {
    pick_model_destroy(pick_lists.pick_list);
    if (windows.pick_list == this) windows.pick_list = nullptr;
}

void PickListWindow::refresh() {
    setWindowTitle(qs(pick_lists.pick_list.caption));
    // The caption also goes to the MDI subwindow's frame when there is one.
    if (sub) sub->setWindowTitle(qs(pick_lists.pick_list.caption));
    hot_key_->setText(qs(pick_lists.pick_list.hot_key_text));
    rows_->refresh();
}

void PickListWindow::make_visible() {
    // A list the user minimised (or the desktop brought back so) stays minimised: in front it still has
    // the keys, as its rows keep the focus.
    bring_to_front(sub, true);
}

void PickListWindow::focus_list() {
    rows_->setFocus();
}

void PickListWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Every show tells the model first, then reads back its hot key text.
    pick_model_shown(pick_lists.pick_list);
    hot_key_->setText(qs(pick_lists.pick_list.hot_key_text));
}

bool PickListWindow::event(QEvent* e) {
    // In the MDI area the list stands in a subwindow, whose frame takes the focus itself when its title
    // bar is clicked: the rows are told of that focus and take it, so that the keys reach them however
    // the list came to the front.
    if (e->type() == QEvent::ParentChange) {
        auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
        // Only a new frame is rehooked, and the old frame's filter is removed, so only the current
        // frame passes its focus on.
        if (frame && frame != frame_) {
            if (frame_) frame_->removeEventFilter(this);
            frame_ = frame;
            frame_->installEventFilter(this);
        }
    }
    return QWidget::event(e);
}

bool PickListWindow::eventFilter(QObject* o, QEvent* e) {
    // The focus reason is passed on, and the base result is returned, so the frame still gets its
    // own FocusIn.
    if (o == frame_ && e->type() == QEvent::FocusIn) rows_->setFocus(static_cast<QFocusEvent*>(e)->reason());
    return QWidget::eventFilter(o, e);
}

void PickListWindow::keyPressEvent(QKeyEvent* e) {
    // The key is used up when escape_to_running_command handles it; otherwise the default handling
    // runs.
    if (escape_to_running_command(*e)) return;
    QWidget::keyPressEvent(e);
}

PickWindowDialog::PickWindowDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("TPickWIndow1");
    setWindowTitle("Pick Window");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* layout = new QVBoxLayout(this);
    rows_ = new PickRows(pick_lists.pick_window, true, this);
    rows_->setObjectName("ListBox1");
    rows_->fg[2] = 0x0000FF; // protect colours red/grey
    auto* bottom = new QHBoxLayout;
    hot_key_ = new QLabel("XX", this);
    hot_key_->setObjectName("HotKeyText");
    hot_key_->setTextFormat(Qt::PlainText);
    QFont big = hot_key_->font();
    big.setBold(true);
    big.setPixelSize(24);
    hot_key_->setFont(big);
    auto* cancel = new QPushButton("Cancel", this);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    bottom->addWidget(hot_key_);
    bottom->addStretch();
    bottom->addWidget(cancel);
    bottom->addWidget(ok);
    layout->addWidget(rows_);
    layout->addLayout(bottom);
    // OK without a selection only gives the focus back to the list instead of closing.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (pick_lists.pick_window.selected < 0)
            rows_->setFocus();
        else
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Enter or a double click on a selected row in the list accepts the dialog through accepted.
    connect(rows_, &PickRows::accepted, this, &QDialog::accept);
    connect(rows_, &PickRows::typed, this,
            [this] { hot_key_->setText(qs(pick_lists.pick_window.hot_key_text)); });
    pick_lists.pick_window.view = rows_;
    pick_model_create(pick_lists.pick_window);
    register_pick_colours(rows_, kPickWindowItems);
    windows.pick_window = this;
    // The dialog registers as the runner of popup picks; the destructor removes it before
    // destroying the model.
    set_pick_window_runner([this](PickListModel& m) { return run(m); });
}

PickWindowDialog::~PickWindowDialog() {
    set_pick_window_runner(nullptr);
    pick_model_destroy(pick_lists.pick_window);
    if (windows.pick_window == this) windows.pick_window = nullptr;
}

// Sizes the dialog from the item count, the widest text, the row height, the screen and the
// dialog's current y, then shows it modally.
bool PickWindowDialog::run(PickListModel& m) {
    setWindowTitle(qs(m.caption));
    int widest = 0;
    const QFontMetrics fm(rows_->font());
    for (const auto& t : m.items)
        widest = std::max(widest, fm.horizontalAdvance(qs(t)));
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                          : QRect(0, 0, 1024, 768);
    const auto g =
        pick_window_geometry(static_cast<std::uint32_t>(m.items.size()), widest, rows_->row_height(),
                             screen.width(), screen.height(), std::max(0, y()));
    resize(g.width, g.height);
    // The hot key text starts blank on each run and fills in as the user types.
    hot_key_->setText("  ");
    rows_->refresh();
    rows_->setFocus();
    // Only an accepted dialog counts as a pick; Cancel, ESC or closing it returns false.
    const bool ok = exec_modal(*this) == QDialog::Accepted;
    return ok;
}

} // namespace shell::qt
