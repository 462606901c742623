// The memory dump window's Qt view: a thin window over the model in shell/memory_window.h. It draws the
// rows the model built and reports its size, scrolling, keys and popup choices.
#pragma once
#include <QAbstractScrollArea>
#include <QDialog>
#include <functional>
#include <memory>

#include "shell/memory_window.h"
#include "shell/qt/qt_shell.h"

namespace shell::qt {

class MemoryRows : public QAbstractScrollArea {
public:
    explicit MemoryRows(QWidget* parent);
    // The window's model, and the guard its reads run under.
    void bind(MemWin* w, CommandWindowGuard* guard) {
        win_ = w;
        guard_ = guard;
    }
    // Scroll bar range and position from the model (the list may hold more rows than an int).
    void sync_scroll_bar();
    std::int64_t top_index_for(int value) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void scrollContentsBy(int, int) override {}

private:
    MemWin* win_ = nullptr;
    CommandWindowGuard* guard_ = nullptr;
    bool syncing_ = false;
    std::int64_t max_top() const;
    void guarded(const std::function<void()>& handler);
};

// The window's layout for the desktop file (section MEMORY<n>), with its show-ASCII choice; its place
// is relative to the main window's working area when one is given.
class MemoryDesktopWindow : public TopLevelDesktopWindow {
public:
    MemoryDesktopWindow(QWidget* w, const MemWin* m, QWidget* area) : TopLevelDesktopWindow(w, area), m_(m) {}
    bool show_ascii() const override { return m_->show_ascii; }

private:
    const MemWin* m_;
};

class MemoryWindow : public QDialog {
public:
    // Makes window n (the model's FormCreate); open_help: false when the help could not be opened. Its
    // stored place is taken in `area` (the main window's working area; nullptr: the screen), so that it
    // opens where the desktop put it beside the MDI children, also after the main window moved.
    MemoryWindow(QWidget* parent, std::function<bool()> open_help, QWidget* area = nullptr);
    ~MemoryWindow() override;
    MemWin& model() { return *win_; }
    MemoryRows* rows() { return rows_; }
    DesktopWindow* desktop() { return desk_.get(); }
    // SM: shows the window modally until ESC or a close. An exception that ends the command while the
    // window reads (the reconnect after a lost link reset the target) closes the window and is thrown
    // from here, in the command's frame.
    void run_modal();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    MemWin* win_ = nullptr;
    MemoryRows* rows_ = nullptr;
    std::function<bool()> open_help_;
    std::unique_ptr<MemoryDesktopWindow> desk_;
    WindowLayout place_; // where it opens next, in its area
    CommandWindowGuard guard_{*this};
};

} // namespace shell::qt
