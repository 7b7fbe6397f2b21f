// The main window: construction, set-up, the dispatch table, teardown, the status
// setters, and the window's frame (About, the window menu, the minimized icon).
#include "sonvik_dlg.h"

#include <algorithm>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "about_dlg.h"
#include "accessible_toggle.h"
#include "audio_player.h"
#include "font_scale.h"
#include "list_double_click.h"
#include "local_path.h"
#include "main_menu.h"
#include "progress_bar.h"
#include "resource.h"
#include "song_store.h"
#include "status_bar.h"
#include "svg_icon_engine.h"
#include "track_bar.h"
#include "ui_sonvik_dlg.h"
#include "window_for_desktop.h"


namespace {

constexpr int kStatusBarHeight = 18;
const QColor kStatusBarColor(85, 255, 51);  // 0x33FF55
constexpr unsigned SC_MINIMIZE = 0xF020, SC_CLOSE = 0xF060, SC_RESTORE = 0xF120;

}  // namespace

namespace {

// An accent as near its own colour as still stands out from the button face: 3:1, what
// a graphic needs, with a little room. A style shades a dark face lighter than its
// palette colour (Fusion draws Adwaita's dark #323232 as about #414141).
QColor AccentOn(const QColor& accent, const QColor& face) {
    const bool lighten = ReadableTextOn(face) == QColor(Qt::white);
    const QColor drawnFace = lighten ? face.lighter(130) : face;
    QColor colour = accent;
    for (int step = 0; step < 12 && ContrastRatio(colour, drawnFace) < 3.2; ++step)
        colour = lighten ? colour.lighter(112) : colour.darker(112);
    return colour;
}

}  // namespace

// The icons' glyphs are drawn in the theme's button-text colour, so that they read on
// light and dark buttons alike; the green of Play and the red accents stay, lightened
// on a dark face as far as they need. Qt grays them itself for a disabled button.
QIcon LoadProgramIcon(int id) {
    const QString path = QStringLiteral(":/icons/%1.svg").arg(id);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QIcon(path);
    QByteArray svg = file.readAll();
    const QPalette palette = QApplication::palette();
    const QColor glyph = palette.color(QPalette::Active, QPalette::ButtonText);
    const QColor face = palette.color(QPalette::Active, QPalette::Button);
    svg.replace("#26323f", glyph.name().toLatin1());
    for (const char* accent : {"#1e9e3e", "#d0312d"})
        svg.replace(accent, AccentOn(QColor(QLatin1String(accent)), face).name().toLatin1());
    return QIcon(new SvgIconEngine(std::move(svg)));  // drawn at each size when first asked for
}

IconOrigin MinimizedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
    return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

CSonvikDlg::CSonvikDlg(QWidget* pParent) : QDialog(pParent) {
    m_hIcon = LoadProgramIcon(IDR_MAINFRAME);
    m_hIconOpen = LoadProgramIcon(IDI_OPEN);
    m_hIconPlay = LoadProgramIcon(IDI_PLAY);
    m_hIconStop = LoadProgramIcon(IDI_STOP);
    m_hIconPause = LoadProgramIcon(IDI_PAUSE);
    m_hIconMuted = LoadProgramIcon(IDI_MUTED);
    m_hIconMute = LoadProgramIcon(IDI_MUTE);
    m_hIconPlayList = LoadProgramIcon(IDI_PLAYLIST);
    m_hIconAdd = LoadProgramIcon(IDI_ADD);
    m_hIconUp = LoadProgramIcon(IDI_UP);
    m_hIconDown = LoadProgramIcon(IDI_DOWN);
    m_hIconForward = LoadProgramIcon(IDI_FORWARD);
    m_hIconRewind = LoadProgramIcon(IDI_REWIND);
    m_hIconRemove = LoadProgramIcon(IDI_REMOVE);
    m_hIconPrevious = LoadProgramIcon(IDI_PREVIOUS);
    m_hIconNext = LoadProgramIcon(IDI_NEXT);
    m_desktop = new CWindowForDesktop(this);
}

