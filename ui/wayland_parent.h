// A window of one Wayland client made the parent of a window of another, through the
// compositor's xdg-foreign protocol (zxdg_exporter_v2 / zxdg_importer_v2, or the first
// version's where only it is offered, as by mutter 43): the player's window exported,
// the Open dialog's program attached to it. Each request waits until the compositor has
// taken it. Nothing here acts on another platform, nor where the compositor does not offer
// the protocol (weston 10 does not). UI thread only.
#pragma once

#include <QString>

#include <memory>

class QWindow;
struct ForeignLink;  // our own event queue on Qt's connection, and the protocol's objects

// The player's side: `window` (shown) exported for as long as this lives; the handle
// names it to the other client.
class ExportedWindow {
public:
    explicit ExportedWindow(QWindow* window);
    ~ExportedWindow();
    ExportedWindow(const ExportedWindow&) = delete;
    ExportedWindow& operator=(const ExportedWindow&) = delete;

    // Empty where nothing could be exported.
    QString Handle() const { return m_handle; }
    // The compositor offers a seat (input): one that offers none (a headless weston) makes
    // Qt 6.4's text fields crash in its text-input code.
    bool CompositorHasSeat() const { return m_seat; }

private:
    std::unique_ptr<ForeignLink> m_link;
    QString m_handle;
    bool m_seat = false;
};

// The dialog's side: `window` (shown, a toplevel) stands over the exported window named by
// `handle`, for as long as this lives. False where it could not be attached.
class AttachedToParent {
public:
    AttachedToParent(QWindow* window, const QString& handle);
    ~AttachedToParent();
    AttachedToParent(const AttachedToParent&) = delete;
    AttachedToParent& operator=(const AttachedToParent&) = delete;

    bool Attached() const { return m_attached; }

private:
    std::unique_ptr<ForeignLink> m_link;
    bool m_attached = false;
};
