/*
 * Pins the text side of UPnP port mapping with plain strings, without any network traffic. The
 * tests follow the order of an exchange: a search datagram goes out, an answer yields a location,
 * the description behind it yields a control URL, and SOAP requests are built for that service.
 * Most tests are tables whose rows run under a SCOPED_TRACE, so a failure names its row. Strings
 * sent to a router are compared whole, since their exact bytes matter there.
 */
#include "zvk/netplay/upnp_texts.h"

#include <gtest/gtest.h>

namespace up = zvk::upnp;

TEST(UpnpUrl, SplitsOnlyHttpUrls) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    const char* port;
    const char* path;
  } cases[] = {
      {"http://192.168.1.1:5000/rootDesc.xml", true, "192.168.1.1", "5000", "/rootDesc.xml"},
      {"HTTP://192.168.1.1", true, "192.168.1.1", "80", "/"},
      {"http://router/ctl/IPConn?x=1", true, "router", "80", "/ctl/IPConn?x=1"},
      {"http://:5000/x", false, "", "5000", "/x"},
      {"https://192.168.1.1/x", false, "", "80", "/"},
      {"192.168.1.1/x", false, "", "80", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Made anew for each row, so a refused URL shows the defaults and not the parts of the row
    // before.
    up::UrlParts p;
    EXPECT_EQ(up::parse_url(c.url, p), c.ok);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.path, c.path);
  }
}

TEST(UpnpXml, ValuesAreTrimmedAndTagsLiteral) {
  // Each element after the two b's is a near miss: c carries an attribute, d has a namespace
  // prefix, and B differs from b only in case.
  const std::string xml = "<a><b>  one \r\n</b><b>two</b><c x=\"1\">no</c><ns:d>no</ns:d><B>no</B></a>";
  std::size_t closing = 0;
  // The fourth argument receives the offset of the closing tag, not the one past it. Passing that
  // offset back as the start of the next search is how a caller walks through repeated tags.
  EXPECT_EQ(up::xml_value(xml, "b", 0, &closing), "one");
  EXPECT_EQ(xml.substr(closing, 4), "</b>");
  EXPECT_EQ(up::xml_value(xml, "b", closing), "two");
  EXPECT_EQ(up::xml_value(xml, "c"), "");
  EXPECT_EQ(up::xml_value(xml, "d"), "");
  // A tag that is never closed gives an empty value, not the rest of the text.
  EXPECT_EQ(up::xml_value("<e>open only", "e"), "");
  EXPECT_EQ(up::xml_value(xml, "B"), "no");
}

TEST(UpnpSsdp, AnswersBecomeCandidatesOnlyWhenSound) {
  auto answer = [](const std::string& location) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLocation:   " + location + "\r\nST: x\r\n\r\n";
  };
  const std::string good = "http://192.168.1.1:5000/rootDesc.xml";
  struct Case {
    std::string datagram, sender, want;
  } cases[] = {
      {answer(good), "192.168.1.1", good},
      {"HTTP/1.1 200 OK\r\nLOCATION:" + good, "192.168.1.1", good},  // no line end after it
      {answer(good), "203.0.113.1", ""},                             // a public sender
      {answer("http://203.0.113.1:5000/d.xml"), "203.0.113.1", ""},
      {answer("http://100.64.0.9/d.xml"), "100.64.0.9", "http://100.64.0.9/d.xml"},
      {answer("http://172.16.0.1/d.xml"), "172.16.0.1", "http://172.16.0.1/d.xml"},
      {answer("http://172.32.0.1/d.xml"), "172.32.0.1", ""},
      {answer("http://192.168.1.2:5000/d.xml"), "192.168.1.1", ""},  // another host
      {answer("http://192.168.1.1/a b.xml"), "192.168.1.1", ""},
      {answer("http://192.168.1.1/" + std::string(1023 - 19, 'x')), "192.168.1.1",
       "http://192.168.1.1/" + std::string(1023 - 19, 'x')},
      {answer("http://192.168.1.1/" + std::string(1024 - 19, 'x')), "192.168.1.1", ""},
      {"HTTP/1.1 200 OK\r\nST: x\r\n\r\n", "192.168.1.1", ""},
      {"\r\nlocation:", "192.168.1.1", ""},
  };
  for (const Case& c : cases) {
    // Cut to 120 characters so that the rows with long URLs don't flood the failure message.
    SCOPED_TRACE(c.datagram.substr(0, 120));
    EXPECT_EQ(up::candidate_location(c.datagram, c.sender), c.want);
  }
  std::vector<std::string> list;
  // The list takes a repeated answer once and ignores the empty string, so the result of
  // candidate_location can be added without a check.
  up::add_candidate(list, up::candidate_location(answer(good), "192.168.1.1"));
  up::add_candidate(list, up::candidate_location(answer(good), "192.168.1.1"));
  up::add_candidate(list, "");
  EXPECT_EQ(list, std::vector<std::string>{good});
}

