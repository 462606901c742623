// What every Qt test of this folder starts with: the one application object on the offscreen platform
// (no display is needed), and a watchdog that ends a test that hangs instead of stalling the suite.
#pragma once

#include <QApplication>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace qttest {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "halbrook";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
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

} // namespace qttest
