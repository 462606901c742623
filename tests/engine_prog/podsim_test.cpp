// Whole programming runs on the simulated FTDI pod and target.
#include "tests/engine_prog/podsim_fixture.h"

namespace progtest {
namespace {

using engine::eng;

constexpr std::uint32_t kImage = 0xC4000;
constexpr std::uint32_t kImageSize = 0x2345;

TEST_F(PodTest, MailboxAlgorithmErasesProgramsVerifiesAndUploads) {
    open();
    choose_module(data_file("DEMO_MB.12P"));
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    EXPECT_EQ(eng.base_address, 0xC0000u);
    EXPECT_EQ(eng.algorithm_descriptor[3], 0xC0000u);
    EXPECT_TRUE(engine::mailbox.running_header.code9);
    EXPECT_NE(engine::mailbox_slot2(), 0u);

    // Something in the flash that the erase must clear.
    podsim::set_flash(pod, 0xC0100, {0x00, 0x11});
    std::string image = make_image("image.s19", kImage, kImageSize);
    select_object(image);

    engine::erase_module(eng.algorithm_descriptor[9], eng.algorithm_descriptor[3],
                         eng.algorithm_descriptor[4]);
    EXPECT_TRUE(status_has("Module has been erased.")) << status_text();
    EXPECT_TRUE(podsim::flash_blank(pod));
    engine::blank_check_command();
    EXPECT_TRUE(eng.blank_check_passed) << status_text();

    engine::command_pm();
    ASSERT_TRUE(status_has("Programmed.")) << status_text();
    std::string want = srec_data(image, kImage, kImageSize);
    std::vector<std::uint8_t> flash = podsim::flash_block(pod, kImage, kImageSize);
    ASSERT_EQ(std::string(flash.begin(), flash.end()), want);

    engine::command_vm();
    EXPECT_TRUE(engine::verifystate.verify_passed) << status_text();
    EXPECT_TRUE(status_has("Verified."));

    // Upload over the image's range: same data, our own record layout.
    std::string up = (dir / "up.s19").string();
    dialogs.input_answers.push_back(up);
    engine::upload_module(kImage, kImage + kImageSize - 1);
    ASSERT_TRUE(status_has("Uploaded.")) << status_text();
    EXPECT_EQ(srec_data(up, kImage, kImageSize), want);
    EXPECT_NE(read_all(up), read_all(image));

    // One flash byte changed behind the programmer: the next verify fails, and says so.
    podsim::set_flash(pod, kImage + 0x1234, {0x00});
    dialogs.message_answers.push_back(shell::mrNo);
    engine::command_vm();
    EXPECT_FALSE(engine::verifystate.verify_passed);
    EXPECT_TRUE(status_has("Verify error at address $0C5234.")) << status_text();
    EXPECT_TRUE(status_has(" - Verify Terminated."));
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

} // namespace
} // namespace progtest
