// The files a run restores from the desktop file (the object file, the serial file) and the script lines
// that choose others: a remembered file never decides a run unseen, and one that cannot be read never
// stops the runs that do not need it.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "e2e_helpers.h"
#include "tests/support/script_blanks.h"

namespace {

namespace fs = std::filesystem;
using e2e::ProgramFolder;

// A small image away from the demo image's addresses: four bytes at $0C8000.
const std::string kNewImage = "S2080C800011223344C1\n";
constexpr std::size_t kNewAt = 0x8000;             // offset in the simulated flash, which starts at $0C0000
const std::string kBadSerial = "01000C9000ZZ4100"; // a highest value that is no number
const std::string kGoodSerial = "01000C9000FF4100";

struct FilesFolder : ProgramFolder {
    FilesFolder() {
        copy_from_bin("libvkusbv1.so");
        copy_from_bin("DEMO_MB.12P");
        copy_from_bin("demo.s19");
        write("new.s19", kNewImage);
        write("bad.ser", kBadSerial);
        write("good.ser", kGoodSerial);
        write("scenario.ini", "[pod]\nflash_file = " + (path / "flash.bin").string() + "\n");
    }
    e2e::RunResult run_script(const std::string& script) const {
        write("s.cfg", script);
        return run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
                   "HALBROOK_PODSIM=" + e2e::quote((path / "scenario.ini").string()));
    }
    std::string flash(std::size_t at, std::size_t n) const { return read("flash.bin").substr(at, n); }
    bool flash_holds_demo() const {
        return e2e::run_tool(path, "srec_cmp demo.s19 flash.bin -binary -offset 0xC0000 -crop -within "
                                   "demo.s19") == 0;
    }
    bool flash_holds_new() const { return flash(kNewAt, 4) == "\x11\x22\x33\x44"; }
};

// The desktop file keeps the full path of the file chosen.
std::string dropped(const FilesFolder& dir) {
    return "Note - Serial File " + (dir.path / "bad.ser").string() +
           " restored from the desktop file cannot be read: not used.";
}

// A serial file that could not be read stays remembered after its run; the next runs drop it at their
// start, say so, and go on: only a PS that needs it fails, and a CS chooses another. The file itself is
// never touched.
TEST(ChalbrookRememberedFiles, AnUnreadableSerialFileIsDroppedAtStart) {
    struct Case {
        const char* name;
        std::string script;
        int code;
        std::vector<std::string> present;
    };
    const std::vector<Case> cases = {
        {"a run without serial commands", "CM DEMO_MB.12P\nSS demo.s19\nEM\nPM\nVM\n", 0, {"Verified."}},
        {"a PS that needs it",
         "CM DEMO_MB.12P\nPS\n",
         53,
         {"CMD>PS", "Error - Serial file is not selected."}},
        {"a CS that chooses another",
         "CM DEMO_MB.12P\nCS good.ser\nPS\n",
         0,
         {"Programming serial number A at address $000C9000 Success."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilesFolder dir;
        const auto first = dir.run_script("CM DEMO_MB.12P\nCS bad.ser\nPS\n");
        ASSERT_EQ(first.exit_code, 53) << first.output;
        EXPECT_TRUE(first.has_line("Error reading Serial File bad.ser")) << first.output;

        const auto r = dir.run_script(c.script);
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_TRUE(r.has_line(dropped(dir))) << r.output;
        EXPECT_FALSE(r.has_text("Error reading Serial File")) << r.output;
        for (const std::string& p : c.present)
            EXPECT_TRUE(r.has_text(p)) << p << "\n" << r.output;
        EXPECT_EQ(dir.read("bad.ser"), kBadSerial);

        // Dropped, it is no longer remembered: the run after says nothing of it.
        const auto again = dir.run_script("CM DEMO_MB.12P\n");
        EXPECT_EQ(again.exit_code, 0) << again.output;
        EXPECT_FALSE(again.has_text("bad.ser")) << again.output;
        EXPECT_EQ(dir.read("bad.ser"), kBadSerial);
    }
}

// A run programs only files its script chose, or names the file it restored before it uses it.
TEST(ChalbrookRememberedFiles, ARestoredFileIsNamedBeforeItIsUsed) {
    FilesFolder dir;
    ASSERT_EQ(dir.run_script("CM DEMO_MB.12P\nSS demo.s19\nCS good.ser\nEM\nPM\nVM\n").exit_code, 0);
    const auto r = dir.run_script("CM DEMO_MB.12P\nEM\nPM\nVM\nPS\n");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string object =
        "Note - Using Object File " + (dir.path / "demo.s19").string() + " restored from the desktop file.";
    const std::string serial =
        "Note - Using Serial File " + (dir.path / "good.ser").string() + " restored from the desktop file.";
    // Once each, before the first command that reads it.
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), object), 1) << r.output;
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), serial), 1) << r.output;
    const auto at = [&r](const std::string& text) { return r.output.find(text); };
    EXPECT_LT(at(object), at("Checking range of S records.")) << r.output;
    EXPECT_LT(at(serial), at("Programming serial number")) << r.output;
    EXPECT_TRUE(dir.flash_holds_demo());

    // Chosen in the run, it is not named.
    const auto chosen = dir.run_script("CM DEMO_MB.12P\nSS demo.s19\nCS good.ser\nEM\nPM\nVM\nPS\n");
    ASSERT_EQ(chosen.exit_code, 0) << chosen.output;
    EXPECT_FALSE(chosen.has_text("restored from the desktop file")) << chosen.output;
}

