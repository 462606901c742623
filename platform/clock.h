// The program's one clock: microseconds on CLOCK_MONOTONIC, 64-bit. Every wait goes through it, so a
// test replaces it with a FakeClock and never sleeps.
#pragma once
#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t now_us() = 0;
    // Waits that must end on time: the system clock spins below a millisecond, and sleeps all but the
    // last 100 microseconds of a longer one.
    virtual void delay_us(std::uint64_t us) = 0;
    // Waits that may last longer than asked (pauses between polls): the processor is given away.
    virtual void sleep_us(std::uint64_t us) = 0;
};

std::uint64_t now_us();
void delay_us(std::uint64_t us);
void sleep_us(std::uint64_t us);

// nullptr puts the system clock back.
void set_clock(Clock* clock);
Clock& current_clock();

// Virtual time: waits add to the time at once; each reading may also move time on by a fixed step, so
// that a loop polling for a time-out always ends. Safe to read and wait from several threads (a USB
// kit's callback thread waits on it too).
class FakeClock : public Clock {
public:
    explicit FakeClock(std::uint64_t start_us = 1'000'000, std::uint64_t step_per_read_us = 1)
        : time_(start_us), step_(step_per_read_us) {}
    std::uint64_t now_us() override { return time_.fetch_add(step_); }
    void delay_us(std::uint64_t us) override {
        time_ += us;
        waited_ += us;
    }
    void sleep_us(std::uint64_t us) override { delay_us(us); }
    void advance(std::uint64_t us) { time_ += us; }
    void set_step(std::uint64_t step_us) { step_ = step_us; }
    std::uint64_t time() const { return time_; }
    std::uint64_t waited() const { return waited_; }

private:
    std::atomic<std::uint64_t> time_;
    std::atomic<std::uint64_t> step_;
    std::atomic<std::uint64_t> waited_{0};
};

// Installs a clock for the life of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) { set_clock(&c); }
    ~ScopedClock() { set_clock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace platform
