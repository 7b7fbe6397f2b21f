// What a desktop's launcher does before it starts a program, for the Wayland end-to-end
// tests: asks the compositor for an activation token (xdg-activation) for the app id
// given, and prints it, once the compositor has answered.
//
//     launcher_token APP-ID
//
// Ends with 1 where the compositor offers no xdg-activation or gives no token.
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "xdg-activation-v1-client-protocol.h"

namespace {

struct Launcher {
    xdg_activation_v1* activation = nullptr;
    std::string token;
    bool done = false;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* launcher = static_cast<Launcher*>(data);
    if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        launcher->activation =
            static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

void OnGlobalRemoved(void*, wl_registry*, uint32_t) {}

void OnToken(void* data, xdg_activation_token_v1*, const char* token) {
    auto* launcher = static_cast<Launcher*>(data);
    launcher->token = token;
    launcher->done = true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: launcher_token APP-ID\n", stderr);
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return 1;
    Launcher launcher;
    const wl_registry_listener registryListener = {OnGlobal, OnGlobalRemoved};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &launcher);
    wl_display_roundtrip(display);
    if (launcher.activation == nullptr) return 1;
    xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(launcher.activation);
    const xdg_activation_token_v1_listener tokenListener = {OnToken};
    xdg_activation_token_v1_add_listener(request, &tokenListener, &launcher);
    xdg_activation_token_v1_set_app_id(request, argv[1]);
    xdg_activation_token_v1_commit(request);
    while (!launcher.done && wl_display_dispatch(display) >= 0) {
    }
    xdg_activation_token_v1_destroy(request);
    xdg_activation_v1_destroy(launcher.activation);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (launcher.token.empty()) return 1;
    std::printf("%s\n", launcher.token.c_str());
    return 0;
}
