#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "activity/session_activity.h"
#include "changes/changes_service.h"
#include "server/entity_tag.h"
#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "server/routes/query_string.h"
#include "state.h"
#include "timestamp.h"
#include "tmux/naming.h"
#include "tmux/shared_session_list.h"
#include "tmux/tmux.h"
#include "transcripts/agent_turns.h"
#include "transcripts/conversation_delta.h"
#include "transcripts/subagent_files.h"
#include "transcripts/tail_preview.h"
#include "transcripts/threads.h"
#include "transcripts/tool_input.h"
#include "transcripts/tool_result_lookup.h"
#include "transcripts/transcript_ids.h"
#include "transcripts/turn_cache.h"

namespace vorda {
namespace {

constexpr std::string_view kConversationPrefix = "/api/conversation/";
// A transcript that cannot be read for no reason the error's kind names is
// answered as missing; one refused by permissions or over the size cap gets
// its kind's status (403, 413), since it is there.
constexpr int kTranscriptUnreadable = 404;

nlohmann::json optional_json(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json();
}

std::optional<std::string> cse_for(const State& state,
                                   const std::optional<std::string>& uuid) {
  if (!uuid) return std::nullopt;
  auto it = state.threads_cse.find(*uuid);
  if (it == state.threads_cse.end()) return std::nullopt;
  return it->second;
}

nlohmann::json session_summary(const Session& s, const State& state,
                               const std::set<std::string>& alive,
                               const Timestamp& now,
                               const ListedActivity& activity) {
  // The latest texts come from the turn cache only: this list is polled by
  // every open page and must never read a transcript.
  // The watchdog's glance at the tail stands in for them until the cache
  // holds the conversation.
  std::optional<std::string> latest_assistant, latest_user;
  std::shared_ptr<const TranscriptGlance> glance;
  if (s.transcript_uuid) {
    if (auto cached = peek_cached_conversation(*s.transcript_uuid)) {
      latest_assistant = cached->latest_assistant;
      latest_user = cached->latest_user;
    }
    glance = transcript_glance(*s.transcript_uuid);
    if (glance) {
      if (!latest_assistant) latest_assistant = glance->tail.latest_assistant;
      if (!latest_user) latest_user = glance->tail.latest_user;
    }
  }
  nlohmann::json summary = {{"tmux_name", s.tmux_name},
          {"label", s.label},
          {"label_slug", s.label_slug},
          {"alive", alive.count(s.tmux_name) > 0},
          {"keepalive", s.keepalive},
          {"rc_url", optional_json(s.rc_url)},
          {"mode", s.mode},
          {"idle_minutes", idle_minutes(s, now)},
          {"created_at", s.created_at.to_rfc3339()},
          {"last_activity", s.last_activity.to_rfc3339()},
          {"transcript_uuid", optional_json(s.transcript_uuid)},
          {"cse_id", optional_json(cse_for(state, s.transcript_uuid))},
          {"latest_assistant", optional_json(latest_assistant)},
          {"latest_user", optional_json(latest_user)},
          {"activity", activity.json_of(s, alive.count(s.tmux_name) > 0, now)}};
  if (glance) {
    summary["usage"] = usage_to_json(glance->usage);
    if (glance->tail.preview) summary["preview"] = card_preview_to_json(*glance->tail.preview);
  }
  return summary;
}

// The bridge id the assistant recorded for `uuid` in its per-process
// session files, the first hit in directory order.
std::optional<std::string> bridge_session_id(const std::string& uuid) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(fs::path(home) / ".claude" / "sessions", ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") {
      continue;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) continue;
    nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) continue;
    auto sid = doc.find("sessionId");
    if (sid == doc.end() || !sid->is_string() || sid->get<std::string>() != uuid) {
      continue;
    }
    auto bridge = doc.find("bridgeSessionId");
    if (bridge == doc.end() || !bridge->is_string()) continue;
    return bridge->get<std::string>();
  }
  return std::nullopt;
}

