// The Qt side of the shell: the one guard every slot and timer handler runs in, the dialogs behind the
// shell's dialog interface, the event pump that a running command's key poll drives, colour
// conversion, and the adaptors that let the desktop file save and restore window layouts.
#pragma once

#include <QColor>
#include <QEvent>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <exception>
#include <functional>
#include <string>

#include "shell/colour_registry.h"
#include "shell/desktop.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"

class QDialog;
class QKeyEvent;
class QMdiSubWindow;
class QMainWindow;
class QWidget;

namespace shell::qt {

QString qs(const std::string& text);
std::string ss(const QString& text);
QColor to_qcolor(Colour c);

// Runs a handler so that no exception crosses a Qt frame: the run endings are silent (on
// ExitingApplication the event loop ends, on HaltingScript the window stays), every other failure is
// shown in an error box.
void run_guarded(const std::function<void()>& handler);
// The guard of the handlers of a window that a command shows modally (SM's memory window): an exception
// that ends the command (the reconnect after a lost link reset the target, a stop, the program's end)
// closes the window, and goes on from the command's own frame once the window's loop has ended
// (rethrow_ending), so that the command ends once, as every other command does. Shown in a box while
// the window stayed up, it left the window reading through a state the reset had taken.
class CommandWindowGuard {
public:
    explicit CommandWindowGuard(QDialog& window) : window_(window) {}
    void run(const std::function<void()>& handler);
    bool ended() const { return static_cast<bool>(ending_); }
    void reset() { ending_ = nullptr; }
    // Throws the exception that ended the command, if one did.
    void rethrow_ending();

private:
    QDialog& window_;
    std::exception_ptr ending_;
};
// The error box of the guard (tests replace it).
void show_error_box(const QString& message);
void set_error_box_handler(std::function<void(const QString&)> handler); // nullptr: the message box
// ESC while a command runs is that command's stop, whichever window has the keys: handed to the command
// box (true), where any other key is left to the window (false).
bool escape_to_running_command(const QKeyEvent& e);

// A Help button or a help link: `open` opens its page; when it cannot (the page is missing, nothing
// opens it) the status lines say "Error opening Help File".
void open_help(const std::function<bool()>& open);

// The shell's dialogs as Qt message boxes, a text query and the file chooser.
class QtDialogs : public DialogImpl {
public:
    std::int32_t message_dlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                             std::int32_t help_context, const DialogContext& context) override;
    void show_message(const std::string& text) override;
    bool input_query(const std::string& caption, const std::string& prompt, std::string& value,
                     std::size_t max_length) override;
    bool open_file(const std::string& title, const std::string& filter, const std::string& directory,
                   std::string& file_name) override;
    void ask_without_waiting(const std::string& text, MsgDlgType type, MsgDlgButtons buttons,
                             std::function<void(std::int32_t)> answered) override;
};
// A question asked without waiting (the close box's while a step holds the run's end) is answered before
// anything else: it stays on top and takes the keys, and no box the program opens shows while it is open.
// Every modal window the program opens runs through exec_modal: it waits for the open question's answer
// first and, when that answer (or a signal meanwhile) ends the program, is not shown at all (Rejected).
// A window that comes up by itself (a box, a question, the connection manager: not one the user asked
// for, nor a prompt he types ahead into) takes no key typed before it showed: those were meant for the
// window below, and a Return or a letter among them would answer it unseen.
enum class TypedAhead { kept, dropped };
int exec_modal(QDialog& dialog, TypedAhead typed = TypedAhead::kept);
// True while such a window, just shown, lets those events through: it takes no key yet.
bool dropping_typed_keys();
// After the program shows or raises a window of its own (the firmware progress window): the open
// question, if any, is raised over it again and takes the keys back.
void keep_question_on_top();

// "desc|*.S19;*.S|All|*.*" as a Qt name filter list ("desc (*.S19 *.S)").
QStringList qt_name_filters(const std::string& filter);

// What a command's key poll pumps: pending window events (a bounded nesting); the termination
// request is a flag that the key poll turns into CommandException.
class QtEventPump : public ApplicationHooks {
public:
    void process_messages() override;
    void request_terminate() override;

private:
    static constexpr int kMaxDepth = 8;
    int depth_ = 0;
};

// Follows an MDI child's geometry while it is neither minimised nor maximised: Qt keeps the normal
// geometry of a child only to itself, and the desktop file stores that one.
class NormalGeometryTracker : public QObject {
public:
    explicit NormalGeometryTracker(QWidget* w);
    QRect normal;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
};

// A window's layout for the desktop file: an MDI child, or the main window.
class MdiDesktopWindow : public DesktopWindow {
public:
    explicit MdiDesktopWindow(QMdiSubWindow* w);
    WindowLayout current_layout() const override;
    void apply_layout(const WindowLayout& layout, bool apply_visible) override;

private:
    QMdiSubWindow* w_;
    QPointer<NormalGeometryTracker> normal_; // a child of the window: goes with it
};
// What a top-level window's stored rectangle is: its inside, or its frame (title bar and borders).
enum class StoredRect { inside, frame };
// A top-level window (the main window, a memory window): fitted, frame included, into its screen's
// available area; the visibility is never applied (the main window is always shown, a memory window
// keeps its own). With an origin widget the stored position is relative to that widget's top left (a
// memory window is placed in the main window's working area, as the MDI children are).
class TopLevelDesktopWindow : public DesktopWindow {
public:
    explicit TopLevelDesktopWindow(QWidget* w, QWidget* origin = nullptr,
                                   StoredRect rect = StoredRect::inside)
        : w_(w), origin_(origin), rect_(rect) {}
    WindowLayout current_layout() const override;
    void apply_layout(const WindowLayout& layout, bool apply_visible) override;

private:
    QPoint origin() const;
    QWidget* w_;
    QPointer<QWidget> origin_;
    StoredRect rect_;
};
// The main window: its stored rectangle is its frame, so that the title bar and its buttons are on the
// screen and the frame is no wider than the screen. Where the window system tells the frame only once
// the window shows, the frame is fitted again then; a window shown maximised takes its stored frame when
// it comes back to normal, and while maximised its stored rectangle is the normal window's frame.
class MainDesktopWindow : public TopLevelDesktopWindow {
public:
    explicit MainDesktopWindow(QWidget* w) : TopLevelDesktopWindow(w, nullptr, StoredRect::frame) {}
};
// SIGTERM and SIGHUP end the program without a question, in its orderly way (request_program_end), so
// that it saves what a normal exit saves; installed before the first window, they also close a dialog
// of the start-up. restore_termination_signals gives them back their default action.
void end_on_termination_signals();
void restore_termination_signals();
// A window larger than its screen's available area (its frame included) is made smaller; call it
// before the window shows, which places it. Where the frame is known only once the window shows, the
// window is fitted again then, frame included.
void limit_to_screen(QWidget* w);
// Where the frames of top-level windows come from (tests put in a window manager's; nullptr: the
// platform's).
void set_frame_source(std::function<QMargins(const QWidget*)> source);
// Reads the section's layout (the window's current one as defaults) and applies it.
void restore_layout(DesktopWindow& w, const std::string& section, bool apply_visible);

} // namespace shell::qt
