#include "shell/qt/qt_shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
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
#include <optional>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

#include "shell/halbrook_status_view.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace shell::qt {

namespace {

struct QtShellState {
    std::function<void(const QString&)> error_box;
    std::function<QMargins(const QWidget*)> frame_source;
    // The question asked without waiting that is still open (one at most: the close box's guard).
    QPointer<QMessageBox> open_question;
    // A window that came up by itself lets the events queued before it through without their keys.
    bool dropping_typed_keys = false;
};
QtShellState qtstate;

QRect screen_area(QWidget* w);

// The window a box the program opens belongs to: the active one, never the open question (a box made
// while it is up is shown after its answer, and would go with it).
QWidget* dialog_parent() {
    QWidget* active = QApplication::activeWindow();
    if (active && active == qtstate.open_question) return active->parentWidget();
    return active;
}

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
                    dialog_parent());
    box.setTextFormat(Qt::PlainText);
    exec_modal(box, TypedAhead::dropped);
}

void CommandWindowGuard::run(const std::function<void()>& handler) {
    // Once the command has ended the window only closes: nothing more is read through it.
    if (ending_) return;
    run_guarded([&] {
        try {
            handler();
        } catch (const CommandException&) {
            ending_ = std::current_exception();
            window_.reject();
        }
    });
}

void CommandWindowGuard::rethrow_ending() {
    if (!ending_) return;
    std::exception_ptr e = std::exchange(ending_, nullptr);
    std::rethrow_exception(e);
}

namespace {

// Takes every key event, whoever it is for.
class KeyEater : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            return true;
        default:
            return false;
        }
    }
};

// Shows the window modal, then lets the events already queued through without their keys. Modal first,
// so that the clicks among them still meet the window as they would have. False when the window was
// closed meanwhile (its answer stands) or the program was told to end.
bool show_dropping_typed_keys(QDialog& dialog) {
    bool finished = false;
    const QMetaObject::Connection seen =
        QObject::connect(&dialog, &QDialog::finished, [&finished] { finished = true; });
    if (dialog.windowModality() == Qt::NonModal) dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    {
        KeyEater eater;
        QCoreApplication::instance()->installEventFilter(&eater);
        qtstate.dropping_typed_keys = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        qtstate.dropping_typed_keys = false;
        QCoreApplication::instance()->removeEventFilter(&eater);
    }
    QObject::disconnect(seen);
    return !finished && !program_state.application_terminate_requested;
}

} // namespace

bool dropping_typed_keys() {
    return qtstate.dropping_typed_keys;
}

int exec_modal(QDialog& dialog, TypedAhead typed) {
    if (QPointer<QMessageBox> question = qtstate.open_question) {
        keep_question_on_top();
        QEventLoop wait;
        QObject::connect(question, &QDialog::finished, &wait, &QEventLoop::quit);
        QObject::connect(question, &QObject::destroyed, &wait, &QEventLoop::quit);
        // Ends at the answer, or with every other loop at the program's end.
        if (qtstate.open_question) wait.exec();
        if (program_state.application_terminate_requested) return QDialog::Rejected;
    }
    if (typed == TypedAhead::dropped && !show_dropping_typed_keys(dialog)) {
        if (program_state.application_terminate_requested) {
            dialog.hide();
            return QDialog::Rejected;
        }
        return dialog.result();
    }
    return dialog.exec();
}

