#pragma once
// The application menu (menu.hpp) in the GTK window: its actions, the header
// bar's menu button built from the model, and the editing keys that the page
// gets before the menu does.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace kova::app {

// Adds the menu's actions to `app`, their accelerators, and the header bar
// with the menu button to `window`. `quit` runs for the quit item.
void install_application_menu(GtkApplication* app, GtkWidget* window, WebKitWebView* view,
                              std::function<void()> quit);

// The window's key handler for the editing keys while the page has the focus;
// TRUE when the key was handled.
gboolean route_editing_key(GtkWidget* window, WebKitWebView* view, GdkEventKey* event);

}  // namespace kova::app