// Two folders with files of the same names, each its own: the object file (four bytes at $0C8000) and a
// one-byte serial number at $0C9000.
struct TwoFolders : FilesFolder {
    fs::path a = path / "a";
    fs::path b = path / "b";
    TwoFolders() {
        fs::create_directories(a);
        fs::create_directories(b);
        write("a/fw.s19", kNewImage);
        write("b/fw.s19", "S2080C800055667788B1\n");
        write("a/x.ser", "01000C9000FF4100");
        write("b/x.ser", "01000C9000FF6100");
    }
    e2e::RunResult run_from(const fs::path& folder, const std::string& script) const {
        std::ofstream(folder / "s.cfg", std::ios::binary) << script;
        return run_in(folder, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
                      "HALBROOK_PODSIM=" + e2e::quote((path / "scenario.ini").string()));
    }
    std::string algorithm() const { return "CM " + (path / "DEMO_MB.12P").string() + "\n"; }
    // The desktop file's SAVESETTINGS value of the key.
    std::string remembered(const std::string& key) const {
        std::istringstream desktop(read("CHalbrook.dsk"));
        for (std::string line; std::getline(desktop, line);)
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        return "(" + key + " missing)";
    }
    // Sets a SAVESETTINGS value as an earlier version wrote it.
    void remember(const std::string& key, const std::string& value) const {
        set_line(key, key + "=" + value);
    }
    // The desktop file's line of the key becomes `line`.
    void set_line(const std::string& key, const std::string& line) const {
        std::istringstream desktop(read("CHalbrook.dsk"));
        std::string text;
        for (std::string l; std::getline(desktop, l);)
            text += (l.rfind(key + "=", 0) == 0 ? line : l) + "\n";
        write("CHalbrook.dsk", text);
    }
};

// The files a run chose are the ones a later run restores, whatever folder it starts in: a file of the
// same name where that run starts is not taken in their place. A remembered file that is gone is no file:
// the run ends with the code for none.
TEST(ChalbrookRememberedFiles, ARememberedFileIsTheFileChosenFromEveryFolder) {
    TwoFolders dir;
    const auto first = dir.run_from(dir.a, dir.algorithm() + "SS fw.s19\nCS x.ser\nEM\nPM\nVM\nPS\n");
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_EQ(dir.read("a/x.ser"), "01000C9000FF4200");
    EXPECT_EQ(dir.remembered("S19FILENAME"), (dir.a / "fw.s19").string());
    EXPECT_EQ(dir.remembered("SERIALFILENAME"), (dir.a / "x.ser").string());

    const auto second = dir.run_from(dir.b, dir.algorithm() + "EM\nPM\nVM\nPS\n");
    ASSERT_EQ(second.exit_code, 0) << second.output;
    EXPECT_TRUE(dir.flash_holds_new()) << second.output;
    EXPECT_TRUE(second.has_line("Note - Using Object File " + (dir.a / "fw.s19").string() +
                                " restored from the desktop file."))
        << second.output;
    EXPECT_EQ(dir.read("a/x.ser"), "01000C9000FF4300");
    EXPECT_EQ(dir.read("b/x.ser"), "01000C9000FF6100");

    // Gone, with a file of its name where the run starts: no serial file, then no object file.
    fs::remove(dir.a / "x.ser");
    const auto no_serial = dir.run_from(dir.b, dir.algorithm() + "PS\n");
    EXPECT_EQ(no_serial.exit_code, 53) << no_serial.output;
    EXPECT_TRUE(no_serial.has_line("Error - Serial file is not selected.")) << no_serial.output;
    EXPECT_EQ(dir.read("b/x.ser"), "01000C9000FF6100");
    fs::remove(dir.a / "fw.s19");
    const auto no_object = dir.run_from(dir.b, dir.algorithm() + "PM\n");
    EXPECT_EQ(no_object.exit_code, 5) << no_object.output;
    EXPECT_TRUE(no_object.has_line("Error - S record file is not selected.")) << no_object.output;
    EXPECT_FALSE(no_object.has_text("Using Object File")) << no_object.output;
}

