#pragma once
// Looks once per run, in the background, for a release newer than the
// running one. The release document's address comes from KORVANE_RELEASES
// (an HTTPS URL; empty or unset: no check).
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
// The "tag_name" of a release document, found by plain text search; empty
// when its value's closing quote never came.
std::string tag_from(std::string_view body);
// A whole JSON document: a reply cut short anywhere is none.
bool whole_document(std::string_view body);

void reset_for_tests();
}  // namespace zvk::update
