// Every window of halbrook fits each shipped desktop (800x600, 1024x768 and 1280x1024, with the default
// desktops made for them): each window lies inside the screen, each of its widgets inside its window,
// and no label, button, group title, list row or drop-down item shows less than its whole text; long
// lines are reached by a scroll bar. One process per desktop: the offscreen screen takes its size.
#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/algfile.h"
#include "engine/engine_state.h"
#include "engine/prog_erase.h"
#include "engine/prog_feature.h"
#include "engine/qt/algorithm_forms.h"
#include "engine/qt/engine_forms.h"
#include "firmware/progress_window.h"
#include "firmware/qt/progress_window_view.h"
#include "link/connection_manager.h"
#include "link/qt/connection_dialogs.h"
#include "podsim/podsim.h"
#include "shell/desktop.h"
#include "shell/halbrook_status_view.h"
#include "shell/pick_list.h"
#include "shell/qt/memory_window_view.h"
#include "tests/qt/halbrook_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace sq = shell::qt;

struct Desktop {
    const char* name; // the screen, also HALBROOK_QT_SCREEN
    int width;
    int height;
};
const Desktop kDesktops[] = {{"800x600", 800, 600}, {"1024x768", 1024, 768}, {"1280x1024", 1280, 1024}};

std::string text_of(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

std::string name_of(const QWidget* w) {
    const QString n = w->objectName();
    return (n.isEmpty() ? std::string(w->metaObject()->className()) : n.toStdString());
}

// What a window shows that it should not: widgets outside it, texts cut.
class FitCheck {
public:
    explicit FitCheck(QRect screen) : screen_(screen) {}
    std::vector<std::string> problems;

    // A top-level window: inside the screen, and all it holds.
    void window(QWidget* w, const std::string& what) {
        if (!w || !w->isVisible()) {
            problems.push_back(what + ": not shown");
            return;
        }
        if (!screen_.contains(w->frameGeometry()))
            problems.push_back(what + ": window " + text_of(w->frameGeometry()) + " outside the screen " +
                               text_of(screen_));
        contents(w, w, what);
    }

private:
    // Every widget shown inside `box` (its rectangle in box's coordinates) lies inside it.
    void contents(QWidget* box, QWidget* w, const std::string& what) {
        for (QObject* o : w->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            if (!c || c->isWindow() || !c->isVisibleTo(box)) continue;
            const QRect r(c->mapTo(box, QPoint(0, 0)), c->size());
            const std::string here = what + " / " + name_of(c);
            if (!box->rect().contains(r))
                problems.push_back(here + ": " + text_of(r) + " outside " + text_of(box->rect()));
            texts(c, here);
            if (auto* mdi = qobject_cast<QMdiArea*>(c)) {
                children_of(mdi, here);
            } else if (auto* area = qobject_cast<QScrollArea*>(c)) {
                // What a scroll area holds may be larger than it; in the shipped state it is not.
                if (QWidget* inner = area->widget()) {
                    if (inner->width() > area->viewport()->width() ||
                        inner->height() > area->viewport()->height())
                        problems.push_back(here + ": its contents " + text_of(inner->rect()) +
                                           " need scrolling in " + text_of(area->viewport()->rect()));
                    contents(inner, inner, here);
                }
            } else if (!qobject_cast<QAbstractScrollArea*>(c)) {
                contents(box, c, what);
            }
        }
    }

    void children_of(QMdiArea* mdi, const std::string& what) {
        for (QMdiSubWindow* sub : mdi->subWindowList()) {
            if (!sub->isVisible() || sub->isMinimized()) continue;
            const std::string here = what + " / " + sub->windowTitle().toStdString();
            if (!mdi->viewport()->rect().contains(sub->geometry()))
                problems.push_back(here + ": " + text_of(sub->geometry()) +
                                   " outside the main window's area " + text_of(mdi->viewport()->rect()));
            contents(sub, sub, here);
        }
    }

    void too_small(const std::string& here, const QSize& has, const QSize& needs, const QString& text) {
        problems.push_back(here + ": \"" + text.toStdString() + "\" needs " + std::to_string(needs.width()) +
                           "x" + std::to_string(needs.height()) + ", has " + std::to_string(has.width()) +
                           "x" + std::to_string(has.height()));
    }

    void texts(QWidget* c, const std::string& here) {
        if (auto* l = qobject_cast<QLabel*>(c)) {
            if (l->text().isEmpty()) return;
            if (l->wordWrap()) {
                const int needs = l->heightForWidth(l->width());
                if (needs > l->height()) too_small(here, l->size(), {l->width(), needs}, l->text());
            } else if (l->width() < l->minimumSizeHint().width() ||
                       l->height() < l->minimumSizeHint().height()) {
                too_small(here, l->size(), l->minimumSizeHint(), l->text());
            }
        } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            if (b->text().isEmpty()) return;
            const QSize needs = b->minimumSizeHint();
            if (b->width() < needs.width() || b->height() < needs.height())
                too_small(here, b->size(), needs, b->text());
        } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
            const QSize needs = g->minimumSizeHint();
            if (g->width() < needs.width()) too_small(here, g->size(), needs, g->title());
        } else if (auto* box = qobject_cast<QComboBox*>(c)) {
            QStyleOptionComboBox opt;
            opt.initFrom(box);
            opt.editable = box->isEditable();
            const QRect field =
                box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
            for (int i = 0; i < box->count(); ++i) {
                const int needs = box->fontMetrics().horizontalAdvance(box->itemText(i));
                if (needs > field.width())
                    too_small(here, field.size(), {needs, field.height()}, box->itemText(i));
            }
        } else if (auto* list = qobject_cast<QListWidget*>(c)) {
            list_rows(list, here);
        }
    }

    // Each row of a list is seen whole, or the scroll bars reach it.
    void list_rows(QListWidget* list, const std::string& here) {
        const QRect view = list->viewport()->rect();
        const QScrollBar* h = list->horizontalScrollBar();
        const QScrollBar* v = list->verticalScrollBar();
        for (int i = 0; i < list->count(); ++i) {
            const QListWidgetItem* item = list->item(i);
            const int text = list->fontMetrics().horizontalAdvance(item->text());
            const QRect r = list->visualItemRect(item);
            if (text > r.width() && !(h->isVisible() && h->maximum() + view.width() >= text))
                too_small(here + " row " + std::to_string(i), r.size(), {text, r.height()}, item->text());
            if (r.bottom() > view.bottom() && r.top() < view.bottom() &&
                !(v->isVisible() && v->maximum() > 0))
                problems.push_back(here + ": row " + std::to_string(i) + " half shown and no way to it");
        }
    }

    QRect screen_;
};