TEST(UpnpSsdp, SearchDatagramIsExact) {
  EXPECT_EQ(up::search_datagram("urn:schemas-upnp-org:device:InternetGatewayDevice:1"),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
            "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
}

// An unsuitable service type or an empty control URL moves the choice on to the next service. A
// control URL on another host than the candidate ends it instead, even when a usable service
// follows.
TEST(UpnpDescription, ChoosesTheFirstUsableWanService) {
  const std::string ip1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
  auto service = [](const std::string& type, const std::string& control) {
    return "<service><serviceType>" + type + "</serviceType><controlURL>" + control + "</controlURL></service>";
  };
  auto doc = [](const std::string& base, const std::string& services) {
    return "<root>" + (base.empty() ? std::string() : "<URLBase>" + base + "</URLBase>") + "<device>" + services +
           "</device></root>";
  };
  const std::string cand = "http://192.168.1.1:5000/rootDesc.xml";
  struct Case {
    const char* what;
    std::string description;
    std::string control;  // empty: given up
  } cases[] = {
      {"relative, no base", doc("", service(ip1, "/ctl/IPConn")), "http://192.168.1.1:5000/ctl/IPConn"},
      {"relative without slash", doc("", service(ip1, "ctl")), "http://192.168.1.1:5000/ctl"},
      {"base with slash", doc("http://192.168.1.1:49152/", service(ip1, "/c")), "http://192.168.1.1:49152/c"},
      {"absolute", doc("", service(ip1, "HTTP://192.168.1.1:6000/c")), "HTTP://192.168.1.1:6000/c"},
      {"other kinds skipped",
       doc("", service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3") +
                   service("urn:schemas-upnp-org:service:WANPPPConnection:1", "/ppp")),
       "http://192.168.1.1:5000/ppp"},
      {"empty control URL skipped", doc("", service(ip1, "") + service(ip1, "/second")),
       "http://192.168.1.1:5000/second"},
      {"first on another host gives up", doc("", service(ip1, "http://192.168.1.9/c") + service(ip1, "/c")), ""},
      {"base on another host", doc("http://10.0.0.1:5000", service(ip1, "/c")), ""},
      {"none", doc("", ""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = up::choose_service(c.description, cand);
    EXPECT_EQ(s ? s->control_url : "", c.control);
    if (s) {
      // Holds for both WANIPConnection:1 and WANPPPConnection:1 but not for Layer3Forwarding:1, so
      // it shows that the type returned belongs to the kind of service chosen.
      EXPECT_NE(s->service_type.find("Connection:1"), std::string::npos);
    }
  }
}

TEST(UpnpSoap, BodiesAndHeadersAreExact) {
  const std::string type = "urn:schemas-upnp-org:service:WANIPConnection:1";
  EXPECT_EQ(up::soap_body("GetExternalIPAddress", type, ""),
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:GetExternalIPAddress "
            "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"></u:GetExternalIPAddress></s:Body></"
            "s:Envelope>");
  EXPECT_EQ(up::soap_headers("AddPortMapping", type),
            "Content-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"\r\n");
  // The one port number serves as both the external and the internal port, and the lease time goes
  // in as the text given.
  EXPECT_EQ(up::add_port_mapping_arguments(47000, "192.168.1.20", "7200"),
            "<NewRemoteHost></NewRemoteHost><NewExternalPort>47000</NewExternalPort><NewProtocol>UDP</NewProtocol>"
            "<NewInternalPort>47000</NewInternalPort><NewInternalClient>192.168.1.20</NewInternalClient>"
            "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Korvane netplay</NewPortMappingDescription>"
            "<NewLeaseDuration>7200</NewLeaseDuration>");
  // Deleting names the mapping by remote host, external port and protocol, so these three must
  // stay the same as in the add request above.
  EXPECT_EQ(up::delete_port_mapping_arguments(47000),
            "<NewRemoteHost></NewRemoteHost><NewExternalPort>47000</NewExternalPort><NewProtocol>UDP</NewProtocol>");
}

TEST(UpnpAddress, PrivateRanges) {
  for (const char* a : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.1", "100.64.0.1", "100.127.1.1", "0.0.0.0"})
    EXPECT_TRUE(up::is_private_ipv4(a)) << a;
  for (const char* a : {"172.32.0.1", "100.128.0.1", "8.8.8.8", "192.169.0.1", "unknown", ""})
    EXPECT_FALSE(up::is_private_ipv4(a)) << a;
}
