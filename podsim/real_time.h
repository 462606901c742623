// Real time for the simulator's libraries that run inside a program (the fake D2XX library and the ppdev
// stand-in): CLOCK_MONOTONIC in microseconds, and a sleep on it.
#pragma once
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace podsim {

inline std::uint64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1'000'000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

inline void sleep_real_us(std::uint64_t us) {
    timespec ts{};
    ts.tv_sec = time_t(us / 1'000'000u);
    ts.tv_nsec = long(us % 1'000'000u) * 1000;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace podsim
