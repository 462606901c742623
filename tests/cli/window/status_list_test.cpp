// chalbrook's status list on the offscreen platform: a line that is still being written is drawn at
// once, rewritten in place by its backspaces, and coloured at the code 1 mark.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <cstdlib>
#include <memory>

#include "apps/chalbrook/front_end.h"
#include "shell/halbrook_status_view.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/status_window_model.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "chalbrook";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *a;
}

const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kNavy = qRgb(0, 0, 0x80);

// Pixels of one colour in a row of the list.
int pixels(const QImage& img, int row, int row_height, QRgb colour) {
    int n = 0;
    for (int y = row * row_height; y < (row + 1) * row_height && y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

// Counts the paint events of a widget.
struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class StatusListTest : public ::testing::Test {
protected:
    std::unique_ptr<QWidget> list;
    QAbstractScrollArea* area = nullptr;
    int rh = 1;

    void SetUp() override {
        app();
        shell::init_program_state(shell::ProgramKind::chalbrook);
        shell::init_status();
        shell::init_status_view();
        shell::init_status_window_model();
        list.reset(chalbrook::make_status_view(nullptr));
        area = qobject_cast<QAbstractScrollArea*>(list.get());
        ASSERT_NE(area, nullptr);
        // Plain pixels, so that the text's colour can be counted.
        QFont f = list->font();
        f.setStyleStrategy(QFont::NoAntialias);
        list->setFont(f);
        rh = QFontMetrics(f).height();
        list->resize(480, 8 * rh);
        list->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        list.reset();
        shell::shutdown_status_window_model();
        shell::shutdown_status_view();
        shell::shutdown_status();
        shell::shutdown_program_state();
    }
    QImage shown() const { return area->viewport()->grab().toImage(); }
};

TEST_F(StatusListTest, OpenLineIsDrawnAsItGrows) {
    EXPECT_EQ(pixels(shown(), 0, rh, kBlack), 0);
    shell::write_status("Programming Address $0FFFF0");
    const QImage first = shown();
    EXPECT_GT(pixels(first, 0, rh, kBlack), 0) << "the open line is shown before it ends";
    EXPECT_EQ(pixels(first, 0, rh, kNavy), 0);

    shell::write_status(std::string(6, shell::kBackspace) + "100000");
    const QImage second = shown();
    EXPECT_NE(first, second) << "the address is rewritten";
    EXPECT_EQ(pixels(second, 1, rh, kBlack), 0) << "in place, not on a new row";

    shell::writeln_status("");
    shell::write_status("CMD>\x01PM");
    const QImage third = shown();
    EXPECT_GT(pixels(third, 1, rh, kBlack), 0) << "the part before the mark";
    EXPECT_GT(pixels(third, 1, rh, kNavy), 0) << "the part after it, in the command colour";
    EXPECT_EQ(pixels(third, 0, rh, kNavy), 0);
}

TEST_F(StatusListTest, EachChangeIsDrawnWithinTheCallThatMadeIt) {
    // A script runs inside one handler of the event loop: a change left for the loop would show only
    // at the next key poll.
    PaintCount count;
    area->viewport()->installEventFilter(&count);
    shell::write_status("Programming Address $0FFFF0");
    EXPECT_GE(count.paints, 1);
    const int before = count.paints;
    shell::write_status("\b|");
    EXPECT_GT(count.paints, before);
    area->viewport()->removeEventFilter(&count);
}

TEST_F(StatusListTest, LastRowStaysInViewAndTheListLetsGoAtItsEnd) {
    for (int i = 0; i < 40; ++i)
        shell::writeln_status("line " + std::to_string(i));
    shell::write_status("Verifying");
    EXPECT_EQ(shell::status_view.row_count, 41u);
    EXPECT_EQ(shell::status_view.top_row + shell::status_view.visible_rows, 41u);
    EXPECT_GT(pixels(shown(), static_cast<int>(shell::status_view.visible_rows) - 1, rh, kBlack), 0);
    list.reset();
    EXPECT_FALSE(shell::status_window_view_attached());
    shell::writeln_status("after the window"); // no view is told any more
    EXPECT_EQ(shell::status_view.row_count, 41u);
}

} // namespace
