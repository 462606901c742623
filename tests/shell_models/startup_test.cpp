// The interactive programmer's entry: the form order with a fake factory, early ends, the message
// names, and the single-instance guard between two processes.
#include "shell/halbrook_startup.h"
#include "shell/instance_guard.h"
#include "tests/shell/shell_fixture.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Records each factory call as a text event, so a test can compare the whole start sequence, forms
// and steps together, as one vector; on_create lets a test act in the middle of a form's creation.
class FakeForms : public shell::HalbrookFormFactory {
public:
    std::vector<std::string> events;
    std::function<void(shell::HalbrookForm)> on_create;
    // The event is recorded before on_create runs, so a form that ends the start still appears in
    // the list.
    void create(shell::HalbrookForm f) override {
        events.push_back(std::string("create ") + shell::halbrook_form_name(f));
        if (on_create) on_create(f);
    }
    void repaint(shell::HalbrookForm f) override {
        events.push_back(std::string("repaint ") + shell::halbrook_form_name(f));
    }
    void hide_about_box() override { events.push_back("hide about"); }
    void enable_start_timer() override { events.push_back("timer1"); }
    void run_message_loop() override { events.push_back("loop"); }
    void destroy_forms() override { events.push_back("destroy"); }
    void show_exception(const std::string& m) override { events.push_back("error box " + m); }
};

// Each test gets a fresh instance guard in its own runtime folder, and the guard is shut down
// before the shared fixture tears down.
class StartupTest : public shelltest::ShellTest {
protected:
    FakeForms forms;
    shell::HalbrookStartSteps steps;
    void SetUp() override {
        ShellTest::SetUp();
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1); // a marker folder of this test's own
        // The guard must be set up after XDG_RUNTIME_DIR is changed, or its marker would be looked
        // for in the default folder.
        shell::init_instance_guard();
        // Both start steps are replaced by recorders, so their place among the form events can be
        // checked.
        steps.programmer_startup = [this] { forms.events.push_back("programmer_startup"); };
        steps.start_command_loop = [this] { forms.events.push_back("start_command_loop"); };
    }
    void TearDown() override {
        shell::shutdown_instance_guard();
        ShellTest::TearDown();
    }
};

// The forms made before a termination is noticed; shared by the full start and the
// early-termination test.
const std::vector<std::string> kFirstGroup = {
    "create TMainWin1",
    "create TChangeColor1",
    "create TChipSelectDiagnosticsForm",
    "create TAboutBox",
    "create TAlgorithm_Source_window",
    "create TTrimCenterFrequencyForm",
    "create TIPForm1",
};

TEST_F(StartupTest, FormsAndStepsInTheirOrder) {
    EXPECT_EQ(shell::halbrook_program_main(forms, steps), 0);
    std::vector<std::string> want = kFirstGroup;
    // After the first group come the remaining forms, the About box repaint between them, the main
    // window repaint, the About box hidden, then the two steps, the start timer, the message loop
    // and finally destroy.
    for (const char* e :
         {"create Tstatus1", "create Tlptaddrform", "create Tconnectiondialog2",
          "create Taskupdate_bdmcorvex1", "repaint TAboutBox", "create TPickList1", "create TPickWIndow1",
          "create TDialog1", "create TProg_Status", "create TMemWin", "repaint TMainWin1", "hide about",
          "programmer_startup", "start_command_loop", "timer1", "loop", "destroy"})
        want.push_back(e);
    EXPECT_EQ(forms.events, want);
    // Slot 0 must have been registered at all; slot 1 must equal the maximize message registered
    // under the same text.
    EXPECT_NE(shell::program_state.registered_messages[0], 0);
    EXPECT_EQ(shell::program_state.registered_messages[1],
              shell::register_window_message("VELKOR LABS - MAXIMIZE IDE!"));
}

TEST_F(StartupTest, TerminationInTheMainWindowStopsAfterTheFirstGroup) {
    // Terminating while the main window is made still lets the rest of the first group be created,
    // then only destroy follows, and the exit code stays 0.
    forms.on_create = [](shell::HalbrookForm f) {
        if (f == shell::HalbrookForm::MainWin1) shell::terminate_program(); // missing default desktop
    };
    EXPECT_EQ(shell::halbrook_program_main(forms, steps), 0);
    std::vector<std::string> want = kFirstGroup;
    want.push_back("destroy");
    EXPECT_EQ(forms.events, want);
}