// The thread list of a bound session stands for its tmux name, the
// transcript's uuid and stat (which the turn count is read from), its
// sub-agents' files, the cse id and the bridge id. `modified_at` is the
// clock by contract and is left out, or no poll would ever match.
std::optional<std::string> bound_threads_etag(const std::string& name,
                                              const std::string& uuid,
                                              const TranscriptStat& st,
                                              const std::vector<SubagentFile>& agents,
                                              const std::optional<std::string>& cse,
                                              const std::optional<std::string>& bridge) {
  nlohmann::json files = nlohmann::json::array();
  for (const SubagentFile& a : agents) {
    files.push_back({a.name, a.agent_type, a.file.device, a.file.inode, a.file.size,
                     a.file.mtime_secs, a.file.mtime_nanos});
  }
  return content_entity_tag(json_text(nlohmann::json::array(
      {"bound", name, uuid, st.device, st.inode, st.size, st.mtime_secs,
       st.mtime_nanos, files, optional_json(cse), optional_json(bridge)})));
}

// The thread list of an unbound session stands for the candidate files'
// metadata and their cse ids. The metadata is taken before the files are
// read, so an answer is never tagged newer than its content: a file that
// changes during the read makes the next poll a 200, never a stale 304.
std::optional<std::string> unbound_threads_etag(
    const std::string& name, const std::vector<ThreadCandidate>& candidates,
    const State& state) {
  nlohmann::json files = nlohmann::json::array();
  for (const ThreadCandidate& c : candidates) {
    files.push_back({c.uuid, c.file.device, c.file.inode, c.file.size,
                     c.file.mtime_secs, c.file.mtime_nanos,
                     optional_json(cse_for(state, c.uuid))});
  }
  return content_entity_tag(json_text(nlohmann::json::array({"unbound", name, files})));
}

HttpResponse with_tag(HttpResponse response, const std::optional<std::string>& tag) {
  if (tag) add_entity_tag(response, *tag);
  return response;
}

}  // namespace

HttpResponse handle_sessions(const HttpRequest& request) {
  auto state = load_state();
  if (!state) return json_error(500, state.error().message);
  // Every open page polls this list; requests that meet share one tmux call.
  // A tmux that does not answer is said so (504), rather than every session
  // being shown as gone.
  auto names = tmux_list_sessions_shared();
  if (!names) return json_error(names.error());
  std::set<std::string> alive(names->begin(), names->end());
  Timestamp now = Timestamp::now();
  const ListedActivity activity(*state);
  nlohmann::json sessions = nlohmann::json::array();
  for (const Session& s : state->sessions) {
    sessions.push_back(session_summary(s, *state, alive, now, activity));
    // Through the changes cache: at most one git run per directory per 2 s,
    // shared with the pages polling /api/changes.
    if (auto changes = changes_summary(s.cwd)) sessions.back()["changes"] = std::move(*changes);
  }
  nlohmann::json answer = {
      {"repo", repo_name()},
      {"sessions", std::move(sessions)},
      {"qx_squad_disabled_at", state->qx_squad_disabled_at
                                   ? nlohmann::json(state->qx_squad_disabled_at->to_rfc3339())
                                   : nlohmann::json()}};
  // Tagged without `now`, which moves every second: a 304 says that only
  // the clock moved, and the client keeps the `now` of its earlier answer.
  // The text is written once: "now" sorts before every other key, so the
  // answer is that text with it put in front.
  const std::string text = json_text(answer);
  const std::optional<std::string> tag = content_entity_tag(text);
  if (tag && if_none_match_hits(request.header("If-None-Match"), *tag)) {
    return not_modified(*tag);
  }
  answer["now"] = now.to_rfc3339();
  if (text.size() < 2) return with_tag(json_response(200, answer), tag);
  std::string body = "{\"now\":" + json_text(answer["now"]) + ",";
  body.append(text, 1);
  return with_tag(json_text_response(200, std::move(body)), tag);
}

