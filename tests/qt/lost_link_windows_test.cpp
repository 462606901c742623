// A link lost while a command shows a window or asks a question, at each of the command's reads of the
// target, answered every way in the real connection manager: SM's memory window (its first rows, Page Down,
// the address typed into its Window Base Address), PB's and PW's entry prompts, and EM's write-back of the
// preserved data after a first reconnect. After Connect, on the same pod or another, the command ends once:
// its window is closed, no error box comes, and nothing more is read through a state the reset took (a
// paged address read as a CPU address reads the register block); the write-back says whether its bytes
// went back and names the file. Abort, the manager's close box and ESC end the program without a box. The
// manager comes up with its default button focused and drops the keys typed before it showed: the Page
// Down keys of the window below never choose another interface or port.
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "link/connection_manager.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/qt/connection_dialogs.h"
#include "link/transports/ftdi245.h"
#include "podsim/podsim.h"
#include "shell/program_state.h"
#include "shell/qt/halbrook_windows.h"
#include "shell/qt/memory_window_view.h"
#include "tests/qt/halbrook_fixture.h"
#include "tests/support/alg_file.h"
#include "tests/support/ending_cases.h"

namespace {

namespace fs = std::filesystem;
namespace sq = shell::qt;

using qttest::has_line;
using qttest::read_file;
using qttest::status_lines;

enum class Step { sm, pb, pw, write_back };
enum class Answer { same_pod, other_pod, abort, close_box, escape };

struct Row {
    Step step;
    Answer answer;
};

std::string row_name(const Row& r) {
    const char* steps[] = {"sm", "pb", "pw", "write_back"};
    const char* answers[] = {"connect_same_pod", "connect_other_pod", "abort", "close_box", "escape"};
    return std::string(steps[static_cast<int>(r.step)]) + "_" + answers[static_cast<int>(r.answer)];
}

void PrintTo(const Row& r, std::ostream* os) {
    *os << row_name(r);
}

bool connects(Answer a) {
    return a == Answer::same_pod || a == Answer::other_pod;
}

constexpr int kPod = 0, kOtherPod = 1;
constexpr std::uint32_t kLateUs = 100'000'000; // a reply that never comes within the link's wait
// EM's erase post (mailbox, units of 8 bytes): the first loss of the write-back rows.
const std::vector<std::uint8_t> kErasePost = {0x07, 0x04, 0x15, 0x0E, 0x00, 0x00, 0x00, 0x09};
const std::vector<std::uint8_t> kMarker = {0x5A, 0x5A, 0x5A, 0x5A}, kSerial = {'S', 'N', '0', '1'};

// A read of the target: a run of byte or word reads in the page window, as the pod sees them (a block of
// the cache, the byte a prompt shows, a verify), named by its first read and how many reads of the same
// address came before it in the step.
struct Read {
    std::vector<std::uint8_t> match;
    std::uint32_t skip = 0;
};

std::uint32_t read_address(const podsim::CommandRecord& r) {
    return r.payload.size() >= 3 ? (std::uint32_t{r.payload[1]} << 8) | r.payload[2] : 0;
}

// A byte (E0) or word (E8) read.
bool target_read(const podsim::CommandRecord& r) {
    return r.payload.size() >= 3 && (r.payload[0] == 0xE0 || r.payload[0] == 0xE8);
}

bool paged_read(const podsim::CommandRecord& r) {
    return target_read(r) && read_address(r) >= 0x8000 && read_address(r) <= 0xBFFF;
}

// The reads among the pod's commands from `first` on.
std::vector<Read> reads_from(std::size_t first) {
    const auto& all = podsim::commands(kPod);
    std::vector<Read> reads;
    for (std::size_t i = first; i < all.size(); ++i) {
        if (!paged_read(all[i]) || (i > first && paged_read(all[i - 1]))) continue;
        Read r{{all[i].payload.begin(), all[i].payload.begin() + 3}, 0};
        for (std::size_t j = first; j < i; ++j)
            r.skip += all[j].payload.size() >= 3 &&
                      std::equal(r.match.begin(), r.match.end(), all[j].payload.begin());
        reads.push_back(r);
    }
    return reads;
}

// A command typed in the pick list.
void pick(const char* letters) {
    sq::PickRows* rows = sq::windows.pick_list->rows();
    rows->setFocus();
    QTest::keyClicks(rows, letters);
    QTest::keyClick(rows, Qt::Key_Return);
}

// Acts on the open popup menu once it is up.
void when_popup(std::function<void(QMenu*)> act, int tries = 2000) {
    QTimer::singleShot(0, [act, tries] {
        if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            act(m);
        else if (tries > 0)
            when_popup(act, tries - 1);
    });
}

// The real connection manager, with the keys of the window below on their way when it comes up: Page Down
// presses queued for its interface and port lists before it shows, more typed into whatever has its keys
// once it is up. Then the answer for this showing.
struct TypingView : targetlink::ConnectionDialogView {
    targetlink::qt::ConnectionDialog* real = nullptr;
    std::function<void(QWidget*, int)> answer; // the manager, the showing (1, 2, ...)
    int showings = 0;
    std::vector<std::string> failures;
    int run_modal(targetlink::ConnectionManager& cm) override {
        const int showing = ++showings;
        auto* interfaces = real->findChild<QComboBox*>("DebugInterfaceType");
        auto* ports = real->findChild<QComboBox*>("PCPort");
        for (QWidget* list : {static_cast<QWidget*>(interfaces), static_cast<QWidget*>(ports)})
            for (int i = 0; i < 4; ++i) {
                QCoreApplication::postEvent(
                    list, new QKeyEvent(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier));
                QCoreApplication::postEvent(
                    list, new QKeyEvent(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier));
            }
        qttest::when_modal_named("connectiondialog2", [this, showing, interfaces, ports](QWidget* w) {
            const std::string interface_before = interfaces->currentText().toStdString();
            const std::string port_before = ports->currentText().toStdString();
            QWidget* focus = QApplication::focusWidget();
            if (!focus || focus->objectName() != "Button1")
                failures.push_back("showing " + std::to_string(showing) + ": the keys start on " +
                                   (focus ? focus->objectName().toStdString() : std::string("nothing")));
            for (int i = 0; i < 4 && QApplication::focusWidget(); ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
            if (interfaces->currentText().toStdString() != interface_before ||
                ports->currentText().toStdString() != port_before)
                failures.push_back("showing " + std::to_string(showing) + ": the keys chose " +
                                   interfaces->currentText().toStdString() + " / " +
                                   ports->currentText().toStdString());
            answer(w, showing);
        });
        return real->run_modal(cm);
    }
};

class LostLinkInAWindow : public qttest::HalbrookQt, public ::testing::WithParamInterface<Row> {
protected:
    TypingView view;
    std::size_t from_write_back = 0; // the pod's commands before the write-back's reconnect
    int steps_taken = 0;
    std::string interface_text; // the interface the start connected through
    // The flash both boards start each case with.
    static void lay_flash() {
        for (const int p : {kPod, kOtherPod}) {
            podsim::erase_flash(p);
            podsim::clear_faults(p);
        }
        podsim::set_flash(kPod, 0xD0000, kMarker);
        podsim::set_flash(kPod, 0xFFF00, kSerial);
    }

