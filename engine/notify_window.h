// Hidden windows that receive the decoder's messages on the UI thread.
//
// A window is a QObject living on the UI thread, named by a handle (a number, 0 for
// none) so that another thread can post to it safely: PostNotifyMessage() looks the
// handle up and posts under one lock, and DestroyHiddenWindow() removes it under the
// same lock before deleting it, so a message posted after that is dropped. Posted
// messages are Qt events, handled in order by whatever event loop runs on the UI
// thread, nested modal loops included.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <string>

using WindowHandle = uintptr_t;
class CNotifyWindow;
// A window procedure: the handle's window, the message number and its two parameters.
using NotifyWindowProc = intptr_t (*)(CNotifyWindow* window, uint32_t message, uint64_t wParam, uint64_t lParam);

// A message as posted: its number is the event type.
class NotifyMessageEvent : public QEvent {
public:
    NotifyMessageEvent(uint32_t message, uint64_t wParam, uint64_t lParam)
        : QEvent(static_cast<QEvent::Type>(message)), m_wParam(wParam), m_lParam(lParam) {}
    uint32_t message() const { return static_cast<uint32_t>(type()); }
    uint64_t wParam() const { return m_wParam; }
    uint64_t lParam() const { return m_lParam; }

private:
    uint64_t m_wParam;
    uint64_t m_lParam;
};

class CNotifyWindow : public QObject {
    Q_OBJECT
public:
    CNotifyWindow(std::string className, NotifyWindowProc proc, WindowHandle handle);

    void SetUserData(void* data) { m_userData = data; }
    void* GetUserData() const { return m_userData; }
    WindowHandle Handle() const { return m_handle; }
    const std::string& ClassName() const { return m_className; }
    int DefaultHandledCount() const { return m_defaultHandled; }

    // Default handling of a message nobody takes: counted, answered with 0.
    intptr_t DefWindowProc(uint32_t message, uint64_t wParam, uint64_t lParam);

protected:
    bool event(QEvent* e) override;

private:
    std::string m_className;
    NotifyWindowProc m_proc;
    WindowHandle m_handle;
    void* m_userData = nullptr;
    int m_defaultHandled = 0;
};

// UI thread: a class must be registered before windows of it are created.
bool RegisterHiddenWindowClass(const std::string& className, NotifyWindowProc proc);
WindowHandle CreateHiddenWindow(const std::string& className);
void DestroyHiddenWindow(WindowHandle handle);
CNotifyWindow* WindowFromHandle(WindowHandle handle);
int CountHiddenWindows(const std::string& className);

// Any thread. The decoder's post function.
void PostNotifyMessage(uintptr_t handle, uint32_t message, uint64_t wParam, uint64_t lParam);
