#include "main_thread.h"

#include <glib.h>

namespace wm::shell {

void MainThread::run(std::function<void()> task) const {
    if (is_current()) {
        task();
        return;
    }
    // An idle source at the default priority: tasks queued one after another
    // are dispatched in that order. g_main_context_invoke would instead run the
    // task on this thread whenever the loop happens not to own its context.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace wm::shell