    void SetUp() override {
        HalbrookQt::SetUp();
        // PW takes an algorithm that programs words: the table functions' demo; the others the mailbox's.
        const char* kind = GetParam().step == Step::pw ? "DEMO_TF.12P" : "DEMO_MB.12P";
        const std::string demo = read_file(fs::path(HALBROOK_BIN_DIR) / kind);
        std::ofstream(home / "KEEP.12P", std::ios::binary)
            << testsupport::patch_alg_file(demo, [](std::string& t) {
                   testsupport::insert_before_keyword(t, "USER=", endings::kKeepKeywords);
               });
        options.after_modules = [] {
            podsim::init();
            podsim::add_pod(podsim::PodConfig{});
            podsim::PodConfig second;
            second.serial = "VK3000002";
            podsim::add_pod(second);
            lay_flash();
            targetlink::shutdown_ftdi();
            targetlink::ftdi_bind_functions(&podsim::d2xx_symbol);
        };
    }

    // The manager's answer; Connect chooses the pod's port in its list.
    void answer(QWidget* w, Answer a) {
        switch (a) {
        case Answer::same_pod:
        case Answer::other_pod: {
            podsim::clear_faults(kPod);
            auto* interfaces = w->findChild<QComboBox*>("DebugInterfaceType");
            if (interfaces->currentText().toStdString() != interface_text)
                interfaces->setCurrentIndex(interfaces->findText(sq::qs(interface_text)));
            const int port = a == Answer::same_pod ? 21 : 22;
            w->findChild<QComboBox*>("PCPort")->setCurrentIndex(targetlink::port_to_list_index(port));
            w->findChild<QPushButton*>("Button1")->click();
            break;
        }
        case Answer::abort:
            w->findChild<QPushButton*>("Button2")->click();
            break;
        case Answer::close_box:
            w->close();
            break;
        case Answer::escape:
            QTest::keyClick(w, Qt::Key_Escape);
            break;
        }
    }

