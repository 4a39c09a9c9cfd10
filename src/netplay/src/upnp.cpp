/*
 * Asks the local router over UPnP to forward a UDP port, and later withdraws the request.
 * start_mapping runs discovery on a detached thread, then attempt takes each candidate in turn:
 * fetch its description, pick a service, add the mapping, record it in the shared State.
 * stop_mapping and unmap_at_exit take that record out and send the deletion. One mutex guards the
 * State and is not held during network calls. Each attempt carries the generation it was given,
 * and its outcome is kept only while that number is still current.
 */
#include "zvk/netplay/upnp.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/net.h"
#include "platform/time.h"
#include "zvk/netplay/upnp_http.h"
#include "zvk/netplay/upnp_texts.h"

namespace zvk::upnp {
namespace {
struct State {
  std::mutex mutex;
  // Raised by each start and each removal. An attempt holding an older number can no longer set
  // the status or record a mapping.
  std::uint32_t generation = 0;
  std::string status;
  // Set when an attempt records its mapping, cleared by take_mapping. The port and the two strings
  // below have a meaning only while it is true.
  bool mapped = false;
  std::uint16_t mapped_port = 0;
  std::string control_url, service_type;
};

// Attempt and removal threads are detached and may still run when the
// program ends: each holds its own reference, so exit never destroys the
// mutex or a string under one of them.
std::shared_ptr<State> state() {
  static const std::shared_ptr<State> s = std::make_shared<State>();
  return s;
}

constexpr const char* kSearchTargets[3] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                           "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
                                           "urn:schemas-upnp-org:service:WANIPConnection:1"};
// Counted from the last search sent. With silent 250 ms waits that is about ten rounds, and the
// loop can overrun by about one wait.
constexpr std::int64_t kDiscoveryNs = 2'500'000'000;
constexpr std::chrono::milliseconds kDiscoveryWait{250};

bool is_ipv4(const std::string& text) { return platform::net::ipv4(text, 0).has_value(); }

// Cuts at the last colon, so a.b.c.d:1900 leaves a.b.c.d, the form candidate_location compares
// with a URL's host.
std::string sender_dotted(const platform::net::Address& from) {
  const std::string t = platform::net::text(from);
  const std::size_t colon = t.rfind(':');
  return colon == std::string::npos ? std::string() : t.substr(0, colon);
}

// The comparison and the write share one lock, so a start or stop can't slip in between and have
// its cleared status overwritten by an old attempt.
void set_status_in(State& s, std::uint32_t generation, const std::string& text) {
  std::lock_guard lock(s.mutex);
  if (generation == s.generation) s.status = text;
}

void attempt(State& s, const MappingArgs& args, const std::vector<std::string>& candidates);
}  // namespace

std::string opened_sentence(std::uint16_t port, const std::string& outside) {
  const std::string p = std::to_string(port);
  // An empty outside address means the router didn't tell, which gives the plain sentence without
  // the warning.
  if (!outside.empty() && is_private_ipv4(outside))
    return "Your router opened UDP port " + p + " for this game (UPnP), but it's behind another router or your "
           "internet provider's (its outside address is " + outside + "): players over the internet may still not "
           "get through.";
  return "Your router opened UDP port " + p + " for this game (UPnP).";
}

// Returns at once. The status stays empty until the attempt ends with a sentence for success or
// failure.
void start_mapping(std::int32_t port, const std::string& local_address) {
  const std::shared_ptr<State> s = state();
  std::uint32_t generation;
  {
    std::lock_guard lock(s->mutex);
    // The thread must carry the raised number: with the old one its own mapping would count as
    // outdated and be removed.
    generation = ++s->generation;
    s->status.clear();
  }
  // The thread outlives this call, so it captures the shared pointer and its own copy of the
  // arguments, no references.
  std::thread([s, args = MappingArgs{generation, port, local_address}] {
    attempt(*s, args, find_candidates(args.local_address));
  }).detach();
}

namespace {
// Takes the recorded mapping out of the state, if any.
bool take_mapping(State& s, RemovalArgs& removal) {
  std::lock_guard lock(s.mutex);
  // Raised even when nothing is mapped yet: an attempt still under way then finds itself outdated
  // and removes its own mapping.
  ++s.generation;
  s.status.clear();
  if (!s.mapped) return false;
  // Cleared under the lock, so of two callers just one gets the record and sends the deletion.
  s.mapped = false;
  removal = {s.control_url, s.service_type, s.mapped_port};
  return true;
}
}  // namespace

// The deletion runs on its own thread, so the caller doesn't wait for the router.
void stop_mapping() {
  const std::shared_ptr<State> s = state();
  RemovalArgs removal;
  if (take_mapping(*s, removal)) std::thread([removal = std::move(removal)] { unmap_port(removal); }).detach();
}

// Deletes on the calling thread, because a detached one could end with the process before its
// request went out. The caller may wait as long as http_request's time limits allow.
void unmap_at_exit() {
  RemovalArgs removal;
  if (take_mapping(*state(), removal)) unmap_port(removal);
}

std::string status_text() {
  const std::shared_ptr<State> s = state();
  std::lock_guard lock(s->mutex);
  return s->status;
}

std::uint32_t generation() {
  const std::shared_ptr<State> s = state();
  std::lock_guard lock(s->mutex);
  return s->generation;
}

// For text from outside an attempt. It is dropped without notice if the generation has moved on.
void set_status(std::uint32_t generation, const std::string& text) { set_status_in(*state(), generation, text); }

