#include "status_bar.h"

#include <QFont>
#include <QFontMetrics>

#include <algorithm>
#include <cmath>
#include <QLabel>
#include <QResizeEvent>

namespace {

// WCAG's relative luminance.
double Luminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableTextOn(const QColor& background) {
    return ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background) ? QColor(Qt::black)
                                                                                         : QColor(Qt::white);
}

CStatusBar::CStatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    setAutoFillBackground(true);
}

// The user's font, and its narrow face for a text that would otherwise be cut (the
// stream text gets 200 pixels).
void CStatusBar::FitText(QLabel* part) {
    QFont wanted = font();
    const int room = part->contentsRect().width() - 2 * part->indent();
    if (QFontMetrics(wanted).horizontalAdvance(part->text()) > room) {
        wanted.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed"),
                            QStringLiteral("Arial Narrow")});
        wanted.setStretch(QFont::Condensed);
    }
    part->setFont(wanted);
}

void CStatusBar::SetParts(const std::vector<int>& rightEdges) {
    for (QLabel* part : m_parts) delete part;
    m_parts.clear();
    m_rightEdges = rightEdges;
    for (size_t i = 0; i < rightEdges.size(); ++i) {
        auto* part = new QLabel(this);
        part->setObjectName(QStringLiteral("status_part_%1").arg(i));
        part->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        part->setTextFormat(Qt::PlainText);
        part->setIndent(3);
        part->show();
        m_parts.push_back(part);
    }
    PlaceParts();
}

void CStatusBar::SetBkColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    // Whatever the theme's own text colour, the text reads on this background.
    p.setColor(QPalette::WindowText, ReadableTextOn(color));
    setPalette(p);
}

void CStatusBar::SetText(int part, const QString& text) {
    if (QLabel* label = Part(part)) {
        label->setText(text);
        label->setToolTip(text);
        FitText(label);
    }
}

QString CStatusBar::GetText(int part) const {
    const QLabel* label = Part(part);
    return label != nullptr ? label->text() : QString();
}

QLabel* CStatusBar::Part(int part) const {
    return part >= 0 && static_cast<size_t>(part) < m_parts.size() ? m_parts[static_cast<size_t>(part)] : nullptr;
}

void CStatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    PlaceParts();
}

void CStatusBar::PlaceParts() {
    int left = 0;
    for (size_t i = 0; i < m_parts.size(); ++i) {
        const int right = m_rightEdges[i] < 0 ? width() : m_rightEdges[i];
        // A part of fixed size: its new text repaints it alone. A label whose size may
        // change asks its parent to lay out again, and the status bar then repaints
        // every part (once a second, for the time text).
        m_parts[i]->setFixedSize(std::max(0, right - left - 2), std::max(0, height() - 2));
        m_parts[i]->move(left, 1);
        FitText(m_parts[i]);
        left = right;
    }
}
