#include "engine/engine_link.h"

#include "engine/algfile.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/prog_target.h"
#include "engine/runtime/mcu_registers.h"
#include "engine/runtime/runtime.h"
#include "engine/startup.h"
#include "link/bdm.h"
#include "link/connection_manager.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/channel.h"
#include "link/target_cache.h"
#include "platform/clock.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/timer.h"

#include <exception>
#include <optional>

namespace engine {

namespace {

class LinkAlgorithmTarget : public AlgorithmTarget {
public:
    bool connect_target() override { return targetlink::connect_target(); }
    void set_parallel_port_idle() override { targetlink::link_channel().idle(); }
    std::uint16_t write_and_read_pc(std::uint16_t pc) override {
        mcu_registers().SetPC(pc);
        targetlink::bdm_write_pc_sp();
        mcu_state().PC = static_cast<std::uint16_t>(pc ^ 0xFFFF); // so that a read that fails cannot pass
        targetlink::bdm_read_pc_sp();
        return mcu_state().PC;
    }
    void write_byte(std::uint32_t a, std::uint8_t v) override { targetlink::bdm_write_byte(a, v); }
    void write_word(std::uint32_t a, std::uint16_t v) override { targetlink::bdm_write_word(a, v); }
    void write_long(std::uint32_t a, std::uint32_t v) override { targetlink::bdm_write_long(a, v); }
    std::uint16_t read_word(std::uint32_t a) override { return targetlink::bdm_read_word(a); }
    void read_registers() override { targetlink::bdm_read_cpu_registers(); }
    void write_registers() override { targetlink::bdm_write_cpu_registers(); }
    void set_timing_registers(std::uint16_t x, std::uint16_t y, std::uint16_t pc, std::uint16_t sp) override {
        mcu_state().reg_X = x;
        mcu_state().reg_Y = y;
        mcu_registers().SetPC(pc);
        mcu_state().reg_SP = sp;
    }
    void get_xy(std::uint16_t& x, std::uint16_t& y) override {
        x = static_cast<std::uint16_t>(mcu_state().reg_X);
        y = static_cast<std::uint16_t>(mcu_state().reg_Y);
    }
    void go() override { targetlink::bdm_go(); }
    bool halt() override { return targetlink::bdm_enter_background(); }
    void serviced_wait_ms(std::uint32_t ms) override { delay_ms(ms); }
    void resync_target_speed(int n) override { targetlink::resync_target_speed(n); }
    std::uint32_t pod_clock_base() override { return targetlink::pod_clock_base(); }
    bool target_frequency_known() override { return targetlink::pod_state().target_frequency_known; }
    std::uint32_t target_frequency() override { return targetlink::pod_state().target_frequency; }
};

LinkAlgorithmTarget g_link_target;

bool is_chalbrook() {
    return shell::program_state.program_kind == shell::ProgramKind::chalbrook;
}

// A stop in a wait below the engine (the link's replies and retries, the target's reset and power waits,
// delay_ms), seen as the commands' own key polls see it, and ended as they end it.
class StopsBelowTheEngine : public LowerWaitStop {
public:
    bool stop_came(LowerWait kind) override {
        if (runtime.way_out) return way_out_stop_came(kind);
        // A step that must not be cut looks at nothing, as the key polls do; nor does an ending already
        // under way (a command or the run unwinding).
        if (runtime.abort_deferral_depth > 0 || std::uncaught_exceptions() > 0) return false;
        // The connection manager's own steps (its port list, its address dialogs): it is a dialog, whose
        // loop a request to end closes as cancelled.
        if (targetlink::connection_manager().on_screen) return false;
        look_at_events();
        // A step that holds the run's end (EM's erase and write-back, PS's write) runs to it: the stop is
        // its command's, taken at its own polls.
        if (shell::run_end_held()) return false;
        // chalbrook's abort ends its run; halbrook's ESC ends only the command.
        if (!ends_run() && !escape_in_command()) {
            runtime.lower_stop_seen = false;
            return false;
        }
        return after_grace(kind);
    }

    bool stop_ends_run() override { return runtime.way_out || ends_run(); }

