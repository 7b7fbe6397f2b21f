// The play list's rules: which line plays next, where Previous goes back to, what follows
// the end of a song, and when the list is left.
#include "play_list_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Plays the lines a list of `count` gives one after the other from `from`, as songs that
// end do, and returns them.
std::vector<int> PlayedOneAfterAnother(CPlayListCursor& cursor, int from, int count) {
    cursor.PlayFrom(from);
    std::vector<int> played;
    for (int line = cursor.LineToPlay(count); line >= 0; line = cursor.LineToPlay(count)) {
        played.push_back(line);
        cursor.Playing(line);
        // Repeat is off here, so in list mode each end has to ask for the next line; any other
        // answer stops the loop and shows up as a list that is too short.
        if (cursor.AfterSongEnded(false) != CPlayListCursor::AfterEnd::NextLine) break;
    }
    return played;
}

TEST(PlayListCursor, PlaysFromTheLineGivenToTheLastAndThenLeavesTheList) {
    struct Case {
        const char* name;
        int from;
        int count;
        std::vector<int> played;
    };
    // The last two rows never play a line: the first LineToPlay is already negative, and that
    // alone has to end list mode and set the index back to 0.
    const Case cases[] = {
        {"from the top", 0, 3, {0, 1, 2}},
        {"from the middle", 1, 3, {1, 2}},
        {"one line", 0, 1, {0}},
        {"from past the end", 3, 3, {}},
        {"an empty list", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPlayListCursor cursor;
        EXPECT_EQ(PlayedOneAfterAnother(cursor, c.from, c.count), c.played);
        EXPECT_FALSE(cursor.IsListMode());
        EXPECT_EQ(cursor.ListIndex(), 0);  // the next PlayFrom starts over
    }
}

TEST(PlayListCursor, TheIndexNamesTheLineAfterTheOnePlaying) {
    CPlayListCursor cursor;
    cursor.PlayFrom(0);
    EXPECT_EQ(cursor.ListIndex(), 0);
    cursor.Playing(cursor.LineToPlay(3));
    EXPECT_EQ(cursor.ListIndex(), 1);
    EXPECT_TRUE(cursor.IsListMode());
}

TEST(PlayListCursor, PreviousGoesBackToTheLineBeforeTheOnePlaying) {
    struct Case {
        const char* name;
        int playing;
        int then;  // the line that plays after BackToPrevious
    };
    const Case cases[] = {
        {"the third line: the second", 2, 1},
        {"the second line: the first", 1, 0},
        {"the first line: the first again", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPlayListCursor cursor;
        cursor.PlayFrom(c.playing);
        cursor.Playing(cursor.LineToPlay(3));
        cursor.BackToPrevious();
        EXPECT_EQ(cursor.LineToPlay(3), c.then);
    }
}

TEST(PlayListCursor, NextAndPreviousAreThereOnlyWhereALineIs) {
    struct Case {
        const char* name;
        bool listMode;
        int playing;
        int count;
        bool next;
        bool previous;
    };
    const Case cases[] = {
        {"the first of three", true, 0, 3, true, false},
        {"the second of three", true, 1, 3, true, true},
        {"the last of three", true, 2, 3, false, true},
        {"the only line", true, 0, 1, false, false},
        {"the line playing removed from under it", true, 2, 1, false, false},
        {"a single file playing", false, 1, 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPlayListCursor cursor;
        cursor.PlayFrom(c.playing);
        cursor.Playing(c.playing);
        if (!c.listMode) cursor.Leave();
        EXPECT_EQ(cursor.HasNext(c.count), c.next);
        EXPECT_EQ(cursor.HasPrevious(c.count), c.previous);
    }
}

TEST(PlayListCursor, AtTheEndOfASongRepeatComesFirstThenTheList) {
    struct Case {
        const char* name;
        bool listMode;
        bool repeat;
        CPlayListCursor::AfterEnd after;
    };
    const Case cases[] = {
        {"a single file", false, false, CPlayListCursor::AfterEnd::Nothing},
        {"a single file, repeat", false, true, CPlayListCursor::AfterEnd::SameSong},
        {"the list", true, false, CPlayListCursor::AfterEnd::NextLine},
        {"the list, repeat: the same line again", true, true, CPlayListCursor::AfterEnd::SameSong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPlayListCursor cursor;
        // A new cursor is not in list mode, so without this call it stands for a single file.
        if (c.listMode) cursor.PlayFrom(0);
        EXPECT_EQ(cursor.AfterSongEnded(c.repeat), c.after);
    }
}

TEST(PlayListCursor, LeavingKeepsThePlaceButEndsListMode) {
    CPlayListCursor cursor;
    cursor.PlayFrom(1);
    cursor.Playing(cursor.LineToPlay(3));
    cursor.Leave();
    EXPECT_FALSE(cursor.IsListMode());
    EXPECT_EQ(cursor.ListIndex(), 2);
    EXPECT_FALSE(cursor.HasNext(3));
}

}  // namespace
