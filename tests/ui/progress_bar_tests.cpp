// The window's progress bar beside a plain QProgressBar fed the same values: it shows
// its fill's moves at the same values, repaints only around the fill's end, and what
// is on screen after every move is what the plain bar's whole repaint drew.
#include <QApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "progress_bar.h"

namespace {

// The paints a bar takes, and the widest of them.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* bar) { bar->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            widest = std::max(widest, static_cast<QPaintEvent*>(event)->region().boundingRect().width());
        }
        return false;
    }
    void Clear() { paints = 0, widest = 0; }
    int paints = 0;
    int widest = 0;
};

enum class Fill { FromLeft, RightToLeft, Inverted };

class ProgressBarScreen : public ::testing::TestWithParam<Fill> {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(460, 60);
        ours = new CProgressBar(window.get());
        plain = new QProgressBar(window.get());
        for (QProgressBar* bar : {static_cast<QProgressBar*>(ours), plain}) {
            bar->setRange(0, 400);
            bar->setValue(0);
            bar->setTextVisible(false);
            bar->setLayoutDirection(GetParam() == Fill::RightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
            bar->setInvertedAppearance(GetParam() == Fill::Inverted);
        }
        ours->setGeometry(0, 0, 452, 24);
        plain->setGeometry(0, 30, 452, 24);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        Settle();
    }
    // Every repaint the moves posted is taken.
    static void Settle() {
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    }
    QImage OnScreen(const QWidget* bar) const {
        return window->screen()->grabWindow(window->winId(), bar->x(), bar->y(), bar->width(), bar->height()).toImage();
    }
    void MoveBoth(int position) {
        ours->SetPos(position);
        plain->setValue(position);
        Settle();
    }

    std::unique_ptr<QWidget> window;
    CProgressBar* ours = nullptr;
    QProgressBar* plain = nullptr;
};

TEST_P(ProgressBarScreen, ShowsWhatAWholeRepaintShowsAtTheSameMoves) {
    PaintLog ourPaints(ours), plainPaints(plain);
    std::vector<int> positions;
    for (int p = 1; p <= 400; ++p) positions.push_back(p);  // a song played through
    positions.insert(positions.end(), {0, 120, 121, 300, 64, 65, 399, 8, 0});  // stops and seeks both ways
    int repainted = 0;
    for (int position : positions) {
        SCOPED_TRACE(position);
        const int plainBefore = plainPaints.paints;
        MoveBoth(position);
        EXPECT_EQ(ours->value(), position);
        EXPECT_EQ(ourPaints.paints, plainPaints.paints) << "the fill moved on screen at another value";
        if (plainPaints.paints == plainBefore) continue;
        ++repainted;
        ASSERT_EQ(OnScreen(ours), OnScreen(plain));
    }
    EXPECT_GT(repainted, 50);
    EXPECT_LT(repainted, 150) << "the fill shows moves of a chunk, not of every step";

    // Moves within a song repaint the stretch around the fill's end, not the bar.
    ourPaints.Clear();
    for (int p = 10; p <= 390; ++p) MoveBoth(p);
    EXPECT_GT(ourPaints.paints, 0);
    EXPECT_LT(ourPaints.widest, ours->width() / 8);
    EXPECT_EQ(OnScreen(ours), OnScreen(plain));
}

INSTANTIATE_TEST_SUITE_P(Directions, ProgressBarScreen,
                         ::testing::Values(Fill::FromLeft, Fill::RightToLeft, Fill::Inverted));

TEST(ProgressBar, HoldsItsValueWithinItsRange) {
    CProgressBar bar;
    bar.setRange(0, 400);
    for (const auto& [given, held] : std::vector<std::pair<int, int>>{{500, 400}, {-3, 0}, {123, 123}}) {
        bar.SetPos(given);
        EXPECT_EQ(bar.value(), held) << given;
    }
}

}  // namespace
