#pragma once
// Looks once per run, in the background, for a release newer than the
// running one. The release document's address comes from KORVANE_RELEASES
// (an HTTPS URL; empty or unset: no check).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::update {
void set_current_version(const std::string& version);
const std::string& current_version();
// Starts the check on its first call only.
void start_check();
// "" until a newer release is known, then its numbers joined by ".".
std::string newest_version();
// The background thread's body.
void check_thread(std::string version);

// Up to four numbers of a version text ("v1.2.3-beta" gives 1, 2, 3).
std::vector<int> version_list(std::string_view text);
// True when `tag` names a later version than `running`; false when either has no digits.
bool is_newer(std::string_view tag, std::string_view running);
// The largest release answer read. A release's notes run to 125,000
// characters (six bytes each when escaped) and it carries up to 1,000
// assets of about 2 KB each: the largest honest answer is near 3 MiB.
inline constexpr std::size_t kMaxReleaseAnswerBytes = std::size_t{4} << 20;
// The top-level "tag_name" string of a release document (the first, should
// it repeat), its letters, digits and "-._" up to 24 of them; empty unless
// the body is one whole JSON document (an answer cut short anywhere is
// none) holding such a member. A "tag_name" inside a nested object (an
// asset's, the author's) is not the release's.
std::string tag_from(std::string_view body);

void reset_for_tests();
}  // namespace zvk::update
