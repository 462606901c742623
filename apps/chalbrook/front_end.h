// chalbrook's front ends: without windows (status lines on standard output, signals as the abort
// button), or the small window with the abort button when a display is there.
#pragma once

#include <memory>

class QWidget;

namespace chalbrook {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // True when the run has a window that can stay open (the keep-open options need one).
    virtual bool has_window() const = 0;
    // The main window's view, after its model was created (nothing when it is hidden).
    virtual void show_main_window() = 0;
    // The message loop: runs the start timer (and with it the script) until the program ends.
    virtual void run_event_loop() = 0;
    // Events from outside while a command polls its keys.
    virtual void process_events() = 0;
    // A second start asked this one to come to the front.
    virtual void activate() = 0;
};

// The windowed front end when the build has one and a display can be used (message boxes are shown
// then, also with HIDEAPP); nullptr otherwise.
std::unique_ptr<FrontEnd> make_windowed_front_end(int& argc, char** argv, bool hidden);

// The window's status list (Qt builds only): the status lines as they are written, the open line too.
// It follows the status model from its creation until it is destroyed.
QWidget* make_status_view(QWidget* parent);

} // namespace chalbrook
