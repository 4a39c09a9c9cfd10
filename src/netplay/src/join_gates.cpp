/*
 * Keeps one JoinGate per source in a table of limited size that forgets the least recently used,
 * and limits answers to all sources together with one token bucket. The list holds the gates,
 * newest first, and the index holds iterators into it, which splicing leaves valid.
 */
#include "zvk/netplay/join_gates.h"

#include <algorithm>

namespace zvk::netplay {
namespace {
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kBurst = JoinGates::kAnswersPerSecond / 10;
constexpr std::int64_t kNsPerAnswer = kSecond / JoinGates::kAnswersPerSecond;
}  // namespace

JoinGate* JoinGates::find(const std::string& source) {
  const auto it = index_.find(source);
  if (it == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->second;
}

JoinGate& JoinGates::note(const std::string& source) {
  if (JoinGate* held = find(source)) return *held;
  if (index_.size() >= kCapacity) {
    // Must come before pop_back, as the key is read from the list's last entry.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(source, JoinGate{});
  index_.emplace(source, order_.begin());
  return order_.front().second;
}

bool JoinGates::take_answer(std::int64_t now) {
  if (tokens_at_ == kNeverNs) tokens_at_ = now;
  // Whole answers only: the time of the part of one not yet earned is kept.
  const std::int64_t earned = std::max<std::int64_t>(0, now - tokens_at_) / kNsPerAnswer;
  tokens_at_ += earned * kNsPerAnswer;
  tokens_ = std::min(kBurst, tokens_ + earned);
  // A full bucket earns nothing more, so idle time isn't saved up.
  if (tokens_ >= kBurst) tokens_at_ = std::max(tokens_at_, now);
  if (tokens_ == 0) return false;
  --tokens_;
  return true;
}

void JoinGates::clear() {
  index_.clear();
  order_.clear();
  tokens_ = kBurst;
  tokens_at_ = kNeverNs;
}
}  // namespace zvk::netplay
