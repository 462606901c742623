// halbrook's side of every output against every file in use (chalbrook's is
// tests/e2e/outputs_in_use_test.cpp): the capture log, the port list and an upload, over halbrook's own
// settings files, the files the start restored or the session uses, and chalbrook's files in the folder both
// programs share; the desktop file and the per-user store as links to chalbrook's files. A refused output
// says what the file is and leaves it as it was; an upload may still go over the object file.
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "engine/engine_state.h"
#include "shell/qt/halbrook_windows.h"
#include "tests/qt/halbrook_fixture.h"
#include "tests/support/outputs_in_use.h"

namespace {

namespace fs = std::filesystem;
namespace sq = shell::qt;

using qttest::has_line;
using qttest::pick;
using qttest::read_file;
using qttest::status_lines;

using outputs::Output;

struct Case {
    std::string name;
    Output output;
    std::string file; // in the program folder
    std::string what; // what the refusal says the file is; empty: the output is written
    // A link to the file, named with an extension: an upload gives a bare name the extension S19.
    std::string link = "";
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class HalbrookOutputsInUse : public qttest::HalbrookQt, public ::testing::WithParamInterface<Case> {
protected:
    // The regular files of the program folder, each as its size and a hash of its bytes; the desktop file,
    // which every session rewrites, and the session's own capture log are the runs' own.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(home)) {
            const std::string name = fs::relative(e.path(), home).string();
            if (!e.is_regular_file() || name == "Halbrook.dsk" || name == "run.log") continue;
            const std::string bytes = read_file(e.path());
            found[name] = std::to_string(bytes.size()) + " bytes, hash " +
                          std::to_string(std::hash<std::string>{}(bytes));
        }
        return found;
    }
};

TEST_P(HalbrookOutputsInUse, NeverReplaceAFileTheRunUses) {
    const Case& c = GetParam();
    for (const char* f :
         {"DEMO_MB.12P", "demo.s19", "CHLBVIDM.DEF", "CHLB1280.DSK", "CHLB1024.DSK", "CHLB800.DSK"})
        fs::copy_file(fs::path(HALBROOK_BIN_DIR) / f, home / f);
    std::ofstream(home / "board.ser", std::ios::binary) << "01000C9000FF4100";
    std::ofstream(home / "chalbrook", std::ios::binary) << "#!/bin/sh\n";
    std::ofstream(home / "CHalbrook.dsk", std::ios::binary) << "[SAVESETTINGS]\nS19FILENAME=\n";
    std::ofstream(home / "prog.cfg", std::ios::binary) << "CM DEMO_MB.12P\n";
    // Pod firmware images the updaters would read, found whatever the case of their names.
    for (const char* f : {"corvexens.410", "OSBDMENS_S12.301"})
        std::ofstream(home / f, std::ios::binary) << "S00600004844521B\n";
    const std::string algorithm = (home / "DEMO_MB.12P").string();

    // A first session chooses the files the desktop file then remembers: the algorithm, object and serial
    // files.
    dialogs.file_answers = {algorithm, (home / "demo.s19").string(), (home / "board.ser").string()};
    int code = run([&] {
        check(engine::eng.algorithm_loaded, "DEMO_MB.12P was not loaded");
        pick("ss");
        pick("cs");
        alt_x();
    });
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(failures.empty()) << failures.front();
    failures.clear();
    dialogs.shown.clear();

    if (!c.link.empty()) fs::create_symlink(c.file, home / c.link);
    const std::string file = (home / (c.link.empty() ? c.file : c.link)).string();
    const fs::path log = home / "run.log";
    bool loop_ran = false;
    // The desktop file or the store whose place a link to the file takes.
    const fs::path settings =
        c.output == Output::desktop ? home / "Halbrook.dsk" : home / "halbrook" / "registry.ini";
    if (outputs::through_link(c.output)) {
        fs::create_directories(settings.parent_path());
        fs::remove(settings);
        fs::create_symlink(file, settings);
    }
    switch (c.output) {
    case Output::log:
        arguments = {"/LOGFILE", file};
        break;
    case Output::port_list:
        // The log holds what the start said before it ended.
        arguments = {"/LOGFILE", log.string(), "SHOWPORTS=" + file};
        break;
    case Output::upload:
    case Output::desktop:
        arguments = {"/LOGFILE", log.string()};
        break;
    case Output::store:
        // The parallel port's address goes into the store as the start reads the command line.
        arguments = {"/LOGFILE", log.string(), "LPTADDR", "378"};
        break;
    }
    const std::string line = outputs::through_link(c.output)
                                 ? outputs::refusal(c.output, file, settings.string(), c.what)
                                 : outputs::refusal(c.output, file, file, c.what);
    const auto before = files();
    dialogs.file_answers = {algorithm}; // CM from the start timer
    std::vector<std::string> lines;
    code = run([&] {
        loop_ran = true;
        check(engine::eng.algorithm_loaded, "DEMO_MB.12P was not loaded");
        if (c.output == Output::upload) {
            dialogs.input_answers = {"FC000", "FC0FF", file};
            // An upload over a file that is there asks first: Yes.
            if (fs::exists(file))
                qttest::when_modal([](QWidget* w) { w->findChild<QPushButton*>("Button1")->click(); },
                                   "TDialog1");
            pick("ur");
        }
        lines = status_lines();
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    // A refused log, port list or desktop file ends the start, as a port list written does.
    EXPECT_EQ(loop_ran, c.output == Output::upload || c.output == Output::store ||
                            (c.what.empty() && c.output != Output::port_list));
    if (c.what.empty()) {
        // Written: the file holds the output now.
        const std::map<Output, const char*> marks = {{Output::log, "Initialized."},
                                                     {Output::port_list, "PORT=USB1"},
                                                     {Output::upload, "S2140FC000"},
                                                     {Output::desktop, "[SCREENTYPE]"},
                                                     {Output::store, "virtuallpt1="}};
        EXPECT_NE(read_file(file).find(marks.at(c.output)), std::string::npos) << read_file(log);
        return;
    }
    switch (c.output) {
    case Output::log:
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown.back().text, line);
        break;
    case Output::desktop:
        // Said before the status window and the log are there: the box says it.
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown.back().text, line + " Halting.");
        break;
    case Output::store:
    case Output::port_list:
        EXPECT_NE(read_file(log).find(line), std::string::npos) << line << "\n" << read_file(log);
        break;
    case Output::upload:
        EXPECT_TRUE(has_line(lines, line)) << line << "\n" << read_file(log);
        break;
    }
    EXPECT_EQ(files(), before);
    if (c.output == Output::desktop) {
        EXPECT_TRUE(fs::is_symlink(settings));
        return;
    }
    // Nothing of the output went into the desktop file either.
    const std::string kept = desktop();
    EXPECT_EQ(kept.find("Command Line :"), std::string::npos);
    EXPECT_EQ(kept.find("S2140FC000"), std::string::npos);
    EXPECT_NE(kept.find("[SAVESETTINGS]"), std::string::npos);
}

