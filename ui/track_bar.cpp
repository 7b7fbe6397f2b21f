#include "track_bar.h"

#include <QTimer>

CTrackBar::CTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(20);
    setPageStep(40);
    connect(this, &QSlider::sliderMoved, this, [this](int pos) { Scroll(SB_THUMBTRACK, pos); });
    connect(this, &QSlider::sliderReleased, this, [this] {
        Scroll(SB_THUMBPOSITION, sliderPosition());
        Scroll(SB_ENDSCROLL, value());
    });
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action == SliderNoAction || action == SliderMove) return;
        // The action is applied after this signal: report the end once it is done.
        QTimer::singleShot(0, this, [this] { Scroll(SB_ENDSCROLL, value()); });
    });
}

void CTrackBar::SetPos(int position) {
    if (!isSliderDown()) setValue(position);
}

void CTrackBar::Scroll(unsigned code, int pos) {
    if (m_onScroll) m_onScroll(code, static_cast<unsigned>(pos));
}
