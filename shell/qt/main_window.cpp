// TMainWin1: the MDI frame with the menu, the tool bar, the start timer and the spinner timer.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include "shell/desktop.h"
#include "shell/halbrook_main_window.h"
#include "shell/instance_guard.h"
#include "shell/main_window_model.h"
#include "shell/program_state.h"
#include "shell/qt/halbrook_windows.h"
#include "shell/status_window_model.h"
#include "shell/timer.h"

namespace shell::qt {

namespace {

// An MDI child's close box minimises it, as the windows of this program always did: they live until
// the program ends and the engine keeps writing to them.
class MinimiseOnClose : public QObject {
public:
    using QObject::QObject;

protected:
    // Once the program has been told to end, close events pass through so the MDI children can
    // really close; before that a close is ignored and the child only minimised. Returning true
    // keeps the sub window from handling the event itself.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Close || program_state.application_terminate_requested) return false;
        auto* sub = qobject_cast<QMdiSubWindow*>(o);
        if (!sub) return false;
        e->ignore();
        sub->showMinimized();
        return true;
    }
};

// A menu opened and closed from the keys (Alt+F, ESC) leaves the keys with the menu bar, which takes
// the next ESC to let them go: a running command sees that ESC too, as one typed anywhere else.
class EscToCommand : public QObject {
public:
    using QObject::QObject;

protected:
    // Each key press reaching the menu bar is also handed to escape_to_running_command; returning
    // false leaves the menu bar to process the key as usual, so the menu still lets the keys go.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) escape_to_running_command(*static_cast<QKeyEvent*>(e));
        return false;
    }
};

// A null caption marks a separator; tag is the number passed to main_window_control_click with
// false (a menu click). Exit1 and Exit21 share tag 18, so both run the same command.
struct MenuItem {
    const char* name;
    const char* caption;
    int tag;
};
struct Menu {
    const char* name;
    const char* caption;
    std::vector<MenuItem> items;
};

// Built once, on the first call, as a function-local static; every later call returns the same
// table.
const std::vector<Menu>& menus() {
    static const std::vector<Menu> m = {
        {"File1",
         "&File",
         {{"LoadS19File1", "&Specify Object File", 11},
          {"ShowAlgorithmMenuItem", "Show Algorithm Source", 12},
          {"N1", nullptr, 0},
          {"Exit1", "E&xit", 18},
          {"Exit21", "Exit2", 18}}},
        {"Chip1",
         "&Device",
         {{"ChooseModule1", "Choose Module (Algorithm)", 21},
          {"ViewModuleData1", "&Show Module Data", 22},
          {"ResetProcessor1", "&Reset Processor", 23}}},
        {"Program1",
         "&Program",
         {{"ProgramBytes1", "Program &Bytes", 31},
          {"ProgramWords1", "Program &Words", 32},
          {"ProgramModule1", "Program &Module", 33},
          {"ProgramTrim", "Program &Trim", 37},
          {"N3", nullptr, 0},
          {"EraseBytes1", "Erase Byte Range", 34},
          {"EraseWordRange1", "Erase Word Range", 35},
          {"EraseModule1", "Erase Module", 36}}},
        {"Verify1",
         "&Verify",
         {{"VerifyRange1", "Verify &Range", 41},
          {"VerifyModule1", "Verify &Module (All Bytes)", 42},
          {"VerifyCRCofObjectFiletoModule1", "Verify CRC of Object File to Module", 45},
          {"ShowModuleCRC1", "Show Module CRC", 46},
          {"VerifyModuleCRCtoValue1", "Verify Module CRC to Value", 47},
          {"AutomaticallyshowModuleCRConStartup1", "Automatically Show Module CRC on Algorithm Load", 48},
          {"N6", nullptr, 0},
          {"BlankCheckRange1", "Blank Check Range", 43},
          {"BlankCheckModule1", "Blank Check Module", 44}}},
        {"Upload1",
         "&Upload",
         {{"UploadRange1", "Upload &Range", 51}, {"UploadModule1", "Upload &Module", 52}}},
        {"Diagnostics1",
         "&ChipSelectDiagnostics",
         {{"StartChipSelectDiagnostics", "Start Chip Select Diagnostics", 121}}},
        {"Windows1",
         "&Windows",
         {{"ChangeWindowColors1", "&Change Colors ...", 61},
          {"N2", nullptr, 0},
          {"ReloadDesktop1", "&Reload Desktop", 62},
          {"SaveDesktop1", "&Save Desktop", 63}}},
        {"Help1", "&Help", {{"Contents1", "&Contents", 71}, {"N4", nullptr, 0}, {"ChipHelp1", "&About", 72}}},
    };
    return m;
}

