// The engine's message dialog and chip-select diagnostics as Qt forms, offscreen: captions, the result
// of every way out, plain texts, and the test accesses the diagnostics make on the target.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/module_order.h"
#include "engine/prog_dialogs.h"
#include "engine/prog_io.h"
#include "engine/prog_target.h"
#include "engine/qt/engine_forms.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "tests/qt/qt_test_app.h"

namespace {

using qttest::when_modal;

// Records the target accesses; the link can be made to fail.
class FakeTarget : public engine::ProgTarget {
public:
    struct Access {
        bool write;
        std::uint32_t address;
        // Holds one entry for each write_block or read_block call, in call order. A read records
        // zeros of the read length, because the bytes it hands back are always 0x5A; tests check
        // only the direction, address and size of a read.
        std::vector<std::uint8_t> data; // written bytes, or as many zeros as were read
    };
    std::vector<Access> accesses;
    // Counts cache_invalidate calls; the chip-select test expects exactly one for each showing,
    // which comes from its single write.
    int invalidations = 0;
    // When false, every link-dependent call returns false, but write_block and read_block still
    // record their access first. A failed test access therefore still shows up in accesses.
    bool link = true;

    bool link_ok() override { return link; }
    bool write_block(std::uint32_t a, const std::uint8_t* d, std::uint32_t n) override {
        accesses.push_back({true, a, std::vector<std::uint8_t>(d, d + n)});
        return link;
    }
    bool read_block(std::uint32_t a, std::uint8_t* d, std::uint32_t n) override {
        for (std::uint32_t i = 0; i < n; ++i)
            d[i] = 0x5A;
        accesses.push_back({false, a, std::vector<std::uint8_t>(n, 0)});
        return link;
    }
    bool read_cpu_registers(engine::ProgCpuRegs&) override { return link; }
    bool write_cpu_registers(const engine::ProgCpuRegs&) override { return link; }
    bool write_pc_sp(std::uint32_t, std::uint32_t) override { return link; }
    bool go() override { return link; }
    bool enter_background() override { return link; }
    // The remaining calls report a finished, halted target with the memory cache off; only the
    // link flag can make them fail.
    engine::WaitResult wait_background(std::uint32_t) override { return engine::WaitResult::done; }
    std::uint16_t read_byte_cached(std::uint32_t) override { return 0; }
    void cache_invalidate() override { ++invalidations; }
    bool cache_enabled() override { return false; }
    void set_cache_enabled(bool) override {}
    bool target_halted() override { return true; }
    void set_target_halted(bool) override {}
};

// Collects the non-empty status lines in order. An empty result means nothing was reported, and a
// vector can be compared directly against the expected message constants.
std::vector<std::string> status_lines() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < shell::status_line_count(); ++i)
        if (!shell::status_line(i).empty()) out.push_back(shell::status_line(i));
    return out;
}

class EngineForms : public ::testing::Test {
protected:
    shell::ScriptedDialogs dialogs; // answers only when no form is installed
    FakeTarget target;
    // Starts the shell modules in SetUp; TearDown stops them last, after everything that reports
    // through them is shut down.
    engine::ModuleRun modules;

    void SetUp() override {
        qttest::start_watchdog(60);
        qttest::app();
        // The shell modules of the real start-up order that the forms report through.
        modules.start(shell::ProgramKind::halbrook, "program state", "program state");
        modules.start(shell::ProgramKind::halbrook, "status", "dialogs");
        shell::set_dialog_impl(&dialogs);
        // A fresh default EngineState for each test, so no algorithm is loaded and the descriptors
        // start from their defaults.
        engine::eng = engine::EngineState{};
        engine::init_prog_dialogs();
        // Routes every target access of the forms to the fake. TearDown detaches it after the
        // forms are destroyed and before the dialogs are shut down.
        engine::set_prog_target(&target);
    }
    void TearDown() override {
        engine::qt::destroy_engine_forms();
        engine::set_prog_target(nullptr);
        engine::shutdown_prog_dialogs();
        shell::set_dialog_impl(nullptr);
        modules.stop();
        qttest::stop_watchdog();
    }

