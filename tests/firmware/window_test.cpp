// The progress window's model: texts, picture, result colour, and the link restart after the result.
#include "firmware_fixture.h"

#include "link/pod.h"

namespace fwtest {
namespace {

// Turns each view callback into one text event, so a test can check both the order of the calls
// and the model each call saw. Result events carry result_state as a number: in the test below,
// success reads as 1 and failure as 2.
struct RecordingView : firmware::ProgressView {
    std::vector<std::string> events;
    void window_shown(const firmware::ProgressWindowModel& m) override {
        events.push_back("shown " + m.caption);
    }
    void status_changed(const firmware::ProgressWindowModel& m) override {
        events.push_back("status " + m.status_label);
    }
    void result_shown(const firmware::ProgressWindowModel& m) override {
        events.push_back("result " + std::to_string(m.result_state) + " " + m.interface_label);
    }
};

class WindowFixture : public FirmwareFixture {
protected:
    // Runs a check whose update shows the window, so the window sees the checked pod.
    void show_for(const firmware::PodFacts& pod, const std::string& current) {
        // The firmware file the check finds through the pattern set below. With it in place, the
        // tests expect the window's update label to read 3.10.
        file("corvexens.310");
        // The update step only shows the window and returns true, so the tests reach the window's
        // model without running an update.
        procs_.on_update = [] {
            firmware::show_update_window();
            return true;
        };
        firmware::PodFacts p = pod;
        // The wildcard extension in the fixture folder matches corvexens.310 created above.
        p.pattern_a = folder_ + "/corvexens.???";
        // The window is shown from inside this check, through on_update, so the model is filled
        // from the pod given here.
        check_interface_firmware_update(p, current);
    }
};

TEST_F(WindowFixture, ShowingTheWindowFillsItsTexts) {
    firmware::PodFacts pod = parallel_pod(305);
    show_for(pod, "3.05");
    // A reference to the one shared model, which is read after show_for has filled it.
    const firmware::ProgressWindowModel& m = firmware::progress_window();
    EXPECT_TRUE(m.visible);
    EXPECT_EQ(m.caption, "Updating firmware of Velkor Interface...");
    EXPECT_EQ(m.interface_label,
              "Interface hardware detected with old firmware. Updating...      (Please Wait)");
    EXPECT_EQ(m.current_caption, "Current Firmware:");
    EXPECT_EQ(m.current_label, "3.05");
    EXPECT_EQ(m.update_label, "3.10");
    // In the table below, only the USB kit rows with variant 1 or 2 expect this to be true.
    EXPECT_FALSE(m.original_visible);
    EXPECT_EQ(m.picture, firmware::VisiblePicture::parallel_pod);
    EXPECT_EQ(m.result_state, firmware::RESULT_NORMAL);
}

TEST_F(WindowFixture, PodWithoutVersionShowsNoCurrentFirmware) {
    firmware::PodFacts pod = parallel_pod(0);
    // A pod version of 0 blanks both the current caption and its label, and also the current text
    // in update_texts.
    show_for(pod, "0.00");
    const firmware::ProgressWindowModel& m = firmware::progress_window();
    EXPECT_EQ(m.current_caption, "");
    EXPECT_EQ(m.current_label, "");
    EXPECT_EQ(firmware::update_texts().current_text, "");
}

TEST_F(WindowFixture, PictureFollowsThePod) {
    struct Case {
        const char* row; // of the pod driver table
        std::uint8_t variant;
        // Goes into procs_.hardware_kind. The Ethernet programmer row with kind 1 expects the
        // large stand-alone picture, while the USB programmer row with kind 5 expects the plain
        // one.
        std::uint32_t hardware_kind;
        firmware::VisiblePicture picture;
        bool original_visible;
    } cases[] = {
        {"LPT", 0, 0, firmware::VisiblePicture::parallel_pod, false},
        {"PCI", 0, 0, firmware::VisiblePicture::parallel_pod, false},
        {"FTDI", 0, 0, firmware::VisiblePicture::usb_pod, false},
        {"USB kit", 1, 0, firmware::VisiblePicture::usb_pod, true},
        {"USB kit", 2, 0, firmware::VisiblePicture::fx_pod, true},
        {"OSBDM", 0, 0, firmware::VisiblePicture::osbdm_board, false},
        {"COM", 0, 0, firmware::VisiblePicture::stand_alone, false},
        {"Ethernet programmer", 0, 1, firmware::VisiblePicture::stand_alone_large, false},
        {"USB programmer", 0, 5, firmware::VisiblePicture::stand_alone, false},
        {"Ethernet trace pod", 0, 0, firmware::VisiblePicture::none, false},
        {"USB trace pod", 0, 1, firmware::VisiblePicture::none, false},
        {"OpenSDA", 0, 0, firmware::VisiblePicture::osbdm_board, false},
    };
    for (const Case& c : cases) {
        firmware::PodFacts pod = parallel_pod(100);
        pod.family = row_family(c.row);
        pod.pod_variant = c.variant;
        // pattern_b also points at the test folder, next to pattern_a that show_for sets.
        pod.pattern_b = folder_ + "/corvexens.???";
        procs_.hardware_kind = c.hardware_kind;
        show_for(pod, "1.00");
        // Two rows share the name "USB kit", so the message also prints the kind.
        EXPECT_EQ(firmware::progress_window().picture, c.picture) << c.row << " " << int(c.hardware_kind);
        EXPECT_EQ(firmware::progress_window().original_visible, c.original_visible) << c.row;
    }
}

TEST_F(WindowFixture, SuccessAndFailureColourTheWindowAndRestartTheLink) {
    RecordingView view;
    firmware::set_progress_view(&view);
    show_for(parallel_pod(305), "3.05");
    firmware::show_update_status("Programming ...");
    EXPECT_EQ(firmware::progress_window().last_status_line, "Programming ...");
    // Cleared so that the check below sees only the calls made by the success result.
    procs_.calls.clear();
    // Neither result writes 0x55, so the test can see success write 0xAA and failure write 0x00.
    targetlink::pod_state().pod_boot_select = 0x55;

    firmware::show_update_success();
    const firmware::ProgressWindowModel& m = firmware::progress_window();
    EXPECT_EQ(m.result_state, firmware::RESULT_SUCCESS);
    EXPECT_EQ(m.interface_label, "Firmware update successful.");
    // Success shows the update version 3.10 as the current one. After failure the label goes back
    // to 3.05.
    EXPECT_EQ(m.current_label, "3.10");
    EXPECT_FALSE(m.visible);
    EXPECT_EQ(targetlink::pod_state().pod_boot_select, 0xAA);
    EXPECT_EQ(procs_.calls, std::vector<std::string>{"reinit"});

    // m still refers to the same model, so it shows the failure without being fetched again.
    firmware::show_update_failure();
    EXPECT_EQ(m.result_state, firmware::RESULT_FAILURE);
    EXPECT_EQ(m.interface_label, "Firmware update failed.");
    EXPECT_EQ(m.current_label, "3.05");
    EXPECT_EQ(targetlink::pod_state().pod_boot_select, 0x00);
    // A status after the result shows the hidden window again.
    firmware::show_update_status("again");
    EXPECT_TRUE(m.visible);
    // Detached before the local view goes out of scope.
    firmware::set_progress_view(nullptr);
    // After a result, a new status first makes a second "shown" event and only then the status
    // event.
    EXPECT_EQ(view.events, (std::vector<std::string>{
                               "shown Updating firmware of Velkor Interface...", "status Programming ...",
                               "result 1 Firmware update successful.", "result 2 Firmware update failed.",
                               "shown Updating firmware of Velkor Interface...", "status again"}));
}

TEST_F(WindowFixture, RestartTouchesTheBootSelectOnlyForTheParallelPod) {
    firmware::PodFacts usb = parallel_pod(305);
    // For the USB kit family, the restart still reinitialises the link but leaves the boot select
    // at 0x55.
    usb.family = row_family("USB kit");
    show_for(usb, "3.05");
    procs_.calls.clear();
    targetlink::pod_state().pod_boot_select = 0x55;
    firmware::restart_pod_link(0x00);
    EXPECT_EQ(targetlink::pod_state().pod_boot_select, 0x55);
    EXPECT_EQ(procs_.calls, std::vector<std::string>{"reinit"});

    firmware::PodFacts none = parallel_pod(305);
    none.family = nullptr;
    // Calls the check directly, without show_for, so no file or on_update is set up for a pod
    // whose family is null. The restart then makes no calls at all.
    firmware::check_interface_firmware_update(none, "x");
    procs_.calls.clear();
    firmware::restart_pod_link(0x00);
    EXPECT_TRUE(procs_.calls.empty());
}

} // namespace
} // namespace fwtest
