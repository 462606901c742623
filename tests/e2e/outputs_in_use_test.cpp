// Every output of a chalbrook run (the capture log, the port list, an upload, the desktop file and the
// per-user store) against every file the run runs from, has read at its start or will read (the files its
// script names), and against halbrook's files in the folder both programs share: the output is refused
// with its code and a line that says what the file is, and the file stays as it was. An upload is refused
// over the serial file chosen, the algorithm file loaded and the capture log; it may still go over the
// object file (reading a device back into it is an upload's use), and every output goes to a file of its
// own. The desktop file and the store reach another file through a link in their place: the desktop file
// then stops the start (97), the store keeps the setting out and the run goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "e2e_helpers.h"
#include "tests/support/outputs_in_use.h"

namespace {

namespace fs = std::filesystem;

using outputs::Output;

struct Case {
    std::string name;
    Output output;
    std::string file;         // as the output names it; "DIR" at the start stands for the program folder
    std::string what;         // what the refusal says the file is; empty: the output is written
    bool named_script = true; // the run names s.cfg; else prog.cfg is its script
    std::string script = "";  // the script's lines before the upload, or of the whole script
    std::vector<std::string> args = {};
    // A link to the file, named with an extension: an upload gives a bare name the extension S19.
    std::string link = "";
    // The desktop file as a hard link of the file rather than a link to it.
    bool hard_link = false;
    // The desktop file in the per-user folder, where the program looks first.
    bool per_user = false;
    // The script's lines after the upload.
    std::string after = "";
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

struct UsedFolder : e2e::ProgramFolder {
    UsedFolder() {
        for (const char* f : {"libvkusbv1.so", "DEMO_MB.12P", "demo.s19"})
            copy_from_bin(f);
        write("scenario.ini", "[pod]\nflash_file = " + (path / "flash.bin").string() + "\n");
        write("board.ser", "01000C9000FF4100");
        write("prog.cfg", "");
        fs::create_symlink("chalbrook", path / "program.link");
        // The files the scripts below name, and halbrook's own beside chalbrook.
        copy_in(path / "demo.s19", "fw.s19");
        copy_in(path / "board.ser", "x.ser");
        copy_in(path / "DEMO_MB.12P", "ALG.12P");
        for (const char* f : {"HLBVIDMD.DEF", "HLB1280.DSK", "HLB1024.DSK", "HLB800.DSK"})
            copy_from_bin(f);
        write("halbrook", "#!/bin/sh\n");
        write("Halbrook.dsk", "[SAVESETTINGS]\nS19FILENAME=\n");
        // Pod firmware images the updaters would read, found whatever the case of their names.
        for (const char* f : {"corvexens.410", "VortanProEn2.900", "PROKERNELEN2.001"})
            write(f, "S00600004844521B\n");
    }
    e2e::RunResult run_with(std::vector<std::string> args) const {
        args.insert(args.end(), {"PORT=USB1", "INTERFACE=USBCORVEX"});
        return run(args, "HALBROOK_PODSIM=" + e2e::quote((path / "scenario.ini").string()), 60);
    }
    // The regular files of the folder and of the per-user store, each as its size and a hash of its bytes;
    // the desktop file, which every run rewrites, and the simulated flash are the runs' own.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        auto add = [&](const fs::path& p) {
            const std::string name = fs::relative(p, path).string();
            const std::string bytes = read(name);
            found[name] = std::to_string(bytes.size()) + " bytes, hash " +
                          std::to_string(std::hash<std::string>{}(bytes));
        };
        for (const auto& e : fs::directory_iterator(path)) {
            const std::string name = e.path().filename().string();
            if (!e.is_symlink() && e.is_regular_file() && name != "CHalbrook.dsk" && name != "flash.bin")
                add(e.path());
        }
        if (fs::exists(config / "halbrook" / "registry.ini")) add(config / "halbrook" / "registry.ini");
        return found;
    }
};

class ChalbrookOutputsInUse : public ::testing::TestWithParam<Case> {};

