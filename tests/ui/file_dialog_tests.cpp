// The Open dialog lists, beneath Qt's view, the files whose names are not UTF-8 (which
// Qt's listing leaves out), under the chosen filter, and gives their paths byte for byte.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTemporaryDir>

#include <fstream>

#include "local_path.h"
#include "song_file_dialog.h"
#include "test_support.h"

namespace {

QStringList Lines(const QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
}

class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        for (const char* name : {"caf\xe9.mp3", "ok.mp3", "notes\xff.txt", "Gr\xc3\xbc\xc3\x9f" "e.mp3"})
            std::ofstream(NativePath(folder.path()).toStdString() + "/" + name) << "x";
        ::mkdir((NativePath(folder.path()).toStdString() + "/dir\xe9.mp3").c_str(), 0700);  // a folder: not a file
    }
    QTemporaryDir folder;
};

TEST_F(FileDialogTest, ListsTheNamesQtLeavesOutUnderTheFilter) {
    SongFileDialog dialog(folder.path());
    EXPECT_EQ(Lines(dialog.UnlistedFiles()), QStringList {QStringLiteral("caf\uFFFD.mp3")});
    dialog.selectNameFilter(QStringLiteral("All Files (*)"));
    emit dialog.filterSelected(dialog.selectedNameFilter());
    EXPECT_EQ(Lines(dialog.UnlistedFiles()),
              (QStringList {QStringLiteral("caf\uFFFD.mp3"), QStringLiteral("notes\uFFFD.txt")}));
}

TEST_F(FileDialogTest, ChoosingOneGivesItsPathByteForByte) {
    SongFileDialog dialog(folder.path());
    ASSERT_EQ(dialog.UnlistedFiles()->count(), 1);
    emit dialog.UnlistedFiles()->itemActivated(dialog.UnlistedFiles()->item(0));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(NativePath(dialog.ChosenPath()), NativePath(folder.path()) + "/caf\xe9.mp3");
}

TEST(FileDialog, AFolderOfUtf8NamesShowsNoExtraList) {
    QTemporaryDir folder;
    std::ofstream(folder.filePath(QStringLiteral("a.mp3")).toStdString()) << "x";
    SongFileDialog dialog(folder.path());
    EXPECT_EQ(dialog.UnlistedFiles()->count(), 0);
    EXPECT_TRUE(dialog.UnlistedFiles()->isHidden());
}

}  // namespace
