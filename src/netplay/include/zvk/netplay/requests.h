#pragma once
// Shared state of the background requests to the join-code service. Each
// is owned together by its thread and the lobby side; the thread writes
// its outcome in one step under the mutex, the lobby copies it out under
// the same mutex.
#include <cstdint>
#include <mutex>
#include <string>

namespace zvk::netplay {
// A host's registration or a joiner's code lookup, preceded by STUN.
struct Getting {
  std::mutex mutex;
  bool stun_finished = false;  // the thread no longer touches the session socket
  bool done = false;           // ok, answer and error_text are valid
  bool ok = false;
  std::string answer;
  std::string error_text;  // empty on success
};

// Any other single request.
struct Asking {
  std::mutex mutex;
  bool done = false;
  bool ok = false;
  std::string answer;
};

struct PublicGame {
  std::string code;  // six letters or digits
  std::int32_t players = 0;
  std::string name;  // sanitised, at most 24 characters
};
}  // namespace zvk::netplay
