/*
 * Tests how choose_file turns a typed name into the path of an existing file. It trims the name,
 * tries the working directory, adds the first filter's extension and tries the default directory.
 * It opens the scripted file dialog for folders, wildcards or a set force_file_dialog flag. The
 * fixture points program_state.working_directory at a fresh work folder, while the fake dialogs
 * object records each box it shows and answers from file_answers. The last argument decides
 * whether the chosen file's folder is stored back into the default directory.
 */
#include "shell_fixture.h"

using namespace shell;
using shelltest::write_file;

namespace {

class ChooseFile : public shelltest::ShellTest {
protected:
    // The absolute path of the work folder, which is also the working directory.
    std::string work;
    void SetUp() override {
        ShellTest::SetUp();
        std::filesystem::create_directory(path("work"));
        work = path("work");
        program_state.working_directory = work;
    }
};

// Pairs of display text and pattern separated by bars; the first pattern supplies the default
// extension.
const std::string kAlgFilter = "Algorithm files (*.12P)|*.12P|All files (*.*)|*.*";
// Spaces surround the bars, and the expected "S19" below shows that the extension is taken without
// the trailing space.
const std::string kS19Filter = "S-records|*.S19 | All|*.*";

} // namespace

TEST_F(ChooseFile, FilterHelpers) {
    // The extension comes from the first pattern after the first bar. A *.* pattern or a missing
    // bar gives none, and a semicolon list gives its first entry.
    EXPECT_EQ(filter_default_extension(kAlgFilter), "12P");
    EXPECT_EQ(filter_default_extension("All|*.*"), "");
    EXPECT_EQ(filter_default_extension("no bar"), "");
    EXPECT_EQ(filter_default_extension("x|*.s19;*.sx|"), "s19");
    // The placeholder extension .$_~ is replaced by the filter's extension.
    EXPECT_EQ(complete_chosen_name("/d/test.$_~", kS19Filter), "/d/test.S19");
    EXPECT_EQ(complete_chosen_name("/d/te$_~", kS19Filter), "S19");
    EXPECT_EQ(complete_chosen_name("/d/a..b.s19", kS19Filter), "/d/a");
    // A name that already has an extension keeps it, relative parts included.
    EXPECT_EQ(complete_chosen_name("../up/file.s19", kS19Filter), "../up/file.s19");
}

TEST_F(ChooseFile, DirectNameFoundWithoutDialog) {
    write_file(work + "/algo.12P", "x");
    std::string name = " algo.12P ";
    // dir is the fixture's program folder, distinct from work.
    std::string def = dir;
    EXPECT_TRUE(choose_file(name, "Choose", kAlgFilter, def, true));
    EXPECT_EQ(name, work + "/algo.12P");
    EXPECT_EQ(def, work);
    EXPECT_TRUE(dialogs.shown.empty());

    // Without extension it is found with the first filter's extension.
    name = "algo";
    def = dir;
    EXPECT_TRUE(choose_file(name, "Choose", kAlgFilter, def, false));
    EXPECT_EQ(name, work + "/algo.12P");
    EXPECT_EQ(def, dir); // not remembered

    // Found through the default directory as a last resort.
    std::filesystem::create_directory(path("other"));
    write_file(path("other/far.12P"), "x");
    name = "far.12P";
    def = path("other");
    EXPECT_TRUE(choose_file(name, "Choose", kAlgFilter, def, true));
    EXPECT_EQ(name, path("other/far.12P"));

    name = "missing.12P";
    EXPECT_FALSE(choose_file(name, "Choose", kAlgFilter, def, true));
    name = path("nodir/x.12P");
    EXPECT_FALSE(choose_file(name, "Choose", kAlgFilter, def, true));
    // A folder that does not exist logs Invalid Path with the name, and no dialog opens.
    EXPECT_EQ(lines().back(), "Error : Invalid Path.(" + path("nodir/x.12P") + ")");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ChooseFile, DialogForWildcardsFoldersAndForce) {
    write_file(work + "/test.S19", "x");
    // A folder gets the first pattern and opens the dialog there.
    std::string name = work + "/";
    std::string def = dir;
    // The dialog's answer has no extension, so the first filter's extension is appended.
    dialogs.file_answers = {"test"}; // typed without extension
    EXPECT_TRUE(choose_file(name, "Object", kS19Filter, def, true));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].directory, work);
    EXPECT_EQ(dialogs.shown[0].value, "*.S19");
    EXPECT_EQ(name, work + "/test.S19");
    EXPECT_EQ(def, work);

    // A chosen file that does not exist: an error box, then the dialog again.
    dialogs.shown.clear();
    // The first answer names no existing file, so an error box is shown and the dialog reopens for
    // the second answer.
    dialogs.file_answers = {work + "/nope.S19", work + "/test.S19"};
    name = "*.S19";
    EXPECT_TRUE(choose_file(name, "Object", kS19Filter, def, false));
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[1].text, "Error - File " + work + "/nope.S19 does not exist.");
    EXPECT_EQ(dialogs.shown[1].type, mtError);
    EXPECT_EQ(dialogs.shown[2].value, "*.S19");

    // The force flag opens the dialog for a usable name once; cancel keeps name and directory.
    dialogs.shown.clear();
    force_file_dialog = true;
    name = "test.S19";
    def = work;
    // file_answers is empty by now, so the fake cancels. The name stays as it was and the flag is
    // cleared after this one use.
    EXPECT_FALSE(choose_file(name, "Object", kS19Filter, def, true));
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(name, "test.S19");
    EXPECT_FALSE(force_file_dialog);
    // With the flag cleared, the existing name is taken without a dialog.
    EXPECT_TRUE(choose_file(name, "Object", kS19Filter, def, true));
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(ChooseFile, InvalidDefaultDirectoryIsReplaced) {
    // The chooser moves the process into the program folder; put it back for the other tests.
    const auto cwd = std::filesystem::current_path();
    write_file(path("prog.12P"), "x");
    std::string name = "prog.12P";
    std::string def = path("gone");
    // Remembering is off, yet def is still replaced because it was invalid.
    EXPECT_TRUE(choose_file(name, "Choose", kAlgFilter, def, false));
    EXPECT_EQ(def, dir);
    const auto l = lines();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "Default directory path is invalid.(" + path("gone") + ")");
    EXPECT_EQ(l[1], "Switching to working directory.");
    EXPECT_EQ(name, dir + "/prog.12P");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir));
    std::filesystem::current_path(cwd);
}

TEST_F(ChooseFile, FailuresGiveFalseButTerminationPasses) {
    // An ordinary failure in the dialog gives false; a CommandException is passed on to the
    // caller.
    dialogs.throw_next = true;
    std::string name;
    std::string def = dir;
    EXPECT_FALSE(choose_file(name, "t", kAlgFilter, def, true));
    dialogs.throw_command_exception = true;
    EXPECT_THROW(choose_file(name, "t", kAlgFilter, def, true), CommandException);
}
