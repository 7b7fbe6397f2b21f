// Message boxes, behind an interface that tests replace with a recorder.
#pragma once

#include <QString>

class QWidget;

// Message box flags, with the values the program's texts were written against.
enum PromptFlags : unsigned {
    MB_OK = 0x0,
    MB_ICONERROR = 0x10,
    MB_ICONEXCLAMATION = 0x30,  // 48
    MB_SETFOREGROUND = 0x10000,
    MB_TOPMOST = 0x40000,
};

class IPrompt {
public:
    virtual ~IPrompt() = default;
    // Shows a modal box with an OK button and returns when it is dismissed. The UI
    // thread goes on handling posted messages meanwhile.
    virtual void Show(QWidget* owner, const QString& text, const QString& caption, unsigned flags) = 0;
};

// The prompt in use: message boxes unless a test set another. UI thread only.
IPrompt& CurrentPrompt();
void SetPrompt(IPrompt* prompt);  // nullptr restores message boxes

// Shorthand for a refusal: owned by `owner`, exclamation icon, OK.
void ShowRefusal(QWidget* owner, const QString& text, const QString& caption);