// A desktop file of an earlier version keeps the names as they were typed: they are still read from the
// folder the run starts in, and the run leaves the full paths of those files in their place.
TEST(ChalbrookRememberedFiles, NamesKeptAsTypedAreStillRead) {
    TwoFolders dir;
    ASSERT_EQ(dir.run_from(dir.a, dir.algorithm() + "SS fw.s19\nCS x.ser\n").exit_code, 0);
    dir.remember("S19FILENAME", "fw.s19");
    dir.remember("SERIALFILENAME", "x.ser");
    const auto r = dir.run_from(dir.a, dir.algorithm() + "EM\nPM\nVM\nPS\n");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(dir.flash_holds_new()) << r.output;
    EXPECT_EQ(dir.read("a/x.ser"), "01000C9000FF4200");
    EXPECT_EQ(dir.remembered("S19FILENAME"), (dir.a / "fw.s19").string());
    EXPECT_EQ(dir.remembered("SERIALFILENAME"), (dir.a / "x.ser").string());
}

// A non-breaking space pasted from a document after a line's command word is the blank it stands for: the
// command runs with the rest of the line, never taken for a remark while the remembered file is used.
TEST(ChalbrookRememberedFiles, ANonBreakingSpaceEndsTheCommandWord) {
    for (const std::string& nbsp : {std::string("\xC2\xA0"), std::string("\xA0")}) {
        SCOPED_TRACE(nbsp.size() == 2 ? "UTF-8 C2 A0" : "A0 alone");
        {
            FilesFolder dir;
            ASSERT_EQ(dir.run_script("CM DEMO_MB.12P\nSS demo.s19\nEM\nPM\nVM\n").exit_code, 0);
            ASSERT_TRUE(dir.flash_holds_demo());
            const auto r = dir.run_script("CM DEMO_MB.12P\nSS" + nbsp + "new.s19\nEM\nPM\nVM\n");
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_TRUE(dir.flash_holds_new()) << r.output;
            EXPECT_FALSE(dir.flash_holds_demo()) << r.output;
            EXPECT_FALSE(r.has_text("restored from the desktop file")) << r.output;
        }
        {
            FilesFolder dir;
            const auto r = dir.run_script("CM DEMO_MB.12P\nSS demo.s19\nEM\nPM" + nbsp + "\nVM\n");
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_TRUE(r.has_text("Programmed.")) << r.output;
            EXPECT_TRUE(dir.flash_holds_demo()) << r.output;
        }
    }
}