    // A module of `size` bytes from `start`, enabled.
    static void module(std::uint32_t start, std::uint32_t size) {
        // Descriptors 3 and 4 are what the chip-select form reads as module start and size. For
        // example, start 0x8000 and size 0x100 give the end label $000080FF, which is start + size
        // - 1.
        engine::eng.algorithm_descriptor[3] = start;
        engine::eng.algorithm_descriptor[4] = size;
        engine::eng.algorithm_loaded = true;
    }
};

// ---------------------------------------------------------------------------------------------------
// TDialog1

// How the dialog is left.
enum class Way { button1, button2, button3, escape, close_box, letter_n, letter_y, enter };

TEST_F(EngineForms, MessageDialogShowsItsCaptionsAndAnswersEveryWayOut) {
    engine::qt::create_dialog1(nullptr);
    struct Case {
        int count;
        Way way;
        int result;
    };
    // Each case gives the number of visible buttons, the way out and the expected result. A button
    // returns its 1-based number, and Esc or the close box return -1. Y picks button 1, N picks
    // button 2 only when it exists, and Enter presses the focused first button.
    const Case cases[] = {
        {1, Way::button1, 1},   {2, Way::button2, 2},    {3, Way::button3, 3},  {3, Way::button1, 1},
        {3, Way::escape, -1},   {2, Way::close_box, -1}, {3, Way::letter_n, 2}, {2, Way::letter_y, 1},
        {1, Way::letter_n, -1}, {3, Way::enter, 1},
    };
    for (const auto& c : cases) {
        // The way is printed as its enum value, so a failure names the case by its number.
        SCOPED_TRACE(testing::Message() << "count " << c.count << " way " << static_cast<int>(c.way));
        QString title, text, captions;
        bool visible[3] = {};
        // Starts at AutoText so the check below proves the label was set to PlainText. That keeps
        // the <b> tags and the & in the text literal.
        Qt::TextFormat format = Qt::AutoText;
        bool focus_first = false;
        // The callback runs while show_dialog holds the dialog modal. It only captures values and
        // leaves the dialog; all checks run after show_dialog returns.
        when_modal([&](QWidget* w) {
            auto* d = qobject_cast<engine::qt::Dialog1*>(w);
            // Any other modal widget is rejected, so show_dialog returns instead of blocking until
            // the watchdog fires.
            if (!d) {
                ADD_FAILURE() << "not the message dialog";
                static_cast<QDialog*>(w)->reject();
                return;
            }
            title = d->windowTitle();
            text = d->label()->text();
            format = d->label()->textFormat();
            for (int i = 1; i <= 3; ++i) {
                visible[i - 1] = d->button(i)->isVisible();
                captions += d->button(i)->text() + "|";
            }
            focus_first = d->focusWidget() == d->button(1);
            switch (c.way) {
            case Way::button1:
            case Way::button2:
            case Way::button3:
                // Way::button1 to button3 are enumerators 0 to 2, so adding 1 gives the button
                // number.
                QTest::mouseClick(d->button(static_cast<int>(c.way) + 1), Qt::LeftButton);
                break;
            case Way::escape:
                // Keys go to button 1 because it holds the focus, as focus_first confirms.
                QTest::keyClick(d->button(1), Qt::Key_Escape);
                break;
            case Way::close_box:
                // Closing the window stands for the title-bar close box, which must give -1 like
                // Esc.
                d->close();
                break;
            case Way::letter_n:
                QTest::keyClick(d->button(1), Qt::Key_N);
                // One button only: N chooses nothing and the dialog stays; ESC then leaves it.
                if (d->isVisible()) QTest::keyClick(d->button(1), Qt::Key_Escape);
                break;
            case Way::letter_y:
                QTest::keyClick(d->button(1), Qt::Key_Y);
                break;
            case Way::enter:
                QTest::keyClick(d->button(1), Qt::Key_Return);
                break;
            }
        });
        // Both captions and text hold & and markup, so the checks below show that neither is
        // altered.
        const int r = engine::show_dialog("Verify Error", "<b>File</b> a&b.s19 differs", "&Yes", "&No",
                                          "&Cancel", c.count);
        EXPECT_EQ(r, c.result);
        // The result is also kept in engine_dialog.dialog_result, and it must match the return
        // value.
        EXPECT_EQ(engine::engine_dialog.dialog_result, c.result);
        EXPECT_EQ(title, "Verify Error");
        EXPECT_EQ(text, "<b>File</b> a&b.s19 differs");
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(captions, "&Yes|&No|&Cancel|");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(visible[i], i < c.count) << "button " << i + 1;
        EXPECT_TRUE(focus_first);
        // Whatever the way out, the dialog must be hidden once show_dialog returns.
        EXPECT_FALSE(engine::qt::engine_forms.dialog1->isVisible());
    }
    EXPECT_TRUE(dialogs.shown.empty()); // the shell's message box never stood in
}