// Teardown runs here when the modal run did not (a window made for a test); the
// members then go in reverse order of declaration.
CSonvikDlg::~CSonvikDlg() { OnDestroy(); }

int CSonvikDlg::exec() {
    CreateAndInitialize();
    // A close handled while the window is being shown, before the modal loop runs,
    // hides the window and finds no loop to end; the loop would then run on with no
    // window. Once the loop runs, end it if the window has already gone.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible()) done(result());
    });
    const int result = QDialog::exec();
    OnDestroy();
    return result;
}

void CSonvikDlg::CreateAndInitialize() {
    if (m_ui != nullptr) return;
    // The window from template 102: a fixed-size frame with a minimize box and no
    // maximize box, the controls at their template places, the menu bar above them.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setObjectName(QStringLiteral("SonvikMainWindow"));
    setWindowTitle(QStringLiteral("Sonvik"));
    m_client = new QWidget(this);
    m_ui = std::make_unique<Ui::SonvikDlg>();
    m_ui->setupUi(m_client);
    m_ui->btnOK->hide();
    m_ui->btnCancel->hide();
    m_templateScale = DialogUnitScale(font());
    ScaleTemplate(m_client, m_templateScale);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_client);
    OnInitDialog();
}

void CSonvikDlg::DoDataExchange() {
    m_btnNext = m_ui->btnNext;
    m_btnPrevious = m_ui->btnPrevious;
    m_btnRemove = m_ui->btnRemove;
    m_btnRewind = m_ui->btnRewind;
    m_btnForward = m_ui->btnForward;
    m_btnDown = m_ui->btnDown;
    m_btnUp = m_ui->btnUp;
    m_btnPlayList = m_ui->btnPlayList;
    m_btnAdd = m_ui->btnAdd;
    m_listPlay = m_ui->listPlay;
    m_listHistory = m_ui->listHistory;
    m_progress = m_ui->progress;
    m_slider = m_ui->slider;
    m_btnMute = m_ui->btnMute;
    m_btnPause = m_ui->btnPause;
    m_btnStop = m_ui->btnStop;
    m_btnOpen = m_ui->btnOpen;
    m_btnPlay = m_ui->btnPlay;
}

bool CSonvikDlg::OnInitDialog() {
    // The controls from the form, bound to their fields.
    DoDataExchange();

    // The About entry of the window menu (here the window's context menu).
    m_sysMenuAboutText = QString::fromUtf8(LoadResourceString(IDS_ABOUTBOX));

    // The window's icon, one for every size the desktop asks.
    setWindowIcon(m_hIcon);

    // The buttons' icons.
    m_btnOpen->setIcon(m_hIconOpen);
    m_btnPlay->setIcon(m_hIconPlay);
    m_btnStop->setIcon(m_hIconStop);
    m_btnPause->setIcon(m_hIconPause);
    SetMuteIcon(false);
    m_btnPlayList->setIcon(m_hIconPlayList);
    m_btnAdd->setIcon(m_hIconAdd);
    m_btnUp->setIcon(m_hIconUp);
    m_btnDown->setIcon(m_hIconDown);
    m_btnForward->setIcon(m_hIconForward);
    m_btnRewind->setIcon(m_hIconRewind);
    m_btnRemove->setIcon(m_hIconRemove);
    m_btnPrevious->setIcon(m_hIconPrevious);
    m_btnNext->setIcon(m_hIconNext);
    NameControls();

    // The song store: the history ring and the play-list table.
    m_pStore = std::make_unique<CSongStore>(0, 0);

    // The menu bar, from the menu resource.
    m_pMenu = std::make_unique<CMainMenu>();
    connect(m_pMenu.get(), &CMainMenu::ItemChanged, this, &CSonvikDlg::ShownStateChanged);
    layout()->setMenuBar(m_pMenu->LoadMenu(this));
    // The controls and the menu exist: route their messages.
    BuildDispatchTable();

    // Nothing is open yet: the Player items and the Play List group start grayed.
    for (const int id : {ID_PLAYER_PLAY, ID_PLAYER_STOP, ID_PLAYER_PAUSE, ID_PLAYER_MUTE, ID_PLAYER_REPEAT})
        m_pMenu->EnableMenuItem(id, MF_GRAYED);
    SetPlayListGroup(MF_GRAYED);

    // Both bars range over the library's position scale.
    m_slider->SetRange(0, kPositionRange);
    m_progress->setRange(0, kPositionRange);

    // The engine (its version check may show a box before the window appears).
    m_pPlayer = std::make_unique<CAudioPlayer>();
    m_pPlayer->SetNotifiedListener([this] { emit ShownStateChanged(); });

    // The status bar along the bottom edge: four parts, green.
    m_statusBar = new CStatusBar(m_client);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setProperty("controlId", IDC_STATUSBAR);
    const int barHeight = std::max(ScaleY(kStatusBarHeight, m_templateScale), QFontMetrics(font()).height() + 2);
    m_statusBar->setGeometry(0, m_client->height() - barHeight, m_client->width(), barHeight);
    m_statusBar->SetParts({ScaleX(200, m_templateScale), ScaleX(258, m_templateScale), ScaleX(315, m_templateScale), -1});
    m_statusBar->SetBkColor(kStatusBarColor);
    // A screen reader reads each part's text as its name; the description says what it is.
    const char* const partMeanings[] = {"Stream information", "Player state", "Play mode", "Time remaining"};
    for (int part = 0; part < 4; ++part) m_statusBar->Part(part)->setAccessibleDescription(partMeanings[part]);
    m_statusBar->show();

    // No stream, state or time to show yet.
    SetStreamInfoText(QString());
    SetStateText(QString());
    SetTimeText(QString());

    // The focus goes to the first control with a tab stop.
    m_btnOpen->setFocus();
    m_setUpDone = true;
    return true;
}

