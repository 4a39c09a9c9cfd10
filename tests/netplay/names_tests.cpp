/*
 * Pins down how player names and socket addresses become display text: what is stripped or cut
 * from a typed name, and what stands in when a name or address is empty.
 */
#include <gtest/gtest.h>

#include "platform/net.h"
#include "zvk/netplay/names.h"
#include "zvk/netplay/session.h"

namespace np = zvk::netplay;

TEST(Names, Sanitised) {
  struct Case {
    // A view, since a const char* would end the NUL case at A before the function saw the rest.
    std::string_view text;
    std::size_t length;
    const char* expected;
  } cases[] = {
      {"Ann Lee!!", 64, "AnnLee!!"},
      {"abcdefghijklmnopqrst", 64, "abcdefghijkl"},
      {"Zo\xC3\xAB", 64, "Zo"},
      {"Bobby", 3, "Bob"},
      {std::string_view("A\0nn", 4), 4, "A"},
      {"' ! ? . , : ( ) _ -", 64, "'!?.,:()_-"},
      {"<script>", 64, "script"},
      {"   ###", 64, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(np::sanitize_name(c.text, c.length), c.expected) << c.text;
}

TEST(Names, PlayerNames) {
  np::Session s;
  s.player_names = {"Host", "Ann", "", ""};
  EXPECT_EQ(np::player_name(s, 0), "Host");
  EXPECT_EQ(np::player_name(s, 1), "Ann");
  EXPECT_EQ(np::player_name(s, 2), "Player 3");
  EXPECT_EQ(np::player_name(s, 7), "Player 8");
  // The number is index + 1 taken in 64 bits; in 32 it would wrap to Player 0.
  EXPECT_EQ(np::player_name(s, 0xFFFFFFFFu), "Player 4294967296");
}

TEST(Names, AddressText) {
  EXPECT_EQ(np::address_text(*platform::net::ipv4("192.168.1.20", 47000)), "192.168.1.20:47000");
  EXPECT_EQ(np::address_text(platform::net::Address{}), "-");
}
