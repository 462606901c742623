#include "shell_fixture.h"

#include "platform/serial_port.h"
#include "shell/strings.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace shell;
using shelltest::read_file;

namespace {

class StatusOutput : public shelltest::ShellTest {};

// One call of the status output, the busy indicator or a command's start, for the tables below.
enum class Op { write, line, end_line, end, forget, start, step, stop };
struct Step {
    Op op;
    std::string text = {};
};

void run_steps(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        switch (s.op) {
        case Op::write:
            write_status(s.text);
            break;
        case Op::line:
            writeln_status(s.text);
            break;
        case Op::end_line:
            end_status_line(s.text);
            break;
        case Op::end:
            end_partial_line();
            break;
        case Op::forget:
            forget_interrupted_line();
            break;
        case Op::start:
            TwiddleStart();
            break;
        case Op::step:
            TwiddleStep();
            break;
        case Op::stop:
            TwiddleStop();
            break;
        }
    }
}

} // namespace

TEST_F(StatusOutput, PartialLinesJoinAndComplete) {
    ASSERT_TRUE(open_capture_log(path("cap.log")));
    write_status("A");
    EXPECT_TRUE(partial_line_pending());
    write_status("B");
    end_status_line("C");
    EXPECT_FALSE(partial_line_pending());
    writeln_status("next");
    end_partial_line(); // nothing pending: no empty line
    write_status("tail");
    end_partial_line();
    end_status_line("own"); // nothing open: a line of its own
    EXPECT_EQ(lines(), (std::vector<std::string>{"ABC", "next", "tail", "own"}));
    EXPECT_EQ(sink.completed, (std::vector<std::string>{"ABC", "next", "tail", "own"}));
    close_capture_log();
    EXPECT_EQ(read_file(path("cap.log")), "ABC\nnext\ntail\nown\n");
}

