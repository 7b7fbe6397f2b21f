#include "status_bar.h"

#include <QFont>
#include <QLabel>
#include <QResizeEvent>

CStatusBar::CStatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    setAutoFillBackground(true);
    // The parts are narrow (the stream text gets 200 pixels): a narrow face keeps every
    // text whole.
    QFont narrow = font();
    narrow.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed"),
                        QStringLiteral("Arial Narrow")});
    narrow.setPointSize(8);
    setFont(narrow);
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
    setPalette(p);
}

void CStatusBar::SetText(int part, const QString& text) {
    if (QLabel* label = Part(part)) {
        label->setText(text);
        label->setToolTip(text);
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
        m_parts[i]->setGeometry(left, 1, std::max(0, right - left - 2), height() - 2);
        left = right;
    }
}