// The widest row as drawn (a status line in its pieces, at their columns), in the list's font.
int widest(const QWidget* w, const std::vector<std::string>& rows, bool status_lines) {
    const QFontMetrics fm = w->fontMetrics();
    int n = 0;
    for (const auto& r : rows) {
        if (!status_lines) {
            n = std::max(n, fm.horizontalAdvance(QString::fromLocal8Bit(r.c_str())));
            continue;
        }
        for (const auto& seg : shell::status_view_segments(r, false))
            n = std::max(n, static_cast<int>(seg.column) * fm.horizontalAdvance('1') +
                                fm.horizontalAdvance(QString::fromLocal8Bit(seg.text.c_str())));
    }
    return n;
}

class ShippedDesktop : public qttest::HalbrookQt, public ::testing::WithParamInterface<Desktop> {
protected:
    // The same test in a process of its own whose screen has the desktop's size.
    void run_in_own_process(const Desktop& d) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter =
            std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
        const std::string out = (home / "desktop-run.txt").string();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv(qttest::kScreenVariable, d.name, 1);
            std::FILE* f = std::freopen(out.c_str(), "w", stdout);
            if (!f || ::dup2(::fileno(stdout), 2) < 0) ::_exit(126);
            ::execl("/proc/self/exe", "test_qt", filter.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 1100 && !ended; ++i) { // within the watchdog's two minutes
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) ::poll(nullptr, 0, 100);
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the run at " << d.name << " failed:\n"
            << qttest::read_file(out);
    }
};