TEST_P(ChalbrookOutputsInUse, NeverReplaceAFileTheRunUses) {
    const Case& c = GetParam();
    UsedFolder dir;
    // A first run chooses the files the desktop file then remembers: the object, serial and algorithm files.
    dir.write("s.cfg", "CM DEMO_MB.12P\nSS demo.s19\nCS board.ser\n");
    const auto chosen = dir.run_with({"s.cfg"});
    ASSERT_EQ(chosen.exit_code, 0) << chosen.output;
    // The run's own capture log is written as it goes: what it says is looked at, not its bytes.
    const auto log_at = std::find(c.args.begin(), c.args.end(), "/LOGFILE");
    const std::string log = log_at == c.args.end() ? "" : *(log_at + 1);

    if (!c.link.empty()) fs::create_symlink(c.file, dir.path / c.link);
    std::string file = c.link.empty() ? c.file : c.link;
    if (file.rfind("DIR", 0) == 0) file.replace(0, 3, dir.path.string());
    // A bare name of the port list is in the program folder, of an upload in the working folder: both the
    // folder the runs start in.
    const std::string at = file.find('/') == std::string::npos ? (dir.path / file).string() : file;
    std::vector<std::string> args;
    if (c.named_script) args.push_back("s.cfg");
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string script = c.script;
    int code = 0;
    // The desktop file or the store whose place a link to the file takes.
    const fs::path desktop_file = (c.per_user ? dir.config / "halbrook" : dir.path) / "CHalbrook.dsk";
    const fs::path store = dir.config / "halbrook" / "registry.ini";
    const fs::path settings = c.output == Output::desktop ? desktop_file : store;
    if (outputs::through_link(c.output)) {
        fs::create_directories(store.parent_path());
        fs::remove(settings);
        if (c.hard_link)
            fs::create_hard_link(at, settings);
        else
            fs::create_symlink(at, settings);
    }
    switch (c.output) {
    case Output::log:
        args.insert(args.end(), {"/LOGFILE", file});
        code = 43;
        break;
    case Output::port_list:
        args.push_back("SHOWPORTS=" + file);
        code = 76;
        break;
    case Output::upload:
        script = "CM DEMO_MB.12P\n" + c.script + "UR FC000 FC0FF " + file + "\n" + c.after;
        code = 8;
        break;
    case Output::desktop:
        code = 97;
        break;
    case Output::store:
        // The parallel port's address goes into the store as the start reads the command line.
        args.insert(args.end(), {"LPTADDR", "378"});
        break;
    }
    const std::string line = outputs::through_link(c.output)
                                 ? outputs::refusal(c.output, at, settings.string(), c.what)
                                 : outputs::refusal(c.output, file, at, c.what);
    dir.write(c.named_script ? "s.cfg" : "prog.cfg", script);
    auto before = dir.files();
    const auto r = dir.run_with(args);
    if (c.hard_link) {
        // The rewrite puts a file of its own in the desktop file's place: the other name keeps its file.
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(dir.files(), before);
        EXPECT_NE(dir.read("CHalbrook.dsk").find("[SCREENTYPE]"), std::string::npos) << r.output;
        return;
    }
    if (c.what.empty()) {
        // Written: the file holds the output now.
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const std::map<Output, const char*> marks = {{Output::log, "All programming steps completed."},
                                                     {Output::port_list, "PORT=USB1"},
                                                     {Output::upload, "S2140FC000"},
                                                     {Output::desktop, "[SCREENTYPE]"},
                                                     {Output::store, "virtuallpt1="}};
        EXPECT_NE(dir.read(fs::relative(at, dir.path).string()).find(marks.at(c.output)), std::string::npos)
            << r.output;
        return;
    }
    // The store keeps the address out; the script still runs.
    EXPECT_TRUE(r.ended_with(code, line)) << code << ", " << line << "\n" << r.output;
    auto after = dir.files();
    if (!log.empty()) {
        // The log still has its name, and the refusal went into it.
        EXPECT_NE(dir.read(log).find(line), std::string::npos) << dir.read(log);
        before.erase(log);
        after.erase(log);
    }
    EXPECT_EQ(after, before);
    if (c.output == Output::desktop) {
        EXPECT_TRUE(fs::is_symlink(desktop_file));
        return;
    }
    // Nothing of the output went into the desktop file either.
    const std::string desktop = dir.read("CHalbrook.dsk");
    EXPECT_EQ(desktop.find("Command Line :"), std::string::npos);
    EXPECT_EQ(desktop.find("All programming steps"), std::string::npos);
    EXPECT_EQ(desktop.find("PORT=USB1"), std::string::npos);
    EXPECT_NE(desktop.find("[SAVESETTINGS]"), std::string::npos);
}

