// CSonvikDlg: the program's one window. It owns the engine wrapper, the song store and
// the menu from set-up to teardown; its handlers are grouped by what they act on:
// transport.cpp (the current song), song_loading.cpp (Open, the lists, play-list
// playback), playlist_editing.cpp (the play list), sonvik_dlg.cpp (set-up, teardown,
// the window's frame). UI thread only.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QSizeF>
#include <QString>

#include <memory>

#include "player_view.h"

class CAudioPlayer;
class CMainMenu;
class CSongStore;
class CStatusBar;
class CProgressBar;
class CTrackBar;
class PlayerWindow;
class QListWidget;
class QPushButton;
class QWidget;
namespace Ui {
class SonvikDlg;
}

class CSonvikDlg : public QDialog, public IPlayerView {
    Q_OBJECT
public:
    explicit CSonvikDlg(QWidget* pParent = nullptr);
    ~CSonvikDlg() override;

    // The modal run: the window from its template, set-up, the run until it is ended,
    // then teardown.
    int exec() override;
    // The window and its set-up without the modal run (exec() starts with it; tests
    // use it alone). Teardown then happens at deletion.
    void CreateAndInitialize();

    CMainMenu* GetMenuHandle() const { return m_pMenu.get(); }
    // The window as the desktop layer sees it (player_window.h).
    PlayerWindow* Desktop() const { return m_desktop; }

    // What the engine shows (player_view.h).
    bool IsRepeat() const override { return m_bRepeat; }
    bool IsListMode() const override { return m_playList.IsListMode(); }
    CPlayListCursor::AfterEnd AfterSongEnded() const override { return m_playList.AfterSongEnded(m_bRepeat); }
    void EnableCommand(int commandId, bool enabled) override;
    void ShowPosition(int32_t position) override;
    void ShowDuration(int32_t seconds) override;
    void SetStreamInfoText(QString text) override;
    void SetStateText(QString text) override;
    void SetModeText(QString text) override;
    void SetTimeText(QString text) override;
    void ShowFailure(const QString& reason) override;
    void ShowRefusedInput(const QString& reason);

    // Window frame.
    void OnSysCommand(unsigned nID, qintptr lParam);
    QIcon OnQueryDragIcon() const { return m_hIcon; }
    void OnAbout();

    // The current song (transport.cpp).
    void OnPlay();
    void OnStop();
    void OnPause();
    void OnMute();
    void OnFastForward();
    void OnRewind();
    void OnNext();
    void OnPrevious();
    void OnRepeat();
    void OnSliderScroll(unsigned nSBCode, unsigned nPos, CTrackBar* pScrollBar);

    // Loading songs and playing the lists (song_loading.cpp).
    void OnOpen();
    void OnDblclkHistoryList();
    void OnDblclkPlayList();
    void OnPlayList();
    void LoadAndPlay();
    void PlayNextFromList() override;

    // Editing the play list (playlist_editing.cpp).
    void OnAddToPlayList();
    void OnRemove();
    void OnEmptyPlayList();
    void OnMoveUp();
    void OnMoveDown();

signals:
    // What the window shows a desktop may have changed: a decoder notification was shown
    // (a position aside), a command was enabled, grayed, checked or unchecked, or the
    // caption changed. The desktop layer (MPRIS) compares and tells what did.
    void ShownStateChanged();

protected:
    bool OnInitDialog();
    void OnDestroy();
    void DoDataExchange();
    void BuildDispatchTable();
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

public:
    // Fields, in the order the rest of the program knows them.
    CProgressBar* m_progress = nullptr;
    CTrackBar* m_slider = nullptr;
    QIcon m_hIcon;
    std::unique_ptr<CAudioPlayer> m_pPlayer;
    bool m_bRepeat = false;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnNext = nullptr;
    QPushButton* m_btnPrevious = nullptr;
    QPushButton* m_btnRemove = nullptr;
    QPushButton* m_btnRewind = nullptr;
    QPushButton* m_btnForward = nullptr;
    QPushButton* m_btnDown = nullptr;
    QPushButton* m_btnUp = nullptr;
    QPushButton* m_btnPlayList = nullptr;
    QPushButton* m_btnAdd = nullptr;
    QListWidget* m_listPlay = nullptr;
    QListWidget* m_listHistory = nullptr;
    QPushButton* m_btnMute = nullptr;
    QPushButton* m_btnPause = nullptr;
    QPushButton* m_btnOpen = nullptr;
    QPushButton* m_btnPlay = nullptr;
    CPlayListCursor m_playList;  // list mode, and the line after the one playing
    int m_nListCount = 0;
    bool m_bFileOpened = false;
    QString m_strPath;
    QString m_strTitle;
    std::unique_ptr<CSongStore> m_pStore;
    QIcon m_hIconPlayList;
    QIcon m_hIconMute;
    QIcon m_hIconMuted;
    QIcon m_hIconPause;
    QIcon m_hIconStop;
    QIcon m_hIconPlay;
    QIcon m_hIconOpen;
    QIcon m_hIconAdd;
    QIcon m_hIconDown;
    QIcon m_hIconUp;
    QIcon m_hIconForward;
    QIcon m_hIconRewind;
    QIcon m_hIconRemove;
    QIcon m_hIconPrevious;
    QIcon m_hIconNext;
    std::unique_ptr<CMainMenu> m_pMenu;
    CStatusBar* m_statusBar = nullptr;

    // Which icon the Mute button shows (icons are compared by id, not by pixels).
    int MuteIconId() const { return m_muteIconId; }

private:
    void SetMuteIcon(bool muted);
    void NameControls();
    void SetPlayListGroup(unsigned flags);
    void PlaySelectedLine(QListWidget* box, const QString& caption);

    std::unique_ptr<Ui::SonvikDlg> m_ui;
    PlayerWindow* m_desktop = nullptr;  // a child
    QWidget* m_client = nullptr;
    QString m_sysMenuAboutText;
    QString m_streamInfoText;           // the song's, while a failure stands in its place
    bool m_failureInStreamPart = false;
    QString m_refusalShown;  // while it stands in the stream part
    int m_refusalsShown = 0;
    static constexpr int kRefusalShownMs = 6000;
    bool m_setUpDone = false;
    bool m_tornDown = false;
    int m_muteIconId = 0;
    QSizeF m_templateScale {1, 1};  // dialog units: the font's against the forms' own
};

// Where a minimized window's icon goes: centred, signed, truncating toward zero.
struct IconOrigin {
    int x;
    int y;
};
IconOrigin MinimizedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

// Icons of the program's resources, by id.
QIcon LoadProgramIcon(int id);
