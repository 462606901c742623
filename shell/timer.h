// Microsecond tick, busy-wait delay, stopwatch and the one-character busy indicator. All time comes
// from the platform clock, so tests replace it.
#pragma once

#include <cstdint>
#include <string>

namespace shell {

void init_timer();
void shutdown_timer();

std::int64_t timer_ticks_us();    // microseconds since the first reading
std::uint32_t timer_ticks_us32(); // its low 32 bits
// Waits until strictly more than n microseconds have passed; 0 returns at once.
void delay_in_microseconds_no_async(std::int32_t n);
void stopwatch_start();
std::uint32_t stopwatch_elapsed_us();
std::string timer_elapsed_text(); // "1234.567mS"

// Busy indicator at the end of the current status line: " -", then "\", "|", "/", ... It stays on its
// line: once that line has ended (other than by a message in between) it writes nothing more.
void TwiddleStart();
void TwiddleStep();
void TwiddleStop();
bool twiddle_active();

} // namespace shell
