/*
 * Builds a menu bar from the static kMenu128 table and lets callers read or change its items by
 * command id. LoadMenu fills one map from id to action and another from id to check mark; the
 * later calls work through these maps, so they find nothing before it runs or after DestroyMenu.
 */
#include "main_menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "resource.h"

CMainMenu::CMainMenu() = default;

CMainMenu::~CMainMenu() { DestroyMenu(); }

QMenuBar* CMainMenu::LoadMenu(QWidget* parent) {
    DestroyMenu();
    m_menuBar = new QMenuBar(parent);
    for (const MenuPopup& popup : kMenu128) {
        QMenu* menu = m_menuBar->addMenu(QString::fromUtf8(popup.text));
        for (const MenuItem& item : popup.items) {
            // Id 0 marks a separator, which gets no action and cannot be looked up.
            if (item.id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            action->setObjectName(QStringLiteral("menu_%1").arg(item.id));
            m_actions[item.id] = action;
            if (item.checkable) {
                action->setCheckable(true);
                m_checked[item.id] = false;
                // Qt flips a checkable item when it is chosen; only CheckMenuItem may.
                connect(action, &QAction::triggered, this, [this, action, id = item.id] { action->setChecked(m_checked[id]); });
            }
        }
    }
    return m_menuBar;
}

// The actions belong to the bar's menus and die with it, so the map's pointers must go too. If the
// window already deleted the bar, the guarded pointer is null and the delete does nothing.
void CMainMenu::DestroyMenu() {
    m_actions.clear();
    m_checked.clear();
    delete m_menuBar.data();
    m_menuBar = nullptr;
}

int CMainMenu::EnableMenuItem(int commandId, unsigned flags) {
    QAction* action = Action(commandId);
    if (action == nullptr) return -1;
    const int previous = action->isEnabled() ? MF_ENABLED : MF_GRAYED;
    // MF_ENABLED is 0, so only the gray bit can be tested.
    action->setEnabled((flags & MF_GRAYED) == 0);
    if (action->isEnabled() != (previous == MF_ENABLED)) emit ItemChanged();
    return previous;
}

int CMainMenu::CheckMenuItem(int commandId, unsigned flags) {
    QAction* action = Action(commandId);
    if (action == nullptr) return -1;
    const int previous = m_checked[commandId] ? MF_CHECKED : MF_UNCHECKED;
    m_checked[commandId] = (flags & MF_CHECKED) != 0;
    action->setCheckable(true);
    action->setChecked(m_checked[commandId]);
    if (m_checked[commandId] != (previous == MF_CHECKED)) emit ItemChanged();
    return previous;
}

QAction* CMainMenu::Action(int commandId) const {
    const auto found = m_actions.find(commandId);
    return found == m_actions.end() ? nullptr : found->second;
}

bool CMainMenu::IsEnabled(int commandId) const {
    const QAction* action = Action(commandId);
    return action != nullptr && action->isEnabled();
}

bool CMainMenu::IsChecked(int commandId) const {
    const auto found = m_checked.find(commandId);
    return found != m_checked.end() && found->second;
}
