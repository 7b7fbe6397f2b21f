// What the engine and window tests share: a Qt application on the offscreen
// platform, a prompt that records instead of showing, and an event pump.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <ostream>
#include <vector>

#include "prompt.h"

// Qt strings in test failures as text, not as their UTF-16 bytes.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.width() << "x" << r.height() << " at " << r.x() << "," << r.y();
}

struct PromptRecord {
    QWidget* owner;
    QString text;
    QString caption;
    unsigned flags;
};

class RecordingPrompt : public IPrompt {
public:
    RecordingPrompt() { SetPrompt(this); }
    ~RecordingPrompt() override { SetPrompt(nullptr); }
    void Show(QWidget* owner, const QString& text, const QString& caption, unsigned flags) override {
        shown.push_back({owner, text, caption, flags});
        if (whileShown) whileShown();
    }
    std::vector<PromptRecord> shown;
    std::function<void()> whileShown;  // runs while the "box" is open
};

// Delivers every posted event now.
void Pump();
// Calls `act` with the first modal widget to be shown, from the event loop that runs it.
class WhenModalShown : public QObject {
public:
    explicit WhenModalShown(std::function<void(QWidget*)> act);
};

// Runs the event loop until `done` is true (a timer's work, say); false after the timeout.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 3000);
