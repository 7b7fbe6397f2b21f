// Resource and control identifiers, the menu, and the string table.
#pragma once

#include <vector>

// Dialog templates.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_SONVIK_DIALOG = 102;

// Strings.
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDP_SOCKETS_INIT_FAILED = 103;
const char* LoadResourceString(int id);  // "" for an unknown id

// Icons.
constexpr int IDR_MAINFRAME = 128;
constexpr int IDI_OPEN = 130, IDI_STOP = 131, IDI_PLAY = 132, IDI_PAUSE = 133, IDI_MUTE = 134, IDI_MUTED = 135;
constexpr int IDI_FORWARD = 140, IDI_REWIND = 141, IDI_PREVIOUS = 142, IDI_NEXT = 143, IDI_PLAYLIST = 144;
constexpr int IDI_UP = 145, IDI_DOWN = 146, IDI_ADD = 147, IDI_REMOVE = 148;

// Controls of template 102.
constexpr int IDOK = 1, IDCANCEL = 2;
constexpr int IDC_OPEN = 1000, IDC_PLAY = 1001, IDC_STOP = 1002, IDC_PAUSE = 1003, IDC_MUTE = 1004;
constexpr int IDC_SLIDER = 1006, IDC_FORWARD = 1007, IDC_STATUSBAR = 1008, IDC_PROGRESS = 1018;
constexpr int IDC_HISTORY_LIST = 1021, IDC_PLAY_LIST = 1023, IDC_ADD = 1024, IDC_REWIND = 1025;
constexpr int IDC_PLAYLIST = 1026, IDC_UP = 1027, IDC_DOWN = 1028, IDC_REMOVE = 1030, IDC_NEXT = 1032;
constexpr int IDC_PREVIOUS = 1033;

// Menu commands.
constexpr int ID_FILE_OPEN = 57601, ID_APP_EXIT = 57665, ID_HELP = 57670;
constexpr int ID_PLAYER_PLAY = 32773, ID_PLAYER_STOP = 32774, ID_PLAYER_PAUSE = 32775, ID_ABOUT_SONVIK = 32777;
constexpr int ID_PLAYER_MUTE = 32778, ID_PLAYER_REPEAT = 32780;
constexpr int ID_PLAYLIST_PLAY = 32781, ID_PLAYLIST_REMOVE = 32782, ID_PLAYLIST_MOVEUP = 32783;
constexpr int ID_PLAYLIST_MOVEDOWN = 32784, ID_PLAYLIST_EMPTY = 32785;
// The Play List items that are enabled and grayed together.
constexpr int kPlayListGroup[] = {ID_PLAYLIST_EMPTY, ID_PLAYLIST_REMOVE, ID_PLAYLIST_MOVEUP, ID_PLAYLIST_MOVEDOWN,
                                  ID_PLAYLIST_PLAY};
constexpr int IDM_ABOUTBOX = 0x0010;  // the window-menu About entry

struct MenuItem {
    int id;  // 0: a separator
    const char* text;
    bool checkable;
};
struct MenuPopup {
    const char* text;
    std::vector<MenuItem> items;
};

// Menu 128. Qt writes mnemonics with & as the templates do.
inline const std::vector<MenuPopup> kMenu128 = {
    {"&File", {{ID_FILE_OPEN, "&Open", false}, {0, "", false}, {ID_APP_EXIT, "E&xit", false}}},
    {"Player",
     {{ID_PLAYER_PLAY, "Play", false},
      {ID_PLAYER_STOP, "Stop", false},
      {ID_PLAYER_PAUSE, "Pause", false},
      {ID_PLAYER_MUTE, "Mute", true},
      {ID_PLAYER_REPEAT, "Repeat", true}}},
    {"About", {{ID_ABOUT_SONVIK, "About Sonvik", false}}},
    {"Play List",
     {{ID_PLAYLIST_PLAY, "Play ", false},
      {ID_PLAYLIST_REMOVE, "Remove", false},
      {ID_PLAYLIST_MOVEUP, "Move Up", false},
      {ID_PLAYLIST_MOVEDOWN, "Move Down", false},
      {ID_PLAYLIST_EMPTY, "Empty Play List", false}}},
};