struct ToolButton {
    const char* name;
    const char* caption;
    const char* hint;
    int tag;
};
// Tags here are passed to main_window_control_click with true, so they may repeat menu tags with
// another meaning (31 is Program Bytes in the menu but Program Trim here); menu_action and
// tool_button keep the two sets apart.
const ToolButton kToolButtons[] = {
    {"ChooseModuleButton", "CM", "Choose Module", 2},
    {"SpecifySrecButton", "SS", "Specify Object File", 3},
    {"ResetProcessorButton", "RE", "Reset Processor", 4},
    {"EraseModuleButton", "EM", "Erase Module", 5},
    {"BlankCheckModuleButton", "BM", "Blank Check Module", 6},
    {"ProgramModuleButton", "PM", "Program Module", 7},
    {"VerifyModuleButton", "VM", "Verify Module", 8},
    {"UploadModuleButton", "UM", "Upload Module", 9},
    {"ShowModuleButton", "SM", "Show Module", 20},
    {"ShowSourceButton", "SA", "Show Algorithm Source", 28},
    {"SpecifySerialButton", "CS", "Choose Serial File", 29},
    {"ProgramSerialbutton", "PS", "Program Serial Number", 30},
    {"ProgramTrimButton", "PT", "Program Trim", 31},
    {"BackToEditorButton", "IDE", "Back to Editor", 1},
    {"HelpButton", "?", "Help", 12},
};

} // namespace

MainWindow::MainWindow(int start_timer_ms) {
    setObjectName("TMainWin1");
    mdi_ = new QMdiArea(this);
    setCentralWidget(mdi_);
    // The start timer fires once per start; the lambda below decides whether it runs again.
    timer1_.setSingleShot(true);
    timer1_.setInterval(start_timer_ms);
    connect(&timer1_, &QTimer::timeout, this, [this] {
        run_guarded([] { timer1_tick(); });
        // When timer1_tick ran a command, the timer is started again for a later tick, but only
        // while timer1_enabled is still set and the tick itself did not already restart it.
        if (main_window.timer1_enabled && !timer1_.isActive()) timer1_.start(); // a command ran: later
    });
    // The spinner timer is only connected here; create starts it once the window is shown.
    timer2_.setInterval(200);
    connect(&timer2_, &QTimer::timeout, this, [this] { timer2_tick(); });
    windows.main = this;
}

MainWindow::~MainWindow() {
    // Cleared only when the global still points at this window, so a newer registration is not
    // erased.
    if (windows.main == this) windows.main = nullptr;
}

void MainWindow::create() {
    QApplication::setApplicationName(kHalbrookTitle);
    main_window_create(false);
    // Ends the program (silently) when the default desktop files are missing.
    check_default_desktop(program_state.desktop_file_name);
    move(0, 0);
    MainDesktopWindow desk(this);
    // The layout starts from the window's current geometry with its corner at 0,0, and is then
    // handed to read_window_settings with the desktop file's MAINWIN section.
    WindowLayout l = desk.current_layout();
    l.left = 0;
    l.top = 0;
    read_window_settings(program_state.desktop_file_name, "MAINWIN", l);
    build_menus();
    build_tool_bar();
    // A widget in a tool bar is shown and hidden through its action.
    if (QAction* trim = panel1_->findChild<QAction*>("ProgramTrimButtonAction")) trim->setVisible(false);
    desk.apply_layout(l, true);
    setWindowTitle(qs(main_window_caption()));
    show();
    // view_shown is set and the spinner started only after show(), so timer2_tick never runs
    // against an unshown frame.
    main_window.view_shown = true;
    timer2_.start();
}

