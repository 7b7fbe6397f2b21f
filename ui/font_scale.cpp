/*
 * Compares a font with a 9 pt reference font and stretches a widget's hand-placed children by the
 * two ratios. ScaleTemplate works on the present geometry, so a second call with the same factors
 * would enlarge the widget again.
 */
#include "font_scale.h"

#include <QFontMetricsF>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The platform's average character width: over the 52 letters.
double AverageCharWidth(const QFont& font) {
    return QFontMetricsF(font).horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
}

}  // namespace

QSizeF DialogUnitScale(const QFont& font) {
    QFont reference(QStringLiteral("DejaVu Sans"));
    reference.setPointSizeF(9);
    const double across = AverageCharWidth(font) / AverageCharWidth(reference);
    const double down = QFontMetricsF(font).height() / QFontMetricsF(reference).height();
    // Within a few per cent is the same font: no change for rounding's sake.
    const auto settle = [](double s) { return s < 1.04 ? 1.0 : s; };
    // A ratio of 1.03 or 0.8 becomes 1.0, while 1.25 passes through.
    return {settle(across), settle(down)};
}

int ScaleX(int x, QSizeF scale) { return static_cast<int>(std::lround(x * scale.width())); }
int ScaleY(int y, QSizeF scale) { return static_cast<int>(std::lround(y * scale.height())); }

void ScaleTemplate(QWidget* client, QSizeF scale) {
    if (scale == QSizeF(1, 1)) return;
    for (QWidget* child : client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QRect g = child->geometry();
        // Edges scale, so that neighbours stay neighbours.
        const int left = ScaleX(g.left(), scale);
        const int top = ScaleY(g.top(), scale);
        // The width is the difference of two rounded edges. At scale 1.25, left 10 and width 15
        // give edges 13 and 31, so 18 wide; rounding the width alone gives 19 and overlaps a
        // neighbour that starts at 25.
        child->setGeometry(left, top, ScaleX(g.left() + g.width(), scale) - left, ScaleY(g.top() + g.height(), scale) - top);
    }
    const QSize size(ScaleX(client->minimumWidth(), scale), ScaleY(client->minimumHeight(), scale));
    client->setFixedSize(size);
}
