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