// The log, the port list and an upload name the file they write: what the program keeps its settings in,
// the pod library and the files the start restored from the desktop file have rows of their own.
void add_named_output_rows(std::vector<Case>& files, Output output) {
    const std::string settings = "a settings file the program reads";
    for (const Case& c : std::vector<Case>{
             {"on the program", output, "program.link", "the program itself"},
             {"on the pod library", output, "libvkusbv1.so", "a library the program has loaded"},
             {"on the default-desktop definition", output, "CHLBVIDM.DEF", settings},
             {"on a default desktop for another screen", output, "CHLB800.DSK", settings},
             {"on the desktop file", output, "CHalbrook.dsk", settings},
             {"on the per-user store", output, "DIR/.config/halbrook/registry.ini", settings},
         })
        files.push_back(c);
    Case capture_log = {"on the capture log", output, "run.log", "the capture log"};
    capture_log.args = {"/LOGFILE", "run.log"};
    if (output == Output::upload) {
        // Reading the device back into the object file it was programmed from is an upload's use, as into
        // the one the script chose.
        files.push_back({"on the remembered object file", output, "demo.s19", ""});
        files.push_back({"on the object file chosen", output, "fw.s19", "", true, "SS fw.s19\n"});
        // What the run uses now: the next PS would lose its number, a reload its algorithm, the log its
        // name. A file a line of the script reads is refused before the port opens.
        files.push_back({"on the remembered serial file", output, "board.ser", "the serial file chosen"});
        files.push_back({"on the serial file chosen", output, "x.ser", "the serial file the script names",
                         true, "CS x.ser\n"});
        files.push_back(
            {"on the algorithm file loaded", output, "DEMO_MB.12P", "the algorithm file the script names"});
        files.push_back(capture_log);
        // A file a later line reads: the line would end the run after the lines before it wrote the board.
        // Refused before the port opens, whatever the case of the name the line finds it by.
        Case before_cs = {"before the CS that names it", output, "x.ser", "the serial file the script names"};
        before_cs.after = "CS x.ser\nPS\n";
        files.push_back(before_cs);
        Case before_cm = {"before the CM that names it", output, "ALG.12P",
                          "the algorithm file the script names"};
        before_cm.after = "CM ALG.12P\n";
        files.push_back(before_cm);
        Case other_case = {"in another case before the CS that would find it", output, "NEW.SER",
                           "the serial file the script names"};
        other_case.after = "CS new.ser\nPS\n";
        files.push_back(other_case);
        return;
    }
    // What the start read, by the names the desktop file keeps.
    const std::string restored = " restored from the desktop file";
    files.push_back({"on the remembered object file", output, "demo.s19", "the object file" + restored});
    files.push_back({"on the remembered serial file", output, "board.ser", "the serial file" + restored});
    files.push_back(
        {"on the remembered algorithm file", output, "DEMO_MB.12P", "the algorithm file" + restored});
    if (output == Output::port_list) files.push_back(capture_log);
    // The names as the commands take them (the check is one for both outputs).
    if (output == Output::log) {
        const std::string named = "the object file the script names";
        files.push_back({"on the object file the script names in another case", output, "DIR/fw.s19", named,
                         true, "SS FW.S19\n"});
        Case parameter = {"on the object file the script names by a parameter", output, "fw.s19", named};
        parameter.script = "SS %PARAM1 ; the image\n";
        parameter.args = {"/PARAM1=fw.s19"};
        files.push_back(parameter);
        // Not there by the name the line gives: the line finds a file of another case, and would find the
        // log made under that name.
        files.push_back({"on the object file the script names in another case, not there by that name",
                         output, "FW.S19", named, true, "SS FW.S19\n"});
        files.push_back({"on the serial file the script names in another case", output, "X.SER",
                         "the serial file the script names", true, "CS X.SER\n"});
        files.push_back({"on the algorithm file the script names in another case", output, "alg.12p",
                         "the algorithm file the script names", true, "CM alg.12p\n"});
        files.push_back({"on the algorithm file prog.cfg names", output, "ALG.12P",
                         "the algorithm file the script names", false, "CM ALG.12P 4000\n"});
        files.push_back(
            {"on a pod firmware image in another case", output, "VortanProEn2.900", "a pod firmware image"});
        files.push_back({"on a kernel image", output, "PROKERNELEN2.001", "a pod firmware image"});
    }
}

