// The link check after a command (the running algorithm's sync) on a slow algorithm: a command ended by
// ESC may leave the algorithm busy, with one slot or both, and a working link is never reported lost;
// an algorithm that no longer answers still is.
#include "tests/engine_prog/podsim_fixture.h"

#include <deque>
#include <functional>

#include "engine/dispatcher.h"

namespace progtest {
namespace {

using engine::eng;

constexpr const char* kLinkError = "Error communicating to target processor - try a RESET.";

bool line_shown(const std::string& text) {
    for (std::size_t i = 0; i < shell::status_line_count(); ++i)
        if (shell::status_line(i).find(text) != std::string::npos) return true;
    return false;
}

// Keys typed in turns, each once its `when` holds, one key a pump: a point in a command that poll counts
// would tie to how often the host polls.
struct KeysWhen : shell::ApplicationHooks {
    struct Turn {
        std::function<bool()> when;
        std::string keys;
    };
    std::deque<Turn> turns;
    void process_messages() override {
        if (turns.empty() || shell::program_state.key_available || !turns.front().when()) return;
        std::string& keys = turns.front().keys;
        shell::program_state.key_available = true;
        shell::program_state.last_key = keys.front();
        keys.erase(0, 1);
        if (keys.empty()) turns.pop_front();
    }
};

class LinkCheckAfterCancel : public PodTest {
protected:
    void SetUp() override {
        PodTest::SetUp();
        shell::set_application_hooks(&typed);
    }
    // A command chosen in halbrook's pick list: run, then the link checked.
    static void run(std::uint16_t command) {
        engine::pickwindow_execute_command(engine::find_command_row(command));
    }
    // Keys typed once `when` holds (after the keys typed before).
    void type(std::string keys, std::function<bool()> when) {
        typed.turns.push_back({std::move(when), std::move(keys)});
    }
    // Programming blocks the algorithm has been handed since the case began.
    int blocks_posted() const {
        int n = 0;
        for (const podsim::AlgorithmCall& c : podsim::algorithm_calls(pod))
            n += c.code == engine::MB_PROGRAM_BYTES || c.code == engine::MB_PROGRAM_WORDS;
        return n;
    }
    KeysWhen typed;
};

TEST_F(LinkCheckAfterCancel, AWorkingLinkIsNeverReportedLost) {
    open();
    const std::string keep = algorithm_with(
        "KEEP.12P", "DEMO_MB.12P", "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n");
    const std::string plain = data_file("DEMO_MB.12P");
    const std::vector<std::uint8_t> serial = {'S', 'N', '0', '1'};
    constexpr std::uint32_t kSerialAt = 0xFFF00;
    const std::string image = make_image("f.s19", 0xC8000, 0x3000);
    const std::string restored = "Re-programming preserved data range $000FFF00-$000FFF03 ...";
    auto erasing = [] { return line_shown("Erasing."); };
    auto em_with_escape = [&] {
        type("\x1b", erasing);
        run(engine::CMD_EM);
    };

    struct Case {
        const char* name;
        bool preserve;            // the algorithm file with the preserved range (else the plain demo)
        std::uint64_t latency_us; // every routine of the algorithm, the sync's included
        std::function<void()> steps;
        std::vector<std::string> lines; // shown by the steps
        bool link_error = false;
    };
    const std::vector<Case> cases = {
        {"ESC while erasing, the range then written back",
         true,
         1'500'000,
         em_with_escape,
         {"Erasing. Canceling ... Module has been erased. Canceled by user.", restored}},
        {"the same, then EM again",
         true,
         1'500'000,
         [&] {
             em_with_escape();
             run(engine::CMD_EM);
         },
         {"Erasing. Canceling ... Module has been erased. Canceled by user.", "Module has been erased.",
          restored}},
        {"the same, with EM typed while the range goes back",
         true,
         1'500'000,
         [&] {
             // Taken once the write-back, which no key cuts, has ended.
             type("\x1b", erasing);
             type("em\r", [&] { return line_shown(restored); });
             run(engine::CMD_EM);
             run(engine::CMD_EM);
         },
         {"Erasing. Canceling ... Module has been erased. Canceled by user.", "Module has been erased.",
          restored}},
        // Nothing preserved: the erase is left to the algorithm once the grace has passed.
        {"ESC while an erase slower than the grace runs",
         false,
         3'000'000,
         em_with_escape,
         {"Erasing. Canceling ... "}},
        // Both slots hold a block when the key comes: both are left to the algorithm.
        {"ESC during PM, blocks slower than the grace",
         false,
         2'500'000,
         [&] {
             type("\x1b", [this] { return blocks_posted() >= 2; });
             run(engine::CMD_PM);
         },
         {" Canceling ... "}},
        {"an algorithm that does not answer the sync",
         true,
         0,
         [&] {
             podsim::AlgorithmBehaviour b;
             b.hang_codes = {engine::MB_SYNC};
             podsim::set_algorithm_behaviour(pod, b);
             run(engine::CMD_EM);
         },
         {"Module has been erased."},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::init_status();
        podsim::set_algorithm_behaviour(pod, podsim::AlgorithmBehaviour{});
        choose_module(c.preserve ? keep : plain);
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        eng.object_file_name = image;
        eng.object_file_selected = true;
        podsim::set_flash(pod, kSerialAt, serial);
        podsim::clear_records(pod);
        podsim::AlgorithmBehaviour slow;
        slow.latency_us = c.latency_us;
        podsim::set_algorithm_behaviour(pod, slow);
        c.steps();
        EXPECT_TRUE(typed.turns.empty()) << "the keys were not all typed";
        typed.turns.clear();
        for (const std::string& line : c.lines)
            EXPECT_TRUE(status_has(line)) << line << " not shown:\n" << status_text();
        EXPECT_EQ(status_has(kLinkError), c.link_error) << status_text();
        if (c.preserve) {
            EXPECT_EQ(podsim::flash_block(pod, kSerialAt, serial.size()), serial);
        }
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    }
}

} // namespace
} // namespace progtest
