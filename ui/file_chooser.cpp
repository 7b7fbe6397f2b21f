#include "file_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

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
        QFileDialog dialog(nullptr, QStringLiteral("Open"), StartFolder(m_lastFolder));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);  // the file and its folder must exist
        dialog.setDefaultSuffix(QStringLiteral("mp3"));
        dialog.setNameFilters({QStringLiteral("MP3 Audio Files (*.mp3)"), QStringLiteral("All Files (*)")});
        // Qt's own dialog: the same on every desktop, and fully visible to screen readers.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        const QFileInfo chosen(dialog.selectedFiles().constFirst());
        *fileName = chosen.fileName();
        *fullPath = chosen.absoluteFilePath();
        m_lastFolder = chosen.absolutePath();
        return true;
    }

private:
    QString m_lastFolder;
};

OpenFileDialog g_dialog;
IFileChooser* g_chooser = &g_dialog;

}  // namespace

IFileChooser& CurrentFileChooser() { return *g_chooser; }

void SetFileChooser(IFileChooser* chooser) { g_chooser = chooser != nullptr ? chooser : &g_dialog; }
