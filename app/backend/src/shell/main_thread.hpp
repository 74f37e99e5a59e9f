#pragma once
// Work handed to the GTK main thread from any thread.

#include <utility>

#include <glib.h>

namespace kova::app {

// Runs `fn` on the main thread, always later (never inline, even when called
// from the main thread, so no caller's lock is held while it runs).
template <class F>
void on_main(F fn) {
  auto* boxed = new F(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<F*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<F*>(p); });
}

}  // namespace kova::app
