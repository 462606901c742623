// What the fake libraries (libvkusbv1.so, libzuzuvovu1.so, libvkusbmgr2.so) and the ppdev stand-in
// (libppdevsim.so) share: the simulator started on the first call, on the real clock, with the scenario
// of HALBROOK_PODSIM.
#pragma once
#include "podsim/podsim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace podsim::fake_library {

inline std::uint64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1'000'000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

inline void sleep_us(std::uint64_t us) {
    timespec ts{};
    ts.tv_sec = time_t(us / 1'000'000u);
    ts.tv_nsec = long(us % 1'000'000u) * 1000;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Starts the simulator once; false when HALBROOK_PODSIM names no scenario. A bad file is reported on
// standard error and lists nothing.
inline bool start(bool& started) {
    if (started) return true;
    started = true;
    set_time_source(&monotonic_us);
    set_wait_function(&sleep_us);
    init();
    const char* scenario = std::getenv("HALBROOK_PODSIM");
    if (!scenario || !*scenario) return false;
    std::string error;
    if (!load_scenario_file(scenario, &error))
        std::fprintf(stderr, "podsim: %s: %s\n", scenario, error.c_str());
    return true;
}

} // namespace podsim::fake_library
