#include "song_store.h"

const char* const kFreeSlotText = "NULL";
const char* const kNotFoundText = "Error";

CSongStore::CSongStore(int historyCount, int playListCount)
    : m_nHistoryCount(historyCount), m_nPlayListCount(playListCount) {
    for (int i = 0; i < kSongCapacity; ++i) {
        m_history.m_strPaths[i] = kFreeSlotText;
        m_history.m_strTitles[i] = kFreeSlotText;
        m_playList.m_strPaths[i] = kFreeSlotText;
        m_playList.m_strTitles[i] = kFreeSlotText;
    }
}

int CSongStore::AddHistory(const std::string& title, const std::string& path) {
    const int slot = m_nHistoryCount % kSongCapacity;
    m_history.m_strPaths[slot] = path;
    m_history.m_strTitles[slot] = title;
    ++m_nHistoryCount;
    return slot;
}

std::string CSongStore::HistoryTitleAt(int slot) const { return m_history.m_strTitles[slot]; }

std::string CSongStore::HistoryPathAt(int slot) const { return m_history.m_strPaths[slot]; }

int CSongStore::FindHistorySlot(const std::string& title) const {
    for (int i = 0; i < kSongCapacity; ++i)
        if (m_history.m_strTitles[i] == title) return i;
    return -1;
}

int CSongStore::FindPlayListSlot(const std::string& title) const {
    for (int i = 0; i < kSongCapacity; ++i)
        if (m_playList.m_strTitles[i] == title) return i;
    return -1;
}

// A free slot's "NULL" is not a path.
int CSongStore::FindPlayListPathSlot(const std::string& path) const {
    if (path == kFreeSlotText) return -1;
    for (int i = 0; i < kSongCapacity; ++i)
        if (m_playList.m_strPaths[i] == path) return i;
    return -1;
}

bool CSongStore::IsPathInPlayList(const std::string& path) const { return FindPlayListPathSlot(path) >= 0; }

bool CSongStore::RemovePathFromPlayList(const std::string& path) { return FreePlayListSlot(FindPlayListPathSlot(path)); }

std::string CSongStore::FindHistoryPath(const std::string& title) const {
    const int slot = FindHistorySlot(title);
    return slot < 0 ? kNotFoundText : HistoryPathAt(slot);
}

std::string CSongStore::FindHistoryTitle(const std::string& title) const {
    const int slot = FindHistorySlot(title);
    return slot < 0 ? kNotFoundText : HistoryTitleAt(slot);
}

bool CSongStore::IsInPlayList(const std::string& title) const { return FindPlayListSlot(title) >= 0; }

std::string CSongStore::FindPlayListPath(const std::string& title) const {
    // A free slot's "NULL" is not a song.
    const int slot = title == kFreeSlotText ? -1 : FindPlayListSlot(title);
    return slot < 0 ? kNotFoundText : m_playList.m_strPaths[slot];
}

bool CSongStore::AddToPlayList(const std::string& title, const std::string& path) {
    if (m_nPlayListCount >= kSongCapacity) return false;
    const int slot = FindPlayListSlot(kFreeSlotText);
    if (slot < 0) return false;
    m_playList.m_strPaths[slot] = path;
    m_playList.m_strTitles[slot] = title;
    ++m_nPlayListCount;
    return true;
}

bool CSongStore::RemoveFromPlayList(const std::string& title) { return FreePlayListSlot(FindPlayListSlot(title)); }

bool CSongStore::FreePlayListSlot(int slot) {
    if (slot < 0) return false;
    m_playList.m_strPaths[slot] = kFreeSlotText;
    m_playList.m_strTitles[slot] = kFreeSlotText;
    --m_nPlayListCount;
    return true;
}

void CSongStore::ClearPlayList() {
    m_nPlayListCount = 0;
    for (int i = 0; i < kSongCapacity; ++i) {
        m_playList.m_strPaths[i] = kFreeSlotText;
        m_playList.m_strTitles[i] = kFreeSlotText;
    }
}
