#pragma once
// A join-code service on loopback with real state: hosts register and get
// a code and a token, joiners look codes up and are handed to the host's
// next poll, hosts close their codes, public games are listed.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kit/http_server.h"

namespace kit {
class JoinCodeService {
 public:
  JoinCodeService();
  std::string base_url() const { return server_.base_url(); }
  HttpServer& server() { return server_; }
  bool has_code(const std::string& code) const;

 private:
  struct Game {
    std::string token, addr, local, tag, version, name;
    bool is_public = false;
    int players = 1;
    std::vector<std::string> waiting_joiners;
  };
  HttpReply handle(const HttpRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, Game> games_;
  unsigned next_ = 0;
  HttpServer server_;  // last: its threads end before the state goes
};
}  // namespace kit
