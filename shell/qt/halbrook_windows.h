// The interactive programmer's windows. Each is a thin view over its model in shell/: the main window
// (TMainWin1), the status window (Tstatus1), the pick list (TPickList1) and pick window
// (TPickWIndow1), the configuration panel (TProg_Status), the colour dialog (TChangeColor1) and the
// about box (TAboutBox). Every text that comes from a file or a device is shown as plain text.
#pragma once

#include <QAbstractScrollArea>
#include <QDialog>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>

#include "shell/colour_registry.h"
#include "shell/pick_list.h"
#include "shell/qt/qt_shell.h"
#include "shell/status.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;
class QAction;

namespace shell::qt {

QFont fixed_font();

// The rows of the status model, drawn two-coloured at the code 1 mark.
class StatusList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit StatusList(QWidget* parent = nullptr);
    void model_changed();
    // A line was written: the horizontal scroll bar reaches the widest one (a high-water mark, reset
    // when the lines are cleared).
    void line_written(const std::string& text);
    void lines_cleared() { widest_px_ = 0; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void scrollContentsBy(int, int) override;

private:
    void sync_scroll_bar();
    bool syncing_ = false;
    int widest_px_ = 0;
};

class StatusWindow : public QWidget, public StatusSink {
    Q_OBJECT
public:
    // help: opens the status window's help topic; false when that failed.
    explicit StatusWindow(std::function<bool()> help, QWidget* parent = nullptr);
    ~StatusWindow() override;
    void refresh_status_bar();
    StatusList* list() const { return list_; }
    QLabel* status_bar() const { return status_bar_; }
    void bell() override;
    void line_added(std::size_t index, const std::string& text) override;
    void line_changed(std::size_t index, const std::string& text) override;
    void lines_dropped(std::size_t count) override;

protected:
    void contextMenuEvent(QContextMenuEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    StatusList* list_;
    QLineEdit* edit_; // the key-entry box (hidden)
    QLabel* status_bar_;
    std::function<bool()> help_;
};

// A pick model's rows; the pick list runs a row, the pick window accepts it.
class PickRows : public QAbstractScrollArea, public PickView {
    Q_OBJECT
public:
    PickRows(PickListModel& model, bool is_window, QWidget* parent = nullptr);
    void refresh() override;
    void focus_list() override;
    int row_height() const;
    int char_width() const;
    // The three colour items (normal, selected, disabled): foreground and background each.
    Colour fg[3] = {clWindowText, clHighlightText, clGrayText};
    Colour bg[3] = {clWindow, clHighlight, clWindow};
signals:
    void accepted();
    void typed();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    void run_or_accept();
    // A click selects the row under the mouse unless it is a header; true when that row is selected.
    bool click(QMouseEvent* e);
    void move_selection(int delta);
    void keep_selection_visible();
    void sync_scroll_bar();
    PickListModel& m_;
    bool is_window_;
};

class PickListWindow : public QWidget, public PickView {
    Q_OBJECT
public:
    explicit PickListWindow(QWidget* parent = nullptr);
    ~PickListWindow() override;
    void refresh() override;
    void make_visible() override;
    void focus_list() override;
    PickRows* rows() const { return rows_; }
    QMdiSubWindow* sub = nullptr;

protected:
    bool event(QEvent*) override;
    bool eventFilter(QObject*, QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    PickRows* rows_;
    QLabel* hot_key_;
    QWidget* frame_ = nullptr; // the MDI subwindow around the list, once it has one
};

class PickWindowDialog : public QDialog {
    Q_OBJECT
public:
    explicit PickWindowDialog(QWidget* parent = nullptr);
    ~PickWindowDialog() override;
    // Shows the model's rows modally; true when a row was confirmed.
    bool run(PickListModel& m);
    PickRows* rows() const { return rows_; }

private:
    PickRows* rows_;
    QLabel* hot_key_;
};

class ConfigPanelWindow : public QWidget {
    Q_OBJECT
public:
    explicit ConfigPanelWindow(const std::string& algorithm_file_mask, QWidget* parent = nullptr);
    ~ConfigPanelWindow() override;
    void refresh();
    QLabel* label(const char* name) const;

protected:
    void keyPressEvent(QKeyEvent*) override;
};

class ColourGrid : public QWidget {
    Q_OBJECT
public:
    explicit ColourGrid(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {132, 132}; }
signals:
    void changed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
};

class ColourDialog : public QDialog {
    Q_OBJECT
public:
    // help: opens the colour window's help topic; false when that failed.
    explicit ColourDialog(QWidget* parent = nullptr, std::function<bool()> help = {});
    ~ColourDialog() override;
    // Modal; true when the colours changed.
    bool run();
    void refresh();

protected:
    void showEvent(QShowEvent*) override;

private:
    QListWidget* list_;
    ColourGrid* grid_;
    QCheckBox* fg_default_;
    QCheckBox* bg_default_;
    QLabel* error_label_;
    QLabel* sample_;
    QTimer hint_timer_;
    bool filling_ = false;
    std::function<bool()> help_;
};

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(int start_timer_ms);
    ~MainWindow() override;
    // FormCreate; may end the program (missing default desktop).
    void create();
    QMdiArea* mdi() const { return mdi_; }
    QMdiSubWindow* add_child(QWidget* w, const QString& caption);
    QAction* menu_action(int tag) const;
    QWidget* tool_button(int tag) const;
    void set_command_control_enabled(std::uint16_t command, bool enabled);
    void enable_start_timer();
    void activate_from_second_start();
    // One tick of the spinner timer (every 200 ms): the busy indicator, a second start's request to
    // come to the front, the status bar.
    void timer2_tick();
    // Closing without the question (the program already decided to end).
    void close_now();

protected:
    void closeEvent(QCloseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void build_menus();
    void build_tool_bar();
    QMdiArea* mdi_;
    QToolBar* panel1_ = nullptr;
    QTimer timer1_;
    QTimer timer2_;
    bool closing_now_ = false;
};

// Shows an MDI child (also from minimised, unless `keep_minimised`), raises it and makes it the active one.
void bring_to_front(QMdiSubWindow* sub, bool keep_minimised = false);

// The instances of the running program (nullptr before they are made and after they are gone).
struct QtWindows {
    MainWindow* main = nullptr;
    StatusWindow* status = nullptr;
    QMdiSubWindow* status_sub = nullptr;
    PickListWindow* pick_list = nullptr;
    PickWindowDialog* pick_window = nullptr;
    ConfigPanelWindow* config = nullptr;
    QMdiSubWindow* config_sub = nullptr;
    ColourDialog* colours = nullptr;
    AboutBox* about = nullptr;
};
extern QtWindows windows;

// Keys typed into windows that take none go to the running command or to the pick list.
class QtKeyForwarder : public KeyForwarder {
public:
    void to_command_box(char key) override;
    void to_pick_list(char key) override;
};

} // namespace shell::qt
