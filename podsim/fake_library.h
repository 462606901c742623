// What the fake vendor libraries share: the simulator on the real clock, started from the scenario file
// named by HALBROOK_PODSIM (README.md), or with the library's default pods when none is named.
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

inline void start_simulator(void (*add_default_pods)()) {
    podsim::set_time_source(&monotonic_us);
    podsim::set_wait_function(&sleep_us);
    podsim::init();
    const char* scenario = std::getenv("HALBROOK_PODSIM");
    if (scenario && *scenario) {
        std::string error;
        if (!podsim::load_scenario_file(scenario, &error))
            std::fprintf(stderr, "podsim: %s: %s\n", scenario, error.c_str());
        return;
    }
    add_default_pods();
}

} // namespace podsim::fake_library
