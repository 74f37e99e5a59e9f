/*
 * Builds the fixed application menu as plain data, a new copy for each call.
 */
#include "menu.hpp"

namespace kova::app {

std::vector<Submenu> application_menu() {
  // Its id is empty, which is what separator() tests; the same value is copied into both places
  // below.
  const MenuItem separator{};
  return {
      {"KovaExport", {{"about", "About KovaExport", ""}, separator, {kQuitMenuId, "退出 KovaExport", "<Primary>q"}}},
      {"编辑",
       {{"undo", "Undo", "<Primary>z"},
        {"redo", "Redo", "<Primary><Shift>z"},
        separator,
        {"cut", "Cut", "<Primary>x"},
        {"copy", "Copy", "<Primary>c"},
        {"paste", "Paste", "<Primary>v"},
        {"select-all", "Select All", "<Primary>a"}}},
      {"窗口", {{"minimize", "Minimize", "<Primary>m"}, {"close-window", "Close Window", "<Primary>w"}}},
  };
}

}  // namespace kova::app
