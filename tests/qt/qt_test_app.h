// What every Qt test of this folder starts with: the one application object on the offscreen platform
// (no display is needed), a watchdog that ends a test that hangs instead of stalling the suite, and the
// hand that answers a modal window.
#pragma once

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "shell/qt/qt_shell.h"

namespace qttest {

// HALBROOK_QT_SCREEN ("800x600"): the offscreen screen has that size (a process of its own per size);
// otherwise the offscreen default.
inline constexpr const char* kScreenVariable = "HALBROOK_QT_SCREEN";

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "halbrook";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        std::string platform = "offscreen", config;
        int w = 0, h = 0;
        if (const char* screen = ::getenv(kScreenVariable);
            screen && std::sscanf(screen, "%dx%d", &w, &h) == 2) {
            config = "/tmp/halbrook-qt-screen-" + std::to_string(::getpid()) + ".json";
            std::ofstream(config) << R"({"screens":[{"name":"shipped","x":0,"y":0,"width":)" << w
                                  << R"(,"height":)" << h
                                  << R"(,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
            platform += ":configfile=" + config;
        }
        ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        auto* made = new QApplication(argc, argv);
        if (!config.empty()) std::remove(config.c_str()); // read when the platform started
        return made;
    }();
    return *a;
}

inline void watchdog_fired(int) {
    static const char msg[] = "Qt test: no end within its time, stopped\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(3);
}

// A modal box nobody answers or a loop that does not stop ends the process after `seconds`.
inline void start_watchdog(unsigned seconds) {
    ::signal(SIGALRM, &watchdog_fired);
    ::alarm(seconds);
}
inline void stop_watchdog() {
    ::alarm(0);
}

// Acts on the modal window once it is up: a modal window runs its own loop, so the action is queued
// before it opens. With a name, only on the modal window of that name. After `tries` turns of the
// event loop without it the action is dropped, and the test fails on what it did not see.
inline void when_modal(std::function<void(QWidget*)> act, const QString& name = {}, int tries = 2000) {
    QTimer::singleShot(0, [act, name, tries] {
        QWidget* w = QApplication::activeModalWidget();
        // A window that came up by itself takes keys only once the events queued before it are through.
        if (shell::qt::dropping_typed_keys()) w = nullptr;
        if (w && (name.isEmpty() || w->objectName() == name))
            act(w);
        else if (tries > 0)
            when_modal(act, name, tries - 1);
    });
}

} // namespace qttest
