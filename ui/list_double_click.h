// A double-click anywhere in a list box's client area, as the list box reports it: on a
// line, below the last line, or in an empty box; not on its scroll bar. Qt's
// itemDoubleClicked comes only for a double-click on a line.
#pragma once

#include <QAbstractItemView>
#include <QEvent>
#include <QObject>

class ListDoubleClicks : public QObject {
    Q_OBJECT
public:
    // Watches the box's viewport; owned by the box.
    explicit ListDoubleClicks(QAbstractItemView* box) : QObject(box) { box->viewport()->installEventFilter(this); }

signals:
    void doubleClicked();

protected:
    // The box has already taken the double-click's first press (it selected the line
    // under it), so the handler sees the selection as the click left it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) emit doubleClicked();
        return false;
    }
};
