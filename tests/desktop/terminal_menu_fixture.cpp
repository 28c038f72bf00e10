// A small program on the terminal menu layer, run by the terminal menu tests: a fixed menu
// whose entries answer clicks through the layer (the tooltip is the status line) and a
// notification backend that prints through the layer, as the program's entry wires it.
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "desktop/terminal/terminal_menu_layer.h"
#include "notify/notify.h"

namespace {

using tarnwick::desktop::MenuItem;
using tarnwick::desktop::terminal::TerminalMenuLayer;

class TerminalNotifications : public tarnwick::notify::Backend {
 public:
  explicit TerminalNotifications(TerminalMenuLayer& layer) : layer_(layer) {}
  void show(std::string_view, const tarnwick::notify::Notification& notification) override {
    layer_.printNotification(notification.title, notification.message, notification.error);
  }

 private:
  TerminalMenuLayer& layer_;
};

}  // namespace

int main() {
  TerminalMenuLayer layer;
  tarnwick::notify::Notifier notifier(std::make_shared<TerminalNotifications>(layer));
  std::thread receiver;

  auto onReady = [&] {
    layer.SetTooltip("Starting");
    MenuItem& start = layer.AddMenuItem("Start", "");
    MenuItem& nodes = layer.AddMenuItem("Nodes", "");
    MenuItem& nodeA = layer.AddSubMenuItemCheckbox(nodes, "node-a", "", true);
    MenuItem& nodeB = layer.AddSubMenuItemCheckbox(nodes, "node-b", "", false);
    layer.Hide(layer.AddMenuItem("Secret", ""));
    MenuItem& greyed = layer.AddMenuItem("Greyed", "");
    layer.Disable(greyed);
    layer.AddMenuItem("Nobody listens", "");  // no receiver ever waits on it
    MenuItem& notifyEntry = layer.AddMenuItem("Notify", "");
    MenuItem& counter = layer.AddMenuItem("Counter 0", "");
    layer.AddSeparator();
    MenuItem& quit = layer.AddMenuItem("Quit", "");

    receiver = std::thread([&, channels = std::array{&start.clicked(), &nodeA.clicked(), &nodeB.clicked(),
                                                     &notifyEntry.clicked(), &counter.clicked(), &quit.clicked()}] {
      while (auto index = tarnwick::desktop::receiveAny(channels)) {
        switch (*index) {
          case 0: layer.SetTooltip("Clicked: Start"); break;
          case 1:
          case 2: {
            MenuItem& chosen = *index == 1 ? nodeA : nodeB;
            layer.Check(chosen);
            layer.Uncheck(*index == 1 ? nodeB : nodeA);
            layer.SetTooltip(std::string("Clicked: ") + (*index == 1 ? "node-a" : "node-b"));
            break;
          }
          case 3: notifier.info("Tarnwick", "hello from the backend"); break;
          case 4:
            // As many changes as the tray's slots, with a little work between them.
            for (int i = 1; i <= 136; ++i) {
              layer.SetTitle(counter, "Counter " + std::to_string(i));
              std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            break;
          case 5: layer.Quit(); break;
        }
      }
    });
    // "Ready" once clicks have a receiver, so a test that waits for it never types too early.
    for (int waited = 0; !quit.clicked().hasReceiver() && waited < 5000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    layer.SetTooltip("Ready");
  };
  auto onExit = [] {
    std::fputs("exit callback ran\n", stdout);
    std::fflush(stdout);
  };

  layer.Run(onReady, onExit);
  receiver.join();
  return 0;
}
