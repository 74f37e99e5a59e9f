#pragma once
// The application menu as data: the window shell builds its menu from it.

#include <string>
#include <vector>

namespace kova::app {

struct MenuItem {
  std::string id;           // the action; empty for a separator
  std::string label;
  std::string accelerator;  // e.g. "<Primary>q"; empty for none
  bool separator() const { return id.empty(); }
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

inline constexpr const char* kQuitMenuId = "kova-quit";

// "KovaExport" (About, the quit item), "编辑" (Undo … Select All), "窗口"
// (Minimize, Close Window). The quit item is the program's own, so Ctrl+Q
// always reaches the quit guard.
std::vector<Submenu> application_menu();

}  // namespace kova::app
