// halbrook's program entry: modules, the Qt forms in their fixed order, the programmer's start-up, the
// message loop and the orderly end.
#include <QApplication>
#include <QDesktopServices>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "apps/halbrook/halbrook_app.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "engine/qt/algorithm_forms.h"
#include "engine/qt/engine_forms.h"
#include "engine/runtime/runtime.h"
#include "engine/startup.h"
#include "firmware/progress_window.h"
#include "firmware/qt/progress_window_view.h"
#include "engine/prog_erase.h"
#include "link/address_dialogs.h"
#include "link/connection_manager.h"
#include "link/connection_settings.h"
#include "link/qt/connection_dialogs.h"
#include "link/target_cache.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "link/link_hooks.h"
#include "shell/desktop.h"
#include "shell/dialogs.h"
#include "shell/halbrook_main_window.h"
#include "shell/halbrook_startup.h"
#include "shell/main_window_model.h"
#include "shell/memory_window.h"
#include "shell/qt/memory_window_view.h"
#include "shell/program_state.h"
#include "shell/qt/halbrook_windows.h"
#include "shell/status.h"
#include "shell/status_window_model.h"

namespace halbrook {

namespace {

using shell::HalbrookForm;
namespace sq = shell::qt;

// An empty path gives false without asking the desktop; otherwise the result is openUrl's on the
// local-file URL, so it is also false when nothing on the system opens the file.
bool open_document(const std::string& path) {
    return !path.empty() && QDesktopServices::openUrl(QUrl::fromLocalFile(sq::qs(path)));
}

// Our own help pages, shipped in the program folder (found whatever the case of the name); false when
// the page is missing or nothing opens it. A window's help topic is its page: "Status_Window" is
// status_window.html.
bool open_help_page(const std::string& page) {
    // The page name is joined to the program folder and matched case-blind; when no such file
    // exists found is empty, and the result is false before any open is tried.
    const auto found = platform::find_file_case_blind(platform::join(platform::program_folder(), page));
    return found && open_document(*found);
}
// The page name is made once, when the callable is built: "Memory_Window" becomes
// "memory_window.html". The file is looked up anew on every call, so a page that appears later is
// still found.
std::function<bool()> help_topic(const std::string& topic) {
    return [page = platform::to_lower(topic) + ".html"] { return open_help_page(page); };
}

// Both stay nullptr until their forms are created; destroy_forms deletes them itself, before the
// main window, and then resets them to nullptr.
struct LinkWindows {
    targetlink::qt::ConnectionDialog* connection = nullptr;
    // While this is nullptr, show_memory_window does nothing and register_desktop lists no memory
    // window.
    sq::MemoryWindow* memory = nullptr;
};
LinkWindows link_windows;

// Several cases use w.main, so MainWin1 must be created before them. Each form with a saved layout
// gets a desktop wrapper, and register_desktop publishes the set again each time, so the desktop
// list grows as forms appear.
class QtForms : public shell::HalbrookFormFactory {
public:
    explicit QtForms(const EntryOptions& o) : options_(o) {}

