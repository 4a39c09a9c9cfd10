// Program entry. The start-up order grows here as the runtime, the settings
// and the renderer land.
#include <cstdio>

#include "platform/init.h"
#include "platform/message_box.h"

int main(int argc, char** argv) {
  platform::init(argc, argv);
  platform::message_box(platform::BoxIcon::Information, "Korvane: Skarnel PC",
                        "The game runtime is not built yet: there is nothing to start.");
  std::fprintf(stderr, "[ZVK] closed normally\n");
  return 0;
}
