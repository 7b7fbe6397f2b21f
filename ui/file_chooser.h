// The open-file dialog, behind an interface that tests replace.
#pragma once

#include <QString>

class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    // Shows the dialog modally. True on OK, with the chosen file's name part and full path.
    virtual bool ChooseFile(QString* fileName, QString* fullPath) = 0;
    // Why the last ChooseFile that gave nothing showed no dialog, for the window to say;
    // empty when the dialog was there and the user closed it.
    virtual QString Failure() const { return {}; }
};

IFileChooser& CurrentFileChooser();
void SetFileChooser(IFileChooser* chooser);  // nullptr restores the dialog
