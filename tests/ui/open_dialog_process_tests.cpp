// The Open dialog runs as a program of its own; the window starts it, hands it the
// folder, waits with its loop running and takes no input meanwhile, and reads back the
// chosen path. These tests stand a shell script in for the dialog's program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "local_path.h"
#include "open_dialog_process.h"
#include "test_support.h"

namespace {

class OpenDialogProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A dialog program that runs `body` in sh, with the start folder on its stdin.
    QString Program(const char* body, bool executable = true) {
        const QString path = dir.filePath(QStringLiteral("dialog%1.sh").arg(++programs));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!/bin/sh\n") + body + "\n");
        file.close();
        if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QTemporaryDir dir;
    int programs = 0;
};

// Both ways byte for byte: a start folder and a chosen file whose names are not UTF-8.
TEST_F(OpenDialogProcessTest, TheFolderGoesInAndTheChosenPathComesBackByteForByte) {
    const QString program = Program("folder=$(cat); printf '\\0%s/caf\\351 \\n.mp3' \"$folder\"");
    const QString folder = PathFromNative("/music/Bj\xf6rk");
    QString chosen;
    ASSERT_EQ(RunOpenDialogProcess(program, folder, &chosen), OpenDialogResult::Chosen);
    EXPECT_EQ(NativePath(chosen), QByteArray("/music/Bj\xf6rk/caf\xe9 \n.mp3"));
}

// Anything but a path and success is Cancel. A program whose toolkit cannot start (Qt
// ends such a program with an abort) or that ends in another way shows nothing: a
// failure, for the window to open the dialog itself. One that dies once its toolkit is
// up (it says so with a NUL byte) crashed: the window must not run the same code. None
// chooses anything.
TEST_F(OpenDialogProcessTest, HowTheProgramEndsDecidesBetweenCancelAndFailure) {
    struct Case {
        const char* what;
        const char* body;
        OpenDialogResult result;
    };
    for (const Case c : {Case {"Cancel", "cat >/dev/null; exit 1", OpenDialogResult::Cancelled},
                         Case {"a path and a failure", "printf /a.mp3; exit 1", OpenDialogResult::Cancelled},
                         Case {"success and no path", "exit 0", OpenDialogResult::Cancelled},
                         Case {"killed", "printf /a.mp3; kill -9 $$", OpenDialogResult::Failed},
                         Case {"aborted", "kill -ABRT $$", OpenDialogResult::Failed},
                         Case {"another status", "printf /a.mp3; exit 2", OpenDialogResult::Failed},
                         Case {"killed once up", "printf '\\0/a.mp3'; kill -9 $$", OpenDialogResult::Crashed},
                         Case {"aborted once up", "printf '\\0'; kill -ABRT $$", OpenDialogResult::Crashed},
                         Case {"another status once up", "printf '\\0'; exit 2", OpenDialogResult::Failed},
                         Case {"Cancel once up", "printf '\\0'; exit 1", OpenDialogResult::Cancelled}}) {
        SCOPED_TRACE(c.what);
        QString chosen = QStringLiteral("untouched");
        EXPECT_EQ(RunOpenDialogProcess(Program(c.body), QStringLiteral("/"), &chosen), c.result);
        EXPECT_EQ(chosen, QStringLiteral("untouched"));
    }
}

TEST_F(OpenDialogProcessTest, AProgramThatCannotRunShowsNothing) {
    QString chosen;
    EXPECT_EQ(RunOpenDialogProcess(dir.filePath(QStringLiteral("missing")), QStringLiteral("/"), &chosen),
              OpenDialogResult::NotStarted);
    EXPECT_EQ(RunOpenDialogProcess(Program("exit 0", false), QStringLiteral("/"), &chosen),
              OpenDialogResult::NotStarted);
    EXPECT_TRUE(chosen.isEmpty());
}

// While the dialog runs, the windows beneath it take neither clicks nor keys; a box
// opened meanwhile does, the loop goes on (timers fire), and Cancel from the program
// ends the dialog. Afterwards the window takes input again.
TEST_F(OpenDialogProcessTest, TheWindowBeneathTakesNoInputUntilTheDialogEnds) {
    QPushButton window(QStringLiteral("Play"));
    window.show();
    int windowClicks = 0;
    QObject::connect(&window, &QPushButton::clicked, [&] { ++windowClicks; });
    std::unique_ptr<QPushButton> box;
    int boxClicks = 0;
    bool ranDuringTheDialog = false;
    QTimer::singleShot(0, [&] {
        ranDuringTheDialog = true;
        QTest::mouseClick(&window, Qt::LeftButton);
        window.setFocus();
        QTest::keyClick(&window, Qt::Key_Space);
        box = std::make_unique<QPushButton>(QStringLiteral("OK"));
        box->show();
        QObject::connect(box.get(), &QPushButton::clicked, [&] { ++boxClicks; });
        QTest::mouseClick(box.get(), Qt::LeftButton);
        CancelOpenDialogProcess();
    });
    QString chosen;
    EXPECT_EQ(RunOpenDialogProcess(Program("exec sleep 600"), QStringLiteral("/"), &chosen),
              OpenDialogResult::Cancelled);
    EXPECT_TRUE(ranDuringTheDialog);
    EXPECT_EQ(windowClicks, 0);
    EXPECT_EQ(boxClicks, 1);
    QTest::mouseClick(&window, Qt::LeftButton);
    EXPECT_EQ(windowClicks, 1);
}

TEST_F(OpenDialogProcessTest, CancelWithNoDialogDoesNothing) {
    CancelOpenDialogProcess();
    QString chosen;
    EXPECT_EQ(RunOpenDialogProcess(Program("printf /a.mp3"), QStringLiteral("/"), &chosen), OpenDialogResult::Chosen);
    EXPECT_EQ(chosen, QStringLiteral("/a.mp3"));
}

}  // namespace
