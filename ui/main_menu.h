// The window's menu bar (menu 128), addressed by command id, with the enable, gray
// and check flags the program's handlers use. UI thread only.
#pragma once

#include <QMenuBar>
#include <QObject>
#include <QPointer>

#include <map>

class QAction;
class QWidget;

enum MenuFlags : unsigned {
    MF_ENABLED = 0x0,
    MF_GRAYED = 0x1,
    MF_UNCHECKED = 0x0,
    MF_CHECKED = 0x8,
};

class CMainMenu : public QObject {
    Q_OBJECT
public:
    CMainMenu();
    ~CMainMenu() override;

    // Builds menu 128 into a new menu bar and returns it (the window takes it).
    QMenuBar* LoadMenu(QWidget* parent);
    void DestroyMenu();

    // Both return the item's previous state, or -1 when no item has that id.
    int EnableMenuItem(int commandId, unsigned flags);
    int CheckMenuItem(int commandId, unsigned flags);

    QAction* Action(int commandId) const;
    bool IsEnabled(int commandId) const;
    bool IsChecked(int commandId) const;
    QMenuBar* MenuBar() const { return m_menuBar; }

signals:
    // An item was enabled, grayed, checked or unchecked.
    void ItemChanged();

private:
    // The window owns the bar as its child; DestroyMenu takes it away earlier, at the
    // window's teardown. A guarded pointer: the bar may have gone with the window.
    QPointer<QMenuBar> m_menuBar;
    std::map<int, QAction*> m_actions;
    std::map<int, bool> m_checked;  // the check marks as the handlers set them
};
