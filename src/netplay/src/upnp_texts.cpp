/*
 * Builds and reads the texts of the UPnP exchange, with no network traffic of its own. A search
 * reply goes through candidate_location and add_candidate to become a description URL,
 * choose_service turns the fetched description into a control URL and service type, and the SOAP
 * builders form the requests sent there. XML is searched as plain text, so a tag with attributes
 * or a namespace prefix isn't found. A URL from a device is kept only if its host is the one it
 * came from.
 */
#include "zvk/netplay/upnp_texts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/net.h"

namespace zvk::upnp {
namespace {
constexpr std::size_t kMaxUrl = 1023;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_http(std::string_view url) { return url.size() >= 7 && lower(url.substr(0, 7)) == "http://"; }

// 1 to 1,023 printable ASCII characters, none a space.
bool plain_text(std::string_view s) {
  return !s.empty() && s.size() <= kMaxUrl &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= 33 && c <= 126; });
}
}  // namespace

bool parse_url(std::string_view url, UrlParts& parts) {
  if (!is_http(url)) return false;
  std::string_view rest = url.substr(7);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  parts.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  const std::size_t colon = authority.find(':');
  parts.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) parts.port = std::string(authority.substr(colon + 1));
  return !parts.host.empty();
}

// In "<a> x </a>" the value runs from 3 to the closing tag at 6 and is trimmed to "x". An empty
// result means a missing or a blank element; closing tells them apart, as it is set only when both
// tags were found.
std::string xml_value(std::string_view xml, std::string_view tag, std::size_t from, std::size_t* closing) {
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  const std::size_t a = xml.find(open, from);
  if (a == std::string_view::npos) return {};
  const std::size_t b = xml.find(close, a + open.size());
  if (b == std::string_view::npos) return {};
  if (closing) *closing = b;
  std::string_view v = xml.substr(a + open.size(), b - a - open.size());
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  return std::string(v);
}

bool is_private_ipv4(std::string_view dotted) {
  const std::string t(dotted);
  unsigned b[4] = {};
  // The address parser checks the form first; sscanf alone would accept trailing text.
  if (!platform::net::ipv4(t, 0) || std::sscanf(t.c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]) != 4)
    return false;
  // The masks test ranges: 172.16 to 172.31, as 31 & 0xF0 is 16 but 32 & 0xF0 is 32, and 100.64 to
  // 100.127, the range shared behind a provider's router. All zeros counts as well, since it is no
  // reachable outside address.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 100 && (b[1] & 0xC0) == 64) || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
}

// MX lets a device delay its answer by up to 2 seconds, which fits the 2.5 seconds find_candidates
// listens. The empty line ends the request.
std::string search_datagram(std::string_view target) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: " +
         std::string(target) + "\r\n\r\n";
}

std::string candidate_location(std::string_view datagram, std::string_view sender) {
  if (datagram.size() <= 10) return {};
  // Header names may come in any case. Lowering keeps the length, so the position also holds in
  // the original, whose URL must keep its case.
  const std::size_t at = lower(datagram).find("\r\nlocation:");
  if (at == std::string::npos) return {};
  std::string_view value = datagram.substr(at + 11);
  value = value.substr(0, value.find("\r\n"));
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  UrlParts parts;
  // The host must equal the sender's address as text, so a URL with a host name is refused, as is
  // a sender outside the private ranges.
  if (!is_private_ipv4(sender) || !parse_url(value, parts) || parts.host != sender || !plain_text(value)) return {};
  return std::string(value);
}

// Keeps the order of arrival, which is the order attempt tries them in.
void add_candidate(std::vector<std::string>& candidates, const std::string& location) {
  if (!location.empty() && std::find(candidates.begin(), candidates.end(), location) == candidates.end())
    candidates.push_back(location);
}

// Walks the service elements in order and gives nothing when none offers a WAN connection with a
// control URL.
std::optional<Service> choose_service(std::string_view description, std::string_view candidate) {
  UrlParts where;
  if (!parse_url(candidate, where)) return std::nullopt;
  std::string base = xml_value(description, "URLBase");
  if (base.empty()) base = "http://" + where.host + ":" + where.port;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::size_t from = 0;
  for (;;) {
    std::size_t end = 0;
    const std::string service = xml_value(description, "service", from, &end);
    // A found closing tag lies after its opening tag and can't be at 0, so 0 means no further
    // service.
    if (end == 0) return std::nullopt;
    from = end;
    const std::string type = xml_value(service, "serviceType");
    // Matches part of the type, so the version number at its end doesn't matter.
    if (type.find("WANIPConnection") == std::string::npos && type.find("WANPPPConnection") == std::string::npos)
      continue;
    const std::string control = xml_value(service, "controlURL");
    if (control.empty()) continue;
    // The first service that gets this far decides, whatever follows.
    Service s;
    s.service_type = type;
    s.control_url = is_http(control) ? control : base + (control.front() == '/' ? "" : "/") + control;
    UrlParts at;
    // Both texts go into request headers, where a space or line break would change the request.
    // The control URL must stay on the host that gave the description.
    if (!plain_text(s.control_url) || !plain_text(s.service_type) || !parse_url(s.control_url, at) ||
        at.host != where.host)
      return std::nullopt;
    return s;
  }
}

// The arguments are ready-made XML elements and are inserted unescaped. The type must be the
// chosen service's own, as it names the action's namespace.
std::string soap_body(std::string_view action, std::string_view service_type, std::string_view arguments) {
  const std::string a(action);
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
         a + " xmlns:u=\"" + std::string(service_type) + "\">" + std::string(arguments) + "</u:" + a +
         "></s:Body></s:Envelope>";
}

// Ends in a line break because http_request appends its next header directly.
std::string soap_headers(std::string_view action, std::string_view service_type) {
  return "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + std::string(service_type) + "#" +
         std::string(action) + "\"\r\n";
}

// The outside and inside ports are the same number. An empty remote host admits players from any
// address, and the lease is in seconds, with 0 for no expiry.
std::string add_port_mapping_arguments(std::uint16_t port, std::string_view local_ipv4, std::string_view lease) {
  const std::string p = std::to_string(port);
  return "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + p +
         "</NewExternalPort><NewProtocol>UDP</NewProtocol><NewInternalPort>" + p +
         "</NewInternalPort><NewInternalClient>" + std::string(local_ipv4) +
         "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>Korvane "
         "netplay</NewPortMappingDescription><NewLeaseDuration>" +
         std::string(lease) + "</NewLeaseDuration>";
}

// Remote host, outside port and protocol together identify a mapping, so they must match those it
// was added with.
std::string delete_port_mapping_arguments(std::uint16_t port) {
  return "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(port) +
         "</NewExternalPort><NewProtocol>UDP</NewProtocol>";
}
}  // namespace zvk::upnp
