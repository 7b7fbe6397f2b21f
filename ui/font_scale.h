// The window's templates are in dialog units, which the platform they come from
// converts with the dialog font: a quarter of its average character width across, an
// eighth of its height down. The forms hold them converted for the font they were laid
// out with (DejaVu Sans 9 pt); a larger or wider font scales them as that platform
// would, so that texts stay whole. A smaller one leaves them as they are.
#pragma once

#include <QFont>
#include <QSizeF>

class QWidget;

// How much the font's dialog units exceed the reference font's, across and down (≥ 1).
QSizeF DialogUnitScale(const QFont& font);
// Scales the direct children's geometry and the widget's fixed size.
void ScaleTemplate(QWidget* client, QSizeF scale);
int ScaleX(int x, QSizeF scale);
int ScaleY(int y, QSizeF scale);
