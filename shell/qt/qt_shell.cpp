#include "shell/qt/qt_shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QSocketNotifier>
#include <QTreeView>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "shell/halbrook_status_view.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace shell::qt {

namespace {

struct QtShellState {
    std::function<void(const QString&)> error_box;
};
QtShellState qtstate;

QRect screen_area(QWidget* w);

struct ButtonMap {
    MsgDlgButtons bit;
    QMessageBox::StandardButton qt;
};
// "All" has no standard button of its own (Qt's YesAll is Yes to All): it gets a button with its caption.
const ButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes},           {mbNo, QMessageBox::No},        {mbOK, QMessageBox::Ok},
    {mbCancel, QMessageBox::Cancel},     {mbAbort, QMessageBox::Abort},  {mbRetry, QMessageBox::Retry},
    {mbIgnore, QMessageBox::Ignore},     {mbAll, QMessageBox::NoButton}, {mbNoToAll, QMessageBox::NoToAll},
    {mbYesToAll, QMessageBox::YesToAll}, {mbHelp, QMessageBox::Help},
};

// Position and size of the normal window (also while minimised or maximised), its state
// (0 normal, 1 minimised, 2 maximised) and whether it shows.
WindowLayout widget_layout(const QWidget* w) {
    WindowLayout l;
    const QRect g = w->isMaximized() || w->isMinimized() ? w->normalGeometry() : w->geometry();
    l.left = g.x();
    l.top = g.y();
    l.width = g.width();
    l.height = g.height();
    l.state = w->isMinimized() ? 1 : w->isMaximized() ? 2 : 0;
    l.visible = w->isVisible();
    return l;
}

} // namespace

QString qs(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ss(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QColor to_qcolor(Colour c) {
    const Rgb rgb = colour_to_rgb(c);
    return QColor(rgb.r, rgb.g, rgb.b);
}

void set_error_box_handler(std::function<void(const QString&)> handler) {
    qtstate.error_box = std::move(handler);
}

void show_error_box(const QString& message) {
    if (qtstate.error_box) {
        qtstate.error_box(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void run_guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        if (exception_is_shown(e)) show_error_box(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        show_error_box(QStringLiteral("Unknown error"));
    }
}

void open_help(const std::function<bool()>& open) {
    run_guarded([&] {
        if (open && open()) return;
        end_partial_line();
        writeln_status("Error opening Help File");
    });
}

QStringList qt_name_filters(const std::string& filter) {
    QStringList out;
    const QStringList parts = qs(filter).split('|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // Extensions match whatever their case: each pattern also in lower and upper case.
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            for (const QString& v : {p.trimmed(), p.trimmed().toLower(), p.trimmed().toUpper()})
                if (!v.isEmpty() && !patterns.contains(v)) patterns << v;
        }
        QString desc = parts[i].trimmed();
        // A description that already names its patterns in brackets would show them twice.
        const qsizetype open = desc.lastIndexOf('(');
        if (open > 0 && desc.endsWith(')')) desc = desc.left(open).trimmed();
        out << desc + " (" + patterns.join(' ') + ")";
    }
    if (out.isEmpty()) out << QStringLiteral("All files (*)");
    return out;
}

std::int32_t QtDialogs::message_dlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                                    std::int32_t, const DialogContext&) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title = QApplication::applicationName();
    switch (type) {
    case mtWarning:
        icon = QMessageBox::Warning;
        title = "Warning";
        break;
    case mtError:
        icon = QMessageBox::Critical;
        title = "Error";
        break;
    case mtInformation:
        icon = QMessageBox::Information;
        title = "Information";
        break;
    case mtConfirmation:
        icon = QMessageBox::Question;
        title = "Confirm";
        break;
    default:
        break;
    }
    QMessageBox box(icon, title, qs(text), QMessageBox::NoButton, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    MsgDlgButtons shown = buttons & mbAllButtons;
    if ((shown & ~mbHelp) == 0) shown |= mbOK;
    std::vector<std::pair<QAbstractButton*, MsgDlgButtons>> added;
    const MsgDlgButtons def = default_button(shown);
    for (const auto& b : kButtons) {
        if (!(shown & b.bit)) continue;
        QPushButton* button = b.qt != QMessageBox::NoButton ? box.addButton(b.qt)
                                                            : box.addButton("&All", QMessageBox::AcceptRole);
        added.emplace_back(button, b.bit);
        if (b.bit == def) box.setDefaultButton(button);
    }
    box.exec();
    for (const auto& [button, bit] : added)
        if (button && button == box.clickedButton()) return button_result(bit);
    return mrCancel; // closed by the window
}

void QtDialogs::show_message(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), qs(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool QtDialogs::input_query(const std::string& caption, const std::string& prompt, std::string& value,
                            std::size_t max_length) {
    QDialog dlg(QApplication::activeWindow());
    dlg.setWindowTitle(qs(caption));
    auto* layout = new QVBoxLayout(&dlg);
    auto* label = new QLabel(qs(prompt), &dlg);
    label->setTextFormat(Qt::PlainText);
    auto* edit = new QLineEdit(qs(value), &dlg);
    edit->setObjectName("query");
    edit->selectAll();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    // Wide enough for its title (with room for the title bar's icon and buttons), its text and the
    // answer it takes: a file name shows at least 60 characters, never more than the screen has room for.
    const QFontMetrics fm(edit->font());
    const int chars = static_cast<int>(std::clamp<std::size_t>(max_length, 16, 60));
    const int field = fm.horizontalAdvance(QString(chars + 1, '0')) + 12;
    const int title = QFontMetrics(dlg.font()).horizontalAdvance(dlg.windowTitle()) + 120;
    const QMargins m = layout->contentsMargins();
    const int width = std::max({field + m.left() + m.right(), title, dlg.sizeHint().width()});
    const QRect area = screen_area(&dlg);
    dlg.resize(std::min(width, area.width() * 9 / 10), dlg.sizeHint().height());
    if (dlg.exec() != QDialog::Accepted) return false;
    value = ss(edit->text());
    return true;
}

bool QtDialogs::open_file(const std::string& title, const std::string& filter, const std::string& directory,
                          std::string& file_name) {
    QFileDialog dlg(QApplication::activeWindow(), qs(title), qs(directory));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setOption(QFileDialog::ReadOnly, true);
    dlg.setFileMode(QFileDialog::AnyFile); // that the file exists is tested by the caller
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setNameFilters(qt_name_filters(filter));
    if (!file_name.empty()) dlg.selectFile(qs(file_name));
    // A good share of the screen, and the name column takes what the size, type and date leave, so that
    // they are seen whole.
    const QRect area = screen_area(&dlg);
    const QSize share = QSize(area.width() * 17 / 20, area.height() * 3 / 4).boundedTo(QSize(1000, 760));
    dlg.resize(share.expandedTo(dlg.sizeHint()).boundedTo(area.size()));
    if (auto* files = dlg.findChild<QTreeView*>("treeView")) {
        QHeaderView* header = files->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < header->count(); ++c)
            header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    file_name = ss(dlg.selectedFiles().first());
    return true;
}

void QtEventPump::process_messages() {
    // A command may start from events handled here (the start timer pumps before its command), and
    // its own key polls must still pump: nesting is allowed, commands never start twice because every
    // handler that starts one tests command_busy. The depth bound only stops runaway recursion.
    if (depth_ >= kMaxDepth) return;
    ++depth_;
    try {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } catch (...) {
        --depth_;
        throw;
    }
    --depth_;
}

void QtEventPump::request_terminate() {
    // exit, not quit: quit would first ask every window to close, and the main window's close asks
    // "Exit Application?".
    QCoreApplication::exit(0);
}

NormalGeometryTracker::NormalGeometryTracker(QWidget* w) : QObject(w), normal(w->geometry()) {
    w->installEventFilter(this);
}

bool NormalGeometryTracker::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isMinimized() && !w->isMaximized()) normal = w->geometry();
    }
    return false;
}

