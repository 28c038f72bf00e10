// A small tray for tests of the Windows menu layer from outside: the notification-area icon
// with a menu in the program's shape. Each click is printed as "clicked <title>" on
// standard error; "Quit" ends it. Prints "ready" once the menu is built.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "desktop/win32/tray_menu_layer.h"
#include "seed/seed.h"

using tarnwick::desktop::MenuItem;

int main() {
  tarnwick::seed::Load();
  tarnwick::desktop::win32::TrayMenuLayer layer;
  std::vector<std::thread> listeners;
  auto listen = [&](MenuItem& item, std::string title) {
    listeners.emplace_back([&layer, &item, title] {
      while (item.clicked().receive()) {
        std::fprintf(stderr, "clicked %s\n", title.c_str());
        if (title == "Quit") layer.Quit();
      }
    });
  };
  layer.Run(
      [&] {
        layer.SetIcon(tarnwick::seed::Get(tarnwick::seed::kIconIco));
        layer.SetTooltip("Tarnwick — stopped");
        MenuItem& status = layer.AddMenuItem("Status: Stopped ○", "");
        layer.Disable(status);
        listen(layer.AddMenuItem("Start", ""), "Start");
        MenuItem& nodes = layer.AddMenuItem("Nodes", "");
        listen(layer.AddSubMenuItemCheckbox(nodes, "香港 01", "", true), "香港 01");
        listen(layer.AddSubMenuItemCheckbox(nodes, "Tokyo & Osaka", "", false), "Tokyo & Osaka");
        MenuItem& settings = layer.AddMenuItem("Settings", "");
        listen(layer.AddSubMenuItemCheckbox(settings, "System Proxy", "", true), "System Proxy");
        listen(layer.AddSubMenuItemCheckbox(settings, "TUN Mode (Global)", "", false), "TUN Mode (Global)");
        layer.AddSeparator();
        listen(layer.AddMenuItem("Quit", ""), "Quit");
        std::fprintf(stderr, "ready\n");
      },
      [] { std::fprintf(stderr, "exit callback\n"); });
  for (auto& listener : listeners) listener.join();
  return 0;
}
