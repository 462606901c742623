// The engine's runtime helpers: halt, key polling and delays, and the engine defaults.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

inline constexpr char kEsc = 27;
inline constexpr std::uint16_t kExtendedEsc = 256 + 27; // read_key_extended of ESC
inline constexpr std::uint16_t kNoKeyExtended = 32;

struct RuntimeState {
    std::string prg_file_path; // folder of the algorithm files
    int abort_deferral_depth = 0;
    // When key_pressed_paced last looked for events (platform clock); none yet when not set.
    bool events_looked_at = false;
    std::uint64_t events_looked_at_us = 0;
    // The program's way out has begun (shutdown_programmer): the run's end is decided, and the waits
    // below the engine look at no events any more; a stop signal still ends them (shell::stop_signal_came).
    bool way_out = false;
    // When a wait below the engine first saw the stop now under way (an exchange's grace runs from it).
    bool lower_stop_seen = false;
    std::uint64_t lower_stop_seen_us = 0;
    // A stop that ends only the command (halbrook's ESC) gave an exchange up, took one that failed or
    // ended the speed search: until the command has ended nothing is sent and the link is neither
    // recovered nor checked; then it is as the stop left it (failed: its next use recovers it).
    bool link_left_at_stop = false;
};
extern RuntimeState runtime;

// Resets the state and installs standard_prog_halt as the halt routine.
void init_runtime();
void shutdown_runtime();

// address_mask := 0xFFFFFF, working_directory := program folder (and prg_file_path).
void init_programmer_defaults();

[[noreturn]] void exit_application();
// Ends the program with a halt code through the routine the program installed (shell halt routine).
[[noreturn]] void internal_prog_halt(std::int32_t code);
// Halbrook's halt: key_available, pending_exit_code (unless a cancel left 1), busy indicator stopped,
// then exit_application.
[[noreturn]] void standard_prog_halt(std::int32_t code);
using HaltRoutine = void (*)(std::int32_t code);
void set_internal_prog_halt(HaltRoutine routine); // nullptr: standard_prog_halt

void delay_ms(std::uint32_t ms);
bool file_exists(const std::string& name);

// The run's end asked for while nothing holds it (halbrook's close box and termination signals,
// chalbrook's termination signals and a second abort): the one ending of both programs. A command under
// way is stopped where it polled: that it was cancelled ("Canceled by user.") and what it must still say
// (the halt note) are shown and logged, then the run ends through the halt with 1.
[[noreturn]] void end_run_on_request();
// Pump pending events, then answer key_available; once the program's end is asked for and nothing holds
// it, ends the run there (end_run_on_request).
bool key_pressed();
// How often key_pressed_paced looks for events: a few times a second.
inline constexpr std::uint64_t kEventLookIntervalUs = 100'000;
// key_pressed for loops that ask at every byte (a walk of an image, an upload): the event pump (a Qt
// event pass, chalbrook's signals and activation socket) costs far more than a byte, so events are
// looked for by the platform clock, at most every kEventLookIntervalUs; in between, a key or an abort
// already taken is answered at once.
bool key_pressed_paced();
// Whether the events are due for a look at that pace (a clock that went back, or `now_anyway`, looks at
// once); a look that is due counts as made now. key_pressed_paced and the waits below the engine share it.
bool event_look_due(bool now_anyway = false);
// While one is held (and active), key polls neither pump events nor answer a key: a step that must not
// be cut in two runs to its end, and an abort (cancel, signal, close) takes effect at the next poll after.
class AbortDeferral {
public:
    explicit AbortDeferral(bool active = true) : active_(active) {
        if (active_) ++runtime.abort_deferral_depth;
    }
    ~AbortDeferral() {
        if (active_) --runtime.abort_deferral_depth;
    }
    AbortDeferral(const AbortDeferral&) = delete;
    AbortDeferral& operator=(const AbortDeferral&) = delete;

private:
    bool active_;
};
char read_key();                   // last_key, or ' ' when none
std::uint16_t read_key_extended(); // 256 + last_key, or 32 when none

// ---- A stop seen by the waits below the engine ----
// The link's reply waits and retries, the target's reset and power waits and delay_ms see a stop (ESC,
// the abort, chalbrook's signals, halbrook's close box answered Yes and its signals) as the commands'
// waits do. What a stop means there is the engine's: it installs the hook at start-up; without one
// these waits see none.
enum class LowerWait {
    pause,    // a delay or a retry's pause: ends at every stop
    exchange, // a reply of the pod on its way: given up at every stop once the cancel's grace has
              // passed without it
    failed,   // an exchange that failed: the stop is taken, never a lost link
};
class LowerWaitStop {
public:
    virtual ~LowerWaitStop() = default;
    // Between two polls of a wait: handles events (a few times a second) and answers whether a stop
    // came that this wait ends for. It never ends the run itself: the wait first leaves the link as it
    // must be left (a reset released, an exchange given up), then takes the stop.
    virtual bool stop_came(LowerWait kind) = 0;
    // Whether the stop that stop_came answered ends the run: then the program talks to the pod no more.
    // One that ends only the command (halbrook's ESC) leaves a link it gave up failed, for the program's
    // next use of it to recover.
    virtual bool stop_ends_run() = 0;
    // Ends the command, or the run, as cancelled ("Canceled by user."). Does not return.
    [[noreturn]] virtual void take_stop() = 0;
};
void set_lower_wait_stop(LowerWaitStop* hook); // nullptr: none
// False without a hook. For a failed exchange the events are looked at now, not at their pace: a stop
// that came since the last look must not be missed.
bool lower_wait_stop_came(LowerWait kind);
// lower_wait_stop_came's stop ends the run (true without a hook: the run ends as on a request).
bool lower_wait_stop_ends_run();
// Takes the stop that lower_wait_stop_came answered; without a hook the run ends as on a request.
[[noreturn]] void take_lower_wait_stop();
// Sleeps `us` on the platform clock in short steps, looking for a stop after each: true when one cut
// the pause short (the caller ends what must not be left half done, then takes it).
bool pause_until_stop(std::uint64_t us);
// The same, taking the stop at once.
void pause_or_stop(std::uint64_t us);

} // namespace engine
