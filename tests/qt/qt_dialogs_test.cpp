// The shell's dialogs as Qt message boxes, text query and file chooser: buttons and results keep their
// numbers, texts are plain, the filter reads the "description|pattern" form.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "shell/qt/qt_shell.h"
#include "tests/qt/qt_test_app.h"

namespace {

// Each test starts here: the application, and a minute for the test to end.
QApplication& app() {
    qttest::start_watchdog(60);
    return qttest::app();
}

using qttest::when_modal;

TEST(QtDialogs, MessageBoxButtonsResultsAndPlainText) {
    app();
    shell::qt::QtDialogs d;
    struct Case {
        shell::MsgDlgButtons buttons;
        const char* click; // the caption of the button clicked
        std::int32_t result;
        const char* default_button;
    };
    const Case cases[] = {
        {shell::mbYesNo, "&No", shell::mrNo, "&Yes"},
        {shell::mbYesNo, "&Yes", shell::mrYes, "&Yes"},
        {shell::mbOKCancel, "Cancel", shell::mrCancel, "OK"},
        {shell::mbAbort, "Abort", shell::mrAbort, "Abort"},
        {shell::mbAbort | shell::mbRetry | shell::mbIgnore, "Ignore", shell::mrIgnore, "Retry"},
        {shell::mbYesToAll | shell::mbNoToAll, "Yes to &All", shell::mrYesToAll, "N&o to All"},
        {shell::mbAll | shell::mbNoToAll, "&All", shell::mrAll, "&All"},
    };
    for (const auto& c : cases) {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        QString def;
        QStringList captions;
        when_modal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            text = box->text();
            format = box->textFormat();
            def = box->defaultButton() ? box->defaultButton()->text() : QString();
            QAbstractButton* target = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                captions << b->text();
                if (b->text() == c.click) target = b;
            }
            if (target)
                target->click();
            else
                box->reject();
        });
        EXPECT_EQ(d.message_dlg("<b>Exit</b> Application?", shell::mtConfirmation, c.buttons, 0, {}),
                  c.result);
        EXPECT_EQ(text, "<b>Exit</b> Application?");
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(def, c.default_button) << captions.join(',').toStdString();
    }
    // Closed without a button (the window closed): Cancel, through the guarded routine as well.
    shell::set_dialog_impl(&d);
    when_modal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(shell::safe_message_dlg("x", shell::mtConfirmation, shell::mbYesNo, 0), shell::mrCancel);
    shell::set_dialog_impl(nullptr);
}

// A question asked without waiting returns at once with its box open; the answer comes when a button is
// clicked (or Cancel when the box is closed without one).
TEST(QtDialogs, AQuestionAskedWithoutWaitingAnswersLater) {
    app();
    shell::qt::QtDialogs d;
    for (const bool yes : {true, false}) {
        std::vector<std::int32_t> answers;
        d.ask_without_waiting("Exit Application?", shell::mtConfirmation, shell::mbYesNo,
                              [&](std::int32_t a) { answers.push_back(a); });
        EXPECT_TRUE(answers.empty()) << "the caller waited for the answer";
        QMessageBox* box = nullptr;
        for (int i = 0; i < 100 && !box; ++i) {
            QApplication::processEvents();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        }
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Exit Application?");
        QAbstractButton* target = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "&Yes") target = b;
        if (yes) {
            ASSERT_NE(target, nullptr);
            target->click();
        } else {
            box->reject();
        }
        for (int i = 0; i < 100 && answers.empty(); ++i)
            QApplication::processEvents();
        EXPECT_EQ(answers, std::vector<std::int32_t>{yes ? shell::mrYes : shell::mrCancel});
    }
}

TEST(QtDialogs, InputQueryAnswersOrCancels) {
    app();
    shell::qt::QtDialogs d;
    shell::set_dialog_impl(&d);
    std::string value = "C000";
    when_modal([](QWidget* w) {
        w->findChild<QLineEdit*>("query")->setText("4000");
        static_cast<QDialog*>(w)->accept();
    });
    EXPECT_TRUE(shell::safe_input_query("Start address", "Start address", value));
    EXPECT_EQ(value, "4000");
    when_modal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(shell::safe_input_query("Start address", "Start address", value));
    EXPECT_EQ(value, "4000");
    shell::set_dialog_impl(nullptr);
}

