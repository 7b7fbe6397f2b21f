// The selected line of a single-selection list box. Qt keeps a current line and a
// selection apart; the selection is what a click, a key or a screen reader sets.
#pragma once

#include <QItemSelectionModel>
#include <QListWidget>

// The selected line, or -1 when none is.
inline int SelectedLine(const QListWidget* box) {
    const QModelIndexList rows = box->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

// Selects a line and makes it current; a line past the end selects nothing.
inline void SelectLine(QListWidget* box, int line) {
    if (line >= 0 && line < box->count()) {
        box->setCurrentRow(line, QItemSelectionModel::ClearAndSelect);
    } else {
        box->clearSelection();
    }
}

// Each line of the two song boxes carries the path of its song: a line is its song,
// and two songs of one name from two folders are two lines.
inline void AddSongLine(QListWidget* box, const QString& title, const QString& path) {
    auto* line = new QListWidgetItem(title);
    line->setData(Qt::UserRole, path);
    box->addItem(line);
}

inline QString SongLinePath(const QListWidget* box, int line) { return box->item(line)->data(Qt::UserRole).toString(); }
