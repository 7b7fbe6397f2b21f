#include "prompt.h"

#include <QMessageBox>

namespace {

class MessageBoxPrompt final : public IPrompt {
public:
    void Show(QWidget* owner, const QString& text, const QString& caption, unsigned flags) override {
        const QMessageBox::Icon icon = (flags & 0xF0) == MB_ICONERROR         ? QMessageBox::Critical
                                       : (flags & 0xF0) == MB_ICONEXCLAMATION ? QMessageBox::Warning
                                                                              : QMessageBox::NoIcon;
        QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
        if (flags & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (flags & MB_SETFOREGROUND) {
            box.show();
            box.raise();
            box.activateWindow();
        }
        box.exec();
    }
};

MessageBoxPrompt g_messageBoxes;
IPrompt* g_prompt = &g_messageBoxes;

}  // namespace

IPrompt& CurrentPrompt() { return *g_prompt; }

void SetPrompt(IPrompt* prompt) { g_prompt = prompt != nullptr ? prompt : &g_messageBoxes; }

void ShowRefusal(QWidget* owner, const QString& text, const QString& caption) {
    CurrentPrompt().Show(owner, text, caption, MB_ICONEXCLAMATION);
}
