#pragma once
// The join-code service client. A host registers its game and gets a code
// and a token; a joiner looks a code up and gets the host's addresses; the
// host polls for joiners, closes the code at the start, and may list its
// game publicly. Every request runs on a detached thread of its own; the UI
// thread polls the shared state and never waits on the network.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zvk/netplay/requests.h"

namespace zvk::netplay {
struct Session;

// KORVANE_MATCHMAKER when set and not empty, else the built-in URL; trailing
// slashes removed. Read again at every use; empty means no service.
std::string matchmaker_url();
// The build hash as eight lower-case hex digits.
std::string build_tag(const Session& session);

// Replaces the session's Getting and starts its thread: STUN on a handle of
// the session socket, then the registration (hosting) or the lookup of
// `code`. A thread that cannot start ends the request at once as failed.
void start_getting(Session& session, bool hosting, std::string code);
std::shared_ptr<Asking> start_asking(std::string url);

// Asks for the public list unless there is no service or a request is out.
void request_public_list(Session& session);
void request_public_list();
// Takes in a finished list answer, copies the list out; the list status.
std::int32_t public_games(Session& session, std::vector<PublicGame>& list);
std::int32_t public_games(std::vector<PublicGame>& list);

std::string join_code();
std::string join_code_status();
// Sends the close request when there is a code, then forgets code, token
// and the outstanding poll.
void close_code(Session& session);
std::string version_mismatch_text(const Session& session, std::string_view host_version);

// What a failed registration or lookup tells the player, from its answer.
std::string getting_error_text(const Session& session, std::string_view body);
// The rows of a list answer: at most 20 well-formed ones, names cleaned.
std::vector<PublicGame> parse_public_list(std::string_view answer);

// Tests make the next thread starts fail, as an exhausted system would.
void fail_thread_starts_for_tests(bool fail);
}  // namespace zvk::netplay
