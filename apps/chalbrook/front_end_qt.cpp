// chalbrook's small window: the status lines, the result panel and the abort button that becomes
// "Quit". With HIDEAPP the window stays hidden, but the message boxes of a run are still shown.
#include "apps/chalbrook/front_end.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

#include "cli/script_runner.h"
#include "shell/colour_registry.h"
#include "shell/dialogs.h"
#include "shell/halbrook_status_view.h"
#include "shell/main_window_model.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/status_window_model.h"

namespace chalbrook {

namespace {

QString qs(const std::string& s) {
    return QString::fromLocal8Bit(s.data(), static_cast<int>(s.size()));
}

bool application_ending() {
    return shell::program_state.application_terminate_requested;
}

// No exception crosses a Qt frame.
void guarded(void (*handler)()) {
    cli::run_guarded(handler);
}

// The run's message boxes as Qt message boxes with the system's numbered buttons and results.
class MessageBoxDialogs : public shell::DialogImpl {
public:
    std::int32_t message_dlg(const std::string& text, shell::MsgDlgType type, shell::MsgDlgButtons buttons,
                             std::int32_t, const shell::DialogContext&) override {
        static const char* const names[] = {"Yes",    "No",  "OK",        "Cancel",     "Abort", "Retry",
                                            "Ignore", "All", "No to All", "Yes to All", "Help"};
        QMessageBox box;
        box.setWindowTitle("CHalbrook Programmer");
        box.setText(qs(text));
        box.setTextFormat(Qt::PlainText);
        box.setIcon(type == shell::mtWarning        ? QMessageBox::Warning
                    : type == shell::mtError        ? QMessageBox::Critical
                    : type == shell::mtInformation  ? QMessageBox::Information
                    : type == shell::mtConfirmation ? QMessageBox::Question
                                                    : QMessageBox::NoIcon);
        const shell::MsgDlgButtons def = shell::default_button(buttons);
        for (int i = 0; i < 10; ++i) {
            const shell::MsgDlgButtons b = 1u << i;
            if (!(buttons & b)) continue;
            QPushButton* pb = box.addButton(names[i], QMessageBox::ActionRole);
            pb->setProperty("result", shell::button_result(b));
            if (b == def) box.setDefaultButton(pb);
        }
        if (!(buttons & (shell::mbAllButtons & ~shell::mbHelp))) box.addButton("OK", QMessageBox::AcceptRole);
        box.exec();
        const QAbstractButton* clicked = box.clickedButton();
        if (!clicked || !clicked->property("result").isValid()) return shell::mrOk;
        return clicked->property("result").toInt();
    }
    void show_message(const std::string& text) override {
        message_dlg(text, shell::mtInformation, shell::mbOK, 0, {});
    }
    // The command-line programmer never asks for text or files.
    bool input_query(const std::string&, const std::string&, std::string&, std::size_t) override {
        return false;
    }
    bool open_file(const std::string&, const std::string&, const std::string&, std::string&) override {
        return false;
    }
};

QColor to_qcolor(shell::Colour c) {
    const shell::Rgb rgb = shell::colour_to_rgb(c);
    return QColor(rgb.r, rgb.g, rgb.b);
}

// The status lines as the status window draws them, from its view state: fixed-pitch rows of the line
// store, the open line included while it grows, two colours split at the code 1 mark, the last line
// kept in view.
class StatusList : public QAbstractScrollArea, public shell::StatusSink {
public:
    explicit StatusList(QWidget* parent) : QAbstractScrollArea(parent) {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setStyleHint(QFont::TypeWriter);
        setFont(f);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        current_ = this;
        shell::status_window_view_attach(&StatusList::view_changed);
        shell::add_status_sink(this);
    }
    ~StatusList() override {
        shell::remove_status_sink(this);
        if (current_ == this) {
            shell::status_window_view_detach();
            current_ = nullptr;
        }
    }
    void bell() override { QApplication::beep(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(viewport());
        const auto& v = shell::status_view;
        p.fillRect(viewport()->rect(), to_qcolor(v.list_background));
        const QFontMetrics fm(font());
        const int rh = std::max(1, fm.height());
        const int cw = fm.horizontalAdvance('1');
        const int rows = viewport()->height() / rh + 1;
        for (int i = 0; i < rows; ++i) {
            const std::size_t row = v.top_row + static_cast<std::size_t>(i);
            if (row >= shell::status_line_count()) break;
            for (const auto& seg : shell::status_view_segments(shell::status_line(row), false)) {
                p.setPen(to_qcolor(seg.colour));
                p.drawText(QPoint(2 + static_cast<int>(seg.column) * cw, i * rh + fm.ascent()), qs(seg.text));
            }
        }
    }
    void resizeEvent(QResizeEvent* e) override {
        QAbstractScrollArea::resizeEvent(e);
        const QFontMetrics fm(font());
        shell::status_view_resize(viewport()->width(), fm.horizontalAdvance('1'), viewport()->height(),
                                  fm.height());
    }
    void scrollContentsBy(int, int) override {
        if (syncing_) return;
        shell::status_view_scroll_to(static_cast<std::size_t>(verticalScrollBar()->value()));
        viewport()->update();
    }

private:
    static void view_changed() {
        if (current_) current_->model_changed();
    }
    void model_changed() {
        const auto& v = shell::status_view;
        const std::size_t rows = std::max<std::size_t>(1, v.visible_rows);
        syncing_ = true;
        verticalScrollBar()->setRange(0, v.row_count > rows ? static_cast<int>(v.row_count - rows) : 0);
        verticalScrollBar()->setPageStep(static_cast<int>(rows));
        verticalScrollBar()->setValue(static_cast<int>(v.top_row));
        syncing_ = false;
        // The script runs inside one handler of the event loop, which sees no events between its key
        // polls: each change is drawn at once, so progress text shows while it is written.
        viewport()->repaint();
    }

    static inline StatusList* current_ = nullptr;
    bool syncing_ = false;
};

class ChalbrookWindow : public QMainWindow {
public:
    ChalbrookWindow() {
        setWindowTitle("CHalbrook Programmer - " + qs(shell::program_state.version_text));
        auto* central = new QWidget(this);
        auto* layout = new QVBoxLayout(central);
        button_ = new QPushButton("Abort", central);
        layout->addWidget(button_);
        status_ = make_status_view(central);
        layout->addWidget(status_, 1);
        panel_ = new QLabel(central);
        layout->addWidget(panel_);
        setCentralWidget(central);
        resize(640, 480);
        connect(button_, &QPushButton::clicked, [] { guarded(&shell::abort_button_click); });
        // Also the main window's second timer: it turns the busy indicator while a command waits.
        auto* refresh = new QTimer(this);
        connect(refresh, &QTimer::timeout, [this] {
            guarded(&shell::timer2_tick);
            refresh_from_model();
        });
        refresh->start(200);
    }
    void refresh_from_model() {
        button_->setText(qs(shell::main_window.button_caption));
        if (shell::main_window.button_is_active_control) button_->setFocus();
        panel_->setText(qs(shell::status_window.status_bar_text));
        panel_->setStyleSheet(shell::status_window.status_bar_color == shell::PanelColor::maroon
                                  ? "color: maroon"
                                  : "color: navy");
    }

protected:
    // Keys typed in the window reach the running command as they would through the status window's
    // key-entry box: ESC cancels it.
    void keyPressEvent(QKeyEvent* e) override {
        char key = 0;
        if (e->key() == Qt::Key_Escape)
            key = 27;
        else if (!e->text().isEmpty() && e->text().at(0).unicode() < 128)
            key = static_cast<char>(e->text().at(0).unicode());
        if (key == 0) {
            QMainWindow::keyPressEvent(e);
            return;
        }
        shell::chalbrook_forward_key(key);
        e->accept();
    }
    void closeEvent(QCloseEvent* e) override {
        // The program ending closes its windows too: that close is no request of the user.
        if (application_ending()) {
            e->accept();
            return;
        }
        // A step that must finish is under way: the window stays, the close only aborts the command.
        if (shell::run_end_held()) {
            e->ignore();
            guarded(&shell::abort_button_click);
            return;
        }
        e->accept();
        // Closing the window ends the program; during a run it counts as an abort.
        guarded(&shell::main_window_close_request);
        QApplication::quit();
    }

private:
    QPushButton* button_ = nullptr;
    QWidget* status_ = nullptr;
    QLabel* panel_ = nullptr;
};

class QtFrontEnd : public FrontEnd {
public:
    QtFrontEnd(int& argc, char** argv, bool hidden) : app_(argc, argv), hidden_(hidden) {
        shell::set_dialog_impl(&dialogs_);
    }
    ~QtFrontEnd() override { shell::set_dialog_impl(nullptr); }

