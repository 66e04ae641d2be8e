/*
 * Finds a conversation's sub-agent transcripts: agent-<id>.jsonl files directly under
 * <uuid>/subagents and under each workflows/<id> directory below it, each with an agent type read
 * from its sibling .meta.json. find_subagent_transcript resolves one agent id to a path by the
 * same layout. is_subagent_transcript decides whether a transcript belongs to a sub-agent, first
 * by the agent- file name, then by scanning early user and assistant records for sidechain
 * markers.
 */
#include "transcripts/subagent_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "file_io.h"
#include "transcripts/transcript_ids.h"

#include "transcripts/line_reader.h"
#include "transcripts/record_text.h"

namespace vorda {
namespace {

// Bookkeeping records and a sub-agent's warm-up come before a main
// transcript's first prompt: a few dozen lines at most.
constexpr int kLinesChecked = 200;

// The file name is "agent-" + id + ".jsonl"; the id between the two must pass is_valid_agent_id.
constexpr std::string_view kAgentPrefix = "agent-";
constexpr std::string_view kJsonl = ".jsonl";
// A meta file is a line of JSON; anything much larger is not one.
constexpr std::size_t kMaxMetaBytes = 64 * 1024;

// The agent files directly in `dir` (relative name `rel`), by file name.
void add_agent_files(const std::string& projects, const std::string& rel,
                     const std::string& workflow, std::vector<SubagentFile>& out) {
  namespace fs = std::filesystem;
  // A missing or unreadable directory adds nothing and reports no error.
  std::error_code ec;
  fs::directory_iterator it(fs::path(projects) / rel, ec);
  if (ec) return;
  std::vector<SubagentFile> found;
  // An error mid-iteration stops the listing, keeping the files found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string file = it->path().filename().string();
    if (!file.starts_with(kAgentPrefix) || !file.ends_with(kJsonl)) continue;
    // Strips the prefix and the suffix: "agent-a4c1.jsonl" gives "a4c1".
    std::string id = file.substr(kAgentPrefix.size(),
                                 file.size() - kAgentPrefix.size() - kJsonl.size());
    if (!is_valid_agent_id(id)) continue;
    struct stat info {};
    const std::string path = it->path().string();
    // stat follows links; only regular files are listed.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    SubagentFile f;
    f.agent_id = std::move(id);
    // name is the path below projects without ".jsonl", e.g. "<uuid>/subagents/agent-a4c1".
    f.name = rel + "/" + file.substr(0, file.size() - kJsonl.size());
    f.workflow_id = workflow;
    f.file = transcript_stat_of(path, info);
    // The meta file sits beside the transcript: agent-a4c1.jsonl has agent-a4c1.meta.json.
    const std::string meta = path.substr(0, path.size() - kJsonl.size()) + ".meta.json";
    f.agent_type = read_agent_type(meta);
    found.push_back(std::move(f));
  }
  // Sorting by name makes the order independent of directory iteration; the direct files come
  // first, then each workflow's in sorted workflow order.
  std::sort(found.begin(), found.end(),
            [](const SubagentFile& a, const SubagentFile& b) { return a.name < b.name; });
  for (SubagentFile& f : found) out.push_back(std::move(f));
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string read_agent_type(const std::string& meta_path) {
  // Reading one byte past the limit lets an oversized file be rejected rather than parsed
  // truncated.
  auto text = read_file(meta_path, kMaxMetaBytes + 1);
  if (!text || text->size() > kMaxMetaBytes) return {};
  // Parses without exceptions; invalid JSON yields a discarded value, which is not an object.
  auto meta = nlohmann::json::parse(*text, nullptr, false);
  if (!meta.is_object()) return {};
  // The first key holding a non-empty string wins, in this order.
  for (const char* key : {"agentType", "agent_type", "subagent_type"}) {
    auto it = meta.find(key);
    if (it != meta.end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
  }
  return {};
}

std::vector<SubagentFile> list_subagent_files(const std::string& projects,
                                              const std::string& uuid) {
  std::vector<SubagentFile> out;
  const std::string rel = uuid + "/subagents";
  add_agent_files(projects, rel, "", out);
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(fs::path(projects) / rel / "workflows", ec);
  if (ec) return out;
  std::vector<std::string> workflows;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Only directories whose names pass is_valid_agent_id count as workflows.
    if (is_valid_agent_id(name) && it->is_directory(ec)) workflows.push_back(name);
  }
  std::sort(workflows.begin(), workflows.end());
  for (const std::string& wf : workflows) {
    add_agent_files(projects, rel + "/workflows/" + wf, wf, out);
  }
  return out;
}

std::string find_subagent_transcript(const std::string& projects,
                                     const std::string& uuid,
                                     const std::string& agent_id) {
  const std::string file = agent_transcript_uuid(agent_id);
  const std::string direct = uuid + "/subagents/" + file;
  // The direct location is preferred over any workflow directory.
  if (is_regular_file(projects + "/" + direct + ".jsonl")) return direct;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(fs::path(projects) / uuid / "subagents" / "workflows", ec);
  if (!ec) {
    std::vector<std::string> hits;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string wf = it->path().filename().string();
      if (!is_valid_agent_id(wf)) continue;
      const std::string name = uuid + "/subagents/workflows/" + wf + "/" + file;
      if (is_regular_file(projects + "/" + name + ".jsonl")) hits.push_back(name);
    }
    // When several workflows hold the agent, the lexicographically smallest path is taken.
    if (!hits.empty()) return *std::min_element(hits.begin(), hits.end());
  }
  // When no file is found, the bare name from agent_transcript_uuid is returned.
  return file;
}

bool is_sidechain_record(simdjson::dom::element record) {
  bool sidechain = false;
  // isSidechain true marks a sidechain record; failing that, any string agentId does too, even
  // alongside isSidechain false.
  if (!record.at_key("isSidechain").get_bool().get(sidechain) && sidechain) {
    return true;
  }
  return dom_string_field(record, "agentId").has_value();
}

bool has_agent_file_name(std::string_view uuid) {
  return uuid.starts_with("agent-");
}

void TurnSides::add(simdjson::dom::element record) {
  auto type = dom_string_field(record, "type");
  // Only user and assistant records count; bookkeeping records decide nothing.
  if (!type || (*type != "user" && *type != "assistant")) return;
  if (is_sidechain_record(record)) {
    sidechain_ = true;
  } else {
    main_ = true;
  }
}

bool is_subagent_transcript(const std::string& path, std::string_view uuid) {
  if (has_agent_file_name(uuid)) return true;
  auto reader = LineReader::open(path);
  if (!reader) return false;
  simdjson::dom::parser parser;
  TurnSides sides;
  std::string_view line;
  // The scan stops at the first main record or after kLinesChecked lines, whichever comes first.
  for (int lines = 0; lines < kLinesChecked && !sides.any_main(); ++lines) {
    auto more = (*reader)->next(line);
    // An end of file or a read error both end the scan.
    if (!more || !*more) break;
    simdjson::dom::element record;
    // The reader leaves the padding simdjson needs after every line.
    if (parser.parse(line.data(), line.size(), false).get(record)) continue;
    // Lines that fail to parse were skipped just above, so a damaged line does not end the scan.
    sides.add(record);
  }
  return sides.subagent();
}

}  // namespace vorda