// The dispatch table: one row per handler, with the button and the menu command that
// reach it. The window menu (OnSysCommand) is the context menu's business.
// A menu command runs its handler just after the trigger has returned: a handler may
// open a box or a dialog, and a screen reader's press is answered first, as it is for
// Qt's push buttons (they click just after answering).
void CSonvikDlg::BuildDispatchTable() {
    const auto row = [this](void (CSonvikDlg::*handler)(), QPushButton* button, int menuId) {
        if (button != nullptr) connect(button, &QPushButton::clicked, this, handler);
        if (menuId != 0) connect(m_pMenu->Action(menuId), &QAction::triggered, this, handler, Qt::QueuedConnection);
    };
    row(&CSonvikDlg::OnOpen, m_btnOpen, ID_FILE_OPEN);
    row(&CSonvikDlg::OnPlay, m_btnPlay, ID_PLAYER_PLAY);
    row(&CSonvikDlg::OnStop, m_btnStop, ID_PLAYER_STOP);
    row(&CSonvikDlg::OnPause, m_btnPause, ID_PLAYER_PAUSE);
    row(&CSonvikDlg::OnMute, m_btnMute, ID_PLAYER_MUTE);
    row(&CSonvikDlg::OnFastForward, m_btnForward, 0);
    row(&CSonvikDlg::OnRewind, m_btnRewind, 0);
    row(&CSonvikDlg::OnNext, m_btnNext, 0);
    row(&CSonvikDlg::OnPrevious, m_btnPrevious, 0);
    row(&CSonvikDlg::OnRepeat, nullptr, ID_PLAYER_REPEAT);
    m_slider->SetScrollHandler([this](unsigned code, unsigned pos) { OnSliderScroll(code, pos, m_slider); });
    row(&CSonvikDlg::OnAbout, nullptr, ID_ABOUT_SONVIK);
    connect(new ListDoubleClicks(m_listHistory), &ListDoubleClicks::doubleClicked, this, &CSonvikDlg::OnDblclkHistoryList);
    connect(new ListDoubleClicks(m_listPlay), &ListDoubleClicks::doubleClicked, this, &CSonvikDlg::OnDblclkPlayList);
    row(&CSonvikDlg::OnPlayList, m_btnPlayList, ID_PLAYLIST_PLAY);
    row(&CSonvikDlg::OnAddToPlayList, m_btnAdd, 0);
    row(&CSonvikDlg::OnRemove, m_btnRemove, ID_PLAYLIST_REMOVE);
    row(&CSonvikDlg::OnMoveUp, m_btnUp, ID_PLAYLIST_MOVEUP);
    row(&CSonvikDlg::OnMoveDown, m_btnDown, ID_PLAYLIST_MOVEDOWN);
    row(&CSonvikDlg::OnEmptyPlayList, nullptr, ID_PLAYLIST_EMPTY);
    // Not in the table: File > Exit is the close request, as the close box is.
    connect(m_pMenu->Action(ID_APP_EXIT), &QAction::triggered, this, &QWidget::close, Qt::QueuedConnection);
}

