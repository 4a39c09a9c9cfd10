#pragma once
// The routers' own small HTTP/1.0 client and the SOAP action on top of it.
// One request per connection, 3 s socket time-outs, at most 10 s of
// receiving and about 256 KiB of response; headers are not interpreted.
#include <string>
#include <string_view>

namespace zvk::upnp {
// True when a response with a status line and a header end arrived,
// whatever its status.
bool http_request(std::string_view url, std::string_view method, std::string_view extra_headers,
                  std::string_view body, std::string& response_body, int& status);
// True only for an exchange that ended with status 200.
bool soap_call(std::string_view control_url, std::string_view service_type, std::string_view action,
               std::string_view arguments, std::string& response);
}  // namespace zvk::upnp
