// Verify and upload on the simulated pod read the target by block, with buffering or without
// (NO_BUFFERING): VM, VR and UR cost about the same either way, every difference is still reported at its
// own address, in the file's order, and an upload holds the flash's bytes.
#include "tests/engine_prog/podsim_fixture.h"

#include <algorithm>
#include <functional>

#include "engine/prog_download.h"
#include "engine/prog_verify.h"
#include "shell/strings.h"

namespace progtest {
namespace {

using engine::eng;

// An image from an odd address over the 16 KiB page edge at 0xD8000, through three 1 KiB blocks.
constexpr std::uint32_t kFirst = 0xD7A01;
constexpr std::uint32_t kLast = 0xD83FE;

class ReadsByBlock : public PodTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        PodTest::SetUp();
        open();
        image = make_image("v.s19", kFirst, kLast - kFirst + 1);
        // The same data records last to first, for a walk with sorting off; the count record stays after
        // them (it counts the data records before it).
        std::istringstream in(read_all(image));
        std::vector<std::string> lines;
        std::string rest;
        for (std::string l; std::getline(in, l);) {
            if (l.size() > 1 && l[0] == 'S' && l[1] >= '1' && l[1] <= '3')
                lines.push_back(l);
            else
                rest += l + "\n";
        }
        std::reverse(lines.begin(), lines.end());
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        text += rest;
        reversed = write_file("reversed.s19", text);
        algorithms[0] = data_file(GetParam());
        algorithms[1] = algorithm_with(std::string("NOBUF_") + GetParam(), GetParam(), "NO_BUFFERING\r\n");
        use(false, image);
        podsim::erase_flash(pod);
        engine::command_pm();
        ASSERT_TRUE(status_has("Programmed.")) << status_text();
    }
    void use(bool unbuffered, const std::string& file) {
        choose_module(algorithms[unbuffered]);
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        ASSERT_EQ(engine::algfile.algorithm_directives.buffering, !unbuffered);
        select_object(file);
        eng.sort_enabled = file == image;
        shell::init_status();
        podsim::clear_records(pod);
    }
    // The "Verify error at address" lines, in order.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const std::string& l : status_lines())
            if (l.rfind("Verify error at address $", 0) == 0) out.push_back(l);
        return out;
    }
    std::string image, reversed;
    std::string algorithms[2]; // with buffering, NO_BUFFERING
};

// VM, VR and UR without buffering exchange no more than twice what they exchange with it; the uploads
// hold the flash's bytes.
TEST_P(ReadsByBlock, WithoutBufferingCostAboutWhatTheyCostWithIt) {
    const std::vector<std::uint8_t> flash = podsim::flash_block(pod, 0xD7C00, 0x600);
    const auto verifies = [this] {
        EXPECT_TRUE(engine::verifystate.verify_passed) << status_text();
        EXPECT_TRUE(status_has("Verified.")) << status_text();
    };
    int uploads = 0;
    const struct {
        const char* name;
        std::function<void()> run;
    } ops[] = {{"VM",
                [&] {
                    engine::command_vm();
                    verifies();
                }},
               {"VR",
                [&] {
                    dialogs.input_answers.push_back("D7C00");
                    dialogs.input_answers.push_back("D81FF");
                    engine::verify_range();
                    verifies();
                }},
               {"UR", [&] {
                    const std::string up = (dir / ("up" + std::to_string(++uploads) + ".s19")).string();
                    dialogs.input_answers.push_back("D7C00");
                    dialogs.input_answers.push_back("D81FF");
                    dialogs.input_answers.push_back(up);
                    engine::upload_range();
                    EXPECT_TRUE(status_has("Uploaded.")) << status_text();
                    EXPECT_EQ(srec_data(up, 0xD7C00, 0x600), std::string(flash.begin(), flash.end()));
                }}};
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        std::size_t exchanges[2] = {};
        for (bool unbuffered : {false, true}) {
            use(unbuffered, image);
            op.run();
            exchanges[unbuffered] = podsim::commands(pod).size();
        }
        EXPECT_LE(exchanges[1], 2 * exchanges[0])
            << "with buffering " << exchanges[0] << ", NO_BUFFERING " << exchanges[1];
    }
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