std::vector<Case> cases() {
    const std::string halbrook_reads = "a settings file halbrook reads";
    const std::string named = " the script names";
    std::vector<Case> rows;
    for (const auto& [output, name] : outputs::kOutputs) {
        const bool upload = output == Output::upload;
        std::vector<Case> files = {
            {"on the script", output, "s.cfg", "the script file"},
            {"on prog.cfg when a script is named", output, "prog.cfg", "the default script file"},
            {"on prog.cfg, the script", output, "prog.cfg", "the script file", false},
            {"on a file of its own", output, "out.s19", ""},
            // halbrook beside it: its next start would fail, or lose its settings.
            {"on halbrook's desktop file", output, "Halbrook.dsk", halbrook_reads},
            {"on halbrook's definition file", output, "HLBVIDMD.DEF", halbrook_reads},
            {"on halbrook's default desktop", output, "HLB1024.DSK", halbrook_reads},
            // The pod's next update would find no image, or refuse the one the output left.
            {"on a pod firmware image", output, "corvexens.410", "a pod firmware image"},
        };
        Case halbrook = {"on the program halbrook", output, "halbrook", "the program halbrook"};
        // An upload gives a bare name the extension S19: it reaches the program through a link.
        if (upload) halbrook.link = "halbrook.link";
        files.push_back(halbrook);
        if (!upload) {
            // What the script will read, known before the port opens.
            files.push_back({"on the object file the script names", output, "fw.s19",
                             "the object file" + named, true, "SS fw.s19\n"});
            // CS needs an algorithm loaded where the run goes on.
            const std::string cs =
                (output == Output::store ? "CM DEMO_MB.12P\n" : "") + std::string("CS x.ser\n");
            files.push_back({"on the serial file the script names", output, "x.ser",
                             "the serial file" + named, true, cs});
            files.push_back({"on the algorithm file the script names", output, "ALG.12P",
                             "the algorithm file" + named, true, "CM ALG.12P\n"});
        }
        if (output == Output::desktop) {
            // A name the script line finds a file of another case by: the line would read the desktop file.
            files.push_back({"on the object file the script names in another case, not there by that name",
                             output, "FW.S19", "the object file" + named, true, "SS FW.S19\n"});
        }
        if (outputs::through_link(output)) {
            // A link in the place of the desktop file or the store names the file. The files the program
            // keeps its own settings in may be one file (each write keeps the sections it does not set),
            // and those the desktop file names are not its link's file: neither has a row.
            files.push_back({"on the program", output, "chalbrook", "the program itself"});
            if (output == Output::desktop) {
                Case hard = {"on the script through a hard link", output, "s.cfg", ""};
                hard.hard_link = true;
                files.push_back(hard);
                Case per_user = {"in the per-user folder on the script", output, "s.cfg", "the script file"};
                per_user.per_user = true;
                files.push_back(per_user);
            }
        } else {
            add_named_output_rows(files, output);
        }
        for (Case& c : files) {
            c.name = std::string(name) + " " + c.name;
            rows.push_back(c);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, ChalbrookOutputsInUse, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return outputs::test_name(info.param.name); });

} // namespace