// A blank pasted into the desktop file where a space would be, after a value or beside its "=", is a
// blank: the setting is used and written back, and the remembered object file is the file. The value was
// read as none, its default used and written back, and the file was dropped, so PM ended 5.
TEST(ChalbrookRememberedFiles, EveryBlankInTheDesktopFileIsTakenAsASpaceIs) {
    for (const testsupport::ScriptBlank& blank :
         testsupport::script_blanks_named({"U+000B", "U+00A0", "U+2003", "U+3000", "U+FEFF", "A0 alone"})) {
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes;
        TwoFolders dir;
        ASSERT_EQ(dir.run_from(dir.a, dir.algorithm() + "SS fw.s19\n").exit_code, 0);
        dir.set_line("CORVEX_POWERUPDELAY", "CORVEX_POWERUPDELAY=2345" + x);
        dir.set_line("VORTANPRO_POWERUPDELAY", "VORTANPRO_POWERUPDELAY" + x + "=" + x + "1234");
        dir.remember("S19FILENAME", (dir.a / "fw.s19").string() + x);
        const auto r = dir.run_from(dir.b, dir.algorithm() + "EM\nPM\nVM\n");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_line("Note - Using Object File " + (dir.a / "fw.s19").string() +
                               " restored from the desktop file."))
            << r.output;
        EXPECT_TRUE(dir.flash_holds_new()) << r.output;
        EXPECT_EQ(dir.remembered("CORVEX_POWERUPDELAY"), "2345");
        EXPECT_EQ(dir.remembered("VORTANPRO_POWERUPDELAY"), "1234");
        EXPECT_EQ(dir.remembered("S19FILENAME"), (dir.a / "fw.s19").string());
    }
}

// A folder under `base` whose path is longer than the 4096 bytes the system gives as a working folder's:
// it is made, read, written and removed a folder at a time, as no path reaches into it.
class DeepFolder {
public:
    fs::path path;
    explicit DeepFolder(const fs::path& base) : path(base) {
        fs::create_directories(base);
        fds_.push_back(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        while (path.string().size() <= 4200) {
            ::mkdirat(fds_.back(), kPart.c_str(), 0700);
            fds_.push_back(::openat(fds_.back(), kPart.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            path /= kPart;
        }
    }
    ~DeepFolder() {
        for (std::size_t level = fds_.size(); level-- > 0;) {
            if (DIR* d = ::fdopendir(::dup(fds_[level]))) {
                while (const dirent* e = ::readdir(d))
                    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                        ::unlinkat(fds_[level], e->d_name, e->d_type == DT_DIR ? AT_REMOVEDIR : 0);
                ::closedir(d);
            }
            ::close(fds_[level]);
        }
    }
    void write(const std::string& name, const std::string& text) const {
        const int f = ::openat(fds_.back(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(f, 0) << name;
        EXPECT_EQ(::write(f, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(f);
    }
    std::string read(const std::string& name) const {
        const int f = ::openat(fds_.back(), name.c_str(), O_RDONLY | O_CLOEXEC);
        std::string text;
        char buf[256];
        for (ssize_t n; f >= 0 && (n = ::read(f, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        if (f >= 0) ::close(f);
        return text;
    }

private:
    const std::string kPart = std::string(250, 'd');
    std::vector<int> fds_; // base, then each folder below it
};

// Files chosen in a working folder whose path is longer than the system gives have no absolute path the
// desktop file could keep, and are not remembered: kept as typed, a run from another folder programmed
// that folder's fw.s19 and counted up its x.ser, and ended 0.
TEST(ChalbrookRememberedFiles, AFileWhosePathCannotBeKeptIsNotRemembered) {
    TwoFolders dir;
    DeepFolder deep(dir.path / "deep");
    deep.write("fw.s19", kNewImage);
    deep.write("x.ser", "01000C9000FF4100");
    deep.write("s.cfg", dir.algorithm() + "SS fw.s19\nCS x.ser\nEM\nPM\nVM\nPS\n");
    const auto first = dir.run_in(deep.path, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
                                  "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()));
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_TRUE(dir.flash_holds_new()) << first.output;
    EXPECT_EQ(deep.read("x.ser"), "01000C9000FF4200");
    EXPECT_EQ(dir.remembered("S19FILENAME"), "");
    EXPECT_EQ(dir.remembered("SERIALFILENAME"), "");

    const auto no_serial = dir.run_from(dir.b, dir.algorithm() + "PS\n");
    EXPECT_EQ(no_serial.exit_code, 53) << no_serial.output;
    EXPECT_TRUE(no_serial.has_line("Error - Serial file is not selected.")) << no_serial.output;
    EXPECT_EQ(dir.read("b/x.ser"), "01000C9000FF6100");
    const auto no_object = dir.run_from(dir.b, dir.algorithm() + "EM\nPM\n");
    EXPECT_EQ(no_object.exit_code, 5) << no_object.output;
    EXPECT_TRUE(no_object.has_line("Error - S record file is not selected.")) << no_object.output;
    EXPECT_NE(dir.flash(kNewAt, 4), "\x55\x66\x77\x88");
}

} // namespace
