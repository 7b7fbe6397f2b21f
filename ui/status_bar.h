// A status bar of sunken parts with fixed right edges (-1: to the right end).
#pragma once

#include <QColor>
#include <QStatusBar>
#include <QString>

#include <vector>

class QLabel;

// WCAG's contrast ratio of two colours (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);
// Black or white, whichever reads better on the background.
QColor ReadableTextOn(const QColor& background);

class CStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit CStatusBar(QWidget* parent = nullptr);
    void SetParts(const std::vector<int>& rightEdges);
    void SetBkColor(const QColor& color);
    void SetText(int part, const QString& text);
    QString GetText(int part) const;
    QLabel* Part(int part) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceParts();
    void FitText(QLabel* part);
    std::vector<int> m_rightEdges;
    std::vector<QLabel*> m_parts;
};
