#include "shell/qt/memory_window_view.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <climits>

#include "shell/qt/qt_shell.h"
#include "shell/status.h"

namespace shell::qt {

namespace {
constexpr int kScrollSteps = 1 << 30; // the scroll bar's range when the rows outnumber it
}

MemoryRows::MemoryRows(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (syncing_ || !win_) return;
        guarded([&] { memwin_top_index_changed(*win_, top_index_for(v)); });
        viewport()->update();
    });
}

void MemoryRows::guarded(const std::function<void()>& handler) {
    if (guard_)
        guard_->run(handler);
    else
        run_guarded(handler);
}

std::int64_t MemoryRows::max_top() const {
    return win_ ? std::max<std::int64_t>(0, win_->item_count - win_->rows) : 0;
}

std::int64_t MemoryRows::top_index_for(int value) const {
    const std::int64_t m = max_top();
    if (m <= kScrollSteps) return value;
    return value >= verticalScrollBar()->maximum() ? m : static_cast<std::int64_t>(value) * m / kScrollSteps;
}

void MemoryRows::sync_scroll_bar() {
    if (!win_) return;
    syncing_ = true;
    const std::int64_t m = max_top();
    QScrollBar* sb = verticalScrollBar();
    sb->setRange(0, static_cast<int>(std::min<std::int64_t>(m, kScrollSteps)));
    sb->setPageStep(static_cast<int>(std::min<std::int64_t>(win_->rows, INT_MAX)));
    const std::int64_t t = std::min(win_->top_index, m);
    sb->setValue(static_cast<int>(m <= kScrollSteps ? t : t * kScrollSteps / std::max<std::int64_t>(m, 1)));
    syncing_ = false;
}

void MemoryRows::paintEvent(QPaintEvent*) {
    // Drawing only shows the rows the last rebuild made: no target read happens here.
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), win_ ? to_qcolor(win_->background) : palette().base().color());
    if (!win_) return;
    p.setPen(to_qcolor(win_->text_colour));
    const int h = win_->row_height;
    const QFontMetrics fm(font());
    for (std::int64_t i = 0; i < win_->rows; ++i)
        p.drawText(0, static_cast<int>(i * h) + fm.ascent() + 1, qs(memwin_item(*win_, win_->top_index + i)));
}

void MemoryRows::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    if (!win_) return;
    guarded([&] { memwin_resize(*win_, viewport()->height(), viewport()->width()); });
    sync_scroll_bar();
}

void MemoryRows::keyPressEvent(QKeyEvent* e) {
    // Home and End (with or without Ctrl) go to the first and the last row of the range.
    if (win_ && (e->key() == Qt::Key_Home || e->key() == Qt::Key_End)) {
        const std::int64_t top = e->key() == Qt::Key_Home ? 0 : max_top();
        guarded([&] { memwin_top_index_changed(*win_, top); });
        sync_scroll_bar();
        viewport()->update();
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

MemoryWindow::MemoryWindow(QWidget* parent, std::function<bool()> open_help, QWidget* area)
    : QDialog(parent), open_help_(std::move(open_help)) {
    rows_ = new MemoryRows(this);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(rows_);
    const QFontMetrics fm(rows_->font());
    // The rows are laid out in whole pixels per character: a font whose characters are 7.2 pixels
    // wide counts 8, so that the last column of a row is never cut at the window's edge.
    const int char_width = (fm.horizontalAdvance(QString(100, '0')) + 99) / 100;
    resize(480, 416);
    // The stored place first (the window keeps its own visibility): the remembered start is put on a
    // row of the width the shown window has, so that it stays where it was from one start to the next.
    const int number = memory_window_count() + 1;
    TopLevelDesktopWindow stored(this, area);
    restore_layout(stored, memwin_section(number), false);
    l->activate();
    const QSize list = rows_->maximumViewportSize();
    win_ = &memwin_create(list.height(), list.width(), char_width);
    win_->row_height = fm.height() + 2;
    memwin_layout(*win_, false);
    win_->redraw = [this] {
        rows_->sync_scroll_bar();
        rows_->viewport()->update();
    };
    rows_->bind(win_, &guard_);
    setObjectName(QString("MemWin%1").arg(win_->number));
    setWindowTitle(QString("Memory Window %1").arg(win_->number));
    desk_ = std::make_unique<MemoryDesktopWindow>(this, win_, area);
    place_ = desk_->current_layout();
}

MemoryWindow::~MemoryWindow() {
    memwin_destroy(*win_);
}

void MemoryWindow::run_modal() {
    // However the window ends, it reads nothing more until the next SM shows it.
    struct Hidden {
        MemWin& w;
        ~Hidden() { w.visible = false; }
    } hidden{*win_};
    guard_.reset();
    desk_->apply_layout(place_, false);
    memwin_show(*win_);
    rows_->setFocus();
    if (!guard_.ended()) exec_modal(*this);
    place_ = desk_->current_layout();
    guard_.rethrow_ending();
}

void MemoryWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void MemoryWindow::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    QAction* set = menu.addAction("&Set Base Address");
    menu.addSeparator();
    QAction* both = menu.addAction("Show as HEX and &ASCII");
    QAction* hex = menu.addAction("Show as &HEX Only");
    both->setCheckable(true);
    hex->setCheckable(true);
    both->setChecked(win_->show_ascii);
    hex->setChecked(!win_->show_ascii);
    menu.addSeparator();
    QAction* help = menu.addAction("&Help...");
    QAction* chosen = menu.exec(e->globalPos());
    guard_.run([&] {
        if (chosen == set) memwin_set_address(*win_);
        if (chosen == both || chosen == hex) memwin_show_ascii(*win_, chosen == both);
    });
    if (chosen == help) open_help(open_help_);
    rows_->sync_scroll_bar();
    rows_->viewport()->update();
}

} // namespace shell::qt