TEST_F(EngineForms, MessageDialogWithoutButtonsShowsNothing) {
    engine::qt::create_dialog1(nullptr);
    engine::qt::Dialog1* d = engine::qt::engine_forms.dialog1;
    d->setWindowTitle("Dialog");
    // Counts outside 1 to 3 return -1 at once, through show_dialog and through show_modal alike.
    // Nothing is shown and the shell box is not used. The unchanged title proves the captions were
    // never applied.
    for (int count : {0, 4, -1}) {
        EXPECT_EQ(engine::show_dialog("x", "y", "a", "b", "c", count), -1);
        EXPECT_EQ(d->show_modal("x", "y", "a", "b", "c", count), -1);
    }
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), "Dialog");
    EXPECT_TRUE(dialogs.shown.empty());
    // The minimum size holds even though the dialog is never shown.
    EXPECT_GE(d->minimumWidth(), 317);
    EXPECT_GE(d->minimumHeight(), 150);
}

TEST_F(EngineForms, YesNoQuestionShowsYesAndNoAndEscapeIsNo) {
    engine::qt::create_dialog1(nullptr);
    struct Case {
        Qt::Key key;
        bool answer;
    };
    // Only Y answers true; Esc and N both answer false.
    for (const Case c : {Case{Qt::Key_Escape, false}, Case{Qt::Key_Y, true}, Case{Qt::Key_N, false}}) {
        QString text;
        bool third_hidden = false;
        QString captions;
        when_modal([&](QWidget* w) {
            auto* d = static_cast<engine::qt::Dialog1*>(w);
            text = d->label()->text();
            third_hidden = !d->button(3)->isVisible();
            captions = d->button(1)->text() + "|" + d->button(2)->text();
            QTest::keyClick(d->button(1), c.key);
        });
        EXPECT_EQ(engine::ask_yes_no("Range Warning", std::string("Continue ") + std::string(1, engine::BEL)),
                  c.answer);
        // The BEL character at the end of the question appears as "?" in the label.
        EXPECT_EQ(text, "Continue ?");
        // A yes/no question uses two buttons, so the third is hidden.
        EXPECT_TRUE(third_hidden);
        EXPECT_EQ(captions, "&Yes|&No");
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(EngineForms, MessageDialogGoneTheShellAnswersAgain) {
    engine::qt::create_dialog1(nullptr);
    // Once the form is destroyed its pointer is null, and ask_yes_no falls back to the shell
    // dialogs. They answer from message_answers, so mrNo yields false after exactly one shell box.
    engine::qt::destroy_engine_forms();
    EXPECT_EQ(engine::qt::engine_forms.dialog1, nullptr);
    dialogs.message_answers.push_back(shell::mrNo);
    EXPECT_FALSE(engine::ask_yes_no("Overwrite file?", "File x already exists, overwrite file "));
    ASSERT_EQ(dialogs.shown.size(), 1u);
}

// ---------------------------------------------------------------------------------------------------
// TChipSelectDiagnosticsForm

TEST_F(EngineForms, ChipSelectFormShowsTheRangeAndTouchesTheModuleStart) {
    engine::qt::create_chip_select_form(nullptr);
    struct Case {
        std::uint32_t start, size;
        const char* start_text;
        const char* end_text;
    };
    // The end is start + size - 1, shown as $ and eight hex digits. The last case, 0xFFFF0000 +
    // 0x10000 - 1, ends at 0xFFFFFFFF, the top of the 32-bit space.
    const Case cases[] = {
        {0x00C000, 0x4000, "$0000C000", "$0000FFFF"},
        {0x780000, 0x80000, "$00780000", "$007FFFFF"},
        {0xFFFF0000u, 0x10000, "$FFFF0000", "$FFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start_text);
        module(c.start, c.size);
        // The form and the fake are reused across cases, so the counters are reset to count one
        // showing only.
        target.accesses.clear();
        target.invalidations = 0;
        QString start, end, title, write_caption, read_caption;
        bool on_top = false, plain = true, note_hidden = false, enabled = false;
        QStringList texts;
        std::size_t after_write = 0;
        when_modal([&](QWidget* w) {
            auto* f = qobject_cast<engine::qt::ChipSelectDiagnosticsForm*>(w);
            if (!f) {
                ADD_FAILURE() << "not the diagnostics form";
                static_cast<QDialog*>(w)->reject();
                return;
            }
            title = f->windowTitle();
            on_top = f->windowFlags() & Qt::WindowStaysOnTopHint;
            start = f->start_label()->text();
            end = f->end_label()->text();
            // Every label on the form must be plain text; their texts are gathered for the content
            // check below.
            for (QLabel* l : f->findChildren<QLabel*>()) {
                plain = plain && l->textFormat() == Qt::PlainText;
                texts << l->text();
            }
            note_hidden = !f->note_label()->isVisible();
            enabled = f->write_button()->isEnabled() && f->read_button()->isEnabled();
            write_caption = f->write_button()->text();
            read_caption = f->read_button()->text();
            QTest::mouseClick(f->write_button(), Qt::LeftButton);
            // Taken between the two clicks, so the write alone must account for exactly one
            // access.
            after_write = target.accesses.size();
            QTest::mouseClick(f->read_button(), Qt::LeftButton);
            f->close();
        });
        // Blocks until the callback closes the form. The labels are filled from the descriptors
        // set by module() just before.
        engine::qt::show_chip_select_diagnostics();
        EXPECT_EQ(title, "Chip Select Diagnostics for External Flash Memories ");
        EXPECT_TRUE(on_top);
        EXPECT_EQ(start, c.start_text);
        EXPECT_EQ(end, c.end_text);
        EXPECT_TRUE(plain);
        EXPECT_TRUE(note_hidden);
        EXPECT_TRUE(enabled);
        EXPECT_EQ(write_caption, "Test WRITE to beginning of External Flash Memory");
        EXPECT_EQ(read_caption, "Test READ from the beginning of External Flash Memory");
        for (const char* t :
             {"Flash Address Start (Physical Address for Programming) : ",
              "Flash Address End (Physical Address for Programming) : ",
              "* Both of these statements assume that the ~CS, ~OE, and ~WE lines are active low."})
            EXPECT_TRUE(texts.contains(t)) << t;
        // One 32-bit write of 0 at the start, then one 32-bit read there.
        ASSERT_EQ(after_write, 1u);
        ASSERT_EQ(target.accesses.size(), 2u);
        EXPECT_TRUE(target.accesses[0].write);
        EXPECT_EQ(target.accesses[0].address, c.start);
        EXPECT_EQ(target.accesses[0].data, std::vector<std::uint8_t>(4, 0));
        EXPECT_FALSE(target.accesses[1].write);
        EXPECT_EQ(target.accesses[1].address, c.start);
        EXPECT_EQ(target.accesses[1].data.size(), 4u);
        EXPECT_EQ(target.invalidations, 1); // the write made the memory cache stale
        // A successful write and read report nothing on the status lines.
        EXPECT_TRUE(status_lines().empty());
    }
}

TEST_F(EngineForms, ChipSelectTestsWaitForAModuleAndReportALostTarget) {
    engine::qt::create_chip_select_form(nullptr);
    struct Case {
        bool loaded;
        bool link;
        bool enabled;
        std::size_t accesses;
        std::vector<std::string> lines;
    };
    // Without a module the buttons are disabled, the note is shown and nothing touches the target.
    // With a module but a dead link the buttons work, both clicks reach the fake, and each failure
    // reports its own status line.
    const Case cases[] = {
        {false, true, false, 0, {}},
        {true, false, true, 2, {engine::qt::kChipSelectWriteFailed, engine::qt::kChipSelectReadFailed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loaded ? "module, no target" : "no module");
        // Clears the status lines between cases, so status_lines reflects this case only.
        shell::init_status();
        module(0x4000, 0x4000);
        // module() always marks the algorithm loaded; this line sets the state the case asks for.
        engine::eng.algorithm_loaded = c.loaded;
        target.link = c.link;
        target.accesses.clear();
        bool write_enabled = true, read_enabled = true, note_shown = false;
        QString note;
        when_modal([&](QWidget* w) {
            auto* f = static_cast<engine::qt::ChipSelectDiagnosticsForm*>(w);
            write_enabled = f->write_button()->isEnabled();
            read_enabled = f->read_button()->isEnabled();
            note_shown = f->note_label()->isVisible();
            note = f->note_label()->text();
            QTest::mouseClick(f->write_button(), Qt::LeftButton);
            QTest::mouseClick(f->read_button(), Qt::LeftButton);
            QTest::keyClick(f, Qt::Key_Escape);
        });
        engine::qt::show_chip_select_diagnostics();
        EXPECT_EQ(write_enabled, c.enabled);
        EXPECT_EQ(read_enabled, c.enabled);
        EXPECT_EQ(note_shown, !c.loaded);
        // The note holds the no-module text in both cases, even while it is hidden.
        EXPECT_EQ(note, engine::qt::kChipSelectNoModule);
        EXPECT_EQ(target.accesses.size(), c.accesses);
        EXPECT_EQ(status_lines(), c.lines);
        EXPECT_FALSE(engine::qt::engine_forms.chip_select->isVisible());
    }
}

// The labels are read again at each show, so the second module replaces the first range instead of
// the form keeping it.
TEST_F(EngineForms, ChipSelectLabelsFollowTheModuleAtEveryShow) {
    engine::qt::create_chip_select_form(nullptr);
    std::vector<QString> seen;
    for (std::uint32_t start : {0x8000u, 0x10000u}) {
        module(start, 0x100);
        when_modal([&](QWidget* w) {
            auto* f = static_cast<engine::qt::ChipSelectDiagnosticsForm*>(w);
            seen.push_back(f->start_label()->text() + " " + f->end_label()->text());
            f->close();
        });
        engine::qt::show_chip_select_diagnostics();
    }
    EXPECT_EQ(seen, (std::vector<QString>{"$00008000 $000080FF", "$00010000 $000100FF"}));
    // Without the form the menu item does nothing.
    engine::qt::destroy_engine_forms();
    // With the forms destroyed, the call returns without opening any modal widget.
    engine::qt::show_chip_select_diagnostics();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
