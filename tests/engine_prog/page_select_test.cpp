// The page select of a running algorithm before target reads, on the simulated pod: a page stays
// selected until something else may have changed it, and the host sees the select taken without a
// fixed wait when the algorithm rewrites the command field.
#include "tests/engine_prog/podsim_fixture.h"

#include "engine/dispatcher.h"
#include "engine/prog_erase.h"
#include "engine/prog_module.h"
#include "engine/runtime/command_slots.h"

#include <algorithm>
#include <filesystem>

namespace progtest {
namespace {

using engine::eng;

class PageSelect : public PodTest {
protected:
    void load() {
        open();
        choose_module(data_file("DEMO_MB.12P"));
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        ASSERT_TRUE(engine::mailbox.running_header.code16);
        podsim::clear_records(pod);
    }
    std::size_t selects() const {
        std::size_t n = 0;
        for (const podsim::AlgorithmCall& c : podsim::algorithm_calls(pod))
            n += c.mailbox && c.code == engine::MB_PREPARE_READ;
        return n;
    }
    static std::uint8_t read(std::uint32_t a) {
        return static_cast<std::uint8_t>(targetlink::read_target_byte_cached(a));
    }
};

// Reads in one 16 KiB page select it once; another page, another command of the algorithm, a GO or a
// new module choice select again. Every read still returns its own page's byte.
TEST_F(PageSelect, APageStaysSelectedUntilSomethingElseRuns) {
    load();
    podsim::set_flash(pod, 0xC8100, {0x81});
    podsim::set_flash(pod, 0xCC010, {0xC0});
    struct Step {
        const char* what;
        void (*before)(); // nullptr: nothing
        std::uint32_t address;
        std::uint8_t byte;
        std::size_t selects; // counted from the start
    };
    const Step steps[] = {
        {"first read", nullptr, 0xC8000, 0xFF, 1},
        {"same page", nullptr, 0xC8100, 0x81, 1},
        {"next page", nullptr, 0xCC010, 0xC0, 2},
        {"back to the first page", nullptr, 0xC8100, 0x81, 3},
        {"another command ran", [] { engine::check_last_command(); }, 0xC8100, 0x81, 4},
        {"same page again", nullptr, 0xC8000, 0xFF, 4},
        {"the target was started", [] { targetlink::bdm_go(); }, 0xC8000, 0xFF, 5},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.before) s.before();
        EXPECT_EQ(read(s.address), s.byte) << status_text();
        EXPECT_EQ(selects(), s.selects);
    }
    // After a new module choice (the algorithm is started again), the first read selects.
    shell::init_status();
    choose_module(data_file("DEMO_MB.12P"));
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    podsim::clear_records(pod);
    EXPECT_EQ(read(0xC8100), 0x81);
    EXPECT_EQ(selects(), 1u);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

// An algorithm that rewrites the command field shows at the first status read that it took and ended
// the select: no grace period is waited out. One that takes the command late is still waited for.
TEST_F(PageSelect, ATakenSelectIsSeenWithoutAFixedWait) {
    load();
    struct Case {
        const char* what;
        std::uint64_t pickup_us;
        std::uint64_t at_least_us, below_us; // virtual time of the select
    };
    const Case cases[] = {
        {"taken at once", 0, 0, 2'000},
        {"taken after 5 ms", 5'000, 5'000, 8'000},
        {"taken after 30 ms, past the grace for a silent algorithm", 30'000, 30'000, 35'000},
    };
    std::uint32_t page = 0xC0000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        podsim::AlgorithmBehaviour b;
        b.pickup_us = c.pickup_us;
        podsim::set_algorithm_behaviour(pod, b);
        page += 0x4000;
        const std::uint64_t t0 = clock.time();
        engine::prepare_target_read(page);
        const std::uint64_t took = clock.time() - t0;
        EXPECT_GE(took, c.at_least_us);
        EXPECT_LT(took, c.below_us);
        EXPECT_TRUE(eng.algorithm_loaded) << status_text();
        ASSERT_FALSE(podsim::algorithm_calls(pod).empty());
        EXPECT_EQ(podsim::algorithm_calls(pod).back().code, engine::MB_PREPARE_READ);
        EXPECT_EQ(podsim::algorithm_calls(pod).back().params[0], page);
    }
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

// A select the algorithm never takes (it stopped): once the algorithm has been seen to rewrite the field,
// the post still standing there is never taken as done, and the read stops with the time-out instead of
// reading whatever page happens to be selected.
TEST_F(PageSelect, ASelectNeverTakenIsNoSelectedPage) {
    load();
    podsim::AlgorithmBehaviour asleep;
    asleep.pickup_us = 60'000'000; // beyond the command's 10 s time-out
    podsim::set_algorithm_behaviour(pod, asleep);
    podsim::set_flash(pod, 0xC8000, {0x5A});
    const std::uint64_t t0 = clock.time();
    read(0xC8000);
    EXPECT_GE(clock.time() - t0, 10'000'000u);
    EXPECT_TRUE(status_has("Error! Last command failed.")) << status_text();
    EXPECT_FALSE(eng.algorithm_loaded);
}

// A select that the algorithm answers with an error, or that does not come back, resets the state and
// takes the paging with it: the read it was for goes nowhere, nor does any read after it until a CM, since
// a module address read without its page is another address (in the page window's stead the register
// block, where a read can clear a status flag; the fixed pages). The window shows those bytes as
// unreadable. A CM after it selects and reads again.
TEST_F(PageSelect, AReadWhoseSelectFailedReadsNothing) {
    open();
    const std::string keep =
        algorithm_with("KEEP.12P", "DEMO_MB.12P", "PRESERVE_RANGE=0003FF00/0003FF03/\r\n");
    const std::string image = make_image("image.s19", 0xD0000, 0x100);
    const std::string up = (dir / "up.s19").string();
    struct Case {
        const char* what;
        std::uint16_t command;
    };
    const Case cases[] = {
        {"verify", engine::CMD_VM},        {"upload", engine::CMD_UM},
        {"memory window", engine::CMD_SM}, {"blank check's word", engine::CMD_BM},
        {"PB's prompt", engine::CMD_PB},   {"EM's preserved data", engine::CMD_EM},
    };
    // Reads below the page window (the register block) or of the fixed pages: the mailbox sits in RAM
    // between them.
    auto stray_reads = [&] {
        std::vector<std::string> stray;
        for (const podsim::CommandRecord& r : podsim::commands(pod)) {
            const std::vector<std::uint8_t>& p = r.payload;
            std::uint32_t a = 0x2000;
            if (p.size() >= 3 && (p[0] == 0xE0 || p[0] == 0xE8)) a = (std::uint32_t{p[1]} << 8) | p[2];
            if (p.size() >= 4 && p[0] == 0x07 && p[1] == 0x05) a = (std::uint32_t{p[2]} << 8) | p[3];
            if (a < 0x400 || (a >= 0x4000 && (a < 0x8000 || a >= 0xC000))) stray.push_back(podsim::hex(p));
        }
        return stray;
    };
    static std::vector<std::uint16_t> window; // what SM's window read, its first row's bytes
    engine::show_module_hooks.memwin_show = [](std::uint32_t, std::uint32_t, std::int64_t offset,
                                               std::uint32_t address) {
        for (std::uint32_t k = 0; k < 0x10; ++k)
            window.push_back(
                targetlink::read_target_byte_cached(static_cast<std::uint32_t>(address - offset + k)));
    };
    for (const Case& c : cases)
        for (const bool hang : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (hang ? ", the select does not come back" : ", the select fails"));
            podsim::set_algorithm_behaviour(pod, podsim::AlgorithmBehaviour{});
            podsim::set_flash(pod, 0xD0000, {0x5A, 0x5A});
            podsim::set_flash(pod, 0xFFF00, {'S', 'N', '0', '1'});
            choose_module(keep);
            ASSERT_TRUE(eng.algorithm_loaded) << status_text();
            select_object(image);
            podsim::AlgorithmBehaviour b;
            (hang ? b.hang_codes : b.fail_codes) = {engine::MB_PREPARE_READ};
            podsim::set_algorithm_behaviour(pod, b);
            std::filesystem::remove(up);
            dialogs.input_answers = {c.command == engine::CMD_UM ? up : "D0000", "12", "."};
            dialogs.message_answers = {shell::mrYes};
            window.clear();
            shell::init_status();
            podsim::clear_records(pod);
            engine::run_command(c.command);
            EXPECT_TRUE(status_has(hang ? "Error! Last command failed." : "Error reported from part."))
                << status_text();
            EXPECT_FALSE(eng.algorithm_loaded);
            // One failure, said once: nothing is asked or written after it (PB programmed its value through
            // the state the failure had reset, which failed again).
            const std::vector<std::string> lines = status_lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error! Last command failed."), hang ? 1 : 0)
                << status_text();
            EXPECT_FALSE(status_has("Error during")) << status_text();
            // EM keeps no bytes it did not read, and erases nothing; BM names no value it did not read.
            for (const char* line : {"Preserving data range", "saved in", "Erasing.", " is $"})
                EXPECT_FALSE(status_has(line)) << status_text();
            EXPECT_EQ(stray_reads(), std::vector<std::string>{});
            for (const std::uint16_t byte : window)
                EXPECT_EQ(byte, targetlink::UNIMPLEMENTED_BYTE);
            EXPECT_EQ(window.empty(), c.command != engine::CMD_SM);
            EXPECT_EQ(podsim::flash_block(pod, 0xFFF00, 4), (std::vector<std::uint8_t>{'S', 'N', '0', '1'}));
            // A CM after it: the module's bytes are read again.
            podsim::set_algorithm_behaviour(pod, podsim::AlgorithmBehaviour{});
            choose_module(keep);
            ASSERT_TRUE(eng.algorithm_loaded) << status_text();
            EXPECT_EQ(read(0xD0001), 0x5A);
            EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
        }
    engine::show_module_hooks.memwin_show = nullptr;
}

} // namespace
} // namespace progtest