    void create(HalbrookForm form) override {
        auto& w = sq::windows;
        switch (form) {
        case HalbrookForm::MainWin1:
            // The start timer's delay comes from the options, 100 ms unless a caller sets it;
            // register_desktop runs before create(), so the main window is already listed while it
            // is created.
            w.main = new sq::MainWindow(options_.start_timer_ms);
            main_desk_ = std::make_unique<sq::MainDesktopWindow>(w.main);
            register_desktop();
            w.main->create();
            break;
        case HalbrookForm::ChangeColor1:
            w.colours = new sq::ColourDialog(w.main, help_topic("Colors_Window"));
            break;
        case HalbrookForm::ChipSelectDiagnosticsForm:
            engine::qt::create_chip_select_form(w.main);
            break;
        case HalbrookForm::AboutBox:
            // The main window's height minus its central widget's height is taken as the menu and
            // tool bar height. For a main window at y 50 that is 600 high with a 520-high central
            // widget, the box goes to y 50 + 80 − 4 = 126.
            w.about = new sq::AboutBox(w.main);
            // Over the main window's client area: its left, and below its menu and tool bar.
            if (w.main && w.main->centralWidget())
                w.about->move(w.main->x(),
                              w.main->y() + (w.main->height() - w.main->centralWidget()->height()) - 4);
            break;
        case HalbrookForm::status1: {
            // The status window becomes an MDI child of the main window; its layout saved under
            // "STATUS" is restored before it joins the desktop list.
            w.status = new sq::StatusWindow(help_topic("Status_Window"));
            w.status_sub = w.main->add_child(w.status, " Status Window");
            status_desk_ = std::make_unique<sq::MdiDesktopWindow>(w.status_sub);
            sq::restore_layout(*status_desk_, "STATUS", true);
            register_desktop();
            break;
        }
        case HalbrookForm::PickList1: {
            w.pick_list = new sq::PickListWindow;
            w.pick_list->sub = w.main->add_child(w.pick_list, "Pick Window");
            pick_desk_ = std::make_unique<sq::MdiDesktopWindow>(w.pick_list->sub);
            sq::restore_layout(*pick_desk_, "PROGRAMMING_CHOICE_WINDOW", true);
            // The key forwarder is installed together with the pick list; destroy_forms clears it
            // before any window is deleted.
            shell::set_key_forwarder(&forwarder_);
            register_desktop();
            break;
        }
        case HalbrookForm::PickWIndow1:
            w.pick_window = new sq::PickWindowDialog(w.main);
            break;
        case HalbrookForm::Dialog1:
            // From here on the engine's questions show in this dialog with their own captions.
            engine::qt::create_dialog1(w.main);
            break;
        case HalbrookForm::Prog_Status: {
            // The configuration panel is given the engine's algorithm file mask when it is
            // created.
            w.config = new sq::ConfigPanelWindow(engine::eng.algorithm_file_mask);
            w.config_sub = w.main->add_child(w.config, "Configuration");
            config_desk_ = std::make_unique<sq::MdiDesktopWindow>(w.config_sub);
            sq::restore_layout(*config_desk_, "PROGRAMMER_STATUS", true);
            register_desktop();
            break;
        }
        case HalbrookForm::Algorithm_Source_window:
            engine::qt::create_algorithm_source_window(w.main);
            break;
        case HalbrookForm::TrimCenterFrequencyForm:
            engine::qt::create_trim_center_frequency_form(w.main);
            break;
        case HalbrookForm::connectiondialog2:
            // The Qt dialog is made even when a test supplies its own view, so
            // link_windows.connection exists for the address dialog hooks in both cases; the
            // engine talks only to the chosen view.
            targetlink::cm_form_create();
            link_windows.connection = new targetlink::qt::ConnectionDialog(w.main, &open_help_page);
            targetlink::set_connection_dialog_view(options_.connection_view ? options_.connection_view
                                                                            : link_windows.connection);
            break;
        case HalbrookForm::MemWin:
            // The memory window draws inside the MDI area's viewport; from here on
            // register_desktop adds its desktop to the list.
            link_windows.memory =
                new sq::MemoryWindow(w.main, help_topic("Memory_Window"), w.main->mdi()->viewport());
            register_desktop();
            break;
        default:
            // The feature and firmware windows come with their own commands; the address dialogs are
            // made when the connection manager opens them.
            break;
        }
    }

    // Only the about box and the main window react. The about box is shown before it is repainted,
    // and repaint() draws at once instead of waiting for the event loop.
    void repaint(HalbrookForm form) override {
        auto& w = sq::windows;
        if (form == HalbrookForm::AboutBox && w.about) {
            w.about->show();
            w.about->repaint();
        } else if (form == HalbrookForm::MainWin1 && w.main) {
            w.main->repaint();
        }
    }

    void hide_about_box() override {
        if (sq::windows.about) sq::windows.about->hide();
    }

    // Before the main window exists this does nothing.
    void enable_start_timer() override {
        if (sq::windows.main) sq::windows.main->enable_start_timer();
    }

    void run_message_loop() override {
        // singleShot with 0 ms queues the callback, so on_loop_started runs only once exec has
        // begun dispatching events.
        if (options_.on_loop_started) QTimer::singleShot(0, options_.on_loop_started);
        QApplication::exec();
    }

    void destroy_forms() override {
        auto& w = sq::windows;
        // The status window's destruction saves the source path and shuts the programmer down.
        shell::status_window_destroy();
        // The forwarder, the desktop list and the connection view are cleared before the windows
        // they refer to are deleted.
        shell::set_key_forwarder(nullptr);
        shell::set_desktop_windows({});
        engine::qt::destroy_engine_forms();
        engine::qt::destroy_algorithm_forms();
        targetlink::set_connection_dialog_view(nullptr);
        delete link_windows.connection;
        delete link_windows.memory; // writes MEMORYSTART1
        link_windows = {};
        delete w.about;
        delete w.pick_window;
        delete w.colours; // frees the colour item list
        // Deleting the main window also deletes its MDI children (status, pick list,
        // configuration), so those are not deleted separately.
        if (w.main) {
            w.main->close_now();
            delete w.main; // the MDI children with it
        }
        // After the reset, every pointer in sq::windows is nullptr again, so the hooks that check
        // them find no window.
        w = sq::QtWindows{};
        // The desktop wrappers are released only after their windows are gone; the desktop list
        // was emptied before that.
        main_desk_.reset();
        status_desk_.reset();
        pick_desk_.reset();
        config_desk_.reset();
        shell::main_window.view_shown = false;
    }

