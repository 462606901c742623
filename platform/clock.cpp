#include "platform/clock.h"

#include <ctime>
#include <cerrno>

namespace platform {
namespace {

constexpr std::uint64_t kSleepFromUs = 1000;
constexpr std::uint64_t kSpinTailUs = 100;

class SystemClock : public Clock {
public:
    std::uint64_t now_us() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000ull +
               static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
    }
    void delay_us(std::uint64_t us) override {
        // Below a millisecond the scheduler is too coarse: spin. A longer wait gives the processor away
        // for all but its last stretch, which is spun so that the wait still ends on time.
        const std::uint64_t end = now_us() + us;
        if (us >= kSleepFromUs) sleep_us(us - kSpinTailUs);
        while (now_us() < end) {
        }
    }
    void sleep_us(std::uint64_t us) override {
        timespec req{static_cast<time_t>(us / 1'000'000ull), static_cast<long>((us % 1'000'000ull) * 1000u)};
        timespec rem{};
        while (nanosleep(&req, &rem) != 0 && errno == EINTR)
            req = rem;
    }
};

SystemClock& system_clock() {
    static SystemClock c; // trivial object, no work at start-up
    return c;
}

Clock* g_clock = nullptr;

} // namespace

Clock& current_clock() {
    return g_clock ? *g_clock : system_clock();
}
void set_clock(Clock* clock) {
    g_clock = clock;
}
std::uint64_t now_us() {
    return current_clock().now_us();
}
void delay_us(std::uint64_t us) {
    current_clock().delay_us(us);
}
void sleep_us(std::uint64_t us) {
    current_clock().sleep_us(us);
}

} // namespace platform