// A text prompt shows its whole title (with room for the title bar's buttons) and its text, and a file
// name field at least 60 characters.
TEST(QtDialogs, InputQueryIsSizedToItsTitleTextAndAnswer) {
    app();
    shell::qt::QtDialogs d;
    shell::set_dialog_impl(&d);
    struct Case {
        const char* caption;
        std::size_t max_length;
        int field_chars; // characters the field shows at least
    };
    const Case cases[] = {{"S19 File ?", 127, 60},
                          {"Start Address?", 8, 8},
                          {"Window Base Address", 0, 8},
                          {"Program byte  0C0000 = FF  (. ends, - goes back, + forward)", 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        int width = 0, field = 0, title = 0, chars = 0;
        when_modal([&](QWidget* w) {
            auto* edit = w->findChild<QLineEdit*>("query");
            width = w->width();
            field = edit->width();
            title = w->fontMetrics().horizontalAdvance(w->windowTitle());
            chars = edit->fontMetrics().horizontalAdvance(QString(c.field_chars, '0'));
            static_cast<QDialog*>(w)->reject();
        });
        std::string value;
        EXPECT_FALSE(shell::safe_input_query(c.caption, c.caption, value, c.max_length));
        EXPECT_GE(width, title + 100);
        EXPECT_GE(field, chars);
    }
    shell::set_dialog_impl(nullptr);
}

TEST(QtDialogs, FileChooserStartsInTheFolderWithTheFilter) {
    app();
    // The file dialog keeps its history in the user's settings: a folder of this test's own.
    char tmpl[] = "/tmp/halbrook-qtdlg-XXXXXX";
    const std::string config = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    shell::qt::QtDialogs d;
    QString dir;
    QStringList filters;
    when_modal([&](QWidget* w) {
        auto* f = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(f, nullptr);
        dir = f->directory().absolutePath();
        filters = f->nameFilters();
        f->selectFile("/tmp/chosen.12P");
        QMetaObject::invokeMethod(f, "accept");
    });
    std::string name = "";
    EXPECT_TRUE(d.open_file("Choose Module", "Velkor Prog Algorithm (*.12P)|*.12P|All|*.*", "/tmp", name));
    EXPECT_EQ(name, "/tmp/chosen.12P");
    EXPECT_EQ(dir, "/tmp");
    EXPECT_EQ(filters, (QStringList{"Velkor Prog Algorithm (*.12P *.12p)", "All (*.*)"}));
    EXPECT_EQ(shell::qt::qt_name_filters("S-Records|*.S19;*.s|"),
              (QStringList{"S-Records (*.S19 *.s19 *.s *.S)"}));
    EXPECT_EQ(shell::qt::qt_name_filters(""), (QStringList{"All files (*)"}));
    std::filesystem::remove_all(config);
}

// A minimised or maximised MDI child keeps its normal position and size in the desktop file, and a
// stored layout brings it back there when the child is restored.
TEST(QtDialogs, MdiChildLayoutKeepsTheNormalGeometryWhenMinimisedOrMaximised) {
    app();
    struct Case {
        const char* name;
        void (*to_state)(QMdiSubWindow*);
        std::int32_t state;
    };
    const Case cases[] = {
        {"minimised", [](QMdiSubWindow* s) { s->showMinimized(); }, 1},
        {"maximised", [](QMdiSubWindow* s) { s->showMaximized(); }, 2},
    };
    for (const auto& c : cases) {
        QMdiArea area;
        area.resize(900, 700);
        QMdiSubWindow* sub = area.addSubWindow(new QLabel("panel"));
        area.show();
        sub->show();
        sub->setGeometry(120, 130, 300, 200);
        shell::qt::MdiDesktopWindow desk(sub);
        c.to_state(sub);
        const shell::WindowLayout l = desk.current_layout();
        EXPECT_EQ(l.state, c.state) << c.name;
        EXPECT_TRUE(l.visible) << c.name;
        EXPECT_EQ(QRect(l.left, l.top, l.width, l.height), QRect(120, 130, 300, 200)) << c.name;

        // The stored layout applied to a fresh child (the first one back to normal, so that the area does
        // not maximise the new one too): restored, it stands where it stood.
        sub->showNormal();
        QMdiSubWindow* other = area.addSubWindow(new QLabel("other"));
        other->show();
        shell::qt::MdiDesktopWindow other_desk(other);
        other_desk.apply_layout(l, true);
        other->showNormal();
        EXPECT_EQ(other->geometry(), QRect(120, 130, 300, 200)) << c.name;
    }
}

// A damaged layout never makes a child that cannot be reached, and a stored state is kept for a child
// that is stored hidden.
TEST(QtDialogs, MdiChildLayoutIsFittedAndKeepsItsStateWhenHidden) {
    app();
    QMdiArea area;
    area.resize(900, 700);
    area.show();
    QMdiSubWindow* sub = area.addSubWindow(new QLabel("panel"));
    sub->show();
    shell::qt::MdiDesktopWindow desk(sub);
    shell::WindowLayout l = desk.current_layout();
    l.left = -2000000000;
    l.top = 5;
    l.width = 2000000000;
    l.height = 100;
    l.state = 0;
    l.visible = true;
    desk.apply_layout(l, true);
    const QRect inside = area.viewport()->rect();
    EXPECT_TRUE(inside.contains(sub->geometry())) << sub->geometry().x() << "," << sub->geometry().width();
    EXPECT_EQ(sub->geometry().height(), 100);

    l.width = 300;
    l.left = 10;
    l.state = 2;
    l.visible = false;
    desk.apply_layout(l, true);
    EXPECT_FALSE(sub->isVisible());
    sub->show();
    EXPECT_TRUE(sub->isMaximized());
}

} // namespace
