/*
 * Tests the microsecond timer, the delay and stopwatch built on it, and the trace log, using the
 * fixture's fake clock so readings are predictable. The timer base is set by the first reading
 * after a reset, so tests take one reading before advancing the clock. Trace output goes either to
 * a hook that collects lines or to files under the fixture's path, which are read back after
 * debugout_close.
 */
#include "shell_fixture.h"

#include "shell/strings.h"

using namespace shell;
using shelltest::read_file;

namespace {

class Timer : public shelltest::ShellTest {};

// Shared by tests that set the hook; each clears it first and unsets the hook afterwards.
std::vector<std::string> hook_lines;
void keep_hook_line(const char* line) {
    hook_lines.push_back(line);
}

} // namespace

TEST_F(Timer, TickStartsAtFirstReadingAndFollowsTheClock) {
    clock.set_step(0);
    clock.advance(123456);
    // The first reading becomes the base, so 123456 µs already on the clock reads as 0.
    EXPECT_EQ(timer_ticks_us(), 0);
    clock.advance(1500);
    EXPECT_EQ(timer_ticks_us(), 1500);
    EXPECT_EQ(timer_ticks_us32(), 1500u);
    clock.advance(0x100000000ull); // the 32-bit tick wraps
    // The 64-bit tick keeps the full count, while the 32-bit one keeps only the low bits, 1500.
    EXPECT_EQ(timer_ticks_us(), 0x100000000ll + 1500);
    EXPECT_EQ(timer_ticks_us32(), 1500u);
}

TEST_F(Timer, ReadingBelowTheBaseRestartsAtZero) {
    platform::FakeClock late(5'000'000, 0);
    platform::set_clock(&late);
    EXPECT_EQ(timer_ticks_us(), 0);
    platform::FakeClock early(4'000'000, 0);
    platform::set_clock(&early);
    EXPECT_EQ(timer_ticks_us(), 0); // the lower reading becomes the base
    early.advance(10);
    EXPECT_EQ(timer_ticks_us(), 10);
    platform::set_clock(&clock);
}

TEST_F(Timer, DelayWaitsStrictlyLongerThanAsked) {
    debugout_set_hook(&keep_hook_line);
    hook_lines.clear();
    const std::uint64_t t0 = clock.time();
    delay_in_microseconds_no_async(0);
    EXPECT_EQ(clock.time(), t0); // no reading at all
    EXPECT_TRUE(hook_lines.empty());

    const std::int64_t s = timer_ticks_us();
    delay_in_microseconds_no_async(1);
    // Even a 1 µs wait must exceed its request, so at least 2 µs pass between the readings.
    EXPECT_GE(timer_ticks_us() - s, 2);
    delay_in_microseconds_no_async(250000);
    EXPECT_GT(timer_ticks_us() - s, 250001);
    EXPECT_LT(timer_ticks_us() - s, 250100);

    clock.set_step(0); // readings cost no time: only the waits move the clock
    const std::uint64_t w0 = clock.time();
    delay_in_microseconds_no_async(10);
    EXPECT_EQ(clock.time() - w0, 11u); // strictly more than asked
    const std::uint64_t before = clock.time();
    delay_in_microseconds_no_async(-5);
    EXPECT_EQ(clock.time(), before); // two readings, no wait
    // One line each for the delays of 1, 250000, 10 and -5; the zero delay logged nothing.
    ASSERT_EQ(hook_lines.size(), 4u);
    EXPECT_EQ(hook_lines[0], "Halbrook:delay_in_microseconds_no_async(1).");
    EXPECT_EQ(hook_lines[3], "Halbrook:delay_in_microseconds_no_async(-5).");
    debugout_set_hook(nullptr);
}

