// The IP address dialog's window: Return typed in the field of an address to add is the dialog's OK,
// never the Remove IP button, so a stored address is not removed by accident.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "link/address_dialogs.h"
#include "link/connection_settings.h"
#include "link/qt/connection_dialogs.h"
#include "platform/program_folder.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "tests/qt/qt_test_app.h"

namespace {

namespace fs = std::filesystem;

using qttest::when_modal;

TEST(AddressDialogsView, ReturnInTheAddFieldRemovesNothing) {
    qttest::start_watchdog(60);
    qttest::app();
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/halbrook-ipview-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    platform::set_program_folder(dir.string());
    shell::init_program_state(shell::ProgramKind::halbrook);
    shell::init_status();
    targetlink::init_connection_settings();
    targetlink::init_address_dialogs();
    targetlink::add_user_ip("10.0.0.5");

    bool closed_by_return = false;
    // show_ip_address_dialog blocks until the dialog closes, so the keys are typed and visibility
    // is checked inside this callback while the dialog is up.
    when_modal([&](QWidget* d) {
        auto* field = d->findChild<QLineEdit*>("IPOvcPictureField");
        ASSERT_NE(field, nullptr);
        field->setFocus();
        QTest::keyClicks(field, "10.0.0.6");
        QTest::keyClick(field, Qt::Key_Return);
        closed_by_return = !d->isVisible();
        // If Return left the dialog open, it is closed here so the dialog call returns and the
        // expectations below report the failure.
        if (!closed_by_return) d->close();
    });
    targetlink::qt::show_ip_address_dialog(nullptr);
    EXPECT_TRUE(closed_by_return) << "Return is the dialog's OK";
    ASSERT_EQ(targetlink::count_user_ips(), 1);
    EXPECT_EQ(targetlink::read_user_ip(1), "10.0.0.5");

    // Teardown runs in reverse order of the setup and clears the folder and environment, so later
    // tests start from neither.
    targetlink::shutdown_connection_settings();
    shell::shutdown_status();
    shell::shutdown_program_state();
    platform::set_program_folder("");
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
    qttest::stop_watchdog();
}

} // namespace
