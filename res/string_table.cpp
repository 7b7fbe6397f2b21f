/*
 * Maps string ids to literals; an unknown id gives "", never null.
 */
#include "resource.h"

const char* LoadResourceString(int id) {
    switch (id) {
    case IDS_ABOUTBOX: return "&About Sonvik...";
    case IDP_SOCKETS_INIT_FAILED: return "Windows sockets initialization failed.";
    default: return "";
    }
}