    [[noreturn]] void take_stop() override {
        shell::ProgramState& s = shell::program_state;
        runtime.lower_stop_seen = false;
        // The run's end is decided: the wait only ends, and the way out goes on without it (the caller
        // takes this), with the run's code.
        if (runtime.way_out) throw CommandStopped();
        s.key_available = false;
        if (is_chalbrook() || s.application_terminate_requested) {
            // The run ends as on a request to end, saying that what was under way was cancelled.
            s.abort_requested = true;
            end_run_on_request();
        }
        shell::TwiddleStop();
        shell::writeln_status("Canceled by user.");
        eng.command_cancelled = true;
        throw CommandStopped();
    }

private:
    // A pause ends at once; a reply on its way gets the cancel's grace, as a routine of the algorithm
    // does: one that comes in it leaves the link in step, and the stop is then taken at the next poll.
    static bool after_grace(LowerWait kind) {
        if (kind != LowerWait::exchange) return true;
        const std::uint64_t now = platform::now_us();
        if (!runtime.lower_stop_seen) {
            runtime.lower_stop_seen = true;
            runtime.lower_stop_seen_us = now;
        }
        return now - runtime.lower_stop_seen_us >= kCancelGraceUs;
    }

    // On the program's way out (the supply switched off, its wait, the pod's close) no events are handled
    // any more (the windows are going): a stop signal, one that ended the run or one that comes now, cuts
    // the waits short. The exit code stays the run's.
    static bool way_out_stop_came(LowerWait kind) {
        if (!shell::stop_signal_came() || std::uncaught_exceptions() > 0) return false;
        return after_grace(kind);
    }

    static bool ends_run() {
        const shell::ProgramState& s = shell::program_state;
        return s.application_terminate_requested || (s.key_available && is_chalbrook());
    }
    static bool escape_in_command() {
        return shell::program_state.key_available && shell::program_state.command_busy;
    }

    // The events, at most a few times a second (the pace of key_pressed_paced, whose clock it shares).
    static void look_at_events() {
        if (!event_look_due()) return;
        shell::ProgramState& s = shell::program_state;
        const bool in_command = s.command_busy;
        const bool key = s.key_available, abort = s.abort_requested;
        const char last = s.last_key;
        {
            // No command starts from the events handled inside a wait: each handler that starts one
            // tests command_busy.
            struct Busy {
                bool was = shell::program_state.command_busy;
                Busy() { shell::program_state.command_busy = true; }
                ~Busy() { shell::program_state.command_busy = was; }
            } busy;
            // chalbrook's events end the run on a signal by themselves; while the run's end is held there,
            // a signal is an abort, which the wait takes once it has left the link as it must.
            std::optional<shell::RunEndHold> hold;
            if (is_chalbrook()) hold.emplace();
            shell::application_hooks().process_messages();
        }
        // halbrook outside a command: a key stops nothing (ESC was an abort only while the wait counted
        // as busy), and the next command starts without it.
        if (!in_command && !is_chalbrook()) {
            s.key_available = key;
            s.abort_requested = abort;
            s.last_key = last;
        }
    }
};

StopsBelowTheEngine g_stops_below;

} // namespace

void install_engine_link() {
    set_algorithm_target(&g_link_target);
    hooks.bdm_register_test = [] { return targetlink::bdm_register_test(); };
    hooks.connect_target = [] { return targetlink::connect_target(); };
    hooks.bdm_go = [] { targetlink::bdm_go(); };
    hooks.invalidate_target_cache = [] { targetlink::target_memory_cache().cache_valid = false; };
    set_lower_wait_stop(&g_stops_below);
}

void init_engine_core() {
    init_engine_state();
    init_algfile();
    init_command_table();
    install_core_handlers();
    init_startup();
    init_image_walk();
    install_engine_link();
    install_shell_hooks();
}

void shutdown_engine_core() {
    set_lower_wait_stop(nullptr);
    shutdown_image_walk();
    shutdown_startup();
    clear_command_handlers();
    shutdown_command_table();
    shutdown_algfile();
    set_algorithm_target(nullptr);
    shutdown_engine_state();
}

} // namespace engine
