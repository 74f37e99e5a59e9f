// The application menu's GTK side: actions, accelerators and the menu button.

#include "gtk_menu.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "kova_log/log_sink.hpp"
#include "menu.hpp"

namespace kova::app {

namespace {

// The "编辑" items of the application menu, whose keys the page keeps.
bool is_editing_item(std::string_view id) {
  for (std::string_view e : {"undo", "redo", "cut", "copy", "paste", "select-all"})
    if (id == e) return true;
  return false;
}

// What the actions act on; lives as long as the window.
struct MenuContext {
  GtkWidget* window;
  WebKitWebView* view;
  std::function<void()> quit;
};

MenuContext* context_of(gpointer p) { return static_cast<MenuContext*>(p); }

void edit(gpointer p, const char* command) {
  webkit_web_view_execute_editing_command(context_of(p)->view, command);
}

void add_actions(GtkApplication* app, MenuContext* context) {
  struct Action {
    const char* name;
    void (*fn)(GSimpleAction*, GVariant*, gpointer);
  };
  static const Action actions[] = {
      {kQuitMenuId, [](GSimpleAction*, GVariant*, gpointer p) { context_of(p)->quit(); }},
      {"about", [](GSimpleAction*, GVariant*, gpointer p) {
         gtk_show_about_dialog(GTK_WINDOW(context_of(p)->window), "program-name", "KovaExport", "version",
                               std::string(kova::log::kAppVersion).c_str(), nullptr);
       }},
      {"minimize", [](GSimpleAction*, GVariant*, gpointer p) { gtk_window_iconify(GTK_WINDOW(context_of(p)->window)); }},
      {"close-window", [](GSimpleAction*, GVariant*, gpointer p) { gtk_window_close(GTK_WINDOW(context_of(p)->window)); }},
      {"undo", [](GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_UNDO); }},
      {"redo", [](GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_REDO); }},
      {"cut", [](GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_CUT); }},
      {"copy", [](GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_COPY); }},
      {"paste", [](GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_PASTE); }},
      {"select-all", [](GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
  };
  for (const auto& a : actions) {
    GSimpleAction* action = g_simple_action_new(a.name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(a.fn), context);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
  }
}

// The menu follows the model; a separator starts a new section.
GMenu* build_menu_model(GtkApplication* app) {
  GMenu* menu = g_menu_new();
  std::vector<GMenu*> owned;
  for (const auto& sub : application_menu()) {
    GMenu* submenu = g_menu_new();
    GMenu* section = g_menu_new();
    owned.push_back(submenu);
    owned.push_back(section);
    for (const auto& item : sub.items) {
      if (item.separator()) {
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
        section = g_menu_new();
        owned.push_back(section);
        continue;
      }
      const std::string action = "app." + item.id;
      g_menu_append(section, item.label.c_str(), action.c_str());
      if (!item.accelerator.empty()) {
        const char* accels[] = {item.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(app, action.c_str(), accels);
      }
    }
    g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
    g_menu_append_submenu(menu, sub.title.c_str(), G_MENU_MODEL(submenu));
  }
  for (GMenu* m : owned) g_object_unref(m);
  return menu;
}

}  // namespace

void install_application_menu(GtkApplication* app, GtkWidget* window, WebKitWebView* view,
                              std::function<void()> quit) {
  auto* context = new MenuContext{window, view, std::move(quit)};
  g_object_set_data_full(G_OBJECT(window), "kova-menu-context", context,
                         [](gpointer p) { delete static_cast<MenuContext*>(p); });
  add_actions(app, context);
  GMenu* menu = build_menu_model(app);

  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), gtk_label_new(""));  // the title stays hidden
  GtkWidget* button = gtk_menu_button_new();
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(menu));
  gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), button);
  gtk_window_set_titlebar(GTK_WINDOW(window), header);
  // After the header bar: the system's window title stays "KovaExport".
  gtk_window_set_title(GTK_WINDOW(window), "KovaExport");
  g_object_unref(menu);
}

// Editing keys belong to the page while it has the focus (its text fields
// and key handlers need them); the application's other accelerators (Ctrl+Q,
// Ctrl+W, Ctrl+M) keep working everywhere.
gboolean route_editing_key(GtkWidget* window, WebKitWebView* view, GdkEventKey* event) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (!focus || !(focus == GTK_WIDGET(view) || gtk_widget_is_ancestor(focus, GTK_WIDGET(view)))) return FALSE;
  const GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  const guint key = gdk_keyval_to_lower(event->keyval);
  for (const auto& sub : application_menu()) {
    for (const auto& item : sub.items) {
      if (!is_editing_item(item.id) || item.accelerator.empty()) continue;
      guint k = 0;
      GdkModifierType m{};
      gtk_accelerator_parse(item.accelerator.c_str(), &k, &m);
      // The page gets the key first. A key it leaves unhandled comes back
      // here once more, no longer taken by the web view, and then runs the
      // menu's editing command (the web view has no undo of its own).
      if (gdk_keyval_to_lower(k) == key && m == mods) return gtk_window_propagate_key_event(GTK_WINDOW(window), event);
    }
  }
  return FALSE;
}

}  // namespace kova::app
