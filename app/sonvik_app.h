#pragma once

#include <QApplication>
#include <QStringList>

class SingleInstance;

class CSonvikApp : public QApplication {
    Q_OBJECT
public:
    CSonvikApp(int& argc, char** argv, QStringList startupFiles = {});
    // Start-up: prepares the platform, runs the main window modally, deletes it. It
    // returns false in every case: the program then ends.
    bool InitInstance();
    // The session's one-player claim, which the window takes its hand-overs from.
    void SetInstance(SingleInstance* instance);

private:
    static bool InitSockets();
    QStringList m_startupFiles;  // named on the command line
    SingleInstance* m_instance = nullptr;
};