    // What the step saw of SM's memory window.
    struct Seen {
        bool window_shown = false;
        bool window_left_open = false;
        std::vector<std::string> rows; // every row the window showed, in order
    };

    // The step as the user takes it; `lost` is the read that loses the link (none: the probe). The
    // manager's answers: the write-back's first showing Connects on the same pod (and then the read is
    // armed), every other showing takes `a`.
    Seen run_step(Step step, Answer a, const Read* lost) {
        Seen seen;
        auto arm = [lost] {
            if (lost)
                podsim::add_fault(kPod, {podsim::FaultKind::LateReply, lost->match, lost->skip, 1, kLateUs});
        };
        view.answer = [this, step, a, arm](QWidget* w, int showing) {
            if (step == Step::write_back && showing == 1) {
                // Yes to the write-back's question.
                qttest::when_modal_named("TDialog1",
                                         [](QWidget* d) { d->findChild<QPushButton*>("Button1")->click(); });
                answer(w, Answer::same_pod);
                arm(); // the write-back's reads are counted from the reconnect on
                return;
            }
            answer(w, a);
        };
        view.showings = 0;
        switch (step) {
        case Step::sm: {
            dialogs.input_answers = {"D0000", "E0000"}; // Show Address?, then the window's base address
            arm();
            // Only this step's window: a step whose window never came leaves its hand waiting.
            const int step_number = ++steps_taken;
            qttest::when_modal_named("MemWin1", [this, step_number, &seen](QWidget* w) {
                if (step_number != steps_taken) return;
                auto* m = dynamic_cast<sq::MemoryWindow*>(w);
                seen.window_shown = true;
                // Once it has taken its size: the keys then move it by the screens it shows.
                QCoreApplication::processEvents();
                // Up, in a program that goes on.
                auto open = [m] { return m->isVisible() && !shell::program_state.program_terminating; };
                auto keep_rows = [&] {
                    if (m->isVisible())
                        seen.rows.insert(seen.rows.end(), m->model().lines.begin(), m->model().lines.end());
                };
                keep_rows();
                for (int i = 0; i < 4 && open(); ++i) {
                    QTest::keyClick(m->rows(), Qt::Key_PageDown);
                    keep_rows();
                }
                if (open()) {
                    when_popup([](QMenu* menu) {
                        menu->setActiveAction(menu->actions().front()); // Set Base Address
                        QTest::keyClick(menu, Qt::Key_Return);
                    });
                    QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(20, 20),
                                        m->mapToGlobal(QPoint(20, 20)));
                    QCoreApplication::sendEvent(m, &e);
                    keep_rows();
                }
                if (open()) QTest::keyClick(m->rows(), Qt::Key_Escape);
            });
            pick("sm");
            ++steps_taken;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = dynamic_cast<sq::MemoryWindow*>(w); m && m->isVisible()) {
                    seen.window_left_open = true;
                    m->reject();
                }
            break;
        }
        case Step::pb:
        case Step::pw:
            dialogs.input_answers = {"D0010", step == Step::pb ? "12" : "1234", "."};
            arm();
            pick(step == Step::pb ? "pb" : "pw");
            break;
        case Step::write_back:
            dialogs.message_answers.clear();
            podsim::add_fault(kPod, {podsim::FaultKind::LateReply, kErasePost, 0, 1, kLateUs});
            pick("em");
            break;
        }
        return seen;
    }