TEST_F(StartupTest, StartupEndsBeforeTheMessageLoop) {
    struct Case {
        std::function<void()> startup;
        int exit_code;
        std::string last_before_destroy;
    };
    const Case cases[] = {
        {[] { throw shell::CommandException("Exiting Application..."); }, 0, "hide about"},
        {[] { shell::terminate_program(5); }, 5, "hide about"},
        {[] { throw std::runtime_error("no memory"); }, 0, "error box no memory"},
    };
    for (const auto& c : cases) {
        // Program state is reset between cases, so one case's termination or exit code is not
        // carried into the next.
        shell::init_program_state();
        forms.events.clear();
        steps.programmer_startup = c.startup;
        EXPECT_EQ(shell::halbrook_program_main(forms, steps), c.exit_code);
        // At least two events are needed to read both the last and the one before it.
        ASSERT_GE(forms.events.size(), 2u);
        EXPECT_EQ(forms.events.back(), "destroy");
        EXPECT_EQ(forms.events[forms.events.size() - 2], c.last_before_destroy);
        // Releases the marker taken by this start, so the next case's start does not find itself
        // already running.
        shell::CloseInstanceMarker();
    }
}

TEST(InstanceNames, CaseCutAndSeparators) {
    // The marker name keeps the letter case, turns each backslash into K and ends in .RUN.
    EXPECT_EQ(shell::instance_marker_name("C:\\Tools\\Halbrook.exe"), "C:KToolsKHalbrook.RUN");
    const std::string a =
        shell::instance_message_name("/opt/Tools/halbrook", "Halbrook Programmer", "Version 5.74.00.00");
    // The message name is uppercased and joined with single spaces, so paths that differ only in
    // case give the same name and the same registered message.
    EXPECT_EQ(a, "/OPT/TOOLS/HALBROOK HALBROOK PROGRAMMER VERSION 5.74.00.00");
    EXPECT_EQ(
        a, shell::instance_message_name("/opt/tools/HALBROOK", "Halbrook Programmer", "Version 5.74.00.00"));
    EXPECT_EQ(shell::register_window_message(a),
              shell::register_window_message(shell::instance_message_name(
                  "/OPT/TOOLS/halbrook", "Halbrook Programmer", "Version 5.74.00.00")));
    const std::string longpath(300, 'a');
    // A 300-character path is cut to 255 characters in both names.
    EXPECT_EQ(shell::instance_message_name(longpath, "x", "y").size(), 255u);
    EXPECT_EQ(shell::instance_marker_name(longpath).size(), 255u);
    // An empty name registers as 0, which is why the earlier test only checks that slot 0 is
    // non-zero.
    EXPECT_EQ(shell::register_window_message(""), 0);
}

// A marker that cannot be taken (here a folder in its place): no window, one error box that says why,
// and the start ends with 70; it used to run as the first instance beside one that may drive the pod.
TEST_F(StartupTest, AMarkerThatCannotBeTakenEndsTheStart) {
    const std::string lock = shell::instance_marker_path("", ".lock");
    // A directory in the marker's place makes taking it fail with "Is a directory".
    ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
    // The start ends with 70 before any form is created, and one error box gives the path and the
    // reason.
    EXPECT_EQ(shell::halbrook_program_main(forms, steps), 70);
    EXPECT_TRUE(forms.events.empty());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              "Halbrook cannot take its single-instance marker " + lock + ": Is a directory.");
    EXPECT_EQ(dialogs.shown[0].type, shell::mtError);
    ::rmdir(lock.c_str());
}

// A second process of the same program file finds the first running, creates no window, and the first
// one is asked to come to the front. Another program file runs beside it.
TEST_F(StartupTest, SecondProcessOfTheSameFile) {
    // The child reports through this pipe whether it found another instance, so the parent starts
    // only once the child holds the guard.
    int to_parent[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(to_parent[0]);
        shell::init_instance_guard();
        const bool other = shell::OtherInstanceRunning();
        // 'r' means the child is the first instance; 'x' would mean it found another one already
        // running.
        const char ready = other ? 'x' : 'r';
        (void)!::write(to_parent[1], &ready, 1);
        bool activated = false;
        pollfd p{shell::instance_guard.listen_fd, POLLIN, 0};
        // The child waits up to 10 seconds for a request on its listening socket and exits with 0
        // only if an activate request arrived.
        if (!other && ::poll(&p, 1, 10000) > 0) activated = shell::poll_activate_request();
        ::_exit(activated ? 0 : 3);
    }
    ::close(to_parent[1]);
    char ready = 0;
    // Blocks until the child has taken its guard, so the parent's start is sure to find it
    // running.
    ASSERT_EQ(::read(to_parent[0], &ready, 1), 1);
    ::close(to_parent[0]);
    ASSERT_EQ(ready, 'r');

    // The parent, as the second instance, returns 0 without creating any form, and sends the child
    // its request to come to the front.
    EXPECT_EQ(shell::halbrook_program_main(forms, steps), 0);
    EXPECT_TRUE(forms.events.empty()) << "no window in the second instance";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child's exit status 0 is the proof that the request reached the first instance.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the first instance was not asked to come to the front";

    // With the first one gone the file starts again; a copy elsewhere never waits for it.
    EXPECT_FALSE(shell::OtherInstanceRunning());
    // A program file at another path is a separate instance and is never reported as running.
    EXPECT_FALSE(shell::OtherInstanceRunning(dir + "/other/halbrook"));
}

} // namespace