MdiDesktopWindow::MdiDesktopWindow(QMdiSubWindow* w) : w_(w), normal_(new NormalGeometryTracker(w)) {}

WindowLayout MdiDesktopWindow::current_layout() const {
    WindowLayout l = widget_layout(w_);
    // A minimised or maximised child: the position and size it comes back to.
    if ((w_->isMinimized() || w_->isMaximized()) && normal_ && normal_->normal.isValid()) {
        l.left = normal_->normal.x();
        l.top = normal_->normal.y();
        l.width = normal_->normal.width();
        l.height = normal_->normal.height();
    }
    l.visible = l.visible || w_->isMinimized(); // a minimised child is still there
    return l;
}

void MdiDesktopWindow::apply_layout(const WindowLayout& stored, bool apply_visible) {
    QRect area = w_->mdiArea() ? w_->mdiArea()->viewport()->rect() : QRect();
    if (area.isEmpty() && w_->parentWidget()) area = w_->parentWidget()->rect();
    const WindowLayout l = fit_layout(stored, {area.x(), area.y(), area.width(), area.height()});
    if (l.state == 0 && (w_->isMinimized() || w_->isMaximized())) w_->setWindowState(Qt::WindowNoState);
    if (stored.width > 0 && stored.height > 0) w_->setGeometry(l.left, l.top, l.width, l.height);
    // The state first, so that a hidden window comes back minimised or maximised when it is shown.
    if (l.state == 1)
        w_->setWindowState(Qt::WindowMinimized);
    else if (l.state == 2)
        w_->setWindowState(Qt::WindowMaximized);
    if (!apply_visible) return;
    if (l.visible)
        w_->show();
    else
        w_->hide();
}