TEST_P(ShippedDesktop, EveryWindowFitsTheScreenAndShowsItsWholeText) {
    const Desktop& d = GetParam();
    const char* screen = ::getenv(qttest::kScreenVariable);
    if (!screen || std::string(screen) != d.name) {
        run_in_own_process(d);
        return;
    }
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(d.width, d.height));
    FitCheck fit(area);

    for (const char* f : {"DEMO_MB.12P", "demo.s19"})
        fs::copy_file(fs::path(HALBROOK_BIN_DIR) / f, home / f);
    dialogs.file_answers = {(home / "DEMO_MB.12P").string()}; // CM from the start timer
    options.connection_view = nullptr;                        // the real connection manager at start
    bool manager_seen = false;
    qttest::when_modal_named("connectiondialog2", [&](QWidget* w) {
        manager_seen = true;
        fit.window(w, "connection manager");
        w->findChild<QPushButton*>("Button1")->click(); // Connect
    });
    run([&] {
        auto& w = sq::windows;
        dialogs.file_answers.push_back((home / "demo.s19").string());
        static_cast<QToolButton*>(w.main->tool_button(3))->click(); // SS: the object file on the panel
        check(engine::eng.algorithm_loaded && engine::eng.object_file_selected,
              "the demo files are not loaded");
        QCoreApplication::processEvents();

        fit.window(w.main, "main window");
        // The main window's stored rectangle is its frame: the title bar on the screen, the frame no wider.
        shell::WindowLayout stored;
        shell::read_window_settings(shell::program_state.desktop_file_name, "MAINWIN", stored);
        const QRect frame(stored.left, stored.top, stored.width, stored.height);
        check(w.main->frameGeometry() == frame,
              "main window: frame " + text_of(w.main->frameGeometry()) + ", stored " + text_of(frame));
        // The status window's and pick list's lines: the horizontal scroll bar reaches the widest one.
        struct Lines {
            const char* what;
            QAbstractScrollArea* list;
            std::vector<std::string> rows;
        };
        const Lines lines[] = {{"status window", w.status->list(), qttest::status_lines()},
                               {"pick list", w.pick_list->rows(), shell::pick_lists.pick_list.items}};
        for (const auto& l : lines) {
            const int needs = widest(l.list, l.rows, l.list == w.status->list());
            const QScrollBar* h = l.list->horizontalScrollBar();
            const int reach = l.list->viewport()->width() + (h->isVisible() ? h->maximum() : 0);
            check(reach >= needs, std::string(l.what) + ": its widest line needs " + std::to_string(needs) +
                                      " pixels, the window reaches " + std::to_string(reach));
        }

        w.about->show();
        fit.window(w.about, "about box");
        w.about->hide();

        qttest::when_modal_named("TChangeColor1", [&](QWidget* c) {
            fit.window(c, "colour dialog");
            auto* list = c->findChild<QListWidget*>("OvcVirtualListbox1");
            for (int i = 0; list && i < list->count(); ++i)
                check(list->viewport()->rect().contains(list->visualItemRect(list->item(i))),
                      "colour dialog: item " + list->item(i)->text().toStdString() + " not shown whole");
            static_cast<QDialog*>(c)->reject();
        });
        w.colours->run();

        qttest::when_modal_named("MemWin1", [&](QWidget* m) {
            fit.window(m, "memory window");
            if (auto* view = dynamic_cast<sq::MemoryWindow*>(m)) {
                const int room = view->rows()->viewport()->width();
                for (const auto& row : view->model().lines)
                    check(view->rows()->fontMetrics().horizontalAdvance(QString::fromStdString(row)) <= room,
                          "memory window: row \"" + row + "\" cut at " + std::to_string(room) + " pixels");
            }
            const QRect bar(w.status->status_bar()->mapToGlobal(QPoint(0, 0)),
                            w.status->status_bar()->size());
            check(!m->frameGeometry().intersects(bar), "memory window " + text_of(m->frameGeometry()) +
                                                           " over the status window's status bar " +
                                                           text_of(bar));
            static_cast<QDialog*>(m)->accept();
        });
        engine::show_module_hooks.memwin_show(0xC0000, 0xFFFFF, 0, 0xC0000);

        for (const char* dialog : {"lptaddrform", "IPForm1"})
            qttest::when_modal_named(dialog, [&, dialog](QWidget* a) {
                fit.window(a, dialog);
                static_cast<QDialog*>(a)->reject();
            });
        targetlink::qt::show_lpt_address_dialog(w.main);
        targetlink::qt::show_ip_address_dialog(w.main);

        qttest::when_modal_named("TPickWIndow1", [&](QWidget* p) {
            fit.window(p, "pick window");
            static_cast<QDialog*>(p)->reject();
        });
        std::uint16_t chosen = 1;
        shell::pick_window_select(
            [](std::uint16_t row, std::string& text, bool&) { text = "Feature " + std::to_string(row); }, 30,
            "Choose Feature", chosen);

        qttest::when_modal_named("TDialog1", [&](QWidget* m) {
            fit.window(m, "message dialog");
            static_cast<QDialog*>(m)->reject();
        });
        engine::qt::engine_forms.dialog1->show_modal(
            "CONFIRM ERASE REQUEST", "The module will be erased completely. Erase the module now?", "Yes",
            "No", "", 2);

        qttest::when_modal_named("TChipSelectDiagnosticsForm", [&](QWidget* c) {
            fit.window(c, "chip select diagnostics");
            static_cast<QDialog*>(c)->reject();
        });
        engine::qt::show_chip_select_diagnostics();

        qttest::when_modal_named("TAlgorithm_Source_window", [&](QWidget* s) {
            fit.window(s, "algorithm source window");
            static_cast<QDialog*>(s)->reject();
        });
        engine::qt::algorithm_forms.source->show_modal(engine::algorithm_source_lines());

        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* view = dynamic_cast<firmware::qt::ProgressWindowView*>(top);
            if (!view) continue;
            firmware::ProgressWindowModel m;
            m.caption = "Velkor USB BDM Firmware Update";
            m.interface_label = "USB HCS08/HCS12 CORVEX detected";
            m.current_label = "5.07";
            m.update_label = "5.08";
            m.status_label = "Programming firmware - do not disconnect the pod.";
            m.picture = firmware::VisiblePicture::usb_pod;
            view->window_shown(m);
            fit.window(view, "firmware update window");
            view->hide();
        }
        // The connection manager of a lost link with no pod left: its notice, the hint and the FAQ link.
        podsim::unplug(0);
        qttest::when_modal_named("connectiondialog2", [&](QWidget* c) {
            check(c->findChild<QLabel*>("PortValueInterfaceLabel")->isVisible(), "no hint without a pod");
            fit.window(c, "connection manager without a pod");
            c->findChild<QPushButton*>("Button2")->click(); // Abort
        });
        targetlink::show_connection_dialog();
        podsim::replug(0);
        qttest::HalbrookQt::alt_x();
    });
    EXPECT_TRUE(manager_seen);
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    for (const auto& p : fit.problems)
        ADD_FAILURE() << d.name << ": " << p;
}

void PrintTo(const Desktop& d, std::ostream* os) {
    *os << d.name;
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedDesktop, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<Desktop>& i) {
                             return std::string("Screen") + i.param.name;
                         });

} // namespace
