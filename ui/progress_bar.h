// The window's progress bar. QProgressBar repaints itself whole, at once, each time its
// fill moves on by a chunk; drawn across the whole bar, the fill's gradient is work
// enough for Qt's raster engine to hand it to a pool of threads, several times a second
// on a short song. This bar shows the same moves at the same values, but repaints only
// the stretch where the fill's end was and is, in the window's next paint pass (with the
// trackbar's thumb, which moves at the same time).
#pragma once

#include <QProgressBar>
#include <QStyleOptionProgressBar>

class CProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit CProgressBar(QWidget* parent = nullptr);

    // Sets the value, held within the range.
    void SetPos(int position);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStyleOptionProgressBar StyleOption() const;
    int ChunkWidth(const QStyleOptionProgressBar& option) const;
    bool FillMovedOnScreen(int from, int to) const;
    QRect StretchBetween(int from, int to) const;
    int m_paintedValue;  // the value the fill's end on screen was drawn at
};
