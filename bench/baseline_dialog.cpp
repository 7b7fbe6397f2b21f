// A minimal Qt 6 dialog with the widgets of Sonvik's window and nothing behind them: the
// anchor for start-up time and memory in bench/app.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle("Baseline");
    auto* layout = new QVBoxLayout(&dialog);
    auto* bar = new QMenuBar(&dialog);
    for (const char* name : {"&File", "Player", "About", "Play List"}) bar->addMenu(name)->addAction("Item");
    layout->setMenuBar(bar);
    auto* client = new QWidget(&dialog);
    client->setFixedSize(452, 203);
    layout->addWidget(client);
    for (int i = 0; i < 14; ++i) (new QPushButton(client))->setGeometry(i * 32, 2, 32, 36);
    (new QListWidget(client))->setGeometry(8, 41, 177, 80);
    (new QListWidget(client))->setGeometry(250, 41, 172, 80);
    (new QLabel("History List", client))->move(70, 122);
    (new QSlider(Qt::Horizontal, client))->setGeometry(0, 135, 452, 24);
    (new QProgressBar(client))->setGeometry(0, 161, 452, 24);
    auto* status = new QStatusBar(client);
    status->setGeometry(0, 185, 452, 18);
    for (int i = 0; i < 4; ++i) status->addWidget(new QLabel("part", status));
    // Run as Sonvik runs its window: a modal dialog, which Qt activates itself where no
    // window manager does (the bench's X server has none), and activation repaints.
    return dialog.exec();
}
