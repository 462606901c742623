// Names that chalbrook is given, on its command line and in its script, that an option would also take,
// that lead to a file the program runs from, or to something that is no file to read: each run ends with
// its code and a line that names the file and the real cause, and no file it was given changes.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <sys/stat.h>

#include "e2e_helpers.h"

namespace {

namespace fs = std::filesystem;
using e2e::ProgramFolder;

// The simulated pod, the demo algorithm and image, and the names the rows use: scripts whose names
// begin like options, FIFOs, an empty file, a serial-number file, links to the pod library and the
// program, and a prog.cfg that would end at once with 0 if it ran in place of the script named.
struct NamesFolder : ProgramFolder {
    NamesFolder() {
        for (const char* f : {"libvkusbv1.so", "DEMO_MB.12P", "demo.s19"})
            copy_from_bin(f);
        write("scenario.ini", "[pod]\nflash_file = " + (path / "flash.bin").string() + "\n");
        write("prog.cfg", "");
        for (const char* f : {"LPT1", "PCI2", "SHOWPORTS", "usb1"})
            write(f, "CM DEMO_MB.12P\nSS demo.s19\nEM\nPM\nVM\n");
        for (const char* f : {"pipe.cfg", "pipe.s19", "pipe.12P"})
            EXPECT_EQ(::mkfifo((path / f).c_str(), 0600), 0) << f;
        write("empty.12P", "");
        write("board.ser", "020000C000FF0000FF0100L");
        fs::create_symlink("libvkusbv1.so", path / "lib.link");
        fs::create_hard_link(path / "libvkusbv1.so", path / "lib.hard");
        fs::create_symlink("chalbrook", path / "program.link");
        fs::create_directories(path / "sub");
        fs::create_symlink("gone/x.log", path / "nothing.link");
    }
    // Every regular file of the folder that a run only reads, by name, as its size and a hash of its bytes
    // (a difference shows as two short texts, not as the bytes of the program); the desktop file and the
    // simulated flash are the run's own.
    std::map<std::string, std::string> inputs() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(path)) {
            const std::string name = e.path().filename().string();
            if (e.is_symlink() || !e.is_regular_file() || name == "CHalbrook.dsk" || name == "flash.bin")
                continue;
            const std::string bytes = read(name);
            files[name] = std::to_string(bytes.size()) + " bytes, hash " +
                          std::to_string(std::hash<std::string>{}(bytes));
        }
        return files;
    }
};

std::string both_readings(const std::string& arg, const std::string& option) {
    return "Error - Invalid command line parameter (" + arg + "): it reads as the option " + option +
           " and names the file " + arg + "; write ./" + arg + " to run that file as the script.";
}

std::string log_refused(const std::string& name, const std::string& why) {
    return "Error in logfile name on command line.(" + name + ") - the log file is " + why + ".";
}

std::string not_loaded(const std::string& name, const std::string& why) {
    return "Error reading .12P file : " + name + " (" + why + ")";
}

struct Case {
    const char* name;
    std::vector<std::string> args; // "DIR/" in one stands for the program folder
    std::string script;            // written as s.cfg when not empty
    int code;
    std::string line; // "DIR/" in it stands for the program folder
};

std::vector<std::string> with_pod(std::vector<std::string> args) {
    args.insert(args.end(), {"PORT=USB1", "INTERFACE=USBCORVEX"});
    return args;
}

