#include "file_chooser.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmapCache>
#include <QStandardPaths>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "open_dialog_process.h"
#include "song_file_dialog.h"

namespace {

// Where the dialog opens: the user's music folder (else home) at first, then the folder
// last chosen from during this run. Nothing is kept between runs.
QString StartFolder(const QString& lastUsed) {
    if (!lastUsed.isEmpty() && QDir(lastUsed).exists()) return lastUsed;
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    return !music.isEmpty() && QDir(music).exists() ? music : QDir::homePath();
}

class OpenFileDialog final : public IFileChooser {
public:
    bool ChooseFile(QString* fileName, QString* fullPath) override {
        m_failure.clear();
        QString chosenPath;
        const QString program = OpenDialogProgram();
        const OpenDialogResult result = program.isEmpty()
                                            ? OpenDialogResult::NotStarted
                                            : RunOpenDialogProcess(program, StartFolder(m_lastFolder), &chosenPath);
        // The dialog's program crashed with its dialog up: the same code here would too.
        if (result == OpenDialogResult::Crashed) {
            m_failure = QStringLiteral("The Open dialog could not be shown");
            return false;
        }
        // Without the dialog's program, when it could not start, or where it could not stand
        // over the window: the same dialog here.
        const bool here = result == OpenDialogResult::NotStarted || result == OpenDialogResult::CannotAttach ||
                          result == OpenDialogResult::Failed;
        if (here && !ChooseInThisProcess(&chosenPath)) return false;
        if (chosenPath.isEmpty()) return false;
        const QFileInfo chosen(chosenPath);
        *fileName = chosen.fileName();
        *fullPath = chosen.absoluteFilePath();
        m_lastFolder = chosen.absolutePath();
        return true;
    }

    QString Failure() const override { return m_failure; }

private:
    // Without the dialog's own program (not installed beside the player): the same
    // dialog in this process.
    bool ChooseInThisProcess(QString* chosenPath) {
        {
            SongFileDialog dialog(StartFolder(m_lastFolder));
            if (dialog.exec() == QDialog::Accepted) *chosenPath = dialog.ChosenPath();
        }
        // The dialog's folder model, views and their threads leave the heap full of holes
        // once they go; what is free goes back to the system (about 1 MiB). The style's
        // pieces drawn for the dialog's controls are cached as pixmaps: dropped first
        // (0.3 MiB), the window's own are drawn again when next needed.
        QPixmapCache::clear();
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        return !chosenPath->isEmpty();
    }

    QString m_lastFolder;
    QString m_failure;
};

OpenFileDialog g_dialog;
IFileChooser* g_chooser = &g_dialog;

}  // namespace

IFileChooser& CurrentFileChooser() { return *g_chooser; }

void SetFileChooser(IFileChooser* chooser) { g_chooser = chooser != nullptr ? chooser : &g_dialog; }