// Bytes changed behind the programmer are each reported at their address, the walk going on after each
// (the question answered Yes), with and without buffering, in a sorted walk and an unsorted one that
// comes back to a block it left.
TEST_P(ReadsByBlock, EveryDifferenceIsFoundAtItsAddress) {
    const struct {
        const char* name;
        std::vector<std::uint32_t> changed; // ascending
    } cases[] = {
        {"first byte", {kFirst}},
        {"last byte", {kLast}},
        {"in the middle of a block", {0xD7E35}},
        {"both sides of the page edge", {0xD7FFF, 0xD8000}},
        {"first, middle and last", {kFirst, 0xD7C00, 0xD7E35, kLast}},
    };
    for (const auto& c : cases) {
        for (bool unbuffered : {false, true}) {
            for (bool sorted : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (unbuffered ? ", NO_BUFFERING" : ", buffered") +
                             (sorted ? ", sorted" : ", last record first"));
                use(unbuffered, sorted ? image : reversed);
                std::vector<std::uint8_t> want;
                std::vector<std::string> lines;
                for (std::uint32_t a : c.changed) {
                    want.push_back(podsim::flash_byte(pod, a));
                    podsim::set_flash(pod, a, {static_cast<std::uint8_t>(want.back() ^ 0x5A)});
                    lines.push_back("Verify error at address $" + engine::HexAddr(a) + ".");
                    dialogs.message_answers.push_back(shell::mrYes);
                }
                // The unsorted walk meets the records last to first.
                if (!sorted) std::reverse(lines.begin(), lines.end());
                engine::command_vm();
                EXPECT_FALSE(engine::verifystate.verify_passed);
                EXPECT_EQ(errors(), lines) << status_text();
                for (std::size_t k = 0; k < c.changed.size(); ++k) {
                    EXPECT_TRUE(status_has("Byte in module is $" + shell::HexB(want[k] ^ 0x5A) +
                                           " and should be $" + shell::HexB(want[k]) + "."))
                        << status_text();
                    podsim::set_flash(pod, c.changed[k], {want[k]});
                }
                EXPECT_TRUE(dialogs.message_answers.empty());
                EXPECT_FALSE(status_has("Verified.")) << status_text();
            }
        }
    }
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

// VR compares only its range: a difference outside it is not reported, one on its edge is.
TEST_P(ReadsByBlock, RangeVerifyWithoutBufferingReportsOnlyItsRange) {
    const struct {
        const char* name;
        std::uint32_t changed;
        bool reported;
    } cases[] = {{"before the range", 0xD7BFF, false},
                 {"its first byte", 0xD7C00, true},
                 {"its last byte", 0xD81FF, true},
                 {"after the range", 0xD8200, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use(true, image);
        const std::uint8_t want = podsim::flash_byte(pod, c.changed);
        podsim::set_flash(pod, c.changed, {static_cast<std::uint8_t>(~want)});
        dialogs.message_answers.push_back(shell::mrNo);
        dialogs.input_answers.push_back("D7C00");
        dialogs.input_answers.push_back("D81FF");
        engine::verify_range();
        podsim::set_flash(pod, c.changed, {want});
        EXPECT_EQ(engine::verifystate.verify_passed, !c.reported) << status_text();
        const std::vector<std::string> expected =
            c.reported
                ? std::vector<std::string>{"Verify error at address $" + engine::HexAddr(c.changed) + "."}
                : std::vector<std::string>{};
        EXPECT_EQ(errors(), expected) << status_text();
        EXPECT_EQ(status_has(" - Verify Terminated."), c.reported) << status_text();
        dialogs.message_answers.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Demos, ReadsByBlock, ::testing::Values("DEMO_TF.12P", "DEMO_MB.12P"),
                         [](const auto& info) {
                             return std::string(info.param).substr(5, 2) == "TF"
                                        ? std::string("TableFunctions")
                                        : std::string("Mailbox");
                         });

} // namespace
} // namespace progtest