e2e::RunResult run(const NamesFolder& dir, const std::vector<std::string>& args) {
    return dir.run(args, "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()), 60);
}

std::vector<Case> cases() {
    const std::string library = "a library the program has loaded";
    const std::string settings = "a settings file the program reads";
    const std::string lines = "BM\n";
    return {
        // A script named as an option is: neither the option nor prog.cfg runs in its place.
        {"script named LPT1", with_pod({"LPT1"}), "", 43, both_readings("LPT1", "LPT1")},
        {"script named PCI2", with_pod({"PCI2"}), "", 43, both_readings("PCI2", "PCI2")},
        {"script named SHOWPORTS", with_pod({"SHOWPORTS"}), "", 43, both_readings("SHOWPORTS", "SHOWPORTS")},
        {"script named USB1", with_pod({"usb1"}), "", 43, both_readings("usb1", "USB1")},
        // A log over a file the program runs from, by every form of its name.
        {"log on the pod library", with_pod({"s.cfg", "/LOGFILE", "libvkusbv1.so"}), lines, 43,
         log_refused("libvkusbv1.so", library)},
        {"log on ./ the pod library", with_pod({"s.cfg", "/LOGFILE", "./libvkusbv1.so"}), lines, 43,
         log_refused("./libvkusbv1.so", library)},
        {"log on the pod library by its full path", with_pod({"s.cfg", "/LOGFILE", "DIR/libvkusbv1.so"}),
         lines, 43, log_refused("DIR/libvkusbv1.so", library)},
        {"log on a symbolic link to the pod library", with_pod({"s.cfg", "/LOGFILE", "lib.link"}), lines, 43,
         log_refused("lib.link", library)},
        {"log on a hard link to the pod library", with_pod({"s.cfg", "/LOGFILE", "lib.hard"}), lines, 43,
         log_refused("lib.hard", library)},
        {"log on the program", with_pod({"s.cfg", "/LOGFILE", "chalbrook"}), lines, 43,
         log_refused("chalbrook", "the program itself")},
        {"log on a link to the program", with_pod({"s.cfg", "/LOGFILE", "DIR/program.link"}), lines, 43,
         log_refused("DIR/program.link", "the program itself")},
        {"log on the default-desktop definition", with_pod({"s.cfg", "/LOGFILE", "CHLBVIDM.DEF"}), lines, 43,
         log_refused("CHLBVIDM.DEF", settings)},
        {"log on the desktop file", with_pod({"s.cfg", "/LOGFILE", "CHalbrook.dsk"}), lines, 43,
         log_refused("CHalbrook.dsk", settings)},
        {"log on the per-user store", with_pod({"s.cfg", "/LOGFILE", "DIR/.config/halbrook/registry.ini"}),
         lines, 43, log_refused("DIR/.config/halbrook/registry.ini", settings)},
        // A log or port list that cannot be made says why.
        {"log on a FIFO nobody reads", with_pod({"s.cfg", "/LOGFILE", "pipe.cfg"}), lines, 43,
         "Error in logfile name on command line.(pipe.cfg) - the log file is a FIFO that nobody reads."},
        {"log on a folder", with_pod({"s.cfg", "/LOGFILE", "sub"}), lines, 43,
         "Error in logfile name on command line.(sub) - the log file is a folder."},
        {"log on a link to nothing", with_pod({"s.cfg", "/LOGFILE", "nothing.link"}), lines, 43,
         "Error in logfile name on command line.(nothing.link) - the log file is a link to gone/x.log, which "
         "names nothing: No such file or directory."},
        {"log in a folder that is not there", with_pod({"s.cfg", "/LOGFILE", "gone/x.log"}), lines, 43,
         "Error in logfile name on command line.(gone/x.log) - the log file cannot be created: No such file "
         "or "
         "directory."},
        {"port list on a folder", with_pod({"s.cfg", "SHOWPORTS=DIR/sub"}), lines, 76,
         "Unable to write port list file DIR/sub - the port list file is a folder."},
        {"port list on a FIFO", with_pod({"s.cfg", "SHOWPORTS=DIR/pipe.cfg"}), lines, 76,
         "Unable to write port list file DIR/pipe.cfg - the port list file is a FIFO, not a regular file."},
        // Names that lead to no file to read, and files that are no algorithm.
        {"FIFO as the script", with_pod({"pipe.cfg"}), "", 40,
         "Error (pipe.cfg) : Configuration file is a FIFO, not a regular file."},
        {"SS of a FIFO", with_pod({"s.cfg"}), "SS pipe.s19\n", 16,
         "Object file pipe.s19 is a FIFO, not a regular file."},
        {"SS of a device", with_pod({"s.cfg"}), "SS /dev/null\n", 16,
         "Object file /dev/null is a character device, not a regular file."},
        {"CM of a FIFO", with_pod({"s.cfg"}), "CM pipe.12P\n", 12,
         not_loaded("pipe.12P", "a FIFO, not a regular file")},
        {"CM of a device", with_pod({"s.cfg"}), "CM /dev/null\n", 12,
         not_loaded("/dev/null", "a character device, not a regular file")},
        {"CM of an S-record file", with_pod({"s.cfg"}), "CM demo.s19\n", 12,
         not_loaded(
             "demo.s19",
             "not an algorithm file: S-records alone, without the end-of-text mark, as in an object file")},
        {"CM of an empty file", with_pod({"s.cfg"}), "CM empty.12P\n", 12,
         not_loaded("empty.12P", "not an algorithm file: the file is empty")},
        {"CM of a serial-number file", with_pod({"s.cfg"}), "CM board.ser\n", 12,
         not_loaded("board.ser", "not an algorithm file: no S1, S2 or S3 record of algorithm code")},
    };
}

class ChalbrookNamedFiles : public ::testing::TestWithParam<Case> {};

TEST_P(ChalbrookNamedFiles, EndWithTheCauseAndLeaveTheFilesAlone) {
    const Case& c = GetParam();
    NamesFolder dir;
    const std::string folder = dir.path.string();
    auto in_folder = [&](std::string s) {
        for (std::size_t p; (p = s.find("DIR/")) != std::string::npos;)
            s.replace(p, 3, folder);
        return s;
    };
    if (!c.script.empty()) dir.write("s.cfg", c.script);
    const auto before = dir.inputs();
    std::vector<std::string> args;
    for (const auto& a : c.args)
        args.push_back(in_folder(a));
    const auto r = run(dir, args);
    EXPECT_EQ(r.exit_code, c.code) << r.output;
    EXPECT_TRUE(r.has_line(in_folder(c.line))) << r.output;
    EXPECT_TRUE(r.has_line("ERROR " + std::to_string(c.code) + " during script!")) << r.output;
    // Every file the run was given is as it was, and no log went into the desktop file.
    EXPECT_EQ(dir.inputs(), before);
    EXPECT_EQ(dir.read("CHalbrook.dsk").find("Command Line :"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, ChalbrookNamedFiles, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// The way out that the refusal names runs the file as the script.
TEST(ChalbrookNamedFilesWayOut, TheNameWithItsFolderRunsTheScript) {
    NamesFolder dir;
    dir.write("LPT1", "");
    const auto r = run(dir, with_pod({"./LPT1"}));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
}

} // namespace
