#pragma once
// Asks the home router to forward the host's UDP game port, in the
// background, while hosting; the outcome is one sentence for the online
// menu. Nothing depends on it: hosting works the same without a mapping.
#include <cstdint>
#include <string>
#include <vector>

namespace zvk::upnp {
// Hosting began on `port`; `local_address` is the host's dotted IPv4
// address (may be empty). Any earlier attempt becomes stale.
void start_mapping(std::int32_t port, const std::string& local_address);
// Hosting ended: the status empties and a recorded mapping is removed in the
// background.
void stop_mapping();
// At program exit: a recorded mapping is removed on the calling thread
// (bounded by the client's time-outs), since no background removal would
// outlive the process and a lease-"0" mapping never expires.
void unmap_at_exit();
std::string status_text();
// The current attempt's generation (raised by every start and stop).
std::uint32_t generation();
// Replaces the status only while `generation` is the current attempt.
void set_status(std::uint32_t generation, const std::string& text);

struct MappingArgs {
  std::uint32_t generation = 0;
  std::int32_t port = 0;
  std::string local_address;
};
struct RemovalArgs {
  std::string control_url, service_type;
  std::uint16_t port = 0;
};
// The attempt: candidates, service, AddPortMapping, outside address.
void map_port(const MappingArgs& args);
// The attempt after discovery, over description URLs in order.
void map_port_with(const MappingArgs& args, const std::vector<std::string>& candidates);
// One DeletePortMapping; its result is not looked at.
void unmap_port(const RemovalArgs& args);
bool add_port_mapping_args(const std::string& control_url, const std::string& service_type, std::uint16_t port,
                           const std::string& local_address, const std::string& lease);
// The description URLs to try: KORVANE_UPNP alone when set, none without a
// local address, else the routers that answer an SSDP search within 2.5 s.
std::vector<std::string> find_candidates(const std::string& local_address);

// The sentences the menu shows.
inline constexpr const char* kNotOpened = "Your router didn't open the port by itself (UPnP is off or not there).";
std::string opened_sentence(std::uint16_t port, const std::string& outside_address);
}  // namespace zvk::upnp
