/*
 * Turns the words a user types into an FTS5 MATCH expression, runs it against the `texts` table,
 * and shapes the hits as HTML snippets and JSON. fts_query_of() splits the input into parentheses,
 * commas, quoted phrases and bare words, with a leading '-' marking words to leave out. It then
 * joins the wanted tokens and appends each unwanted one as a NOT clause. query_search_index()
 * takes the newest matches up to the limit. It maps sub-agent hits to the main transcript's turn
 * through agent_turns, and passes each snippet through snippet_html().
 */
#include "search/search_query.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vorda {

namespace {

// One piece of the query; `excluded` is set when a '-' came right before it.
struct Token {
  std::string text;
  bool excluded = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters FTS5 takes in a word without quotes.
bool is_bareword_char(char c) {
  // Bytes of 0x80 and above count as word characters, so UTF-8 words stay bare.
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') || c == '_';
}

// Only upper-case spellings are operators: "and" is an ordinary word.
bool is_operator(std::string_view word) {
  return word == "AND" || word == "OR" || word == "NOT" || word == "NEAR";
}

// Doubles each inner quote: a"b becomes "a""b".
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// A bare word as FTS5 should read it: as is when it is one, a phrase of
// its parts otherwise; a trailing '*' stays a prefix mark.
std::string word_query(std::string_view word) {
  // Splits off a trailing '*' only when something comes before it. For example, foo-bar* becomes
  // "foo-bar"*, while a lone * is quoted as "*".
  std::string_view stem = word;
  bool prefix = false;
  if (stem.size() > 1 && stem.back() == '*') {
    stem.remove_suffix(1);
    prefix = true;
  }
  bool bare = !stem.empty();
  for (char c : stem) bare = bare && is_bareword_char(c);
  std::string out = bare ? std::string(stem) : quoted(stem);
  if (prefix) out += '*';
  return out;
}

}  // namespace

// For example, `cat -dog` gives the wanted part "cat" and the unwanted part " NOT dog", and so the
// result (cat) NOT dog.
Result<std::string> fts_query_of(std::string_view words) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < words.size()) {
    if (is_space(words[i])) {
      ++i;
      continue;
    }
    Token token;
    // A '-' followed by a space or at the end of the input is read as an ordinary word.
    if (words[i] == '-' && i + 1 < words.size() && !is_space(words[i + 1])) {
      token.excluded = true;
      ++i;
      if (words[i] == '(' || words[i] == ')' || words[i] == '-') {
        return Error(ErrorKind::bad_input, "'-' goes right before a word or a \"phrase\"");
      }
    }
    const char c = words[i];
    if (c == '(' || c == ')' || c == ',') {
      token.text = std::string(1, c);
      ++i;
    } else if (c == '"') {
      // FTS5 writes a quote inside a phrase as two.
      std::size_t end = i + 1;
      while (true) {
        end = words.find('"', end);
        if (end == std::string_view::npos) {
          return Error(ErrorKind::bad_input, "unclosed quote: a phrase ends with \"");
        }
        // A doubled quote continues the phrase; the first single quote ends it.
        if (end + 1 < words.size() && words[end + 1] == '"') {
          end += 2;
          continue;
        }
        break;
      }
      token.text = std::string(words.substr(i, end + 1 - i));
      i = end + 1;
      // A '*' right after the closing quote makes the phrase a prefix search.
      if (i < words.size() && words[i] == '*') {
        token.text += '*';
        ++i;
      }
    } else {
      std::size_t end = i;
      while (end < words.size() && !is_space(words[end]) && words[end] != '(' &&
             words[end] != ')' && words[end] != '"' && words[end] != ',') {
        ++end;
      }
      const std::string_view word = words.substr(i, end - i);
      // An operator word keeps its meaning only when it is not excluded; otherwise it goes through
      // word_query().
      token.text = is_operator(word) && !token.excluded ? std::string(word) : word_query(word);
      i = end;
    }
    tokens.push_back(std::move(token));
  }
  std::string wanted, unwanted;
  // No space goes before ')' or ',', after '(', or between NEAR and its '('. For example, NEAR(a
  // b, 5) comes out unchanged.
  for (const Token& t : tokens) {
    std::string& into = t.excluded ? unwanted : wanted;
    if (t.excluded) into += " NOT ";
    else if (!into.empty() && t.text != ")" && t.text != "," && into.back() != '(' &&
             !(t.text == "(" && into.ends_with("NEAR"))) {
      into += ' ';
    }
    into += t.text;
  }
  // An input of only spaces, or of only excluded words, is refused.
  if (wanted.empty()) {
    return Error(ErrorKind::bad_input, unwanted.empty()
                                           ? "empty query: give a word to find"
                                           : "a query needs a word to find, not only words "
                                             "to leave out");
  }
  if (unwanted.empty()) return wanted;
  return "(" + wanted + ")" + unwanted;
}