    // The step's reads, without a fault; then the flash and the algorithm as they were.
    std::vector<Read> probe(Step step) {
        shell::clear_status_lines();
        const std::size_t from = podsim::commands(kPod).size();
        std::vector<Read> found;
        if (step == Step::write_back) {
            // The reads after the reconnect: the write-back's own.
            view.answer = [this](QWidget* w, int) {
                from_write_back = podsim::commands(kPod).size();
                qttest::when_modal_named("TDialog1",
                                         [](QWidget* d) { d->findChild<QPushButton*>("Button1")->click(); });
                answer(w, Answer::same_pod);
            };
            view.showings = 0;
            podsim::add_fault(kPod, {podsim::FaultKind::LateReply, kErasePost, 0, 1, kLateUs});
            pick("em");
            found = reads_from(from_write_back);
        } else {
            run_step(step, Answer::same_pod, nullptr);
            found = reads_from(from);
        }
        view.failures.clear();
        lay_flash();
        load_algorithm();
        return found;
    }

    // CM with KEEP.12P (after a reconnect the algorithm is gone).
    void load_algorithm() {
        dialogs.file_answers = {(home / "KEEP.12P").string()};
        pick("cm");
        check(engine::eng.algorithm_loaded, "KEEP.12P was not loaded");
    }
};