void MainWindow::build_menus() {
    // The filter is parented to the menu bar, which owns and deletes it.
    menuBar()->installEventFilter(new EscToCommand(menuBar()));
    for (const auto& m : menus()) {
        QMenu* menu = menuBar()->addMenu(m.caption);
        menu->setObjectName(m.name);
        for (const auto& it : m.items) {
            if (!it.caption) {
                menu->addSeparator();
                continue;
            }
            QAction* a = menu->addAction(it.caption);
            a->setObjectName(it.name);
            a->setProperty("tag", it.tag);
            const int tag = it.tag;
            connect(a, &QAction::triggered, this,
                    [tag] { run_guarded([tag] { main_window_control_click(false, tag); }); });
        }
        // Only the Verify and Windows menus refresh themselves before opening. The same lambda
        // serves both, and after main_window_menu_opened it makes item 48 (auto-show CRC)
        // checkable and copies auto_show_checked into its check mark.
        if (std::string(m.name) == "Verify1" || std::string(m.name) == "Windows1") {
            connect(menu, &QMenu::aboutToShow, this, [this] {
                run_guarded([] { main_window_menu_opened(); });
                if (QAction* a = menu_action(48)) {
                    a->setCheckable(true);
                    a->setChecked(halbrook_main_window.auto_show_checked);
                }
            });
        }
    }
    if (QAction* exit1 = findChild<QAction*>("Exit1")) exit1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    // Exit21 is hidden from the menu but also added to the main window itself, so Ctrl+X keeps
    // working as a window shortcut.
    if (QAction* exit2 = findChild<QAction*>("Exit21")) {
        exit2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
        exit2->setVisible(false);
        addAction(exit2); // its shortcut works while hidden in the menu
    }
    if (QAction* contents = findChild<QAction*>("Contents1")) contents->setShortcut(QKeySequence(Qt::Key_F1));
    // The Program Trim menu item stays hidden until command 27 is enabled.
    if (QAction* trim = findChild<QAction*>("ProgramTrim")) trim->setVisible(false);
}

void MainWindow::build_tool_bar() {
    panel1_ = addToolBar("Panel1");
    panel1_->setObjectName("Panel1");
    panel1_->setMovable(false);
    for (const auto& b : kToolButtons) {
        auto* button = new QToolButton(panel1_);
        button->setObjectName(b.name);
        button->setText(b.caption);
        button->setToolTip(b.hint);
        button->setProperty("tag", b.tag);
        const int tag = b.tag;
        connect(button, &QToolButton::clicked, this,
                [tag] { run_guarded([tag] { main_window_control_click(true, tag); }); });
        // The tool bar's wrapping action is named after the button plus "Action", the name create
        // and set_command_control_enabled look up to hide or show a button.
        panel1_->addWidget(button)->setObjectName(QString(b.name) + "Action");
    }
}

// The search skips actions that open submenus and actions owned by the tool bar, so a tag shared
// with a tool button, like 31, still finds the menu item.
QAction* MainWindow::menu_action(int tag) const {
    for (QAction* a : findChildren<QAction*>())
        if (a->property("tag").toInt() == tag && !a->menu() && a->parent() != panel1_) return a;
    return nullptr;
}

QWidget* MainWindow::tool_button(int tag) const {
    // Before build_tool_bar has run there is no tool bar and no button can be found.
    if (!panel1_) return nullptr;
    for (QToolButton* b : panel1_->findChildren<QToolButton*>())
        if (b->property("tag").toInt() == tag) return b;
    return nullptr;
}

