/*
 * Steps through the list with one index that LineToPlay() returns without advancing, so Playing()
 * must follow or the same line comes again.
 */
#include "play_list_cursor.h"

#include <algorithm>

void CPlayListCursor::PlayFrom(int line) {
    m_bListMode = true;
    m_nListIndex = std::max(0, line);
}

void CPlayListCursor::Leave() { m_bListMode = false; }

int CPlayListCursor::LineToPlay(int count) {
    if (m_nListIndex < count) return m_nListIndex;
    m_bListMode = false;
    m_nListIndex = 0;
    return -1;
}

void CPlayListCursor::Playing(int line) { m_nListIndex = line + 1; }

void CPlayListCursor::BackToPrevious() { m_nListIndex = std::max(0, m_nListIndex - (m_nListIndex > 1 ? 2 : 1)); }

bool CPlayListCursor::HasNext(int count) const { return m_bListMode && m_nListIndex < count; }

bool CPlayListCursor::HasPrevious(int count) const {
    // The line before is index - 2, which removals can leave past the end.
    return m_bListMode && m_nListIndex >= 2 && m_nListIndex - 2 < count;
}

CPlayListCursor::AfterEnd CPlayListCursor::AfterSongEnded(bool repeat) const {
    if (repeat) return AfterEnd::SameSong;
    return m_bListMode ? AfterEnd::NextLine : AfterEnd::Nothing;
}
