/*
 * Ties a window of this process to one of another client by way of a handle string. Both
 * constructors take one path: Connect() puts a private queue on Qt's display, a first roundtrip
 * lets OnGlobal bind what the compositor offers, the request goes out for the window's surface,
 * and a second roundtrip brings the answer. The callbacks write into the ForeignLink, and the
 * constructor reads its result from there before it returns. The ForeignLink then stays with the
 * object, because destroying its protocol objects ends the export or the attachment. Built without
 * SONVIK_XDG_FOREIGN, both classes are inert: empty handle, no seat, not attached.
 */
#include "wayland_parent.h"

#include <QGuiApplication>
#include <QWindow>

#ifdef SONVIK_XDG_FOREIGN
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <cstring>

#include "xdg-foreign-unstable-v1-client-protocol.h"
#include "xdg-foreign-unstable-v2-client-protocol.h"
#endif

#ifdef SONVIK_XDG_FOREIGN

// Our own event queue on Qt's connection to the compositor: its answers to us are read
// here, at once, and Qt's own events stay Qt's. The protocol's second version where the
// compositor offers it, else its first (mutter 43 offers the first only); the two sides
// of one compositor choose alike.
struct ForeignLink {
    wl_display* display = nullptr;
    // Dispatched only inside answered(), so no callback runs between or after the constructors'
    // roundtrips.
    wl_event_queue* queue = nullptr;
    // Objects created through a proxy inherit its queue, so the registry and all that is bound
    // from it report to our queue while Qt's own display proxy keeps its own.
    wl_display* onQueue = nullptr;  // the display's proxy whose objects answer on the queue
    wl_registry* registry = nullptr;
    bool seat = false;
    zxdg_exporter_v2* exporter2 = nullptr;
    zxdg_importer_v2* importer2 = nullptr;
    zxdg_exporter_v1* exporter1 = nullptr;
    zxdg_importer_v1* importer1 = nullptr;
    zxdg_exported_v2* exported2 = nullptr;
    zxdg_imported_v2* imported2 = nullptr;
    zxdg_exported_v1* exported1 = nullptr;
    zxdg_imported_v1* imported1 = nullptr;
    QString handle;
    // Describes the moment of the constructor's last roundtrip: a later end of the parent is not
    // dispatched and leaves this as it was.
    bool parentGone = false;

    // Imports and exports go before the managers that made them, and the queue goes last, since no
    // proxy may still be attached to it when it is destroyed. The null checks matter because
    // Connect() can give up with the link half filled. The display belongs to Qt and is only
    // flushed: the destroy requests sit in a client-side buffer, and without the flush the
    // compositor would learn of them only at some later write.
    ~ForeignLink() {
        if (imported2 != nullptr) zxdg_imported_v2_destroy(imported2);
        if (exported2 != nullptr) zxdg_exported_v2_destroy(exported2);
        if (imported1 != nullptr) zxdg_imported_v1_destroy(imported1);
        if (exported1 != nullptr) zxdg_exported_v1_destroy(exported1);
        if (importer2 != nullptr) zxdg_importer_v2_destroy(importer2);
        if (exporter2 != nullptr) zxdg_exporter_v2_destroy(exporter2);
        if (importer1 != nullptr) zxdg_importer_v1_destroy(importer1);
        if (exporter1 != nullptr) zxdg_exporter_v1_destroy(exporter1);
        if (registry != nullptr) wl_registry_destroy(registry);
        if (onQueue != nullptr) wl_proxy_wrapper_destroy(onQueue);
        if (display != nullptr) wl_display_flush(display);
        if (queue != nullptr) wl_event_queue_destroy(queue);
    }

    // Until the compositor has answered everything sent so far.
    bool answered() { return wl_display_roundtrip_queue(display, queue) >= 0; }
};

namespace {

template <typename Proxy>
Proxy* Bind(wl_registry* registry, uint32_t name, const wl_interface& interface) {
    // Bound at version 1 whatever the compositor advertises, so only requests and events of that
    // version may be used on the result.
    return static_cast<Proxy*>(wl_registry_bind(registry, name, &interface, 1));
}

// Runs once for each global during Connect()'s roundtrip. The first global of an interface wins;
// binding a second would overwrite the pointer and lose the first proxy. Both protocol versions
// may end up bound here, and the choice between them is left to the constructors.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* link = static_cast<ForeignLink*>(data);
    const auto is = [interface](const wl_interface& known) { return std::strcmp(interface, known.name) == 0; };
    if (std::strcmp(interface, "wl_seat") == 0) link->seat = true;
    if (is(zxdg_exporter_v2_interface) && link->exporter2 == nullptr)
        link->exporter2 = Bind<zxdg_exporter_v2>(registry, name, zxdg_exporter_v2_interface);
    if (is(zxdg_importer_v2_interface) && link->importer2 == nullptr)
        link->importer2 = Bind<zxdg_importer_v2>(registry, name, zxdg_importer_v2_interface);
    if (is(zxdg_exporter_v1_interface) && link->exporter1 == nullptr)
        link->exporter1 = Bind<zxdg_exporter_v1>(registry, name, zxdg_exporter_v1_interface);
    if (is(zxdg_importer_v1_interface) && link->importer1 == nullptr)
        link->importer1 = Bind<zxdg_importer_v1>(registry, name, zxdg_importer_v1_interface);
}

// libwayland aborts on a null entry in a listener, so the event needs a function even though a
// withdrawn global is ignored.
void OnGlobalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistry = {OnGlobal, OnGlobalRemoved};

