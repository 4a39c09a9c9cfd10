// Hosts and leaves on command, as the lobby would, for the real-router run:
// one command per line on standard input, one answer line each.
//   host PORT   start a mapping attempt for PORT from the local address
//   wait        the status once the attempt has one (empty after 15 s)
//   status      the status as it stands
//   leave       stop_mapping
//   exit        the program's exit path, then end
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/net.h"
#include "platform/time.h"
#include "zvk/netplay/upnp.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "host") {
      int port = 0;
      words >> port;
      const std::string local = platform::net::local_ipv4();
      zvk::upnp::start_mapping(port, local);
      std::cout << "hosting from " << local << std::endl;
    } else if (command == "wait") {
      const std::int64_t end = platform::time::monotonic_ns() + 15'000'000'000;
      while (zvk::upnp::status_text().empty() && platform::time::monotonic_ns() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::cout << zvk::upnp::status_text() << std::endl;
    } else if (command == "status") {
      std::cout << zvk::upnp::status_text() << std::endl;
    } else if (command == "leave") {
      zvk::upnp::stop_mapping();
      std::cout << "left" << std::endl;
    } else if (command == "exit") {
      zvk::upnp::unmap_at_exit();
      return 0;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}
