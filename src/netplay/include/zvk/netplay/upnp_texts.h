#pragma once
// The wire texts of UPnP port mapping and the readers of router answers:
// SSDP search datagrams and their answers, device descriptions, SOAP
// requests. Pure functions; the texts from routers are data.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::upnp {
struct UrlParts {
  std::string host;
  std::string port = "80";
  std::string path = "/";
};

// Only "http://" URLs (any case); the port stays as preset without a ':'.
bool parse_url(std::string_view url, UrlParts& parts);
// The trimmed text between "<tag>" and "</tag>" searched from `from`; empty
// when either is missing. `closing` gets where the closing tag starts.
std::string xml_value(std::string_view xml, std::string_view tag, std::size_t from = 0,
                      std::size_t* closing = nullptr);

// 10/8, 172.16/12, 192.168/16, 100.64/10 or 0.0.0.0.
bool is_private_ipv4(std::string_view dotted);

std::string search_datagram(std::string_view target);
// The location of an SSDP answer from `sender` (dotted) when it may become
// a candidate: a private sender, a URL on that very host, 1 to 1,023
// printable characters without a space. Empty otherwise.
std::string candidate_location(std::string_view datagram, std::string_view sender);
// Adds `location` unless it is empty or already there.
void add_candidate(std::vector<std::string>& candidates, const std::string& location);

struct Service {
  std::string control_url, service_type;
};
// The first WAN connection service of a description fetched from
// `candidate`, when its control URL lies on the candidate's host.
std::optional<Service> choose_service(std::string_view description, std::string_view candidate);

std::string soap_body(std::string_view action, std::string_view service_type, std::string_view arguments);
std::string soap_headers(std::string_view action, std::string_view service_type);
std::string add_port_mapping_arguments(std::uint16_t port, std::string_view local_ipv4, std::string_view lease);
std::string delete_port_mapping_arguments(std::uint16_t port);
}  // namespace zvk::upnp