namespace {
QRect screen_area(QWidget* w) {
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// The window's frame as far as the platform knows it now (nothing yet where the window manager tells it
// only once the window is mapped). A window not made yet is not made here: its position, given before,
// is that of its frame.
QMargins known_frame(const QWidget* w) {
    const QWindow* handle = w->windowHandle();
    return handle && w->testAttribute(Qt::WA_WState_Created) ? handle->frameMargins() : QMargins();
}
QMargins frame_margins(QWidget* w) {
    (void)w->winId(); // made now, the platform window tells its frame
    return known_frame(w);
}

// The screen's available area that the window's inside may take: its frame, where the platform already
// knows it, stays on the screen too.
QRect area_for(QWidget* w) {
    return screen_area(w).marginsRemoved(frame_margins(w));
}

// Fits the frame onto the stored rectangle once the platform tells it (the window manager adds it after
// the window is mapped), then goes: the inside shrinks by the frame. It looks at every move, resize and
// showing, and for a while after the showing (the frame can come without either).
class FrameFitter : public QObject {
public:
    FrameFitter(QWidget* w, const QRect& frame) : QObject(w), w_(w), frame_(frame) {
        setObjectName(kName);
        w->installEventFilter(this);
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!fit() && ++ticks_ >= kTicks) stop();
        });
    }
    static constexpr const char* kName = "frameFitter";

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        const QEvent::Type t = e->type();
        if (t == QEvent::Show) timer_.start();
        if (t == QEvent::Move || t == QEvent::Resize || t == QEvent::Show) fit();
        return false;
    }

private:
    static constexpr int kTicks = 100; // two seconds
    bool fit() {
        const QMargins m = known_frame(w_);
        if (!w_->isVisible() || m.isNull()) return false;
        stop();
        if (w_->windowState() == Qt::WindowNoState) w_->setGeometry(frame_.marginsRemoved(m));
        return true;
    }
    void stop() {
        w_->removeEventFilter(this);
        timer_.stop();
        deleteLater();
    }
    QWidget* w_;
    QRect frame_;
    QTimer timer_;
    int ticks_ = 0;
};
} // namespace

void limit_to_screen(QWidget* w) {
    const QSize fits = w->size().boundedTo(area_for(w).size());
    if (fits != w->size()) w->resize(fits);
}

QPoint TopLevelDesktopWindow::origin() const {
    return origin_ ? origin_->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
}

WindowLayout TopLevelDesktopWindow::current_layout() const {
    WindowLayout l = widget_layout(w_);
    if (rect_ == StoredRect::frame) {
        const QMargins m = known_frame(w_);
        l.left -= m.left();
        l.top -= m.top();
        l.width += m.left() + m.right();
        l.height += m.top() + m.bottom();
    }
    l.left -= origin().x();
    l.top -= origin().y();
    return l;
}

void TopLevelDesktopWindow::apply_layout(const WindowLayout& stored, bool apply_visible) {
    (void)apply_visible;
    WindowLayout placed = stored;
    placed.left += origin().x();
    placed.top += origin().y();
    if (rect_ == StoredRect::frame) {
        const QRect area = screen_area(w_);
        const WindowLayout l = fit_layout(placed, {area.x(), area.y(), area.width(), area.height()});
        if (stored.width > 0 && stored.height > 0) {
            const QRect frame(l.left, l.top, l.width, l.height);
            delete w_->findChild<QObject*>(FrameFitter::kName, Qt::FindDirectChildrenOnly);
            const QMargins m = known_frame(w_);
            if (!m.isNull() || (w_->windowFlags() & Qt::FramelessWindowHint)) {
                w_->setGeometry(frame.marginsRemoved(m));
            } else {
                // move places the frame of a window not shown yet; its size follows once it is known.
                w_->resize(frame.size());
                w_->move(frame.topLeft());
                new FrameFitter(w_, frame);
            }
        }
    } else {
        const QRect area = area_for(w_);
        const WindowLayout l = fit_layout(placed, {area.x(), area.y(), area.width(), area.height()});
        if (stored.width > 0 && stored.height > 0) w_->setGeometry(l.left, l.top, l.width, l.height);
    }
    // The state is applied whatever the stored visibility says.
    if (placed.state == 2)
        w_->setWindowState(Qt::WindowMaximized);
    else if (placed.state == 1)
        w_->setWindowState(Qt::WindowMinimized);
}

namespace {
int g_signal_pipe[2] = {-1, -1};
QSocketNotifier* g_signal_notifier = nullptr;

void on_termination_signal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

void drain_signal_pipe() {
    char buf[16];
    while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
}
} // namespace

void end_on_termination_signals() {
    if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    delete g_signal_notifier;
    // Seen by every event loop, the dialogs' own included: the start-up's connection manager closes too.
    g_signal_notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(g_signal_notifier, &QSocketNotifier::activated, g_signal_notifier, [] {
        drain_signal_pipe();
        request_program_end();
    });
    struct sigaction sa {};
    sa.sa_handler = &on_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    // A capture log on a pipe whose reader went away must not end the program: the write fails and the
    // log is closed with its line.
    ::signal(SIGPIPE, SIG_IGN);
}

void restore_termination_signals() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    delete g_signal_notifier;
    g_signal_notifier = nullptr;
    if (g_signal_pipe[0] >= 0) drain_signal_pipe();
}

void restore_layout(DesktopWindow& w, const std::string& section, bool apply_visible) {
    WindowLayout l = w.current_layout();
    read_window_settings(program_state.desktop_file_name, section, l);
    w.apply_layout(l, apply_visible);
}

} // namespace shell::qt
