/*
 * Draws an icon from its SVG text and keeps each result in m_drawn. Painting goes through
 * pixmap(), which looks there first; grayed and selected icons are made from the normal drawing.
 */
#include "svg_icon_engine.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

void SvgIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    // At a device ratio of 2, a 16 by 16 rect gets a 32 by 32 drawing, shown at half size.
    const qreal scale = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap drawn = pixmap(rect.size() * scale, mode, state);
    drawn.setDevicePixelRatio(scale);
    painter->drawPixmap(rect, drawn);
}

QPixmap SvgIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    if (size.isEmpty()) return {};
    // Width starts at bit 32, height at bit 8, mode below that. The state is left out because no
    // drawing depends on it.
    const quint64 key = static_cast<quint64>(size.width()) << 32 | static_cast<quint64>(size.height()) << 8 |
                        static_cast<quint64>(mode);
    if (const auto found = m_drawn.constFind(key); found != m_drawn.constEnd()) return *found;
    QPixmap drawn;
    if (mode == QIcon::Normal || mode == QIcon::Active) {
        drawn = QPixmap(size);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(m_svg).render(&painter);
    } else {
        // Grayed (or selected) as the style makes any icon so, from the normal drawing.
        QStyleOption option;
        option.palette = QApplication::palette();
        // The inner call asks for Normal, so it recurses only once.
        drawn = QApplication::style()->generatedIconPixmap(mode, pixmap(size, QIcon::Normal, state), &option);
    }
    m_drawn.insert(key, drawn);
    return drawn;
}

QSize SvgIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) { return size; }

QList<QSize> SvgIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    return {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
}