void CSonvikDlg::OnDestroy() {
    if (m_tornDown || !m_setUpDone) return;
    m_tornDown = true;
    // In this order: the engine (its hidden window first, then the decoder's player),
    // the song store, the menu.
    if (m_pPlayer != nullptr) {
        m_pPlayer->Stop();
        m_pPlayer->Unmute();
        m_pPlayer.reset();
    }
    m_pStore.reset();
    if (m_pMenu != nullptr) {
        m_pMenu->DestroyMenu();
        m_pMenu.reset();
    }
}

void CSonvikDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowTitleChange) emit ShownStateChanged();
}

void CSonvikDlg::EnableCommand(int commandId, bool enabled) {
    m_pMenu->EnableMenuItem(commandId, enabled ? MF_ENABLED : MF_GRAYED);
}

void CSonvikDlg::ShowPosition(int32_t position) {
    m_slider->SetPos(position);
    m_progress->SetPos(position);
}

void CSonvikDlg::ShowDuration(int32_t seconds) { m_slider->SetDurationForReaders(seconds); }

void CSonvikDlg::SetStreamInfoText(QString text) {
    m_streamInfoText = text;
    if (!m_refusalShown.isEmpty()) return;  // the song's figures come back when the word's time is up
    m_failureInStreamPart = false;
    m_statusBar->SetText(0, std::move(text));
}
void CSonvikDlg::SetStateText(QString text) { m_statusBar->SetText(1, text); }
void CSonvikDlg::SetModeText(QString text) { m_statusBar->SetText(2, text); }
void CSonvikDlg::SetTimeText(QString text) { m_statusBar->SetText(3, text); }

// Songs from outside the window that were refused (a web address, another host's file,
// the songs of a folder that could not be added): the word stands in the stream part
// for a while, also when the song that plays meanwhile brings its figures; what plays
// goes on as it was.
void CSonvikDlg::ShowRefusedInput(const QString& reason) {
    m_statusBar->SetText(0, reason);
    m_failureInStreamPart = true;
    m_refusalShown = reason;
    const int shown = ++m_refusalsShown;
    QTimer::singleShot(kRefusalShownMs, this, [this, shown] {
        if (shown != m_refusalsShown) return;  // a later word has its own time
        const bool standing = m_failureInStreamPart && m_statusBar->GetText(0) == m_refusalShown;
        m_refusalShown.clear();
        if (standing) SetStreamInfoText(m_streamInfoText);
    });
}

// A song that cannot be played: no figures of the one before stay beside its title,
// and the window says why: in the stream part, where no stream information stands
// then, in the state part's tooltip, and to a screen reader. An empty reason clears
// that (a song that plays after its output failed gets its stream information back).
void CSonvikDlg::ShowFailure(const QString& reason) {
    QLabel* state = m_statusBar->Part(1);
    if (reason.isEmpty()) {
        state->setToolTip(state->text());
        state->setAccessibleDescription(QStringLiteral("Player state"));
        if (m_failureInStreamPart) SetStreamInfoText(m_streamInfoText);
        return;
    }
    m_statusBar->SetText(0, reason);
    m_failureInStreamPart = true;
    m_refusalShown.clear();  // the song's own failure is the word that counts now
    SetTimeText(QString());
    m_slider->SetPos(0);
    m_progress->SetPos(0);
    state->setToolTip(reason);
    state->setAccessibleDescription(QStringLiteral("Player state: ") + reason);
}

