#include "progress_bar.h"

#include <QPaintEvent>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <cstdlib>

CProgressBar::CProgressBar(QWidget* parent) : QProgressBar(parent), m_paintedValue(value()) {}

void CProgressBar::SetPos(int position) {
    position = std::clamp(position, minimum(), maximum());
    if (position == value()) return;
    if (!updatesEnabled() || orientation() != Qt::Horizontal) {
        setValue(position);  // nothing is drawn now, or the whole bar is
        return;
    }
    // setValue would repaint the whole bar at once: held back, and the stretch that
    // changes is marked instead.
    setAttribute(Qt::WA_UpdatesDisabled, true);
    setValue(position);
    setAttribute(Qt::WA_UpdatesDisabled, false);
    if (!FillMovedOnScreen(m_paintedValue, position)) return;
    if (position == minimum() || position == maximum())
        update();  // styles draw an empty or a full bar's ends their own way
    else
        update(StretchBetween(m_paintedValue, position));
}

QStyleOptionProgressBar CProgressBar::StyleOption() const {
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    return option;
}

int CProgressBar::ChunkWidth(const QStyleOptionProgressBar& option) const {
    return style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &option, this);
}

// QProgressBar's own rule: the fill shows a move once it comes to a chunk's width (or
// reaches either end).
bool CProgressBar::FillMovedOnScreen(int from, int to) const {
    if (from == to) return false;
    if (to == minimum() || to == maximum()) return true;
    const QStyleOptionProgressBar option = StyleOption();
    const qint64 chunk = ChunkWidth(option);
    const qint64 groove = style()->subElementRect(QStyle::SE_ProgressBarGroove, &option, this).width();
    const qint64 steps = qint64(maximum()) - minimum();
    return std::llabs(qint64(to) - from) * groove > chunk * steps;
}

// From the fill's end at one value to its end at the other, with a chunk and the ends'
// rounding on either side, top to bottom, within the bar.
QRect CProgressBar::StretchBetween(int from, int to) const {
    const QStyleOptionProgressBar option = StyleOption();
    const QRect contents = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    const qint64 steps = std::max<qint64>(1, qint64(maximum()) - minimum());
    const bool fromRight = (layoutDirection() == Qt::RightToLeft) != invertedAppearance();
    const auto end = [&](int v) {
        const int width = static_cast<int>((qint64(v) - minimum()) * contents.width() / steps);
        return fromRight ? contents.right() - width : contents.left() + width;
    };
    const int margin = ChunkWidth(option) + 4;
    const int left = std::min(end(from), end(to)) - margin;
    const int right = std::max(end(from), end(to)) + margin;
    return QRect(left, 0, right - left + 1, height()) & rect();
}

void CProgressBar::paintEvent(QPaintEvent* event) {
    QProgressBar::paintEvent(event);
    // A paint that leaves part of the stretch out leaves the old end there on screen.
    if (QRegion(StretchBetween(m_paintedValue, value())).subtracted(event->region()).isEmpty())
        m_paintedValue = value();
}
