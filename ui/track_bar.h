// The position trackbar. It turns QSlider's signals into scroll codes (5 while the
// thumb is dragged, 4 then 8 when it is released, 8 once a key or page move is done)
// and hands them to one handler. Positions set from outside do not move the thumb
// while the user holds it.
#pragma once

#include <QSlider>

#include <functional>

enum ScrollCode : unsigned { SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5, SB_ENDSCROLL = 8 };

class CTrackBar : public QSlider {
    Q_OBJECT
public:
    using ScrollHandler = std::function<void(unsigned code, unsigned pos)>;
    explicit CTrackBar(QWidget* parent = nullptr);

    void SetScrollHandler(ScrollHandler handler) { m_onScroll = std::move(handler); }
    void SetRange(int low, int high) { setRange(low, high); }
    // Moves the thumb, unless the user is holding it.
    void SetPos(int position);
    int GetPos() const { return value(); }

    // For screen readers: the value as a time ("1:23 of 3:45"), and a value set through
    // the accessibility interface, which seeks as a release of the thumb there does.
    void SetDurationForReaders(int seconds) { m_durationSeconds = seconds; }
    QString TimeText() const;
    void SetFromReader(int position);

protected:
    // A new value repaints only where the thumb was and is, and nothing when the thumb
    // stays on the same pixels (a song's 400 steps are about one pixel each).
    void sliderChange(SliderChange change) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Scroll(unsigned code, int pos);
    QRect ThumbRect() const;
    ScrollHandler m_onScroll;
    int m_durationSeconds = 0;
    QRect m_thumbDrawn;  // where the thumb was when last drawn; empty: unknown
};