    // The text goes to the error box, which is the caller's error_box handler when EntryOptions
    // gives one.
    void show_exception(const std::string& message) override { sq::show_error_box(sq::qs(message)); }

private:
    // Each call passes the full set, with a nullptr for every wrapper not made yet, not just the
    // window that was added.
    void register_desktop() {
        shell::DesktopWindows d;
        d.main = main_desk_.get();
        d.status = status_desk_.get();
        d.pick_list = pick_desk_.get();
        d.programmer_status = config_desk_.get();
        if (link_windows.memory) d.memory.push_back(link_windows.memory->desktop());
        shell::set_desktop_windows(d);
    }

    // This is a reference: the EntryOptions must outlive the forms, which holds because forms is a
    // local of program_main.
    const EntryOptions& options_;
    sq::QtKeyForwarder forwarder_;
    std::unique_ptr<sq::MainDesktopWindow> main_desk_;
    std::unique_ptr<sq::MdiDesktopWindow> status_desk_, pick_desk_, config_desk_;
};

// A lost link shows the connection manager: Connect opens the chosen port and reconnects, Abort or a
// plain close end the program.
class DialogLinkRecovery : public targetlink::LinkRecovery {
public:
    // The termination check follows the dialog, so a program end that came while it was open is
    // acted on before the choice reaches the link.
    targetlink::RecoveryChoice link_lost() override {
        const targetlink::RecoveryChoice choice = targetlink::connection_manager_link_lost();
        // Closed by the program's end (the close box, a signal) while it was up: that is the running
        // command's stop, said as every other stop says it.
        if (shell::program_state.application_terminate_requested) engine::end_run_on_request();
        return choice;
    }
};
DialogLinkRecovery dialog_link_recovery;

// The memory window reads through the link's target memory cache.
class CacheReader : public shell::MemoryReader {
public:
    std::uint16_t read_byte_cached(std::uint32_t a) override {
        return targetlink::read_target_byte_cached(a);
    }
    // These flags are fields of the shared target memory cache, so turning the cache off here
    // affects every reader of that cache.
    bool cache_enabled() override { return targetlink::target_memory_cache().cache_enabled; }
    void set_cache_enabled(bool on) override { targetlink::target_memory_cache().cache_enabled = on; }
    void set_cache_valid(bool v) override { targetlink::target_memory_cache().cache_valid = v; }
};
// This object and dialog_link_recovery live at namespace scope, so the pointers installed to them
// stay valid until program_main clears them.
CacheReader cache_reader;

// Before the MemWin form exists this does nothing. The offset is narrowed to 32 bits: a negative
// offset wraps, so −1 becomes 0xFFFFFFFF.
void show_memory_window(std::uint32_t low, std::uint32_t high, std::int64_t offset, std::uint32_t address) {
    sq::MemoryWindow* m = link_windows.memory;
    if (!m) return;
    shell::memwin_set_range(m->model(), address, low, high, static_cast<std::uint32_t>(offset));
    m->run_modal();
}

// The lambdas capture nothing and read sq::windows or link_windows when they are called, so they
// follow the windows as forms are created and destroyed.
void install_window_hooks() {
    targetlink::set_link_recovery(&dialog_link_recovery);
    shell::set_memory_reader(&cache_reader);
    engine::show_module_hooks.memwin_show = &show_memory_window;
    engine::hooks.connection_dialog_at_start = &targetlink::show_connection_dialog_at_start;
    auto& cm_hooks = targetlink::connection_manager_hooks();
    // The connection manager gets pointers into engine::eng, so it reads and writes the engine's
    // bus frequency fields directly.
    cm_hooks.bus_frequency_given = &engine::eng.bus_frequency_given;
    cm_hooks.bus_frequency_hz = &engine::eng.bus_frequency_hz;
    cm_hooks.show_lpt_address_dialog = [] {
        targetlink::qt::show_lpt_address_dialog(link_windows.connection);
    };
    cm_hooks.show_ip_address_dialog = [] { targetlink::qt::show_ip_address_dialog(link_windows.connection); };
    shell::MainWindowHooks h;
    // The command code is turned into its command table row, and that row is handed to
    // pickwindow_execute_command.
    h.run_command = [](std::uint16_t command) {
        engine::pickwindow_execute_command(engine::find_command_row(command));
    };
    h.auto_show_crc = [] {
        return targetlink::connection_settings().prog_auto_show_module_CRC_on_choose_module;
    };
    h.set_auto_show_crc = [](bool on) {
        targetlink::connection_settings().prog_auto_show_module_CRC_on_choose_module = on;
    };
    h.show_colour_dialog = [] { return sq::windows.colours && sq::windows.colours->run(); };
    h.show_about = [] {
        if (sq::windows.about) sq::windows.about->show();
    };
    h.show_chip_select_diagnostics = &engine::qt::show_chip_select_diagnostics;
    shell::set_main_window_hooks(h);
    // Timer1's tick runs the engine's start command. Unlike chalbrook, which fills the first two
    // status window hooks with loading and freeing its script tables, this run leaves them empty
    // and keeps only the programmer's shut-down.
    shell::set_timer1_handler(&engine::run_start_command);
    shell::set_status_window_hooks({nullptr, nullptr, &engine::shutdown_programmer});

    engine::hooks.enable_start_timer = [] {
        if (sq::windows.main) sq::windows.main->enable_start_timer();
    };
    engine::hooks.set_command_controls_enabled = [](std::uint16_t command, bool enabled) {
        if (sq::windows.main) sq::windows.main->set_command_control_enabled(command, enabled);
    };
    engine::hooks.open_document = &open_document;
    // Off while an algorithm file is read: the diagnostics need the module it describes.
    engine::hooks.set_diagnostics_menu_enabled = [](bool enabled) {
        if (!sq::windows.main) return;
        if (QMenu* m = sq::windows.main->findChild<QMenu*>("Diagnostics1"))
            m->menuAction()->setEnabled(enabled);
    };
    engine::hooks.bring_status_window_to_front = [] {
        // The status window's MDI child is raised first, and then its list takes the keyboard
        // focus.
        sq::bring_to_front(sq::windows.status_sub);
        if (sq::windows.status) sq::windows.status->list()->setFocus();
    };
    engine::hooks.bring_pick_list_to_front = [] {
        if (!sq::windows.pick_list) return;
        sq::windows.pick_list->make_visible();
        sq::windows.pick_list->focus_list();
    };
    // The status bar changes around every command: shown at once, not at the next timer tick.
    engine::hooks.set_status_bar_text = [](const std::string& text) {
        shell::set_status_bar_text(text);
        if (sq::windows.status) sq::windows.status->refresh_status_bar();
    };
}

} // namespace

// Module start-up comes first, then the platform hooks, then the forms and the run through
// halbrook_program_main. Every pointer to a local here (qt_dialogs, pump, firmware_window) is
// cleared again before the locals go out of scope and the modules shut down.
int program_main(const std::vector<std::string>& argv, const EntryOptions& options) {
    shell::run_module_inits(module_list());
    // Before any window: a logout while the start-up still shows its dialogs ends the program too.
    sq::end_on_termination_signals();
    // Without a primary screen, no screen information is set.
    if (QScreen* s = QGuiApplication::primaryScreen())
        shell::set_screen_info({s->geometry().width(), s->geometry().height(),
                                static_cast<std::int32_t>(s->logicalDotsPerInch())});
    sq::QtDialogs qt_dialogs;
    // A test's dialog implementation replaces the Qt message boxes and file choosers.
    shell::set_dialog_impl(options.dialogs ? options.dialogs : &qt_dialogs);
    sq::QtEventPump pump;
    shell::set_application_hooks(&pump);
    sq::set_error_box_handler(options.error_box);
    install_window_hooks();
    firmware::qt::ProgressWindowView firmware_window;
    firmware::set_progress_view(&firmware_window);
    engine::set_command_line(argv);
    // after_modules runs once every hook is installed and before any form is created.
    if (options.after_modules) options.after_modules();

    QtForms forms(options);
    shell::HalbrookStartSteps steps;
    steps.programmer_startup = [] { engine::programmer_startup(); };
    steps.start_command_loop = [] { engine::start_command_loop(); };
    // The code returned here is the process's exit code; nothing in the shut-down after it changes
    // it.
    const int code = shell::halbrook_program_main(forms, steps);

    firmware::set_progress_view(nullptr);
    targetlink::set_link_recovery(nullptr);
    shell::set_memory_reader(nullptr);
    engine::show_module_hooks.memwin_show = nullptr;
    engine::hooks.connection_dialog_at_start = nullptr;
    // Assigning a default-constructed set drops the lambdas and the pointers into engine::eng.
    targetlink::connection_manager_hooks() = {};
    sq::set_error_box_handler(nullptr);
    shell::set_application_hooks(nullptr);
    shell::set_dialog_impl(nullptr);
    // The termination signals are restored only after every hook is cleared and before the modules
    // shut down.
    sq::restore_termination_signals();
    shell::run_module_shutdowns();
    return code;
}

} // namespace halbrook
