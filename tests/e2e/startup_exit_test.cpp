// chalbrook's exits before any pod is reached: each start-up failure ends with its own code and line.
#include <gtest/gtest.h>

#include <cctype>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "e2e_helpers.h"

namespace {

using e2e::ProgramFolder;

TEST(ChalbrookStartup, FailuresEndWithTheirCodes) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string script; // written as s.cfg when not empty
        int code;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"no script and no prog.cfg",
         {"PORT=USB1", "INTERFACE=USBCORVEX"},
         "",
         40,
         "Configuration file not specified and file prog.cfg does not exist."},
        {"unknown argument",
         {"PORT=USB1", "NOSUCHFILE.CFG"},
         "",
         43,
         "Error - Invalid command line parameter (NOSUCHFILE.CFG)."},
        {"bad single character", {"s.cfg", "X"}, "BM\n", 43, "Error - Invalid command line parameter (X)."},
        {"no port",
         {"s.cfg"},
         "BM\n",
         71,
         "Error - Please specify the PORT and INTERFACE on the command line."},
        {"bad directive",
         {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
         "; demo\n:POWERUPDELAY\n",
         47,
         "Pre-Processing Error on line 2 of script.(':POWERUPDELAY')"},
        {"frequency without value", {"s.cfg", "FREQ"}, "BM\n", 42, "Error in frequency on command line."},
        {"bad USB number", {"s.cfg", "USBX"}, "BM\n", 54, "Error in Port/Interface settings on commandline."},
        {"no pod library beside the program",
         {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
         "BM\n",
         32,
         "Error - Specified port not found. Specify INTERFACE and PORT. (Port=USB1)"},
        {"port that does not open",
         {"s.cfg", "8"},
         "BM\n",
         32,
         "Error - Port could not be opened (LPT8 : Parallel Port 8 (Not Detected))."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder dir;
        if (!c.script.empty()) dir.write("s.cfg", c.script);
        const auto r = dir.run(c.args);
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_TRUE(r.has_line(c.line)) << r.output;
        EXPECT_TRUE(r.has_line("ERROR " + std::to_string(c.code) + " during script!")) << r.output;
        // Control codes 1, 2 and 3 never reach standard output.
        for (char k : {'\x01', '\x02', '\x03'})
            EXPECT_EQ(r.output.find(k), std::string::npos);
    }
}

// /LOGFILE naming a FIFO: with nobody reading it the run ends at once with 43, as for a folder (it used to
// wait in the open for ever, deaf to Ctrl-C and SIGTERM); with a reader the log goes down the pipe.
TEST(ChalbrookStartup, LogFileOnAFifoNeedsAReader) {
    ProgramFolder dir;
    dir.write("s.cfg", "BM\n");
    const std::string fifo = (dir.path / "log.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto alone = dir.run({"s.cfg", "/LOGFILE", "log.fifo"}, "", 30);
    EXPECT_EQ(alone.exit_code, 43) << alone.output;
    EXPECT_TRUE(alone.has_line(
        "Error in logfile name on command line.(log.fifo) - the log file is a FIFO that nobody reads."))
        << alone.output;

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto read = dir.run({"s.cfg", "/LOGFILE", "log.fifo"}, "", 30);
    EXPECT_EQ(read.exit_code, 71) << read.output;
    std::string log;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
        log.append(buf, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_NE(log.find("Error - Please specify the PORT and INTERFACE on the command line.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR 71 during script!\n"), std::string::npos) << log;
}

TEST(ChalbrookStartup, DirectivesAreEchoedBeforeThePortIsLookedAt) {
    ProgramFolder dir;
    dir.write("s.cfg", ":DEVICEPOWER 30\r\n:POWERDOWNDELAY 300\r\nBM\r\n");
    const auto r = dir.run({"s.cfg"});
    EXPECT_EQ(r.exit_code, 71) << r.output;
    EXPECT_TRUE(r.has_line("Pre-processed line 1 Ok ::DEVICEPOWER 30")) << r.output;
    EXPECT_TRUE(r.has_line("Pre-processed line 2 Ok ::POWERDOWNDELAY 300")) << r.output;
    EXPECT_EQ(r.output.find('\r'), std::string::npos);
    // The directives override the saved power settings, and the desktop file keeps them after the run.
    std::string desktop = dir.read("CHalbrook.dsk");
    for (auto& ch : desktop)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* key :
         {"vortanpro_currentvoltage=128", "vortanpro_powerdowndelay=300", "corvex_powerdowndelay=300"})
        EXPECT_NE(desktop.find(key), std::string::npos) << key << "\n" << desktop;
}

TEST(ChalbrookStartup, ALaterScriptReplacesAnEarlierOne) {
    ProgramFolder dir;
    dir.write("first.cfg", ":NOSUCH\n");
    dir.write("s.cfg", ":DEVICE\nBM\n");
    const auto r = dir.run({"first.cfg", "s.cfg"});
    EXPECT_EQ(r.exit_code, 71) << r.output;
    EXPECT_TRUE(r.has_line("Pre-processed line 1 Ok ::DEVICE")) << r.output;
    // Without a script named, prog.cfg in the program folder is the one.
    dir.write("prog.cfg", ":NOSUCH\n");
    const auto d = dir.run({"PORT=USB1"});
    EXPECT_EQ(d.exit_code, 47) << d.output;
    EXPECT_TRUE(d.has_text("Pre-Processing Error on line 1 of script.(':NOSUCH')")) << d.output;
}

TEST(ChalbrookStartup, MissingDefaultDesktopFiles) {
    {
        ProgramFolder dir;
        std::filesystem::remove(dir.path / "CHLBVIDM.DEF");
        const auto r = dir.run({"PORT=USB1"});
        EXPECT_EQ(r.exit_code, 99) << r.output;
        EXPECT_TRUE(r.has_text("CHalbrook Programmer Error - Can't find default desktop files. Halting."))
            << r.output;
    }
    {
        ProgramFolder dir;
        for (const char* f : {"CHLB1280.DSK", "CHLB1024.DSK", "CHLB800.DSK"})
            std::filesystem::remove(dir.path / f);
        const auto r = dir.run({"PORT=USB1"});
        EXPECT_EQ(r.exit_code, 98) << r.output;
    }
    {
        // The user's desktop cannot be read (a folder of its name): 97.
        ProgramFolder dir;
        std::filesystem::create_directory(dir.path / "CHalbrook.dsk");
        const auto r = dir.run({"PORT=USB1"});
        EXPECT_EQ(r.exit_code, 97) << r.output;
        EXPECT_TRUE(r.has_line("Error in desktop files. Halting.")) << r.output;
    }
}

// The instance marker's name, found from a run of s.cfg ("BM") that leaves it behind; empty when none did.
std::string marker_left_by_a_run(const ProgramFolder& dir) {
    dir.write("s.cfg", "BM\n");
    const auto first = dir.run({"s.cfg"});
    EXPECT_EQ(first.exit_code, 71) << first.output;
    std::string lock;
    for (const auto& e : std::filesystem::directory_iterator(dir.runtime))
        if (e.path().extension() == ".lock") lock = e.path().string();
    return lock;
}

TEST(ChalbrookStartup, SecondInstanceEndsWith70) {
    ProgramFolder dir;
    // Hold the first instance's marker the way a running chalbrook does.
    const std::string lock = marker_left_by_a_run(dir);
    ASSERT_FALSE(lock.empty());
    const int fd = open(lock.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto second = dir.run({"s.cfg"});
    EXPECT_EQ(second.exit_code, 70) << second.output;
    const std::string line = "chalbrook is already running from this program file.\n";
    EXPECT_EQ(second.output, line);
    // The line goes to standard error: a caller that reads only standard output sees nothing.
    const std::string only_stderr = "cd " + e2e::quote(dir.path.string()) + " && " + dir.private_env() +
                                    " timeout -s KILL 60 ./chalbrook s.cfg 2>&1 >/dev/null";
    FILE* p = popen(only_stderr.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string err;
    char buf[256];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        err.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 70);
    EXPECT_EQ(err, line);
    close(fd);
}

// The marker replaced by a folder or by a link to /dev/zero (as while a first run holds the old one): the
// start says that it cannot take the marker and ends with 70; it used to run beside the first.
TEST(ChalbrookStartup, AMarkerThatCannotBeTakenEndsWith70) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link to /dev/zero" : "folder");
        ProgramFolder dir;
        const std::string lock = marker_left_by_a_run(dir);
        ASSERT_FALSE(lock.empty());
        ASSERT_TRUE(std::filesystem::remove(lock));
        ASSERT_EQ(link ? ::symlink("/dev/zero", lock.c_str()) : ::mkdir(lock.c_str(), 0700), 0);
        const auto second = dir.run({"s.cfg"});
        EXPECT_EQ(second.exit_code, 70) << second.output;
        EXPECT_EQ(second.output, "chalbrook cannot take its single-instance marker " + lock + ": " +
                                     (link ? "a symbolic link stands in its place" : "Is a directory") +
                                     ".\n");
    }
}

} // namespace