// Takes the newest `limit` matches, adds each one's transcript uuid from `files`, and for
// sub-agent texts adds the main transcript's turn from agent_turns.
Result<std::vector<SearchHit>> query_search_index(sqlite3* db, const std::string& fts_query,
                                                  int limit) {
  // The matches newest first (row ids grow with every insert), cut to the
  // limit before any snippet is made; FTS5 walks its index backwards and
  // stops there, however common the words.
  static constexpr std::string_view kSql = R"sql(
SELECT f.uuid, t.turn, t.role, t.at, t.agent, t.snip, a.turn
FROM (SELECT rowid AS id, file, turn, role, at, agent,
             snippet(texts, 0, char(1), char(2), '…', 24) AS snip
      FROM texts WHERE texts MATCH ?1 ORDER BY rowid DESC LIMIT ?2) AS t
JOIN files AS f ON f.id = t.file
LEFT JOIN agent_turns AS a ON t.agent != '' AND a.uuid = f.uuid AND a.agent = t.agent
ORDER BY t.id DESC)sql";
  auto stmt = Statement::prepare(db, kSql);
  if (!stmt) return stmt.error();
  stmt->bind(1, fts_query);
  stmt->bind(2, static_cast<std::int64_t>(limit));
  std::vector<SearchHit> hits;
  while (true) {
    auto row = stmt->step();
    if (!row) {
      const Error& e = row.error();
      // When the error is bad input that has a cause, the first cause alone becomes the error's
      // message.
      if (e.kind == ErrorKind::bad_input && !e.causes.empty()) {
        return Error(ErrorKind::bad_input, e.causes.front());
      }
      return e;
    }
    if (!*row) break;
    SearchHit hit;
    hit.uuid = stmt->column_text(0);
    // A sub-agent hit points at the turn of the Task call that started it; any other hit uses its
    // own turn, and a hit with neither has no turn.
    if (!stmt->column_is_null(6)) {
      hit.turn = stmt->column_int(6);
    } else if (!stmt->column_is_null(1)) {
      hit.turn = stmt->column_int(1);
    }
    hit.role = stmt->column_text(2);
    hit.at = stmt->column_text(3);
    hit.agent = stmt->column_text(4);
    hit.snippet = snippet_html(stmt->column_text(5));
    hits.push_back(std::move(hit));
  }
  return hits;
}

// Escapes the HTML special characters and turns the snippet's char(1) and char(2) marks into
// <mark> and </mark>. Every other byte, UTF-8 included, passes through unchanged.
std::string snippet_html(std::string_view marked) {
  std::string out;
  out.reserve(marked.size() + 32);
  for (char c : marked) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\x01': out += "<mark>"; break;
      case '\x02': out += "</mark>"; break;
      default: out += c;
    }
  }
  return out;
}

// Leaves out `turn`, `at` and `agent` when they are absent or empty. `tmux_name` comes from the
// first pair in `bound` whose uuid matches the hit.
nlohmann::json search_answer_json(std::string_view query, const std::vector<SearchHit>& hits,
                                  const std::vector<std::pair<std::string, std::string>>& bound) {
  nlohmann::json list = nlohmann::json::array();
  for (const SearchHit& hit : hits) {
    nlohmann::json h = {{"uuid", hit.uuid}, {"role", hit.role}, {"snippet", hit.snippet}};
    if (hit.turn) h["turn"] = *hit.turn;
    if (!hit.at.empty()) h["at"] = hit.at;
    if (!hit.agent.empty()) h["agent"] = hit.agent;
    for (const auto& [uuid, name] : bound) {
      if (uuid == hit.uuid) {
        h["tmux_name"] = name;
        break;
      }
    }
    list.push_back(std::move(h));
  }
  return {{"query", std::string(query)}, {"hits", std::move(list)}};
}

}  // namespace vorda
