#pragma once
// The files of the player's the program could not read, kept aside for
// them; the safe write (platform/safe_write.h) writes over none of them.
#include <filesystem>
#include <functional>
#include <string>

namespace platform::fs {
// A file of the player's that the program found it could not read (not
// valid JSON, damaged, unreadable) is theirs until they decide: it is moved
// to "<file>.unread-<local time>" (a further "-N" when that is taken, N one
// past the highest there), a name no write, backup or clean-up of the
// program ever touches, so the program can start from its backup or
// defaults beside it. A name too long for the folder with that ending is
// shortened before it: its start, "~" and 24 hex digits of a hash of the
// whole name, and its extension. Bytes equal to those of an earlier kept
// copy of the same file are not kept twice: the new copy goes, and that
// earlier one is given, with `kept_before` set. Gives the name, or an empty
// path with the errno when the file could not be moved (it then stays
// where it is).
std::filesystem::path keep_unread(const std::filesystem::path& file, int* err = nullptr,
                                  bool* kept_before = nullptr);
// What the program uses in place of the file it could not read.
// Held: the program writes what it holds now over a file that broke
// while it ran.
enum class UsedInstead { Defaults, Backup, File, Held };
struct UnreadFile {
  std::filesystem::path file;  // where it was
  std::filesystem::path kept;  // where it is now; empty when it could not be moved
  std::string why;             // completes "<file> ...": "is not valid JSON"
  UsedInstead instead = UsedInstead::Defaults;
  bool kept_before = false;    // `kept` held the same bytes already
  int unmoved_err = 0;         // the errno of a move aside that failed
};
// keep_unread, one line on standard error naming both names and what is
// used instead (`instead_words`, "using the defaults"), and the player told
// through the listener below. Gives the record told. A file that can't be
// moved is left as it is: every safe write or commit of that name fails
// (CommitStep::LeftUnread, with the move's errno), as in a read-only folder,
// for as long as the same file is there; told once however often it is
// found so.
UnreadFile set_aside_unread(const std::filesystem::path& file, const std::string& why, UsedInstead instead,
                            const std::string& instead_words);
// True while `file` is one set_aside_unread could not move and left as it
// is.
bool left_unread(const std::filesystem::path& file);
// The player hears of a file that was not read (set aside, or refused as
// no file at all); the listener composes what they read. Any thread.
using UnreadListener = std::function<void(const UnreadFile& unread)>;
void set_unread_listener(UnreadListener listener);
void report_unread(const UnreadFile& unread);
}  // namespace platform::fs
