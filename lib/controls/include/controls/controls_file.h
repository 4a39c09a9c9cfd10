#pragma once
// "controls.json": every profile and the remembered controller-to-profile
// choices. Loaded once at start-up after the default bindings are set;
// saved whenever bindings change. Another copy of the program may share the
// file: a save takes the folder's lock, reads the file again and puts over it
// only what this copy changed since it read or last wrote it (and what the
// file lacks), so two copies never undo each other's bindings; a copy that
// changed nothing leaves the file as it is.
#include <filesystem>
#include <istream>
#include <string>

#include <nlohmann/json.hpp>

#include "controls/profiles.h"

namespace controls {

// Creates the single-player profiles and reads the file. A file that does
// not parse or holds values of the wrong type is set aside for the player
// (platform::fs::set_aside_unread) and passed over for its ".bak" copy,
// then for the default bindings; one that is no file at all is left where
// it is, refused with one line. Either reaches the player through
// platform::fs::report_unread, a refusal only when no backup stood in.
// True when a file was read completely.
bool load_controls_config(const std::filesystem::path& path);
bool save_controls_config(const std::filesystem::path& path);

// Reads value[member] into the profile; false (nothing changed) when value is
// not an object, has no such member, or holds a binding of the wrong type.
bool read_profile_mappings(const nlohmann::json& value, int profile, int device, const std::string& member);
// Throws nlohmann::json::exception or std::runtime_error on a malformed guid.
ControllerIdentity identity_from_json(const nlohmann::json& guid);

// One JSON value from the stream; text after it is not examined.
bool parse_json_stream(std::istream& in, nlohmann::json& out);
bool read_json_with_backup(const std::filesystem::path& path, nlohmann::json& out);
bool write_json_with_backup(const std::filesystem::path& path, const nlohmann::json& value);

}  // namespace controls