TEST_P(LostLinkInAWindow, EndsTheCommandOnceAndReadsNothingThroughTheReset) {
    const Row row = GetParam();
    dialogs.file_answers = {(home / "KEEP.12P").string()}; // CM from the start timer
    std::vector<Read> reads;
    std::size_t next_case = 0; // the read the next run loses the link at
    // Each run: the probe first (the step without a fault, which counts its reads), then a case for each
    // read; an answer that ends the program ends the run.
    for (int runs = 0; runs < 40; ++runs) {
        if (runs > 0 && next_case >= reads.size()) break;
        error_boxes.clear();
        dialogs.file_answers = {(home / "KEEP.12P").string()}; // CM from the start timer
        const int code = run([&] {
            check(engine::eng.algorithm_loaded, "KEEP.12P was not loaded");
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<targetlink::qt::ConnectionDialog*>(w)) view.real = d;
            check(view.real != nullptr, "the connection manager");
            if (!view.real) return;
            interface_text =
                view.real->findChild<QComboBox*>("DebugInterfaceType")->currentText().toStdString();
            targetlink::set_connection_dialog_view(&view);
            for (;;) {
                // The step without a fault counts its reads, each time: the state it starts from (the
                // cache's switch, what a reconnect left) decides them.
                reads = probe(row.step);
                check(!reads.empty(), "the step reads nothing: " + ::testing::PrintToString(status_lines()));
                if (next_case >= reads.size()) break;
                const std::size_t k = next_case++;
                const std::string name = row_name(row) + ", the link lost at read " + std::to_string(k + 1) +
                                         " of " + std::to_string(reads.size());
                shell::clear_status_lines();
                error_boxes.clear();
                const std::size_t from = podsim::commands(kPod).size();
                const Seen seen = run_step(row.step, row.answer, &reads[k]);
                const std::vector<std::string> lines = status_lines();
                const std::string shown = ::testing::PrintToString(lines);
                check(error_boxes.empty(),
                      name + ": an error box: " + (error_boxes.empty() ? "" : error_boxes[0]));
                check(has_line(lines, "Link lost on USB1 : Velkor USB BDM (VK3000001)"),
                      name + ": no loss " + shown);
                check(!seen.window_left_open, name + ": the memory window stayed open");
                for (const std::string& f : view.failures)
                    check(false, name + ": " + f);
                view.failures.clear();
                // No read of the register block once the link was lost: a paged address read without its
                // page is one.
                const auto& all = podsim::commands(kPod);
                for (std::size_t i = from; i < all.size(); ++i)
                    if (target_read(all[i]) && read_address(all[i]) < 0x0400)
                        check(false, name + ": read " + podsim::hex(all[i].payload));
                // Every row the window showed holds what the flash holds at its address.
                for (const std::string& r : seen.rows) {
                    const std::uint32_t at =
                        static_cast<std::uint32_t>(std::stoul(r.substr(1, 6), nullptr, 16));
                    for (std::size_t c = 0; 9 + 3 * c + 2 <= r.size() && r[9 + 3 * c] != ' '; ++c) {
                        const std::vector<std::uint8_t> b =
                            podsim::flash_block(kPod, at + static_cast<std::uint32_t>(c), 1);
                        if (std::stoul(r.substr(9 + 3 * c, 2), nullptr, 16) != b[0]) {
                            check(false, name + ": the row shows what the flash does not hold: " + r);
                            break;
                        }
                    }
                }
                const auto failed = std::count(lines.begin(), lines.end(), "Error! Last command failed.");
                if (!connects(row.answer)) {
                    check(shell::program_state.program_terminating, name + ": the program went on");
                    check(failed == (row.step == Step::write_back ? 1 : 0), name + ": " + shown);
                    if (row.step == Step::write_back)
                        check(has_line(lines, "Its bytes are saved in "),
                              name + ": the file not named " + shown);
                    return;
                }
                check(!shell::program_state.program_terminating, name + ": the program ended");
                check(!lines.empty(), name + ": no lines");
                if (row.step == Step::write_back) {
                    // The write-back's ending says where its bytes are.
                    check(!lines.empty() && lines.back().rfind("The preserved data stays saved in ", 0) == 0,
                          name + ": " + shown);
                    check(failed == 2, name + ": " + shown);
                } else {
                    check(!lines.empty() && lines.back() == "Error! Last command failed.",
                          name + ": " + shown);
                    check(failed == 1, name + ": " + shown);
                }
                check(podsim::violations(kPod).empty(),
                      name + ": " +
                          (podsim::violations(kPod).empty() ? "" : podsim::violations(kPod).front()));
                // Back on the first pod for the next case.
                if (targetlink::hub_state().open_port_number != 21) {
                    check(targetlink::LOAD_PORT_DRIVER(21), name + ": USB1 does not open again");
                    check(targetlink::connect_target(), name + ": USB1 does not connect again");
                }
                lay_flash();
                load_algorithm();
            }
            alt_x();
        });
        EXPECT_EQ(code, 0);
    }
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_TRUE(error_boxes.empty()) << error_boxes.front();
    EXPECT_EQ(next_case, reads.size());
}

std::vector<Row> rows() {
    std::vector<Row> list;
    for (const Step s : {Step::sm, Step::pb, Step::pw, Step::write_back})
        for (const Answer a :
             {Answer::same_pod, Answer::other_pod, Answer::abort, Answer::close_box, Answer::escape})
            list.push_back({s, a});
    return list;
}

INSTANTIATE_TEST_SUITE_P(EveryWindowEveryReadEveryAnswer, LostLinkInAWindow, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return row_name(info.param); });

} // namespace