    bool has_window() const override { return window_ != nullptr; }

    void show_main_window() override {
        if (hidden_) return;
        window_ = std::make_unique<ChalbrookWindow>();
        window_->show();
        shell::main_window.view_shown = true;
    }

    void run_event_loop() override {
        // The start timer fires once the loop runs; the loop also runs after a stop during start-up,
        // so that a kept-open window waits for "Quit".
        if (application_ending()) return;
        if (!window_) {
            while (!application_ending() && shell::main_window.timer1_enabled)
                guarded(&shell::timer1_tick);
            return;
        }
        QTimer::singleShot(100, [this] {
            if (shell::main_window.timer1_enabled) guarded(&shell::timer1_tick);
            window_->refresh_from_model();
            if (application_ending()) QApplication::quit();
        });
        auto* watch = new QTimer(window_.get());
        QObject::connect(watch, &QTimer::timeout, [this] {
            // Signals and activation requests arrive here while no command polls its keys. Inside a
            // command's poll the poll itself takes them, so that a halt they cause ends that command
            // instead of being swallowed here while the command goes on.
            if (!pumping_) guarded([] { shell::application_hooks().process_messages(); });
            if (application_ending()) QApplication::quit();
        });
        watch->start(100);
        app_.exec();
        shell::main_window.view_shown = false;
    }

    void activate() override {
        if (!window_) return;
        window_->showNormal();
        window_->raise();
        window_->activateWindow();
    }

    void process_events() override {
        if (pumping_) return;
        pumping_ = true;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        pumping_ = false;
    }

private:
    QApplication app_;
    bool hidden_;
    MessageBoxDialogs dialogs_;
    std::unique_ptr<ChalbrookWindow> window_;
    bool pumping_ = false;
};

// Qt gives up the process when it cannot reach the display, so the native platform gets an offscreen
// fallback; a run that lands offscreen has no user to see a window and runs as without a display.
void prefer_native_with_fallback() {
    if (std::getenv("QT_QPA_PLATFORM")) return;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", (wayland && *wayland) ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
}

} // namespace

QWidget* make_status_view(QWidget* parent) {
    return new StatusList(parent);
}

std::unique_ptr<FrontEnd> make_windowed_front_end(int& argc, char** argv, bool hidden) {
    prefer_native_with_fallback();
    auto fe = std::make_unique<QtFrontEnd>(argc, argv, hidden);
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal") return nullptr;
    return fe;
}

} // namespace chalbrook