void keep_question_on_top() {
    if (QMessageBox* question = qtstate.open_question) {
        question->raise();
        question->activateWindow();
    }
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

bool escape_to_running_command(const QKeyEvent& e) {
    if (e.key() != Qt::Key_Escape || !program_state.command_busy) return false;
    run_guarded([] {
        char key = 27;
        forward_key_to_command_box(key);
    });
    return true;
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

namespace {

// A message box with the buttons asked for, the default one set; `added` pairs each button with its bit.
QMessageBox* make_message_box(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                              std::vector<std::pair<QAbstractButton*, MsgDlgButtons>>& added) {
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
    auto* box = new QMessageBox(icon, title, qs(text), QMessageBox::NoButton, dialog_parent());
    box->setTextFormat(Qt::PlainText);
    MsgDlgButtons shown = buttons & mbAllButtons;
    if ((shown & ~mbHelp) == 0) shown |= mbOK;
    const MsgDlgButtons def = default_button(shown);
    for (const auto& b : kButtons) {
        if (!(shown & b.bit)) continue;
        QPushButton* button = b.qt != QMessageBox::NoButton ? box->addButton(b.qt)
                                                            : box->addButton("&All", QMessageBox::AcceptRole);
        added.emplace_back(button, b.bit);
        if (b.bit == def) box->setDefaultButton(button);
    }
    return box;
}

std::int32_t clicked_result(QMessageBox* box,
                            const std::vector<std::pair<QAbstractButton*, MsgDlgButtons>>& added) {
    for (const auto& [button, bit] : added)
        if (button && button == box->clickedButton()) return button_result(bit);
    return mrCancel; // closed by the window
}

} // namespace

std::int32_t QtDialogs::message_dlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                                    std::int32_t, const DialogContext&) {
    std::vector<std::pair<QAbstractButton*, MsgDlgButtons>> added;
    std::unique_ptr<QMessageBox> box(make_message_box(text, type, buttons, added));
    exec_modal(*box, TypedAhead::dropped);
    return clicked_result(box.get(), added);
}

void QtDialogs::ask_without_waiting(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                                    std::function<void(std::int32_t)> answered) {
    auto added = std::make_shared<std::vector<std::pair<QAbstractButton*, MsgDlgButtons>>>();
    QMessageBox* box = make_message_box(text, type, buttons, *added);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modal to the whole program, so that the keys reach it whatever window the step shows, but opened
    // without a loop of its own: the caller goes on while it is open.
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QDialog::finished, box, [box, added, answered = std::move(answered)](int) {
        if (qtstate.open_question == box) qtstate.open_question = nullptr;
        answered(clicked_result(box, *added));
    });
    qtstate.open_question = box;
    box->show();
}

void QtDialogs::show_message(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), qs(text), QMessageBox::Ok,
                    dialog_parent());
    box.setTextFormat(Qt::PlainText);
    exec_modal(box, TypedAhead::dropped);
}

bool QtDialogs::input_query(const std::string& caption, const std::string& prompt, std::string& value,
                            std::size_t max_length) {
    QDialog dlg(dialog_parent());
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
    if (exec_modal(dlg) != QDialog::Accepted) return false;
    value = ss(edit->text());
    return true;
}

bool QtDialogs::open_file(const std::string& title, const std::string& filter, const std::string& directory,
                          std::string& file_name) {
    QFileDialog dlg(dialog_parent(), qs(title), qs(directory));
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
    if (exec_modal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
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
    if (qtstate.frame_source) return qtstate.frame_source(w);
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

bool is_normal(const QWidget* w) {
    return (w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) == 0;
}

// A top-level window's frame, one keeper per window (a child of it, found by its name). It remembers the
// frame of the normal window (a maximised one's is another, often without borders, and a rectangle
// stored from it would grow at every start), and gives the window a frame rectangle that could not be
// given yet: the window manager tells the frame only once the window is mapped, and a window shown
// maximised or minimised takes its own size only when it comes back to normal. It looks at every
// move, resize, showing and change of state, and for a while after the showing (the frame can come
// without either). The frame read just as a window comes back to normal may still be the maximised
// one: for a while after it placed the window, a frame that changes places it again.
class FrameKeeper : public QObject {
public:
    // target: the frame rectangle for the frame the window has.
    using Target = std::function<QRect(const QMargins&)>;

    static FrameKeeper* find(const QWidget* w) {
        return w->findChild<FrameKeeper*>(kName, Qt::FindDirectChildrenOnly);
    }
    static FrameKeeper* of(QWidget* w) {
        FrameKeeper* k = find(w);
        return k ? k : new FrameKeeper(w);
    }

    // The normal window's frame: the one seen, else the one it has now if it is normal (nothing while
    // neither is known).
    QMargins normal_frame() {
        if (normal_.isNull() && is_normal(w_)) normal_ = known_frame(w_);
        return normal_;
    }
    // The frame rectangle given but not placed yet (while the window waits to be shown or normal).
    std::optional<QRect> pending_frame() const { return target_ && !placed_ ? frame_ : std::nullopt; }

    // Gives the window the frame rectangle `target` computes once its frame is known and it is normal.
    // `frame`: the rectangle itself when it does not depend on the frame (what the desktop stores).
    void place(Target target, std::optional<QRect> frame) {
        target_ = std::move(target);
        frame_ = frame;
        placed_ = false;
        ticks_ = 0;
        if (!fit() && w_->isVisible() && is_normal(w_)) timer_.start();
    }
    void cancel() {
        target_ = nullptr;
        frame_.reset();
        timer_.stop();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::Show:
        case QEvent::WindowStateChange:
            ticks_ = 0;
            if (!fit() && target_ && is_normal(w_)) timer_.start();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            fit();
            break;
        default:
            break;
        }
        return false;
    }

private:
    static constexpr const char* kName = "frameKeeper";
    static constexpr int kTicks = 100; // two seconds

    explicit FrameKeeper(QWidget* w) : QObject(w), w_(w) {
        setObjectName(kName);
        w->installEventFilter(this);
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] {
            fit();
            if (++ticks_ < kTicks) return;
            timer_.stop();
            // The frame stood still, or never came (no window manager): done. A window made maximised
            // meanwhile still waits to be normal.
            if (placed_ || is_normal(w_)) cancel();
        });
    }

    // Places the window once it can, and again while its frame still changes after that.
    bool fit() {
        if (!target_ || !w_->isVisible() || !is_normal(w_)) return false;
        if (placed_) {
            const QMargins now = known_frame(w_);
            if (now.isNull() || now == normal_) return true;
            normal_ = now;
        } else if (normal_frame().isNull()) {
            return false;
        }
        placed_ = true;
        ticks_ = 0;
        timer_.start();
        w_->setGeometry(target_(normal_).marginsRemoved(normal_));
        return true;
    }

    QWidget* w_;
    QMargins normal_;
    Target target_;
    std::optional<QRect> frame_;
    bool placed_ = false;
    QTimer timer_;
    int ticks_ = 0;
};
} // namespace