TEST_F(Timer, StopwatchAndElapsedText) {
    clock.set_step(0);
    timer_ticks_us();
    stopwatch_start();
    clock.advance(777);
    EXPECT_EQ(stopwatch_elapsed_us(), 777u);
    // Past 2^31 microseconds the signed difference wraps; its absolute value is given.
    clock.advance(0x80000000ull);
    // 777 + 2^31 as a signed 32-bit difference is -(2^31 - 777), whose absolute value is expected.
    EXPECT_EQ(stopwatch_elapsed_us(), 0x80000000u - 777u);

    init_timer();
    timer_ticks_us();
    clock.advance(1234567);
    // 1234567 µs is shown with three decimal places.
    EXPECT_EQ(timer_elapsed_text(), "1234.567mS");
    clock.advance(0x80000000ull); // past 2^31: negative until the 32-bit tick wraps
    EXPECT_EQ(timer_elapsed_text().front(), '-');
    init_timer();
    timer_ticks_us();
    clock.advance(5);
    EXPECT_EQ(timer_elapsed_text(), "0.005mS");
}

namespace {
class Trace : public shelltest::ShellTest {};
} // namespace

TEST_F(Trace, ClosedLogIsSilent) {
    EXPECT_FALSE(debugout_enabled());
    debugout_enter("routine");
    EXPECT_EQ(debugout_depth(), 0);
    debugout_leave();
    debugout_writeln("x");
    EXPECT_EQ(debugout_depth(), 0);
}

TEST_F(Trace, HookGetsIndentedLabelledLines) {
    hook_lines.clear();
    debugout_set_hook(&keep_hook_line);
    debugout_enter("enter");
    debugout_writeln("inside");
    debugout_leave();
    debugout_leave(); // at depth 0: the error line instead
    // Nesting indents by five blanks, and every line carries the same label prefix.
    EXPECT_EQ(hook_lines, (std::vector<std::string>{"Halbrook:enter", "     Halbrook:inside",
                                                    "Halbrook:DEBUGDorsk : error in keeping routine depth"}));
    debugout_set_hook(nullptr);
}

TEST_F(Trace, BufferedScrambledFileIsTheSameEveryRun) {
    auto run = [&](const std::string& file) {
        init_trace();
        EXPECT_TRUE(debugout_open_file(file));
        debugout_enter("LOAD_PRG");
        debugout_writeln("line two");
        debugout_leave();
        debugout_close();
        return read_file(file);
    };
    const std::string a = run(path("a.trc"));
    const std::string b = run(path("b.trc"));
    // Both runs start from init_trace, so the scrambled bytes must match exactly.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.find("LOAD_PRG"), std::string::npos); // scrambled
    // Lines end in CR LF, and the nested line keeps its five-blank indent.
    EXPECT_EQ(debugout_unscramble(a), "LOAD_PRG\r\n     line two\r\n");
    EXPECT_FALSE(debugout_enabled());
}

TEST_F(Trace, DirectLinesWithPrefixesAndTheLengthCut) {
    DebugoutOptions o;
    o.buffered = false;
    o.scrambled = false;
    o.time_prefix = true;
    o.thread_prefix = true;
    debugout_set_options(o);
    ASSERT_TRUE(debugout_open_file(path("t.trc")));
    clock.set_step(0);
    timer_ticks_us();
    clock.advance(42);
    debugout_writeln("hello");
    debugout_close();
    const std::string text = read_file(path("t.trc"));
    // thread prefix, "[", time prefix, "]", text
    EXPECT_EQ(text.rfind("[ThreadID=", 0), 0u) << text;
    // The clock moved 42 µs since the base reading, so both bracketed values show 42 as eight
    // digits.
    EXPECT_NE(text.find("][00000042r:00000042a]hello\r\n"), std::string::npos) << text;

    o.time_prefix = o.thread_prefix = false;
    debugout_set_options(o);
    ASSERT_TRUE(debugout_open_file(path("u.trc")));
    debugout_writeln(std::string(254, 'a'));
    debugout_writeln(std::string(255, 'b'));
    debugout_close();
    // Lines are cut to 255 characters, line end included: 254 a's keep only the CR, and 255 b's
    // keep no line end.
    EXPECT_EQ(read_file(path("u.trc")), std::string(254, 'a') + "\r" + std::string(255, 'b'));
}

TEST_F(Trace, WriteFailureClosesTheLog) {
    DebugoutOptions o;
    o.buffered = false;
    o.flush = true;
    debugout_set_options(o);
    // /dev/full opens but fails every write, so the first flushed, unbuffered line fails and
    // closes the log.
    ASSERT_TRUE(debugout_open_file("/dev/full"));
    debugout_writeln("lost");
    EXPECT_FALSE(debugout_enabled());
}
