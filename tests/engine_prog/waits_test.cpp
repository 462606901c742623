// Waits give the processor away: DE and the waits for a running algorithm pause by sleeping, and a long
// wait reads the target seldom. (How little processor time a real wait takes is bench_prog's to measure.)
#include "tests/engine_prog/podsim_fixture.h"

#include "engine/dispatcher.h"
#include "engine/prog_erase.h"

namespace progtest {
namespace {

using engine::eng;

// Virtual time that also tells waits that spin (delay) from waits that sleep.
class SortingClock : public platform::FakeClock {
public:
    void delay_us(std::uint64_t us) override {
        spun += us;
        FakeClock::delay_us(us);
    }
    void sleep_us(std::uint64_t us) override {
        slept += us;
        FakeClock::delay_us(us);
    }
    std::uint64_t spun = 0, slept = 0;
};

class Waits : public PodTest {
protected:
    void use_sorting_clock() {
        sorting.advance(clock.time());
        platform::set_clock(&sorting);
    }
    void TearDown() override {
        platform::set_clock(&clock);
        PodTest::TearDown();
    }
    SortingClock sorting;
};

// DE sleeps its whole delay and still looks for ESC at least every 10 ms.
TEST_F(Waits, DelaySleepsAndLooksForEscape) {
    use_sorting_clock();
    set_script("DE 3000");
    const int polls = keys.polls;
    const std::uint64_t t0 = sorting.time();
    EXPECT_EQ(halt_of([] { engine::delay_command(); }), -1) << status_text();
    EXPECT_GE(sorting.time() - t0, 3'000'000u);
    EXPECT_LT(sorting.time() - t0, 3'020'000u);
    EXPECT_EQ(sorting.spun, 0u);
    EXPECT_GE(sorting.slept, 2'990'000u);
    EXPECT_GE(keys.polls - polls, 300);
    EXPECT_TRUE(status_has("Done.")) << status_text();
}

// A 3 s erase by the running algorithm: the host sleeps between its status reads, reads the status less
// often as the wait goes on, and still sees the end soon after it came.
TEST_F(Waits, ALongEraseIsPolledSeldomBySleeping) {
    open();
    choose_module(data_file("DEMO_MB.12P"));
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    podsim::AlgorithmBehaviour slow;
    slow.latency_us = 3'000'000;
    podsim::set_algorithm_behaviour(pod, slow);
    podsim::set_flash(pod, 0xC8000, {0x12});
    use_sorting_clock();
    podsim::clear_records(pod);
    const std::uint64_t t0 = sorting.time();
    engine::erase_module(engine::descriptor(engine::desc_erase_module),
                         engine::descriptor(engine::desc_module_start),
                         engine::descriptor(engine::desc_module_size));
    const std::uint64_t took = sorting.time() - t0;
    EXPECT_TRUE(status_has("Module has been erased.")) << status_text();
    EXPECT_TRUE(podsim::flash_blank(pod));
    EXPECT_GE(took, 3'000'000u);
    EXPECT_LT(took, 3'250'000u);
    EXPECT_LT(sorting.spun, 10'000u);
    EXPECT_GE(sorting.slept, 2'900'000u);
    // At most one status read every 10 ms once the wait is long: a few hundred pod exchanges, not the
    // 15000 status reads of one every 200 us.
    EXPECT_LT(podsim::commands(pod).size(), 1000u);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

} // namespace
} // namespace progtest
