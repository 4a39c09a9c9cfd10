/*
 * Follows a SharedSettings record from a host's options to the code that reads the agreed values.
 * Options set through set_option are packed, host_settings adjusts them for the session, and
 * clamp_received bounds what arrives. apply_settings then publishes the record, which
 * active_settings and the config getters read back. Tests that depend on option values build an
 * Options first, since set_option reaches the configs through World's static cfg and needs them
 * registered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "n64os/renderer.h"
#include "settings_fixture.h"
#include "zvk/config/getters.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/settings.h"

namespace np = zvk::netplay;
namespace zc = zvk::config;
using settings_fixture::World;

namespace {
void set_option(const char* section, const char* id, runtime::config::OptionValue v) {
  auto& c = World::cfg(section);
  // Setting and committing go together, so an option that holds edits as pending takes the new
  // value before the test reads it.
  c.set_value(id, std::move(v));
  c.commit_pending_option(id);
}

// A world with every option at its default and every switch off.
struct Options {
  World world;
  // The world member is constructed before this body runs. The tabs are then created and finalized
  // before any option is set, and the switches are turned off so that a test sees only the flags
  // it turns on itself.
  Options() {
    zc::create_settings_tabs();
    ui::config::finalize();
    for (const auto& row : zc::option_switch_table) set_option(row.section, row.option, false);
    for (unsigned p = 0; p < 4; ++p) set_option("general", zc::look_spring_option_id(p).c_str(), false);
  }
};
}  // namespace

TEST(SharedSettings, HostUnlockChoiceAndExtraModes) {
  np::Session s;
  np::SharedSettings packed;
  // 0x21 is bits 0 and 5. The host drops bit 5 in both cases and keeps bit 0; unlock_all adds 0x4E
  // (bits 1, 2, 3 and 6), giving 0x4F, or 0x01 without it.
  packed.shared_flags = 0x21;
  s.unlock_all = true;
  EXPECT_EQ(np::host_settings(s, packed).shared_flags, 0x4Fu);
  s.unlock_all = false;
  EXPECT_EQ(np::host_settings(s, packed).shared_flags, 0x01u);
}

TEST(SharedSettings, HostPacksItsOptions) {
  Options o;
  np::Session s;
  set_option("unlocks", "extra_modes", true);
  set_option("cheats", "unlimited_ammo", true);
  set_option("sound", "custom_music", true);  // not shared
  // The explicit std::uint32_t fixes the type the OptionValue is built from; switches pass a bool
  // and the field of view a double.
  set_option("enhancements", "weapon_rule", runtime::config::OptionValue(std::uint32_t{3}));
  set_option("graphics", "field_of_view", 100.0);
  set_option("graphics", "ar_option", runtime::config::OptionValue(std::uint32_t{1}));
  // This local override becomes bit 0 of look_spring_bits. Peer 2 adds bit 2 because its slot is
  // in use, while peer 3 adds nothing, hence 0b101.
  set_option("general", "look_spring_override", true);
  s.peers[2].in_use = 1;
  s.peers[2].look_spring = 1;
  s.peers[3].look_spring = 1;  // not in use
  np::SharedSettings packed;
  np::pack_settings(packed);
  EXPECT_EQ(packed.shared_flags, (1u << 4) | (1u << 5));
  const np::SharedSettings sent = np::host_settings(s);
  EXPECT_EQ(sent.shared_flags, 0x4Eu | (1u << 4));  // the unlocks on, extra modes off
  EXPECT_EQ(sent.weapon_rule, 3u);
  EXPECT_EQ(sent.field_of_view, 100.0f);
  EXPECT_EQ(sent.widescreen, 1u);
  EXPECT_EQ(sent.look_spring_bits, 0b101u);
  EXPECT_EQ(sent.load_profiles, 0u);
}

TEST(SharedSettings, ReceivedValuesAreKeptInRange) {
  // Rules above 5 fall back to 0. A finite field of view is limited to 60 through 120, so 150
  // becomes 120 and 10 becomes 60, but NaN and infinity become 90 instead of the nearest limit.
  struct Case {
    std::uint32_t rule;
    float fov;
    std::uint32_t rule_after;
    float fov_after;
  } cases[] = {{9, 150.0f, 0, 120.0f}, {5, 10.0f, 5, 60.0f}, {6, NAN, 0, 90.0f},
               {1, INFINITY, 1, 90.0f}, {0, 74.6f, 0, 74.6f}};
  for (const Case& c : cases) {
    // Beyond the rule and the view, only bit 5 of the flags is cleared and load_profiles is
    // reduced from 5 to 1; a widescreen of 7 and the look-spring bits pass unchanged.
    np::SharedSettings r{0xFFFFFFFF, c.rule, 0b1010, c.fov, 7, 5};
    const np::SharedSettings k = np::clamp_received(r);
    EXPECT_EQ(k.weapon_rule, c.rule_after) << c.rule;
    EXPECT_EQ(k.field_of_view, c.fov_after) << c.fov;
    EXPECT_EQ(k.shared_flags, 0xFFFFFFDFu);
    EXPECT_EQ(k.load_profiles, 1u);
    EXPECT_EQ(k.widescreen, 7u);
    EXPECT_EQ(k.look_spring_bits, 0b1010u);
  }
}

TEST(SharedSettings, Summary) {
  np::SharedSettings r{(1u << 4) | (1u << 1), 2, 0, 90.0f, 0, 0};
  EXPECT_EQ(np::settings_text(r),
            "All Levels\nUnlimited Ammo\nLoadout Restrictions: Bullet\nAspect Ratio: Original (4:3)\n");
  // Bits without a label add no line even with all 32 set. Rule 0 is left out as well, and 74.6 is
  // rounded to 75; the record above shows that a view of 90 and load_profiles of 0 print nothing.
  np::SharedSettings all{0xFFFFFFFF, 0, 0, 74.6f, 1, 1};
  EXPECT_EQ(np::settings_text(all),
            "All Levels\nAll Characters\nAll Weapons\nExtra Modes\nAll Skins\nUnlimited Ammo\nInfinite Health\n"
            "Moon Jump\nRapid Fire\nSemi-Auto\nInfinite Time\nAll Music\nDemo\nAspect Ratio: Widescreen\n"
            "Load Profiles: On\nField of View: 75\n");
  // A record no host sends still gives a line and no overflow.
  np::SharedSettings odd{0, 6, 0, NAN, 0, 0};
  EXPECT_EQ(np::settings_text(odd), "Aspect Ratio: Original (4:3)\nField of View: nan\n");
}

TEST(SharedSettings, AppliedRecordAnswersTheOptionGetters) {
  Options o;
  // Local values differ from the record on purpose: rule 4 against 2, and moon jump on against its
  // bit being clear. The getters can therefore match only by reading the applied record.
  set_option("graphics", "no_menu_scanlines", true);
  set_option("cheats", "moon_jump", true);
  set_option("enhancements", "weapon_rule", runtime::config::OptionValue(std::uint32_t{4}));
  zc::set_session_port(&np::options_port());
  np::Session& s = np::default_session();

  np::SharedSettings record{(1u << 12) | (1u << 20) | (1u << 3) | (1u << 5), 2, 0b0100, 110.0f, 1, 0};
  np::apply_settings(record);
  const np::SharedSettings* active = np::active_settings();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->shared_flags, 1u | (1u << 3) | (1u << 5));  // 12 and 20 cleared, 0 from the local option
  EXPECT_EQ(np::active_settings(s), active);
  EXPECT_TRUE(zc::option_enabled(0));
  EXPECT_TRUE(zc::option_enabled(3));
  EXPECT_FALSE(zc::option_enabled(8));  // the local moon jump does not count
  EXPECT_FALSE(zc::option_enabled(12));
  EXPECT_EQ(zc::weapon_rule(), 2u);
  EXPECT_EQ(zc::field_of_view(), 110.0f);
  EXPECT_TRUE(zc::look_spring_override(2));
  EXPECT_FALSE(zc::look_spring_override(0));
  EXPECT_TRUE(zc::session_lock());
  EXPECT_EQ(n64os::renderer::current_graphics_config().ar_option, 1);

  // A later apply publishes a new record; the one a reader holds stays whole.
  record.widescreen = 0;
  record.weapon_rule = 5;
  np::apply_settings(record);
  // The old pointer must still read rule 2 after the second apply, so publishing may not overwrite
  // the record in place.
  EXPECT_EQ(active->weapon_rule, 2u);
  EXPECT_EQ(np::active_settings()->weapon_rule, 5u);
  EXPECT_EQ(zc::weapon_rule(), 5u);
  EXPECT_EQ(n64os::renderer::current_graphics_config().ar_option, 0);
}

TEST(SharedSettings, ReadersOnOtherThreadsWhileApplying) {
  np::Session s;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Each record is written with rule == look-spring bits; a reader
        // must never see them differ.
        if (const np::SharedSettings* r = np::active_settings(s); r && r->weapon_rule != r->look_spring_bits) ++torn;
      }
    });
  }
  // The two compared fields get the same i, so a mismatch means a reader saw parts of two records.
  // Readers may start before the first publish, which is why they test for null.
  for (std::uint32_t i = 0; i < 2000; ++i) s.active.publish({0, i, i, 90.0f, 0, 0});
  // The readers loop until this is set, so joining them first would never return.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(np::active_settings(s)->weapon_rule, 1999u);
}