HttpResponse handle_conversation_threads(const HttpRequest& request) {
  const std::string& url = request.target;
  std::string name = query_param(url, "tmux_name").value_or("");
  if (name.empty()) return json_error(400, "missing ?tmux_name=<name>");
  auto state = load_state();
  if (!state) return json_error(500, state.error().message);
  const Session* session = nullptr;
  for (const Session& s : state->sessions) {
    if (s.tmux_name == name) {
      session = &s;
      break;
    }
  }
  if (session == nullptr) return json_error(404, "session not found");
  const std::optional<std::string_view> if_none_match = request.header("If-None-Match");

  nlohmann::json threads = nlohmann::json::array();
  if (!session->transcript_uuid) {
    // The files are stat'ed, not read, to tell an unchanged list.
    auto candidates =
        session_thread_candidates(session->created_at.unix_seconds(), session->tmux_name);
    if (!candidates) return json_error(500, candidates.error().message);
    const auto tag = unbound_threads_etag(name, *candidates, *state);
    if (tag && if_none_match_hits(if_none_match, *tag)) return not_modified(*tag);
    for (ThreadInfo& t : read_threads(*candidates)) {
      if (auto cse = cse_for(*state, t.uuid)) t.cse_id = cse;
      threads.push_back(thread_info_to_json(t));
    }
    return with_tag(
        json_response(200, {{"tmux_name", name}, {"threads", std::move(threads)}}), tag);
  }

  const std::string& uuid = *session->transcript_uuid;
  // A transcript that cannot be read is an empty list, untagged.
  const nlohmann::json empty = {{"tmux_name", name}, {"threads", std::move(threads)}};
  auto st = stat_transcript(uuid);
  if (!st) return json_response(200, empty);
  const std::optional<std::string> cse = cse_for(*state, uuid);
  const std::optional<std::string> bridge = bridge_session_id(uuid);
  std::vector<SubagentFile> agents;
  if (auto dir = projects_dir()) agents = list_subagent_files(*dir, uuid);
  // An unchanged transcript answers from its metadata alone, before the
  // cache is even asked.
  if (auto tag = bound_threads_etag(name, uuid, *st, agents, cse, bridge);
      tag && if_none_match_hits(if_none_match, *tag)) {
    return not_modified(*tag);
  }
  auto conversation = load_conversation_shared(uuid);
  if (!conversation) return json_response(200, empty);
  nlohmann::json thread = {{"uuid", uuid},
                           {"turn_count", (*conversation)->turns.size()},
                           {"modified_at", Timestamp::now().to_rfc3339()},
                           {"preview", nullptr},
                           {"latest_assistant", nullptr},
                           {"title", optional_json((*conversation)->title)},
                           {"source", nullptr},
                           {"entrypoint", "interactive"},
                           {"cse_id", optional_json(cse)},
                           {"bridge_session_id", optional_json(bridge)},
                           {"subagents", subagents_to_json(summarize_subagents(
                                             agents, (*conversation)->turns))},
                           {"usage", usage_to_json(with_subagent_files(
                                         (*conversation)->usage, agents))}};
  // Tagged by the file the turns were read from, which may be newer than
  // the one looked at above.
  return with_tag(json_response(200, {{"tmux_name", name},
                                      {"threads", nlohmann::json::array({std::move(thread)})}}),
                  bound_threads_etag(name, uuid, (*conversation)->file, agents, cse, bridge));
}

