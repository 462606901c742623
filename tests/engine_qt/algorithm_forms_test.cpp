// The algorithm source window (SA) and the trim centre-frequency form, offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/algfile.h"
#include "engine/engine_state.h"
#include "engine/prog_feature.h"
#include "engine/qt/algorithm_forms.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "tests/qt/qt_test_app.h"

namespace {

using qttest::when_modal;

class AlgorithmForms : public ::testing::Test {
protected:
    shell::ScriptedDialogs dialogs;

    void SetUp() override {
        qttest::start_watchdog(60);
        qttest::app();
        shell::init_program_state(shell::ProgramKind::halbrook);
        shell::init_status();
        shell::init_dialogs();
        shell::set_dialog_impl(&dialogs);
        engine::init_algfile();
        engine::init_prog_feature();
    }
    void TearDown() override {
        engine::qt::destroy_algorithm_forms();
        engine::shutdown_prog_feature();
        shell::set_dialog_impl(nullptr);
        shell::shutdown_dialogs();
        qttest::stop_watchdog();
    }
    // SA once; the window's rows while it is up, then it is left by `leave`.
    QStringList show_source(const std::function<void(engine::qt::AlgorithmSourceWindow*)>& leave) {
        QStringList rows;
        when_modal([&](QWidget* w) {
            auto* s = qobject_cast<engine::qt::AlgorithmSourceWindow*>(w);
            ASSERT_NE(s, nullptr);
            for (int i = 0; i < s->list()->count(); ++i)
                rows << s->list()->item(i)->text();
            leave(s);
        });
        engine::show_algorithm_source();
        return rows;
    }
};

TEST_F(AlgorithmForms, SourceWindowShowsTheLinesOfTheLastFileRead) {
    engine::qt::create_algorithm_source_window(nullptr);
    auto* window = engine::qt::algorithm_forms.source;
    EXPECT_EQ(window->windowTitle(), "Show Algorithm Source");
    EXPECT_EQ(window->done_button()->text(), "&Done");
    // Before any CM the list is empty; Esc closes.
    const QStringList before = show_source([](auto* s) { QTest::keyClick(s, Qt::Key_Escape); });
    EXPECT_TRUE(before.isEmpty());
    EXPECT_FALSE(window->isVisible());

    const std::filesystem::path file = std::filesystem::temp_directory_path() / "halbrook_source_test.12P";
    std::ofstream(file, std::ios::binary) << "Header line\r\nUSER=XU Demo\r\nS1050000FFFFFC\r\n\x1A\x00\x00";
    ASSERT_FALSE(engine::LOAD_PRG(file.string())); // the USER= line is malformed; every line is kept
    std::filesystem::remove(file);
    const QStringList want = {"Header line", "USER=XU Demo", "S1050000FFFFFC"};
    EXPECT_EQ(show_source([](auto* s) { s->done_button()->click(); }), want);
    // Done closed it; the next SA shows the same lines.
    EXPECT_EQ(show_source([](auto* s) { QTest::keyClick(s, Qt::Key_Escape); }), want);
}

TEST_F(AlgorithmForms, SourceWindowIsNotShownByChalbrook) {
    engine::qt::create_algorithm_source_window(nullptr);
    shell::program_state.program_kind = shell::ProgramKind::chalbrook;
    engine::show_algorithm_source(); // returns at once: no modal window to leave
    EXPECT_FALSE(engine::qt::algorithm_forms.source->isVisible());
}

TEST_F(AlgorithmForms, TrimFormRevertsEveryValueOutsideItsRange) {
    engine::qt::create_trim_center_frequency_form(nullptr);
    auto* form = engine::qt::algorithm_forms.trim;
    EXPECT_EQ(form->windowTitle(), "Trim Center Frequency");
    EXPECT_FALSE(form->custom_trim_editbox()->isEnabled());
    form->custom_trim_checkbox()->setChecked(true);
    EXPECT_TRUE(form->custom_trim_editbox()->isEnabled());
    form->custom_trim_checkbox()->setChecked(false);
    EXPECT_FALSE(form->custom_trim_editbox()->isEnabled());

    // The reference range is not known (0.0 to 0.0): 32768 is reverted to the default, with the box.
    form->custom_trim_editbox()->setText("32768.00");
    form->custom_trim_editboxExit();
    EXPECT_EQ(form->custom_trim_editbox()->text(), "0.0");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, engine::kTrimRevertedText);
    // 0 is inside it: kept, no box.
    form->custom_trim_editbox()->setText("0");
    form->custom_trim_editboxExit();
    EXPECT_EQ(form->custom_trim_editbox()->text(), "0");
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

} // namespace
