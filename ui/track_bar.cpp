/*
 * Turns the slider's drags, releases and key or page moves into scroll codes that all pass through
 * Scroll() to one handler. Screen readers reach the same handler through an accessible wrapper,
 * whose set value ends in SetFromReader(). Value changes repaint only the strip the thumb crossed,
 * which relies on m_thumbDrawn holding its last place.
 */
#include "track_bar.h"

#include <QAccessible>
#include <algorithm>
#include <QAccessibleWidget>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>

namespace {

// The trackbar as a screen reader sees it: a slider whose value reads as a time and
// can be set.
class TrackBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TrackBarAccessible(CTrackBar* bar) : QAccessibleWidget(bar, QAccessible::Slider) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? bar()->TimeText() : QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant& value) override { bar()->SetFromReader(value.toInt()); }
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    CTrackBar* bar() const { return static_cast<CTrackBar*>(widget()); }
};

QAccessibleInterface* TrackBarAccessibleFactory(const QString& className, QObject* object) {
    // A null result leaves other classes to Qt's other factories.
    if (className == QLatin1String("CTrackBar") && object != nullptr && object->isWidgetType())
        return new TrackBarAccessible(static_cast<CTrackBar*>(object));
    return nullptr;
}

QString MinutesSeconds(int seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

CTrackBar::CTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // The static's initializer runs once, so further bars do not install the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&TrackBarAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(20);
    setPageStep(40);
    connect(this, &QSlider::sliderMoved, this, [this](int pos) { Scroll(SB_THUMBTRACK, pos); });
    connect(this, &QSlider::sliderReleased, this, [this] {
        Scroll(SB_THUMBPOSITION, sliderPosition());
        Scroll(SB_ENDSCROLL, value());
    });
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        // Drags raise SliderMove too, but the two connections above already report them.
        if (action == SliderNoAction || action == SliderMove) return;
        // The action is applied after this signal: report the end once it is done.
        QTimer::singleShot(0, this, [this] { Scroll(SB_ENDSCROLL, value()); });
    });
}

QRect CTrackBar::ThumbRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void CTrackBar::sliderChange(SliderChange change) {
    // With no known thumb place, or after a change of range or the like, only a full repaint is
    // right.
    if (change != SliderValueChange || m_thumbDrawn.isEmpty()) {
        QSlider::sliderChange(change);  // the whole bar
        m_thumbDrawn = ThumbRect();
        return;
    }
    const QRect thumb = ThumbRect();
    if (thumb == m_thumbDrawn) return;
    // The groove's fill runs up to the thumb: the stretch from the old thumb to the new,
    // top to bottom, is all that changes.
    const QRect changed = m_thumbDrawn.united(thumb);
    // One pixel is added on each side: a 10-pixel thumb going from x 100 to 103 repaints 15 pixels
    // from x 99.
    update(QRect(changed.left() - 1, 0, changed.width() + 2, height()));
    m_thumbDrawn = thumb;
}

void CTrackBar::resizeEvent(QResizeEvent* event) {
    QSlider::resizeEvent(event);
    // A new size moves the thumb without a value change, so the kept place is dropped and the next
    // change repaints everything.
    m_thumbDrawn = QRect();
}

void CTrackBar::SetPos(int position) {
    // setValue() sends no scroll code here, so showing the playing position does not come back as
    // a seek.
    if (!isSliderDown()) setValue(position);
}

void CTrackBar::Scroll(unsigned code, int pos) {
    if (m_onScroll) m_onScroll(code, static_cast<unsigned>(pos));
}

QString CTrackBar::TimeText() const {
    if (m_durationSeconds <= 0 || maximum() <= minimum()) return QString::number(value());
    // With a range of 0 to 400, value 100 of a 225-second song gives 56, read as "0:56 of 3:45".
    // The 64-bit product keeps long songs from overflowing.
    const int at = static_cast<int>(static_cast<qint64>(value() - minimum()) * m_durationSeconds / (maximum() - minimum()));
    return MinutesSeconds(at) + QStringLiteral(" of ") + MinutesSeconds(m_durationSeconds);
}

void CTrackBar::SetFromReader(int position) {
    const int pos = std::clamp(position, minimum(), maximum());
    // The value must be set before the codes go out: OnSliderScroll() answers SB_THUMBPOSITION
    // with a seek 10 steps past pos, then SB_ENDSCROLL with one to the bar's own value.
    setValue(pos);
    Scroll(SB_THUMBPOSITION, pos);
    Scroll(SB_ENDSCROLL, pos);
}