std::vector<Case> cases() {
    const std::string settings = "a settings file the program reads";
    const std::string chalbrook_reads = "a settings file chalbrook reads";
    std::vector<Case> rows;
    for (const auto& [output, name] : outputs::kOutputs) {
        const bool upload = output == Output::upload;
        std::vector<Case> files = {
            {"on a file of its own", output, "out.s19", ""},
            // chalbrook beside it: its next start would fail, lose its settings or run another script.
            {"on the program chalbrook", output, "chalbrook", "the program chalbrook",
             upload ? "chalbrook.link" : ""},
            {"on chalbrook's desktop file", output, "CHalbrook.dsk", chalbrook_reads},
            {"on chalbrook's definition file", output, "CHLBVIDM.DEF", chalbrook_reads},
            {"on chalbrook's default desktop", output, "CHLB1024.DSK", chalbrook_reads},
            {"on prog.cfg", output, "prog.cfg", "chalbrook's default script file"},
            // The pod's next update would find no image, or refuse the one the output left.
            {"on a pod firmware image", output, "corvexens.410", "a pod firmware image"},
        };
        // A link in the place of the desktop file or the store names the file: the files halbrook keeps its
        // own settings in may be one file (each write keeps the sections it does not set), and those the
        // desktop file names are not its link's file. The other outputs name the file they write.
        if (!outputs::through_link(output)) {
            files.push_back({"on the default-desktop definition", output, "HLBVIDMD.DEF", settings});
            files.push_back({"on a default desktop for another screen", output, "HLB1280.DSK", settings});
            files.push_back({"on the desktop file", output, "Halbrook.dsk", settings});
            files.push_back({"on the per-user store", output, "halbrook/registry.ini", settings});
            files.push_back(
                {"on a board image in another case", output, "OSBDMENS_S12.301", "a pod firmware image"});
            if (output != Output::log)
                files.push_back({"on the capture log", output, "run.log", "the capture log"});
            if (upload) {
                files.push_back({"on the remembered object file", output, "demo.s19", ""});
                files.push_back(
                    {"on the remembered serial file", output, "board.ser", "the serial file chosen"});
                files.push_back(
                    {"on the algorithm file loaded", output, "DEMO_MB.12P", "the algorithm file loaded"});
            } else {
                files.push_back({"on the remembered object file", output, "demo.s19",
                                 "the object file restored from the desktop file"});
                files.push_back({"on the remembered serial file", output, "board.ser",
                                 "the serial file restored from the desktop file"});
                files.push_back({"on the remembered algorithm file", output, "DEMO_MB.12P",
                                 "the algorithm file restored from the desktop file"});
            }
        }
        for (Case& c : files) {
            c.name = std::string(name) + " " + c.name;
            rows.push_back(c);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, HalbrookOutputsInUse, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return outputs::test_name(info.param.name); });

} // namespace