// The buttons show icons: a screen reader hears what each does in words, and the same
// words come up as tooltips. Mute is a toggle, pressed while muted.
void CSonvikDlg::NameControls() {
    const std::pair<QPushButton*, const char*> names[] = {
        {m_btnOpen, "Open"},
        {m_btnPlay, "Play"},
        {m_btnStop, "Stop"},
        {m_btnPause, "Pause"},
        {m_btnMute, "Mute"},
        {m_btnForward, "Fast forward"},
        {m_btnRewind, "Rewind"},
        {m_btnNext, "Next song"},
        {m_btnPrevious, "Previous song"},
        {m_btnPlayList, "Play the play list"},
        {m_btnAdd, "Add to play list"},
        {m_btnUp, "Move up"},
        {m_btnDown, "Move down"},
        {m_btnRemove, "Remove from play list"},
    };
    for (const auto& [button, name] : names) {
        button->setAccessibleName(QString::fromUtf8(name));
        button->setToolTip(QString::fromUtf8(name));
    }
    ExposeAsToggle(m_btnMute);
    m_slider->setAccessibleName(QStringLiteral("Position"));
    m_slider->setToolTip(QStringLiteral("Position"));
    m_progress->setAccessibleName(QStringLiteral("Progress"));
    m_listHistory->setAccessibleName(QStringLiteral("History List"));
    m_listPlay->setAccessibleName(QStringLiteral("My Play List"));
}

void CSonvikDlg::SetMuteIcon(bool muted) {
    m_btnMute->setIcon(muted ? m_hIconMuted : m_hIconMute);
    m_muteIconId = muted ? IDI_MUTED : IDI_MUTE;
    SetToggleOn(m_btnMute, muted);
    // What the icon shows, for screen readers.
    m_btnMute->setAccessibleDescription(muted ? QStringLiteral("Muted") : QStringLiteral("Sound on"));
}

void CSonvikDlg::keyPressEvent(QKeyEvent* event) {
    // Enter with no push button focused is the hidden default OK: it ends the run.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier && qobject_cast<QPushButton*>(focusWidget()) == nullptr) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

namespace {

// The local files a drag carries (a file manager's text/uri-list of file:// URLs); none
// where anything in it is not one.
QStringList LocalFiles(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        const QString path = PathFromUrl(url);
        if (path.isEmpty()) return {};
        paths << path;
    }
    return paths;
}

}  // namespace

// Songs may be dropped once the desktop layer takes them (PlayerWindow::AcceptSongDrops).
void CSonvikDlg::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void CSonvikDlg::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptDrops() && !LocalFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void CSonvikDlg::dropEvent(QDropEvent* event) {
    const QStringList paths = acceptDrops() ? LocalFiles(event->mimeData()) : QStringList();
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // After the drag has finished: the songs may bring up a box.
    QMetaObject::invokeMethod(m_desktop, [desktop = m_desktop, paths] { emit desktop->SongsDropped(paths); },
                              Qt::QueuedConnection);
}

void CSonvikDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The window menu: the window manager owns the title bar's, so ours is here.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
    connect(menu.addAction(QStringLiteral("Mi&nimize")), &QAction::triggered, this, [this] { OnSysCommand(SC_MINIMIZE, 0); });
    connect(menu.addAction(QStringLiteral("&Close")), &QAction::triggered, this, [this] { OnSysCommand(SC_CLOSE, 0); });
    if (!m_sysMenuAboutText.isEmpty()) {
        menu.addSeparator();
        connect(menu.addAction(m_sysMenuAboutText), &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX, 0); });
    }
    menu.exec(event->globalPos());
}

void CSonvikDlg::OnSysCommand(unsigned nID, qintptr) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.exec();
        return;
    }
    // The default handling of the commands the window menu offers.
    switch (nID & 0xFFF0) {
    case SC_MINIMIZE: showMinimized(); break;
    case SC_RESTORE: showNormal(); break;
    case SC_CLOSE: close(); break;
    default: break;
    }
}

void CSonvikDlg::OnAbout() {
    CAboutDlg about;
    about.exec();
}
