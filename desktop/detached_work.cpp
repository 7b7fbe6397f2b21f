/*
 * Defines the one job counter that all RunDetached instantiations share.
 */
#include "detached_work.h"

std::atomic<int> detached_work::g_running {0};

int DetachedJobsRunning() { return detached_work::g_running; }
