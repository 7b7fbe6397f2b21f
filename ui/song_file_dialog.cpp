#include "song_file_dialog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>

#include <algorithm>

#include "local_path.h"

namespace {

constexpr int kPathRole = Qt::UserRole;

bool IsUtf8(const QByteArray& name) { return QString::fromUtf8(name).toUtf8() == name; }

// The patterns of a filter such as "MP3 Audio Files (*.mp3)". Qt's view matches them
// case-sensitively here, and so does this list.
QList<QRegularExpression> Patterns(const QString& filter) {
    const QRegularExpressionMatch inParentheses = QRegularExpression(QStringLiteral("\\(([^)]*)\\)")).match(filter);
    const QString patterns = inParentheses.hasMatch() ? inParentheses.captured(1) : filter;
    QList<QRegularExpression> expressions;
    for (const QString& pattern : patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        expressions << QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern));
    return expressions;
}

}  // namespace

SongFileDialog::SongFileDialog(const QString& folder)
    : QFileDialog(nullptr, QStringLiteral("Open"), folder),
      m_unlistedLabel(new QLabel(QStringLiteral("Also in this folder (names that are not UTF-8):"), this)),
      m_unlisted(new QListWidget(this)) {
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);  // the file and its folder must exist
    setDefaultSuffix(QStringLiteral("mp3"));
    setNameFilters({QStringLiteral("MP3 Audio Files (*.mp3)"), QStringLiteral("All Files (*)")});
    // Qt's own dialog: the same on every desktop, and fully visible to screen readers.
    setOption(QFileDialog::DontUseNativeDialog, true);

    m_unlisted->setAccessibleName(QStringLiteral("Files whose names are not UTF-8"));
    m_unlisted->setMaximumHeight(m_unlisted->fontMetrics().height() * 5);
    m_unlistedLabel->setBuddy(m_unlisted);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        const int row = grid->rowCount();
        grid->addWidget(m_unlistedLabel, row, 0, 1, grid->columnCount());
        grid->addWidget(m_unlisted, row + 1, 0, 1, grid->columnCount());
    }
    // However the folder changes (a click, the path typed, Back), the view's model
    // follows; the dialog's own signal misses a typed path.
    if (auto* model = findChild<QFileSystemModel*>())
        connect(model, &QFileSystemModel::rootPathChanged, this, &SongFileDialog::ListUnlistedFiles);
    else
        connect(this, &QFileDialog::directoryEntered, this, &SongFileDialog::ListUnlistedFiles);
    connect(this, &QFileDialog::filterSelected, this, &SongFileDialog::ListUnlistedFiles);
    connect(m_unlisted, &QListWidget::itemActivated, this, &SongFileDialog::Choose);
    ListUnlistedFiles();
}

void SongFileDialog::ListUnlistedFiles() {
    m_unlisted->clear();
    const QString folder = directory().absolutePath();
    const QList<QRegularExpression> patterns = Patterns(selectedNameFilter());
    if (DIR* dir = ::opendir(NativePath(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            struct stat st {};
            if (IsUtf8(name) || ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            // Matched as shown: a regular expression takes no lone surrogates.
            const QString path = PathFromNative(name);
            const QString shown = DisplayName(path);
            const bool matches =
                std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return p.match(shown).hasMatch(); });
            if (!matches) continue;
            auto* item = new QListWidgetItem(shown, m_unlisted);
            item->setData(kPathRole, folder + QLatin1Char('/') + path);
        }
        ::closedir(dir);
    }
    m_unlisted->sortItems();
    m_unlistedLabel->setVisible(m_unlisted->count() > 0);
    m_unlisted->setVisible(m_unlisted->count() > 0);
}

void SongFileDialog::Choose(QListWidgetItem* item) {
    m_chosen = item->data(kPathRole).toString();
    QDialog::accept();
}

// Open takes a file of the list beneath when that list has the focus and a selection.
void SongFileDialog::accept() {
    if (m_unlisted->hasFocus() && m_unlisted->currentItem() != nullptr) {
        Choose(m_unlisted->currentItem());
        return;
    }
    QFileDialog::accept();
    if (result() == QDialog::Accepted && !selectedFiles().isEmpty()) m_chosen = selectedFiles().constFirst();
}
