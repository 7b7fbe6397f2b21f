// What a file manager does when files are dragged out of it, for the end-to-end tests:
//
//     drag_source URL...
//
// Shows a small window and prints "ready X Y" (its centre on the screen) once it is
// mapped. A mouse press on it starts a drag of the URLs as text/uri-list, the way a file
// manager offers them; when the drag ends it prints "dropped" or "refused". It runs on
// until it is ended, as a file manager does: the window dropped on reads the URLs from
// it after the drop. The test moves the pointer with xdotool, as a hand would.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : m_urls(std::move(urls)) {
        setWindowTitle(QStringLiteral("drag source"));
        setFixedSize(120, 80);
    }

protected:
    void showEvent(QShowEvent*) override {
        // After the window manager has placed it: the centre is where the press goes.
        QTimer::singleShot(0, this, [this] {
            const QPoint centre = mapToGlobal(rect().center());
            std::printf("ready %d %d\n", centre.x(), centre.y());
            std::fflush(stdout);
        });
    }
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* offered = new QMimeData;
        offered->setUrls(m_urls);
        drag->setMimeData(offered);
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::puts(done == Qt::IgnoreAction ? "refused" : "dropped");
        std::fflush(stdout);
    }

private:
    QList<QUrl> m_urls;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) urls << QUrl(QString::fromLocal8Bit(argv[i]));
    DragSource source(urls);
    source.show();
    return app.exec();
}
