// Where the play list is in its playing: whether songs come from it (list mode), which
// line comes next, and what follows the end of a song. The window keeps one and asks it
// at each step; MPRIS and the song intake ask it through the window. Lines count from 0,
// and the list's length is given with each question, since lines are added and removed
// under it. Plain C++; UI thread only.
#pragma once

class CPlayListCursor {
public:
    // What follows the end of a song.
    enum class AfterEnd { Nothing, SameSong, NextLine };

    bool IsListMode() const { return m_bListMode; }
    // The line after the one playing (before the first is played: the first to play).
    int ListIndex() const { return m_nListIndex; }

    // The list plays from `line` on (0: from its top).
    void PlayFrom(int line);
    // A song plays on its own, or the list was emptied: the list no longer plays.
    void Leave();
    // The line to play next, of `count`; past the last, -1, and the list is left (the
    // next PlayFrom starts it again).
    int LineToPlay(int count);
    // `line` is playing: the one after it comes next.
    void Playing(int line);
    // Back, so that the next line to play is the one before the one playing (the first
    // line stays the first).
    void BackToPrevious();
    // Whether a line of `count` follows, or comes before, the one playing.
    bool HasNext(int count) const;
    bool HasPrevious(int count) const;
    // At the end of a song: with repeat the same song plays again, in list mode the next
    // line, else nothing.
    AfterEnd AfterSongEnded(bool repeat) const;

private:
    bool m_bListMode = false;
    int m_nListIndex = 0;  // the line after the one playing
};
