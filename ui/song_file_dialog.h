// The Open dialog: Qt's own file dialog, and beneath its view the files it cannot show.
// Qt leaves out of every folder listing a file whose name is not valid UTF-8 (an old
// Latin-1 name, say); those of the current folder that match the chosen filter are
// listed there, each shown with U+FFFD for its odd bytes, and can be chosen like any
// other file. The chosen path keeps the name's bytes (see local_path.h).
#pragma once

#include <QFileDialog>

class QLabel;
class QListWidget;
class QListWidgetItem;

class SongFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit SongFileDialog(const QString& folder);

    QString ChosenPath() const { return m_chosen; }  // after the dialog is accepted
    QListWidget* UnlistedFiles() const { return m_unlisted; }

public slots:
    void accept() override;

private:
    void ListUnlistedFiles();
    void Choose(QListWidgetItem* item);

    QLabel* m_unlistedLabel;
    QListWidget* m_unlisted;
    QString m_chosen;
};