void set_frame_source(std::function<QMargins(const QWidget*)> source) {
    qtstate.frame_source = std::move(source);
}

void limit_to_screen(QWidget* w) {
    const QSize fits = w->size().boundedTo(area_for(w).size());
    if (fits != w->size()) w->resize(fits);
    // Where the frame comes only once the window shows, the window is fitted again then, frame included.
    if (known_frame(w).isNull() && !(w->windowFlags() & Qt::FramelessWindowHint)) {
        FrameKeeper::of(w)->place(
            [w](const QMargins& m) {
                const QRect area = screen_area(w);
                const QRect frame = w->geometry().marginsAdded(m);
                const WindowLayout l = fit_layout({frame.x(), frame.width(), frame.y(), frame.height()},
                                                  {area.x(), area.y(), area.width(), area.height()});
                return QRect(l.left, l.top, l.width, l.height);
            },
            std::nullopt);
    }
}

QPoint TopLevelDesktopWindow::origin() const {
    return origin_ ? origin_->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
}

WindowLayout TopLevelDesktopWindow::current_layout() const {
    WindowLayout l = widget_layout(w_);
    if (rect_ == StoredRect::frame) {
        FrameKeeper* keeper = FrameKeeper::find(w_);
        if (const auto pending = keeper ? keeper->pending_frame() : std::nullopt) {
            // Not placed yet (shown maximised, not normal since): it comes back there.
            l.left = pending->x();
            l.top = pending->y();
            l.width = pending->width();
            l.height = pending->height();
        } else {
            // The normal window's frame, also while maximised or minimised: that is where it comes back.
            const QMargins m = is_normal(w_) ? known_frame(w_) : keeper ? keeper->normal_frame() : QMargins();
            l.left -= m.left();
            l.top -= m.top();
            l.width += m.left() + m.right();
            l.height += m.top() + m.bottom();
        }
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
        FrameKeeper* keeper = FrameKeeper::of(w_);
        if (stored.width > 0 && stored.height > 0) {
            const QRect frame(l.left, l.top, l.width, l.height);
            const QMargins m = keeper->normal_frame();
            const bool frameless = (w_->windowFlags() & Qt::FramelessWindowHint) != 0;
            if (is_normal(w_) && (!m.isNull() || frameless)) {
                keeper->cancel();
                w_->setGeometry(frame.marginsRemoved(m));
            } else {
                // move places the frame of a window not shown yet; its size follows once the frame is
                // known. A maximised or minimised window takes it when it is normal again.
                if (is_normal(w_)) {
                    w_->resize(frame.size());
                    w_->move(frame.topLeft());
                }
                keeper->place([frame](const QMargins&) { return frame; }, frame);
            }
        }
        if (placed.state == 0 && !is_normal(w_)) w_->setWindowState(Qt::WindowNoState);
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
    note_stop_signal(); // the way out's waits look at no events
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