namespace {

// The part of a conversation URL after "/api/conversation/" (every
// repetition of it), up to the query.
std::string_view conversation_rest(std::string_view url) {
  std::string_view rest = url.substr(0, url.find('?'));
  while (rest.substr(0, kConversationPrefix.size()) == kConversationPrefix) {
    rest.remove_prefix(kConversationPrefix.size());
  }
  return rest;
}

// {"turns":…,"uuid":…} around turns already serialised, keys in ascending
// order. A cached entry's turns are sent from the entry itself, which the
// answer keeps alive.
HttpResponse conversation_answer(const std::string& uuid, std::string_view turns_json,
                                 std::shared_ptr<const void> keep,
                                 const std::optional<ThreadUsage>& usage = std::nullopt) {
  std::string uuid_json = nlohmann::json(uuid).dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  HttpResponse response;
  response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  response.borrowed = {"{\"turns\":", turns_json};
  response.keep = std::move(keep);
  response.body.reserve(uuid_json.size() + 10);
  if (usage) {
    response.body += ",\"usage\":";
    response.body += json_text(usage_to_json(*usage));
  }
  response.body += ",\"uuid\":";
  response.body += uuid_json;
  response.body += '}';
  return response;
}

// The entity tag of a conversation answer: the transcript's identity,
// size and modification time, and the query options that shape the answer.
// Any change to the file (an append, a rewrite, a rename over it, a touch)
// changes one of them, so a new answer never reuses an old tag.
std::string transcript_etag(const TranscriptStat& st, std::string_view options) {
  return fmt::format("\"{:x}-{:x}-{:x}-{:x}.{:09}{}{}\"", st.device, st.inode,
                     st.size, st.mtime_secs, st.mtime_nanos,
                     options.empty() ? "" : "-", options);
}

// A count in decimal digits, nothing else.
std::optional<std::size_t> parse_count(std::string_view text) {
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return n;
}

// The query options that shape a conversation answer, as they go into its
// entity tag. A rev is put in only when it is made of what a rev is made
// of; any other rev gets the same reset answer.
std::string answer_options(const TranscriptReadOptions& options,
                           std::optional<std::size_t> since,
                           const std::optional<std::string>& rev) {
  std::string text = options.sidechains ? "s" : "";
  if (!since) return text;
  text += fmt::format("n{}", *since);
  if (rev) {
    const bool plain = rev->find_first_not_of("0123456789-") == std::string::npos;
    text += plain ? "r" + *rev : std::string("r?");
  }
  return text;
}

// The turns from `start` on, cut from the cached text, and the framing the
// pieces borrowed from it need kept alive with them.
struct DeltaPieces {
  std::shared_ptr<const CachedConversation> conversation;
  std::string head;
};

// {"reset"?:true,"rev":…,"start":…,"total":…,"turns":[…],"uuid":…}: the
// turns a reader holding `held` turns of the reading `rev` is missing.
HttpResponse delta_answer(const std::string& uuid,
                          const std::shared_ptr<const CachedConversation>& conv,
                          std::size_t held, const std::optional<std::string>& rev,
                          const ThreadUsage& usage) {
  const DeltaStart delta = delta_start(*conv, held, rev);
  const std::size_t total = conv->turns.size();
  auto pieces = std::make_shared<DeltaPieces>();
  pieces->conversation = conv;
  pieces->head = fmt::format("{{{}\"rev\":\"{}\",\"start\":{},\"total\":{},\"turns\":[",
                             delta.reset ? "\"reset\":true," : "",
                             conversation_rev(*conv), delta.start, total);
  std::string_view turns;
  if (delta.start < total) {
    // Between the first turn's '{' and the closing ']' of the whole list.
    const std::string& all = conv->turns_json;
    const std::size_t from = conv->turn_offsets[delta.start];
    turns = std::string_view(all).substr(from, all.size() - 1 - from);
  }
  HttpResponse response;
  response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  response.borrowed = {pieces->head, turns};
  response.body = "],\"usage\":";
  response.body += json_text(usage_to_json(usage));
  response.body += ",\"uuid\":";
  response.body += nlohmann::json(uuid).dump(-1, ' ', false,
                                             nlohmann::json::error_handler_t::replace);
  response.body += '}';
  response.keep = std::move(pieces);
  return response;
}

// One sub-agent's turns: serialised per request, as they are a slice of a
// cached reading.
HttpResponse agent_conversation(const std::string& uuid, const std::string& agent) {
  if (!is_valid_agent_id(agent)) return json_error(400, "bad agent id");
  auto turns = load_agent_turns(uuid, agent);
  if (!turns) return json_error(turns.error(), kTranscriptUnreadable);
  auto text = std::make_shared<const std::string>(turns_json_text(*turns));
  std::string_view view = *text;
  return conversation_answer(uuid, view, std::move(text));
}

}  // namespace

