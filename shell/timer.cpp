#include "shell/timer.h"

#include "platform/clock.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/trace.h"

#include <atomic>
#include <mutex>

namespace shell {

namespace {

constexpr char kTwiddleChars[4] = {'-', '\\', '|', '/'};

struct TimerModule {
    // The tick is read from the GUI thread and from the USB kit's callback thread: the base is set
    // once under the lock and afterwards only moved down with a compare-exchange.
    std::mutex calibrate_lock;
    std::atomic<bool> calibrated{false};
    std::atomic<std::uint64_t> base{0};
    std::uint32_t stopwatch_start = 0;
    bool twiddle_active = false;
    unsigned twiddle_position = 0;
};
TimerModule tm;

std::uint64_t read_counter() {
    return platform::now_us() & 0x7FFFFFFFFFFFFFFFull;
}

} // namespace

void init_timer() {
    tm.calibrated = false;
    tm.base = 0;
    tm.stopwatch_start = 0;
    tm.twiddle_active = false;
    tm.twiddle_position = 0;
}

void shutdown_timer() {
    tm.twiddle_active = false;
}

std::int64_t timer_ticks_us() {
    if (!tm.calibrated.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(tm.calibrate_lock);
        if (!tm.calibrated.load(std::memory_order_relaxed)) {
            tm.base.store(read_counter(), std::memory_order_relaxed);
            tm.calibrated.store(true, std::memory_order_release);
        }
    }
    const std::uint64_t r = read_counter();
    std::uint64_t base = tm.base.load(std::memory_order_relaxed);
    // A reading below the base restarts the tick from 0 rather than going negative.
    while (r < base && !tm.base.compare_exchange_weak(base, r)) {
    }
    if (r < base) return 0;
    return static_cast<std::int64_t>(r - base);
}

std::uint32_t timer_ticks_us32() {
    return static_cast<std::uint32_t>(timer_ticks_us());
}

void delay_in_microseconds_no_async(std::int32_t n) {
    if (n == 0) return;
    const std::int64_t t0 = timer_ticks_us();
    if (n > 0) {
        // The clock spins for the bulk of the wait; the loop makes it strictly longer than n.
        platform::delay_us(static_cast<std::uint64_t>(n));
        while (timer_ticks_us() - t0 <= n)
            platform::delay_us(1);
    } else {
        (void)timer_ticks_us();
    }
    if (debugout_enabled()) debugout_writeln("delay_in_microseconds_no_async(" + Long2Str(n) + ").");
}

void stopwatch_start() {
    tm.stopwatch_start = timer_ticks_us32();
}

std::uint32_t stopwatch_elapsed_us() {
    const auto d = static_cast<std::int32_t>(timer_ticks_us32() - tm.stopwatch_start);
    return d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
}

std::string timer_elapsed_text() {
    const auto d = static_cast<std::int32_t>(timer_ticks_us32());
    const std::uint32_t magnitude =
        d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
    std::string text = d < 0 ? "-" : "";
    text +=
        std::to_string(magnitude / 1000) + "." + LeftPadCh(std::to_string(magnitude % 1000), '0', 3) + "mS";
    return short_string(text);
}

void TwiddleStart() {
    tm.twiddle_position = 1;
    start_busy_indicator(kTwiddleChars[0]);
    tm.twiddle_active = true;
}

void TwiddleStep() {
    if (!tm.twiddle_active) return;
    // The status lines keep it on its own line: a line its command ended takes no more turns.
    turn_busy_indicator(kTwiddleChars[tm.twiddle_position]);
    tm.twiddle_position = (tm.twiddle_position + 1) & 3;
}

void TwiddleStop() {
    if (!tm.twiddle_active) return;
    stop_busy_indicator();
    tm.twiddle_active = false;
}

bool twiddle_active() {
    return tm.twiddle_active;
}

} // namespace shell