// The string is libwayland's and lasts only for the callback, hence the copy into a QString.
void OnHandle2(void* data, zxdg_exported_v2*, const char* handle) {
    static_cast<ForeignLink*>(data)->handle = QString::fromUtf8(handle);
}
void OnHandle1(void* data, zxdg_exported_v1*, const char* handle) {
    static_cast<ForeignLink*>(data)->handle = QString::fromUtf8(handle);
}
const zxdg_exported_v2_listener kExported2 = {OnHandle2};
const zxdg_exported_v1_listener kExported1 = {OnHandle1};

// Sent when the import is no longer valid; the proxy itself is still destroyed by ~ForeignLink.
void OnParentGone2(void* data, zxdg_imported_v2*) { static_cast<ForeignLink*>(data)->parentGone = true; }
void OnParentGone1(void* data, zxdg_imported_v1*) { static_cast<ForeignLink*>(data)->parentGone = true; }
const zxdg_imported_v2_listener kImported2 = {OnParentGone2};
const zxdg_imported_v1_listener kImported1 = {OnParentGone1};

QPlatformNativeInterface* Native() {
    // An exact match: on "xcb", for example, this gives null, and both constructors then end
    // without a request.
    if (QGuiApplication::platformName() != QLatin1String("wayland")) return nullptr;
    return QGuiApplication::platformNativeInterface();
}

// The surface stays Qt's: it is lent for one request and must not be destroyed here.
wl_surface* SurfaceOf(QWindow* window) {
    QPlatformNativeInterface* native = Native();
    if (native == nullptr || window == nullptr) return nullptr;
    return static_cast<wl_surface*>(native->nativeResourceForWindow(QByteArrayLiteral("surface"), window));
}

// The compositor's globals, listed on a queue of our own; none where this is not Wayland.
std::unique_ptr<ForeignLink> Connect() {
    QPlatformNativeInterface* native = Native();
    if (native == nullptr) return nullptr;
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
    if (display == nullptr) return nullptr;
    auto link = std::make_unique<ForeignLink>();
    link->display = display;
    link->queue = wl_display_create_queue(display);
    link->onQueue = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    // Returning here drops the link, and its destructor releases whichever of the two was made.
    if (link->queue == nullptr || link->onQueue == nullptr) return nullptr;
    // Must come before the registry is requested: a new proxy takes the queue its parent has at
    // that moment, and the registry would otherwise land on Qt's queue.
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(link->onQueue), link->queue);
    link->registry = wl_display_get_registry(link->onQueue);
    if (link->registry == nullptr) return nullptr;
    // The listener must be in place before the roundtrip, as events that arrive without one are
    // dropped. The raw pointer stays valid when the unique_ptr is moved out, since the ForeignLink
    // itself does not move.
    wl_registry_add_listener(link->registry, &kRegistry, link.get());
    if (!link->answered()) return nullptr;
    return link;
}

}  // namespace

// Each early return leaves the handle empty. The seat is noted before an exporter is looked for,
// so it is known even where the compositor offers neither version.
ExportedWindow::ExportedWindow(QWindow* window) : m_link(Connect()) {
    wl_surface* surface = SurfaceOf(window);
    if (m_link == nullptr || surface == nullptr) return;
    m_seat = m_link->seat;
    if (m_link->exporter2 != nullptr) {
        m_link->exported2 = zxdg_exporter_v2_export_toplevel(m_link->exporter2, surface);
        if (m_link->exported2 == nullptr) return;
        zxdg_exported_v2_add_listener(m_link->exported2, &kExported2, m_link.get());
    } else if (m_link->exporter1 != nullptr) {
        m_link->exported1 = zxdg_exporter_v1_export(m_link->exporter1, surface);
        if (m_link->exported1 == nullptr) return;
        zxdg_exported_v1_add_listener(m_link->exported1, &kExported1, m_link.get());
    } else {
        return;
    }
    // After a failed roundtrip the handle stays empty, even if the event had already come.
    if (m_link->answered()) m_handle = m_link->handle;  // the handle comes with the answer
}

// The import and the parent request are sent together and judged by one roundtrip: a refused
// handle shows as the destroyed event, which sets parentGone before answered() returns. An empty
// handle is turned away before anything is imported.
AttachedToParent::AttachedToParent(QWindow* window, const QString& handle) : m_link(Connect()) {
    wl_surface* surface = SurfaceOf(window);
    if (m_link == nullptr || surface == nullptr || handle.isEmpty()) return;
    const QByteArray name = handle.toUtf8();
    if (m_link->importer2 != nullptr) {
        m_link->imported2 = zxdg_importer_v2_import_toplevel(m_link->importer2, name.constData());
        if (m_link->imported2 == nullptr) return;
        zxdg_imported_v2_add_listener(m_link->imported2, &kImported2, m_link.get());
        zxdg_imported_v2_set_parent_of(m_link->imported2, surface);
    } else if (m_link->importer1 != nullptr) {
        m_link->imported1 = zxdg_importer_v1_import(m_link->importer1, name.constData());
        if (m_link->imported1 == nullptr) return;
        zxdg_imported_v1_add_listener(m_link->imported1, &kImported1, m_link.get());
        zxdg_imported_v1_set_parent_of(m_link->imported1, surface);
    } else {
        return;
    }
    // A handle that names nothing (any more) is answered with the import's end.
    m_attached = m_link->answered() && !m_link->parentGone;
}

#else

// Complete though empty, because the destructors below delete it through unique_ptr.
struct ForeignLink {};

ExportedWindow::ExportedWindow(QWindow*) {}

AttachedToParent::AttachedToParent(QWindow*, const QString&) {}

#endif

// Defined here and not in the header, where ForeignLink is incomplete and unique_ptr could not
// delete it. Releasing the link withdraws the export.
ExportedWindow::~ExportedWindow() = default;

// Releasing the link destroys the import, and with it the parent relation.
AttachedToParent::~AttachedToParent() = default;
