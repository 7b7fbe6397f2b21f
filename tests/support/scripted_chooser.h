// A file dialog that answers what the test tells it.
#pragma once

#include <QString>

#include <deque>
#include <utility>

#include "file_chooser.h"

class ScriptedChooser : public IFileChooser {
public:
    ScriptedChooser() { SetFileChooser(this); }
    ~ScriptedChooser() override { SetFileChooser(nullptr); }
    bool ChooseFile(QString* fileName, QString* fullPath) override {
        ++shown;
        if (answers.empty()) return false;
        const auto [name, path] = answers.front();
        answers.pop_front();
        if (path.isEmpty()) return false;  // Cancel
        *fileName = name;
        *fullPath = path;
        return true;
    }
    std::deque<std::pair<QString, QString>> answers;
    int shown = 0;
};

