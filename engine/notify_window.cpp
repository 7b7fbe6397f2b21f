#include "notify_window.h"

#include <QCoreApplication>

#include <map>
#include <memory>
#include <mutex>

namespace {

std::mutex g_windowsMutex;
std::map<WindowHandle, std::unique_ptr<CNotifyWindow>> g_windows;  // guarded by g_windowsMutex
WindowHandle g_nextHandle = 1;                     // guarded by g_windowsMutex
std::map<std::string, NotifyWindowProc> g_classes; // UI thread only

}  // namespace

CNotifyWindow::CNotifyWindow(std::string className, NotifyWindowProc proc, WindowHandle handle)
    : m_className(std::move(className)), m_proc(proc), m_handle(handle) {}

intptr_t CNotifyWindow::DefWindowProc(uint32_t, uint64_t, uint64_t) {
    ++m_defaultHandled;
    return 0;
}

bool CNotifyWindow::event(QEvent* e) {
    auto* message = dynamic_cast<NotifyMessageEvent*>(e);
    if (message == nullptr) return QObject::event(e);
    m_proc(this, message->message(), message->wParam(), message->lParam());
    return true;
}

bool RegisterHiddenWindowClass(const std::string& className, NotifyWindowProc proc) {
    return g_classes.emplace(className, proc).second;
}

WindowHandle CreateHiddenWindow(const std::string& className) {
    const auto found = g_classes.find(className);
    if (found == g_classes.end()) return 0;
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const WindowHandle handle = g_nextHandle++;
    g_windows[handle] = std::make_unique<CNotifyWindow>(className, found->second, handle);
    return handle;
}

void DestroyHiddenWindow(WindowHandle handle) {
    std::unique_ptr<CNotifyWindow> window;
    {
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        const auto found = g_windows.find(handle);
        if (found == g_windows.end()) return;
        window = std::move(found->second);
        g_windows.erase(found);
    }
    window.reset();  // outside the lock; drops the messages still queued for it
}

CNotifyWindow* WindowFromHandle(WindowHandle handle) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto found = g_windows.find(handle);
    return found == g_windows.end() ? nullptr : found->second.get();
}

int CountHiddenWindows(const std::string& className) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    int count = 0;
    for (const auto& entry : g_windows) count += entry.second->ClassName() == className;
    return count;
}

void PostNotifyMessage(uintptr_t handle, uint32_t message, uint64_t wParam, uint64_t lParam) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto found = g_windows.find(handle);
    if (found != g_windows.end())
        QCoreApplication::postEvent(found->second.get(), new NotifyMessageEvent(message, wParam, lParam));  // Qt owns the event
}
