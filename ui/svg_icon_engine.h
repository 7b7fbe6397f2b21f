// An icon drawn from SVG text at each size when that size is first asked for, and kept.
// A button asks for one size (two on a screen of another scale); drawing every size of
// every icon before the window was shown cost start-up time and memory.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QIconEngine>
#include <QPixmap>

class SvgIconEngine final : public QIconEngine {
public:
    explicit SvgIconEngine(QByteArray svg) : m_svg(std::move(svg)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    // The sizes a window manager is offered for the window's icon.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override { return new SvgIconEngine(*this); }
    QString key() const override { return QStringLiteral("SvgIconEngine"); }

private:
    QByteArray m_svg;
    QHash<quint64, QPixmap> m_drawn;  // by size and mode
};
