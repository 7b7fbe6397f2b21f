// The songs behind the window's two list boxes: the history, a ring of the last 25
// songs loaded in this run, and the play-list table of at most 25 songs. Songs are
// found by their title, compared whole and case-sensitive. Plain C++; strings hold
// UTF-8. Used on the UI thread only.
#pragma once

#include <string>

constexpr int kSongCapacity = 25;
extern const char* const kFreeSlotText;  // "NULL"
extern const char* const kNotFoundText;  // "Error"

class CHistoryTable {
public:
    std::string m_strTitles[kSongCapacity];
    std::string m_strPaths[kSongCapacity];
};

class CPlayListTable {
public:
    std::string m_strTitles[kSongCapacity];
    std::string m_strPaths[kSongCapacity];
};

class CSongStore {
public:
    CSongStore(int historyCount, int playListCount);

    // Stores the song in slot m_nHistoryCount mod 25 and returns that slot.
    int AddHistory(const std::string& title, const std::string& path);
    std::string HistoryTitleAt(int slot) const;
    std::string HistoryPathAt(int slot) const;
    // The first history slot (in slot order) holding the title, or "Error".
    std::string FindHistoryPath(const std::string& title) const;
    std::string FindHistoryTitle(const std::string& title) const;

    bool IsInPlayList(const std::string& title) const;
    // The same by the song's path: two songs of one name in two folders are two songs.
    bool IsPathInPlayList(const std::string& path) const;
    bool RemovePathFromPlayList(const std::string& path);
    // The path stored with the title in the play-list table, or "Error".
    std::string FindPlayListPath(const std::string& title) const;
    bool AddToPlayList(const std::string& title, const std::string& path);
    bool RemoveFromPlayList(const std::string& title);
    void ClearPlayList();

    int HistoryCount() const { return m_nHistoryCount; }
    int PlayListCount() const { return m_nPlayListCount; }

private:
    int FindHistorySlot(const std::string& title) const;
    int FindPlayListSlot(const std::string& title) const;
    int FindPlayListPathSlot(const std::string& path) const;
    bool FreePlayListSlot(int slot);  // false for -1

    int m_nHistoryCount;
    int m_nPlayListCount;
    CHistoryTable m_history;
    CPlayListTable m_playList;
};