std::vector<std::string> find_candidates(const std::string& local_address) {
  std::vector<std::string> candidates;
  // A non-empty value becomes the single candidate as it stands, and no search is sent.
  if (const char* fixed = std::getenv("KORVANE_UPNP"); fixed != nullptr && fixed[0] != '\0') {
    candidates.emplace_back(fixed);
    return candidates;
  }
  // Without a local address the router would have no machine to forward to. The empty list makes
  // attempt report failure.
  if (local_address.empty()) return candidates;
  platform::net::Socket socket = platform::net::Socket::udp();
  if (!socket.valid()) return candidates;
  // On a machine with several networks the search must leave by the one that holds the local
  // address, since the router will forward to that address.
  if (is_ipv4(local_address)) socket.set_multicast_interface(local_address);
  socket.set_timeouts(kDiscoveryWait, kDiscoveryWait);
  // The literal is a valid address, so the result is used below without a check.
  const auto group = platform::net::ipv4("239.255.255.250", 1900);
  for (const char* target : kSearchTargets) {
    const std::string datagram = search_datagram(target);
    socket.send_to(std::as_bytes(std::span(datagram.data(), datagram.size())), *group);
  }
  // Taken after all three sends, so the last search gets the full waiting time too.
  const std::int64_t last_send = platform::time::monotonic_ns();
  std::array<std::byte, 2047> buffer;
  while (platform::time::monotonic_ns() - last_send < kDiscoveryNs) {
    platform::net::Address from;
    const long n = socket.receive_from(buffer, from);
    if (n <= 0) continue;  // the wait ended empty
    const std::string sender = sender_dotted(from);
    if (sender.empty()) continue;  // not IPv4
    // One router may answer several searches. A rejected reply yields an empty location, which
    // add_candidate ignores along with repeats.
    add_candidate(candidates, candidate_location(
                                  std::string_view(reinterpret_cast<const char*>(buffer.data()),
                                                   static_cast<std::size_t>(n)),
                                  sender));
  }
  socket.close();
  return candidates;
}

bool add_port_mapping_args(const std::string& control_url, const std::string& service_type, std::uint16_t port,
                           const std::string& local_address, const std::string& lease) {
  std::string response;
  return soap_call(control_url, service_type, "AddPortMapping",
                   add_port_mapping_arguments(port, local_address, lease), response);
}

// Does the work of start_mapping's thread on the calling thread, without raising the generation:
// args must hold the current one, or the new mapping is removed again at once.
void map_port(const MappingArgs& args) { attempt(*state(), args, find_candidates(args.local_address)); }
void map_port_with(const MappingArgs& args, const std::vector<std::string>& candidates) {
  attempt(*state(), args, candidates);
}

namespace {
// Tries the candidates in order and stops at the first that accepts the mapping. A candidate that
// fails at any earlier step just gives way to the next.
void attempt(State& state, const MappingArgs& args, const std::vector<std::string>& candidates) {
  State* const s = &state;
  // Keeps the low 16 bits, so the port must already lie within 0 to 65535: 70000 would become
  // 4464.
  const auto port = static_cast<std::uint16_t>(args.port);
  for (const std::string& candidate : candidates) {
    std::string description;
    int status = 0;
    if (!http_request(candidate, "GET", "", "", description, status) || status != 200) continue;
    const std::optional<Service> service = choose_service(description, candidate);
    if (!service) continue;
    // Asks for a two-hour lease first. Some routers accept only permanent mappings, so a refusal
    // is followed by a second try with lease 0. The candidate is passed over when both fail.
    if (!add_port_mapping_args(service->control_url, service->service_type, port, args.local_address, "7200") &&
        !add_port_mapping_args(service->control_url, service->service_type, port, args.local_address, "0")) {
      std::fprintf(stderr, "[NET] UPnP: the router (%s) wouldn't forward UDP port %u\n", candidate.c_str(),
                   static_cast<unsigned>(port));
      continue;
    }
    std::string outside, response;
    // The mapping already stands, so a failure here merely leaves the outside address unknown.
    if (soap_call(service->control_url, service->service_type, "GetExternalIPAddress", "", response)) {
      outside = xml_value(response, "NewExternalIPAddress");
      if (!is_ipv4(outside)) outside.clear();
    }
    bool current;
    {
      std::lock_guard lock(s->mutex);
      // Checked and recorded under one lock: a stop either finds the mapping recorded or has
      // already raised the generation, so one of the two sides takes on the removal.
      current = args.generation == s->generation;
      if (current) {
        s->mapped = true;
        s->mapped_port = port;
        s->control_url = service->control_url;
        s->service_type = service->service_type;
      }
    }
    if (!current) {
      // The host left or hosted again meanwhile: nobody else knows of
      // this mapping, so it goes at once.
      unmap_port({service->control_url, service->service_type, port});
      return;
    }
    std::fprintf(stderr, "[NET] UPnP: UDP port %u forwarded by %s (outside address %s)\n",
                 static_cast<unsigned>(port), candidate.c_str(), outside.empty() ? "unknown" : outside.c_str());
    // Compares the generation again, since a stop may have come after the lock was released.
    set_status_in(state, args.generation, opened_sentence(port, outside));
    return;
  }
  // Reached when the list was empty or no candidate accepted the mapping.
  set_status_in(state, args.generation, kNotOpened);
}
}  // namespace

// The outcome is ignored. The URL and service type must be those the mapping was added with.
void unmap_port(const RemovalArgs& args) {
  std::string response;
  soap_call(args.control_url, args.service_type, "DeletePortMapping", delete_port_mapping_arguments(args.port),
            response);
}
}  // namespace zvk::upnp
