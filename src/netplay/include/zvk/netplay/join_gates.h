#pragma once
// The host's memory of the strangers that asked to join: which sources it
// answered lately, which it bars for a while, and which answered the
// challenge it sent them while every seat was held. Its answers are
// rationed, and it holds as many sources as the ration lets through in the
// longest time a source must be remembered, forgetting the least recently
// heard first: a flood of sources can neither grow it nor make it forget a
// bar early.
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace zvk::netplay {
inline constexpr std::int64_t kNeverNs = INT64_MIN / 2;

struct JoinGate {
  std::int64_t last_answer = kNeverNs;  // any answer
  // A join from here that never followed through, by its nonce: what it
  // proved is only that it knows the nonce it chose, so the bar keeps out
  // that join again and no other from the same address.
  std::int64_t barred_until = 0;
  std::uint64_t barred_nonce = 0;
  // The challenges this source was sent lately while no seat was free for
  // it, the newest first: unpredictable values, and when they went. Whoever
  // receives here may return one, in the name of its own join, whichever
  // join's request it answered: a stranger writing this source blind sees
  // none, so its requests bring the host's answers only to whoever does read
  // here.
  struct Sent {
    std::uint64_t value = 0;  // 0: returned, or none
    std::int64_t at = 0;
  };
  std::array<Sent, 2> challenges{};
  // The join that returned one from here (0: none): it hears here, and its
  // requests from here count as proven. `asking_since`: when the earliest
  // challenge it returned went, the time it has waited since at least.
  std::uint64_t proven_nonce = 0;
  std::int64_t asking_since = 0;
};

class JoinGates {
 public:
  // Answers a second at most; a tenth of them may go out at once.
  static constexpr std::int64_t kAnswersPerSecond = 2000;
  // The longest a source must be remembered: a bar, and the time the hold
  // of an unconfirmed seat took before it.
  static constexpr std::int64_t kRememberSeconds = 8;
  static constexpr std::size_t kCapacity = kAnswersPerSecond * kRememberSeconds;

  // The source's record, counted as heard now; nullptr when none is held.
  JoinGate* find(const std::string& source);
  // The source's record, a fresh one when none is held.
  JoinGate& note(const std::string& source);
  // Whether one more answer fits the ration at `now` (nanoseconds); takes it.
  bool take_answer(std::int64_t now);
  std::size_t size() const { return index_.size(); }
  void clear();

 private:
  using Order = std::list<std::pair<std::string, JoinGate>>;  // the most recently heard first
  Order order_;
  std::unordered_map<std::string, Order::iterator> index_;
  std::int64_t tokens_ = kAnswersPerSecond / 10;
  std::int64_t tokens_at_ = kNeverNs;
};
}  // namespace zvk::netplay