// A whole line never joins an open line; the open line goes on below it, whole. The window, its views
// and the capture log hold the same whole lines.
TEST_F(StatusOutput, WholeLinesEndAnOpenLineFirst) {
    using enum Op;
    const std::string bs6(6, kBackspace);
    const std::string contact = "Could not contact Velkor BDM interface. Check Power and Connections.";
    const std::string recheck = "Error communicating to target processor - try a RESET.";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> lines;
        std::string log = {}; // empty: the lines, each with its line end
    };
    const std::vector<Case> cases = {
        {"the re-check line after a command's result",
         {{write, "Blank Checking ... "}, {write, "Erased."}, {line, recheck}},
         {"Blank Checking ... Erased.", recheck}},
        {"an error line left open by the engine",
         {{line, ""}, {write, "Error! Erase Module timed out!"}, {line, recheck}},
         {"", "Error! Erase Module timed out!", recheck}},
        {"a command that is not active",
         {{line, ""}, {write, "Selected command is not active for this module.\a"}, {line, recheck}},
         {"", "Selected command is not active for this module.", recheck},
         "\nSelected command is not active for this module.\a\n" + recheck + "\n"},
        {"the link's line in the middle of a progress line, which goes on below it",
         {{write, "Uploading to up.s19 ."},
          {write, "\b Address $      "},
          {write, bs6 + "0D4800"},
          {line, contact},
          {write, bs6 + "0D4810"},
          {write, ". "},
          {end_line, "Uploaded."}},
         {"Uploading to up.s19  Address $0D4800", contact, "Uploading to up.s19  Address $0D4810. Uploaded."},
         "Uploading to up.s19 .\b Address $      " + bs6 + "0D4800\n" + contact +
             "\nUploading to up.s19  Address $0D4800" + bs6 + "0D4810. Uploaded.\n"},
        {"several lines before the progress goes on",
         {{write, "Programming."},
          {line, "Question?"},
          {line, "Answer: Yes"},
          {write, " Programmed."},
          {end, ""}},
         {"Programming.", "Question?", "Answer: Yes", "Programming. Programmed."}},
        {"a line the writer ended is not taken up again",
         {{write, "CMD>DF"},
          {line, "Error - Feature Name not specified."},
          {end, ""},
          {write, "CMD>PM"},
          {end, ""}},
         {"CMD>DF", "Error - Feature Name not specified.", "CMD>PM"}},
        {"an empty line starts afresh",
         {{write, "Verifying."},
          {line, contact},
          {line, ""},
          {write, "Error! Last command failed."},
          {end, ""}},
         {"Verifying.", contact, "", "Error! Last command failed."}},
        {"nor by the next command",
         {{write, "Erased."}, {line, recheck}, {forget, ""}, {write, "Erasing."}, {end, ""}},
         {"Erased.", recheck, "Erasing."}},
        {"the empty text only ends an open line", {{write, "Done."}, {line, ""}, {line, ""}}, {"Done.", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_status_lines();
        sink.completed.clear();
        ASSERT_TRUE(open_capture_log(path("cap.log")));
        run_steps(c.steps);
        EXPECT_FALSE(partial_line_pending());
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(sink.completed, c.lines);
        close_capture_log();
        std::string log = c.log;
        if (log.empty())
            for (const std::string& l : c.lines)
                log += l + "\n";
        EXPECT_EQ(read_file(path("cap.log")), log);
    }
}

// Whether a line that a whole line ended waits to be taken up by the next write: a message that stops an
// operation asks it, so that it sets itself apart with an empty line only where no progress line goes on.
TEST_F(StatusOutput, ALineWaitsToBeTakenUpOnlyAfterAMessageEndedIt) {
    using enum Op;
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool waits;
    } cases[] = {
        {"nothing written", {}, false},
        {"an open line", {{write, "Programming."}}, false},
        {"a message ended it", {{write, "Programming."}, {line, "Question?"}}, true},
        {"and another message after it", {{write, "Programming."}, {line, "Question?"}, {line, "Yes"}}, true},
        {"taken up again", {{write, "Programming."}, {line, "Question?"}, {write, " Programmed."}}, false},
        {"its writer ended it", {{write, "Programming."}, {line, "Question?"}, {end, ""}}, false},
        {"ended by the empty text", {{write, "Programming."}, {line, ""}}, false},
        {"a command started", {{write, "Programming."}, {line, "Question?"}, {forget, ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        init_status();
        run_steps(c.steps);
        EXPECT_EQ(interrupted_line_pending(), c.waits);
    }
}

TEST_F(StatusOutput, BackspaceAndBell) {
    writeln_status("12\b3");
    writeln_status("\b123");
    writeln_status("ring\a\a");
    EXPECT_EQ(sink.bells, 0); // a whole line drops its bells silently
    write_status("Erasing ");
    write_status("done\a");
    EXPECT_EQ(sink.bells, 1); // appended to a partial line, the bell sounds
    write_status("\b\bNE");
    end_partial_line();
    EXPECT_EQ(lines(), (std::vector<std::string>{"13", "123", "ring", "Erasing doNE"}));
}

TEST_F(StatusOutput, TwiddleRotatesAndIdleCallsWriteNothing) {
    TwiddleStep();
    TwiddleStop();
    EXPECT_EQ(status_line_count(), 0u);
    TwiddleStart();
    std::string seen;
    for (int i = 0; i < 5; ++i) {
        TwiddleStep();
        seen += lines().back().back();
    }
    EXPECT_EQ(seen, "\\|/-\\");
    TwiddleStop();
    EXPECT_EQ(lines().back(), "  ");
    EXPECT_FALSE(twiddle_active());
}

// The busy indicator is no part of its line: a message that ends the line takes it off first, its next
// turn takes the line up again below the message, text written on the line takes its place, and stopped
// it leaves its place as blanks of the line. A line its writer ended or wrote on takes no more turns. The
// window, its views, the console and the capture log hold the same lines.
TEST_F(StatusOutput, TheBusyIndicatorIsNoPartOfItsLine) {
    using enum Op;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> lines;
    };
    const std::string lost = "Link lost on USB1: no answer from the device.";
    const std::vector<Case> cases = {
        {"stopped on its line",
         {{write, "Programming"}, {start}, {step}, {step}, {step}, {stop}, {write, " done"}, {end}},
         {"Programming   done"}},
        {"a message ends its line, and the command ends there",
         {{write, "Erasing."}, {start}, {step}, {line, lost}, {stop}, {end}},
         {"Erasing.", lost}},
        {"its next turn takes the line up again below the message",
         {{write, "Erasing."},
          {start},
          {line, lost},
          {line, "Notice"},
          {step},
          {step},
          {stop},
          {write, "Erased."},
          {end}},
         {"Erasing.", lost, "Notice", "Erasing.  Erased."}},
        {"stopped while its line was ended: the line goes on as a stopped one",
         {{write, "Erasing."}, {start}, {line, lost}, {stop}, {write, "Erased."}, {end}},
         {"Erasing.", lost, "Erasing.  Erased."}},
        {"the next command does not take the line up again",
         {{write, "Erasing."}, {start}, {line, lost}, {forget}, {step}, {stop}, {write, "Next"}, {end}},
         {"Erasing.", lost, "Next"}},
        {"a line its writer ended takes no more turns",
         {{write, "Programming."}, {start}, {end}, {step}, {write, "Next"}, {step}, {stop}, {end}},
         {"Programming.", "Next"}},
        {"text written on its line takes its place",
         {{write, "Erasing."},
          {start},
          {write, " Canceling ... "},
          {step},
          {stop},
          {write, "Canceled."},
          {end}},
         {"Erasing. Canceling ... Canceled."}},
        {"and on its line taken up again",
         {{write, "Erasing."}, {start}, {line, lost}, {write, " Canceling ... "}, {step}, {stop}, {end}},
         {"Erasing.", lost, "Erasing. Canceling ... "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_status_lines();
        sink.completed.clear();
        ASSERT_TRUE(open_capture_log(path("cap.log")));
        testing::internal::CaptureStdout(); // before the console looks at what standard output is
        {
            ConsoleStatusSink console;
            add_status_sink(&console);
            run_steps(c.steps);
            remove_status_sink(&console);
        }
        const std::string console = testing::internal::GetCapturedStdout();
        close_capture_log();
        EXPECT_FALSE(twiddle_active());
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(sink.completed, c.lines);
        std::string text;
        for (const std::string& l : c.lines)
            text += l + "\n";
        EXPECT_EQ(console, text);
        EXPECT_EQ(read_file(path("cap.log")), text);
    }
}

TEST_F(StatusOutput, CapKeepsTheNewest2000Lines) {
    for (int i = 1; i <= 2001; ++i)
        writeln_status("line " + std::to_string(i));
    EXPECT_EQ(status_line_count(), kStatusMaxLines);
    EXPECT_EQ(status_line(0), "line 2");
    EXPECT_EQ(status_line(1999), "line 2001");
    EXPECT_EQ(sink.dropped, 1u);
    EXPECT_EQ(status_line(2000), ""); // out of range
    write_status("open");
    clear_status_lines();
    EXPECT_EQ(status_line_count(), 0u);
    EXPECT_EQ(sink.dropped, 2002u); // the open line pushed out one more first
    EXPECT_FALSE(partial_line_pending());
    writeln_status("fresh");
    EXPECT_EQ(lines(), std::vector<std::string>{"fresh"});
}

TEST_F(StatusOutput, LongTextsAreCutTo255) {
    writeln_status(std::string(300, 'x'));
    EXPECT_EQ(status_line(0).size(), 255u);
    write_status(std::string(200, 'a'));
    write_status(std::string(200, 'b'));
    EXPECT_EQ(status_line(1).size(), 255u);
}

TEST_F(StatusOutput, ColourCodesReachWindowButNotLogOrConsole) {
    ASSERT_TRUE(open_capture_log(path("cap.log")));
    const std::string coloured = std::string("\x01") + "Error" + "\x02" + " x" + "\x03";
    writeln_status(coloured);
    EXPECT_EQ(status_line(0), coloured);
    close_capture_log();
    EXPECT_EQ(read_file(path("cap.log")), "Error x\n");

    testing::internal::CaptureStdout(); // before the console looks at what standard output is
    ConsoleStatusSink console;
    add_status_sink(&console);
    writeln_status(coloured);
    write_status("part");
    write_status("ial");
    writeln_status("");
    std::string out = testing::internal::GetCapturedStdout();
    remove_status_sink(&console);
    EXPECT_EQ(out, "Error x\npartial\n");
}

TEST_F(StatusOutput, LogWriteErrorClosesTheLogOnce) {
    ASSERT_TRUE(open_capture_log("/dev/full"));
    write_status("Programming ");
    end_status_line("half");
    writeln_status("after");
    EXPECT_FALSE(capture_log_open());
    EXPECT_FALSE(program_state.gui_status.logfile_open);
    const auto l = lines();
    EXPECT_EQ(std::count(l.begin(), l.end(), "Error in Logfile - Closing"), 1);
    // Output goes on in the window.
    EXPECT_EQ(l.back(), "after");
    EXPECT_NE(std::find(l.begin(), l.end(), "Programming half"), l.end());
}

TEST_F(StatusOutput, LogWriteErrorOnFullLine) {
    ASSERT_TRUE(open_capture_log("/dev/full"));
    writeln_status("first");
    EXPECT_EQ(lines(), (std::vector<std::string>{"Error in Logfile - Closing", "first"}));
    EXPECT_FALSE(open_capture_log(path("missing/dir/cap.log")));
}

// A FIFO as the capture log: with nobody reading it the open is refused at once (it used to wait for a
// reader for ever, deaf to signals); with a reader it takes every line, and a reader that goes away
// closes the log with its line, without ending the program.
TEST_F(StatusOutput, FifoLogIsTakenOnlyWithAReader) {
    const std::string fifo = path("log.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20); // a wait for a reader ends the child, and the test fails
        ::_exit(open_capture_log(fifo) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(open_capture_log(fifo));
    writeln_status("through the pipe");
    char buf[64] = {};
    EXPECT_EQ(
        std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(0, ::read(reader, buf, sizeof buf)))),
        "through the pipe\n");
    ::close(reader);
    const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    writeln_status("nobody reads this");
    std::signal(SIGPIPE, old_pipe);
    EXPECT_FALSE(capture_log_open());
    const auto l = lines();
    EXPECT_EQ(l.back(), "nobody reads this");
    EXPECT_EQ(std::count(l.begin(), l.end(), "Error in Logfile - Closing"), 1);
}

TEST_F(StatusOutput, SuppressedAndTerminatingWriteNothing) {
    ASSERT_TRUE(open_capture_log(path("cap.log")));
    set_output_suppressed(true);
    writeln_status("hidden");
    write_status("hidden");
    error_call(40);
    EXPECT_EQ(status_line_count(), 0u);
    set_output_suppressed(false);
    program_state.application_terminate_requested = true;
    writeln_status("late");
    EXPECT_EQ(status_line_count(), 0u);
    close_capture_log();
    EXPECT_EQ(read_file(path("cap.log")), "");
}

// A quiet step (OutputSuppression) writes nothing and holds what it wrote. A halt inside it shows that
// first, in order, to the window, its views and the log, so that the run's ending says why; a step that
// ends normally drops it.
TEST_F(StatusOutput, AHaltInsideAQuietStepShowsWhatItHeld) {
    ASSERT_TRUE(open_capture_log(path("cap.log")));
    install_halt_routine([](std::int32_t code) {
        writeln_status("ERROR " + std::to_string(code) + " during script!");
        terminate_program(code);
    });
    write_status("Reloading ... ");
    {
        OutputSuppression quiet;
        {
            OutputSuppression inner;
            writeln_status("");
            write_status("Initializing.");
            TwiddleStart(); // the busy indicator's start and stop are held too, its turns are not
            TwiddleStep();
            TwiddleStop();
            write_status("Missing file.");
        }
        error_call(40);
        EXPECT_EQ(lines(), (std::vector<std::string>{"Reloading ... "}));
        EXPECT_THROW(run_halt_routine(41), CommandException);
    }
    EXPECT_FALSE(output_suppressed());
    const std::vector<std::string> shown = {"Reloading ... ", "Initializing.  Missing file.",
                                            "Ignoring extra parameters.", "ERROR 41 during script!"};
    EXPECT_EQ(lines(), shown);
    EXPECT_EQ(sink.completed, shown);
    program_state.application_terminate_requested = false;
    {
        OutputSuppression quiet;
        writeln_status("dropped");
    }
    writeln_status("after");
    EXPECT_EQ(lines().back(), "after");
    // With the output already off (the status window destroyed) a halt shows nothing.
    set_output_suppressed(true);
    {
        OutputSuppression quiet;
        writeln_status("never");
        EXPECT_THROW(run_halt_routine(41), CommandException);
    }
    EXPECT_TRUE(output_suppressed());
    EXPECT_EQ(lines().back(), "after");
    install_halt_routine(nullptr);
    close_capture_log();
    EXPECT_EQ(read_file(path("cap.log")),
              "Reloading ... \nInitializing.  Missing file.\nIgnoring extra parameters.\nERROR 41 during "
              "script!\nafter\n");
}

TEST_F(StatusOutput, ErrorCallsAndByteMarks) {
    error_call(0);
    error_call(67);
    error_call(100);
    error_call(53);
    error_call(4);
    error_call(40);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Invalid error call - consult system programmer.",
                           "Invalid error call - consult system programmer.",
                           "Invalid error call - consult system programmer.",
                           "UNKNOWN INPUT -- \".\" to exit",
                           "Preset breakpoint encountered. ",
                           "Ignoring extra parameters.",
                       }));
    EXPECT_STREQ(error_text(66), "Invalid key response in transmit routine. Test Error.");
    EXPECT_EQ(hex_byte_mark(0x0101), "UU");
    EXPECT_EQ(hex_byte_mark(0x00FF), "FF");
    EXPECT_EQ(hex_byte_mark(0x0000), "00");
    EXPECT_EQ(hex_byte_mark(0x0100), "XX");
    EXPECT_EQ(hex_byte_mark(0x0102), "XX");
}

namespace {
class FakeForwarder : public KeyForwarder {
public:
    std::string to_box, to_pick;
    void to_command_box(char key) override { to_box += key; }
    void to_pick_list(char key) override { to_pick += key; }
};
} // namespace

TEST_F(StatusOutput, KeyForwarding) {
    char key = 'x';
    forward_key_to_command_box(key); // no forwarder installed: beep, key kept
    EXPECT_EQ(key, 'x');
    EXPECT_EQ(sink.bells, 1);
    FakeForwarder f;
    set_key_forwarder(&f);
    forward_key_to_command_box(key);
    EXPECT_EQ(key, 0);
    program_state.command_busy = true;
    key = 27;
    forward_key_to_command_box(key);
    EXPECT_EQ(f.to_pick, "x");
    EXPECT_EQ(f.to_box, "\x1b");
    program_state.application_terminate_requested = true;
    key = 'y';
    forward_key_to_command_box(key);
    EXPECT_EQ(key, 'y');
    set_key_forwarder(nullptr);
}

// The console of windowless chalbrook: on a terminal the open line is drawn as it changes and redrawn in
// place; to a file (or a pipe) only whole lines go, the same lines the window holds.
TEST_F(StatusOutput, ConsoleShowsTheOpenLineOnlyOnATerminal) {
    const std::string bs6(6, kBackspace);
    const std::string recheck = "Error communicating to target processor - try a RESET.";
    const std::string wide = std::string(100, 'x') + "END"; // wider than the terminal's 80 columns
    auto run = [&](std::FILE* out) {
        ConsoleStatusSink console(out);
        add_status_sink(&console);
        write_status("CMD>\x01PM");
        end_partial_line();
        write_status("Programming Address $      ");
        write_status(bs6 + "0C0000");
        write_status(". Programmed.");
        writeln_status(recheck); // the open line ends first
        end_partial_line();      // the next command's line is a new one
        write_status("Blank Checking ... ");
        write_status("\b\b\b\b"); // shorter: the rest of the drawing is blanked
        end_status_line("Erased.");
        write_status(wide);
        end_partial_line();
        write_status("left open");
        remove_status_sink(&console);
    }; // the console goes away with its line still open

    const std::string whole = "CMD>PM\nProgramming Address $0C0000. Programmed.\n" + recheck +
                              "\nBlank Checking Erased.\n" + wide + "\n";
    const std::string tail79 = wide.substr(wide.size() - 79);
    const std::string drawn = "\rCMD>PM\n"
                              "\rProgramming Address $      "
                              "\rProgramming Address $0C0000"
                              "\rProgramming Address $0C0000. Programmed.\n" +
                              recheck + "\n" +
                              "\rBlank Checking ... "
                              "\rBlank Checking     "
                              "\rBlank Checking Erased.\n"
                              "\r" +
                              tail79 + "\r" + wide + "\n" + "\rleft open\n";

    {
        SCOPED_TRACE("a file");
        std::FILE* f = std::fopen(path("out.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        run(f);
        std::fclose(f);
        EXPECT_EQ(read_file(path("out.txt")), whole);
    }
    {
        SCOPED_TRACE("a terminal");
        end_partial_line();
        platform::PseudoTerminal pty;
        std::string why;
        ASSERT_TRUE(pty.open(why)) << why;
        std::FILE* f = std::fopen(pty.slave_path().c_str(), "w");
        ASSERT_NE(f, nullptr);
        run(f);
        std::fclose(f);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(pty.master_fd(), buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(got, drawn);
    }
}