HttpResponse handle_conversation(const HttpRequest& request) {
  const std::string& url = request.target;
  std::string_view rest = conversation_rest(url);
  if (!is_safe_transcript_uuid(rest)) return json_error(400, "bad uuid");
  std::string uuid(rest);
  if (auto agent = query_param(url, "agent")) return agent_conversation(uuid, *agent);
  TranscriptReadOptions options;
  options.sidechains = query_param(url, "sidechains") == "1";
  std::optional<std::size_t> since;
  if (auto text = query_param(url, "since")) {
    since = parse_count(*text);
    if (!since) return json_error(400, "bad since");
  }
  const std::optional<std::string> rev = query_param(url, "rev");
  const std::string tagged_options = answer_options(options, since, rev);

  // An unchanged file answers a poll from its metadata alone, before the
  // cache is even asked.
  auto st = stat_transcript(uuid);
  if (!st) return json_error(st.error(), kTranscriptUnreadable);
  if (std::string tag = transcript_etag(*st, tagged_options);
      if_none_match_hits(request.header("If-None-Match"), tag)) {
    return not_modified(tag);
  }
  auto conversation = load_conversation_shared(uuid, options);
  if (!conversation) return json_error(conversation.error(), kTranscriptUnreadable);
  // The turns were serialised once when the cache was filled; a poll only
  // frames them.
  // With the sub-agents' own files, each read again only when it changed.
  std::vector<SubagentFile> agents;
  if (auto dir = projects_dir()) agents = list_subagent_files(*dir, uuid);
  const ThreadUsage usage = with_subagent_files((*conversation)->usage, agents);
  HttpResponse response =
      since ? delta_answer(uuid, *conversation, *since, rev, usage)
            : conversation_answer(uuid, (*conversation)->turns_json, *conversation, usage);
  // Tagged by the file the turns were read from, which may be newer than
  // the one looked at above.
  add_entity_tag(response, transcript_etag((*conversation)->file, tagged_options));
  return response;
}

HttpResponse handle_conversation_tool_result(const std::string& url) {
  static constexpr std::string_view kToolResult = "/tool_result/";
  std::string_view rest = conversation_rest(url);
  const std::size_t split = rest.find(kToolResult);
  if (split == std::string_view::npos) return json_error(400, "bad tool_use_id");
  std::string_view uuid_part = rest.substr(0, split);
  std::string_view id_part = rest.substr(split + kToolResult.size());
  if (!is_safe_transcript_uuid(uuid_part)) return json_error(400, "bad uuid");
  if (!is_valid_tool_use_id(id_part)) return json_error(400, "bad tool_use_id");
  std::string uuid(uuid_part), tool_use_id(id_part);
  auto agent = query_param(url, "agent");
  if (agent && !is_valid_agent_id(*agent)) return json_error(400, "bad agent id");

  auto st = stat_transcript(uuid);
  if (!st) return json_error(st.error(), kTranscriptUnreadable);
  // ?part=input: the call's whole input, found as its output is.
  if (query_param(url, "part") == "input") {
    auto found = find_tool_input(st->path, tool_use_id, kMaxToolResultBytes);
    if (!found) return json_error(found.error(), kTranscriptUnreadable);
    if (!*found && agent) {
      if (auto own = stat_agent_transcript(uuid, *agent)) {
        auto in_agent = find_tool_input(own->path, tool_use_id, kMaxToolResultBytes);
        if (in_agent) found = std::move(in_agent);
      }
    }
    if (!*found) return json_error(404, "tool use not found: " + tool_use_id);
    nlohmann::json answer = {{"name", std::move((*found)->name)},
                             {"text", std::move((*found)->text)},
                             {"tool_use_id", tool_use_id},
                             {"truncated", (*found)->truncated},
                             {"uuid", uuid}};
    // The input itself as well, so a page can draw an edit as a diff.
    if (!(*found)->raw.empty()) {
      auto input = nlohmann::json::parse((*found)->raw, nullptr, false);
      if (!input.is_discarded()) answer["input"] = std::move(input);
    }
    return json_response(200, std::move(answer));
  }
  auto found = find_tool_result(st->path, tool_use_id);
  if (!found) return json_error(found.error(), kTranscriptUnreadable);
  // A sub-agent's tool results live in its own file with newer CLIs.
  if (!*found && agent) {
    if (auto own = stat_agent_transcript(uuid, *agent)) {
      auto in_agent = find_tool_result(own->path, tool_use_id);
      if (in_agent) found = std::move(in_agent);
    }
  }
  if (!*found) return json_error(404, "tool result not found: " + tool_use_id);
  return json_response(200, {{"text", std::move((*found)->text)},
                             {"tool_use_id", tool_use_id},
                             {"truncated", (*found)->truncated},
                             {"uuid", uuid}});
}

}  // namespace vorda