void MainWindow::set_command_control_enabled(std::uint16_t command, bool enabled) {
    // Controls only ever become enabled; the Program Trim item and button show once PT is offered.
    if (command == 27) {
        if (QAction* trim = findChild<QAction*>("ProgramTrim")) trim->setVisible(enabled);
        if (QAction* a = panel1_->findChild<QAction*>("ProgramTrimButtonAction")) a->setVisible(enabled);
    }
}

QMdiSubWindow* MainWindow::add_child(QWidget* w, const QString& caption) {
    QMdiSubWindow* sub = mdi_->addSubWindow(w, Qt::SubWindow | Qt::WindowSystemMenuHint |
                                                   Qt::WindowMinMaxButtonsHint | Qt::WindowTitleHint);
    sub->setWindowTitle(caption);
    // The sub window must survive a close, because MinimiseOnClose turns closes into minimising
    // and the engine keeps writing to these windows.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->installEventFilter(new MinimiseOnClose(sub));
    return sub;
}

void bring_to_front(QMdiSubWindow* sub, bool keep_minimised) {
    if (!sub) return;
    // With keep_minimised a minimised child stays minimised but is still raised and made the
    // active child.
    if (sub->isMinimized() && !keep_minimised) sub->showNormal();
    sub->show();
    sub->raise();
    if (sub->mdiArea()) sub->mdiArea()->setActiveSubWindow(sub);
}

void MainWindow::enable_start_timer() {
    // The enable flag is set before the start, so the timeout lambda sees it and can keep
    // restarting the timer.
    enable_timer1();
    timer1_.start();
}

void MainWindow::timer2_tick() {
    // All three steps run inside one run_guarded, so an exception from the spinner skips the
    // activation check and the status bar refresh for this tick.
    run_guarded([this] {
        TwiddleStep();
        if (poll_activate_request()) activate_from_second_start();
        if (windows.status) windows.status->refresh_status_bar();
    });
}

void MainWindow::activate_from_second_start() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::close_now() {
    closing_now_ = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // A close that comes after request_program_end or close_now is accepted at once; this is how
    // the window finally closes when the program ends.
    if (closing_now_ || program_state.application_terminate_requested) {
        e->accept(); // the program is ending already: nothing to ask
        return;
    }
    bool close = false;
    // An exception inside the query leaves close false, so the window stays open.
    run_guarded([&] { close = main_window_close_query(); });
    if (!close) {
        e->ignore();
        return;
    }
    // A running command stops at its next key poll; the message loop ends after it.
    request_program_end();
    // The event is ignored even after the user agreed: request_program_end has set
    // application_terminate_requested, and the close that comes later passes the first check.
    e->ignore(); // the forms are destroyed in order after the loop
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    // The exit keys also work when the window system has not made this window the active one (its
    // shortcuts then stay quiet): the key reaches the frame from whichever child had it.
    const auto mods = e->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier);
    // Only exactly Alt+X or Ctrl+X count (Alt+Shift+X does not); both trigger Exit1, so they run
    // the same path as the menu item.
    if (e->key() == Qt::Key_X && (mods == Qt::AltModifier || mods == Qt::ControlModifier)) {
        if (QAction* exit = findChild<QAction*>("Exit1")) exit->trigger();
        return;
    }
    const QString t = e->text();
    // Shift only makes capitals: those are typed letters too.
    if (t.size() == 1 && t[0].unicode() != 0 && t[0].unicode() < 256 && !(mods & ~Qt::ShiftModifier)) {
        run_guarded([&] {
            char key = static_cast<char>(t[0].unicode());
            forward_key_to_command_box(key);
        });
        return;
    }
    // Keys that are not exit keys or typed characters get the main window's default handling.
    QMainWindow::keyPressEvent(e);
}

} // namespace shell::qt
