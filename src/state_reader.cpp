// Typed reading of state.json with error messages that name the problem, the
// value found ("invalid type: integer `5`, expected a string") and its line
// and column. nlohmann's SAX parser does the tokenising;
// a counting iterator tells every event where in the text it happened.
#include <bitset>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "state.h"
#include "text_util.h"

namespace vorda {
namespace {

// Line and column of an error: the column is the number of bytes consumed
// on the current line, so "nothing read" is column 0.
struct Position {
  size_t line = 1;
  size_t column = 0;
};

// Shared by every copy of CountingIterator: how far the lexer has read.
struct ReadTracker {
  // Position just after the most recently consumed byte.
  Position now;
  Position before_last;  // position before the most recently consumed byte
  size_t offset = 0;      // bytes consumed
  // Set by the first comparison that finds this iterator at the end and never cleared, so from
  // then on the whole text counts as consumed.
  bool reached_end = false;
};

// A forward iterator over the text that records each byte the lexer takes.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // Copies share the tracker pointer, so the counts advance whichever copy the lexer increments; a
  // null tracker counts nothing.
  CountingIterator(const char* p, ReadTracker* tracker)
      : p_(p), tracker_(tracker) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    if (tracker_ != nullptr) {
      tracker_->before_last = tracker_->now;
      ++tracker_->offset;
      if (*p_ == '\n') {
        ++tracker_->now.line;
        tracker_->now.column = 0;
      } else {
        ++tracker_->now.column;
      }
    }
    ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const {
    bool equal = p_ == other.p_;
    // The lexer compares against the end before each read; remembering that
    // it got there tells whether a number's look-ahead byte was consumed.
    if (equal && tracker_ != nullptr) tracker_->reached_end = true;
    return equal;
  }
  bool operator!=(const CountingIterator& other) const {
    return !(*this == other);
  }

 private:
  const char* p_ = nullptr;
  ReadTracker* tracker_ = nullptr;
};

// Thrown only inside this file and caught in parse_state.
struct ReadFailure {
  std::string message;
  Position where;
};

// What the next value must be, by the field it fills.
enum class Want {
  kState,
  kSessions,
  kSession,
  kThreads,
  kText,
  kOptText,
  kBool,
  kU64,
  kTime,
  kOptTime,
  kOptTextList,
  kIgnore,
};

// The phrase that follows "expected" in invalid-type messages; both optional and required kinds
// share the wording of their value type.
std::string_view expected_text(Want want) {
  switch (want) {
    case Want::kState: return "struct State";
    case Want::kSessions: return "a sequence";
    case Want::kSession: return "struct Session";
    case Want::kThreads: return "a map";
    case Want::kText:
    case Want::kOptText: return "a string";
    case Want::kBool: return "a boolean";
    case Want::kU64: return "u64";
    case Want::kTime:
    case Want::kOptTime: return "an RFC 3339 formatted date and time string";
    case Want::kOptTextList: return "a sequence";
    case Want::kIgnore: return "any value";
  }
  return "a value";
}

// Field indices in declaration order; the order of "missing field" checks.
enum SessionField {
  kTmuxName,
  kLabel,
  kLabelSlug,
  kCreatedAt,
  kLastActivity,
  kKeepalive,
  kRcUrl,
  kLastPaneSize,
  kMode,
  kTranscriptUuid,
  kPreSpawnJsonls,
  kCwd,
  kSessionFieldCount,
};
// Matched exactly against object keys by find_field, so the order must stay the same as
// SessionField.
constexpr const char* kSessionFieldNames[kSessionFieldCount] = {
    "tmux_name",     "label", "label_slug",     "created_at",
    "last_activity", "keepalive", "rc_url",     "last_pane_size",
    "mode",          "transcript_uuid", "pre_spawn_jsonls", "cwd"};
// Parallel to kSessionFieldNames: an absent optional field (rc_url, mode, transcript_uuid,
// pre_spawn_jsonls, cwd) keeps the Session default, and an absent required one fails at the
// session's closing brace.
constexpr bool kSessionFieldRequired[kSessionFieldCount] = {
    true, true, true, true, true, true, false, true, false, false, false,
    false};

// None of these is checked as required, so a missing key leaves State's default in place.
enum StateField { kSessions, kQxSquadDisabledAt, kThreadsCse, kStateFieldCount };
constexpr const char* kStateFieldNames[kStateFieldCount] = {
    "sessions", "qx_squad_disabled_at", "threads_cse"};

// Counts every open container, ignored ones included; push refuses the 129th.
constexpr size_t kMaxDepth = 128;

// fmt prints 5.0 as "5", so ".0" is appended to keep it reading as floating point; text that
// already has a point, an exponent or an 'n' (nan, inf) is left as it is.
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Turns SAX events into a State: a stack of frames mirrors the open containers, current_want
// derives the expected type from the top frame and its pending field, and values go into state_ or
// the innermost session frame. Every error leaves as a thrown ReadFailure.
class StateBuilder {
 public:
  StateBuilder(std::string_view text, const ReadTracker& tracker)
      : text_(text), tracker_(tracker) {}

  // Moves the result out, so it is meant to be called once, after parsing finished.
  State take() { return std::move(state_); }

  // --- nlohmann SAX interface ---------------------------------------------
  bool null() {
    // Null is accepted only for optional or ignored values; for pre_spawn_jsonls it makes the list
    // absent rather than empty.
    Want want = current_want();
    switch (want) {
      case Want::kOptText: assign_opt_text(std::nullopt); break;
      case Want::kOptTime: assign_opt_time(std::nullopt); break;
      case Want::kOptTextList: assign_null_list(); break;
      case Want::kIgnore: break;
      default: invalid_type("null", want, tracker_.now);
    }
    value_done();
    return true;
  }

  bool boolean(bool value) {
    Want want = current_want();
    // kBool is produced only for keepalive, so the value can go straight there.
    if (want == Want::kBool) {
      session().keepalive = value;
    } else if (want != Want::kIgnore) {
      invalid_type(fmt::format("boolean `{}`", value), want, tracker_.now);
    }
    value_done();
    return true;
  }

  bool number_integer(std::int64_t value) {
    // nlohmann reports only negative integers here.
    Want want = current_want();
    // Taken before anything else reads the tracker, since number errors point at the last digit.
    Position at = number_end();
    if (want == Want::kU64) {
      // A negative number where u64 is wanted has the right type but the wrong value: -1 gives
      // "invalid value: integer `-1`, expected u64".
      fail(fmt::format("invalid value: integer `{}`, expected u64", value), at);
    } else if (want != Want::kIgnore) {
      invalid_type(fmt::format("integer `{}`", value), want, at);
    }
    value_done();
    return true;
  }

  bool number_unsigned(std::uint64_t value) {
    Want want = current_want();
    Position at = number_end();
    if (want == Want::kU64) {
      // kU64 is produced only for last_pane_size.
      session().last_pane_size = value;
    } else if (want != Want::kIgnore) {
      invalid_type(fmt::format("integer `{}`", value), want, at);
    }
    value_done();
    return true;
  }

  bool number_float(double value, const std::string&) {
    Want want = current_want();
    Position at = number_end();
    // No field takes a float, so one is accepted only where it is ignored: 5.0 for a label gives
    // "invalid type: floating point `5.0`, expected a string".
    if (want != Want::kIgnore) {
      invalid_type(fmt::format("floating point `{}`", float_text(value)), want,
                   at);
    }
    value_done();
    return true;
  }

  bool string(std::string& value) {
    Want want = current_want();
    switch (want) {
      case Want::kText: assign_text(std::move(value)); break;
      case Want::kOptText: assign_opt_text(std::move(value)); break;
      case Want::kTime:
      case Want::kOptTime: {
        // Required and optional times share this parse; text that does not parse is reported at
        // the tracker's current position.
        auto parsed = Timestamp::parse_rfc3339(value);
        if (!parsed) fail("input contains invalid characters", tracker_.now);
        if (want == Want::kTime) {
          assign_time(*parsed);
        } else {
          assign_opt_time(*parsed);
        }
        break;
      }
      case Want::kIgnore: break;
      default: invalid_type("string " + debug_quoted(value), want, tracker_.now);
    }
    value_done();
    return true;
  }

  // JSON text cannot produce binary values; rejecting one ends the parse with "expected value".
  bool binary(nlohmann::json::binary_t&) {
    fail("expected value", tracker_.now);
    return false;
  }

  bool start_object(std::size_t) {
    Want want = current_want();
    Frame frame;
    switch (want) {
      case Want::kState: frame.kind = Kind::kRoot; break;
      case Want::kSession: frame.kind = Kind::kSession; break;
      case Want::kThreads: frame.kind = Kind::kThreads; break;
      case Want::kIgnore: frame.kind = Kind::kSkip; break;
      // The position before '{' was consumed, unlike scalar errors, which use the position after
      // their token.
      default: invalid_type("map", want, tracker_.before_last);
    }
    // Ignored containers still count toward the depth limit, so deep nesting under an unknown key
    // is refused too.
    push(std::move(frame));
    last_event_ = Event::kOther;
    return true;
  }

  // Root and session keys become field indices, -1 for unknown names, whose values are then
  // ignored and never checked for duplicates; threads_cse keys are kept for the value that
  // follows; keys inside skipped frames are dropped.
  bool key(std::string& name) {
    last_event_ = Event::kOther;
    Frame& top = stack_.back();
    switch (top.kind) {
      case Kind::kRoot:
        top.field = find_field(kStateFieldNames, kStateFieldCount, name);
        check_duplicate(top, name);
        break;
      case Kind::kSession:
        top.field = find_field(kSessionFieldNames, kSessionFieldCount, name);
        check_duplicate(top, name);
        break;
      case Kind::kThreads: top.key = std::move(name); break;
      default: break;
    }
    return true;
  }

  // The frame is moved out before popping because its session is appended afterwards.
  bool end_object() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.kind == Kind::kSession) {
      // Checked in declaration order at the closing brace, so the first missing field by
      // SessionField order is the one reported.
      for (int i = 0; i < kSessionFieldCount; ++i) {
        if (kSessionFieldRequired[i] && !frame.seen.test(i)) {
          fail(fmt::format("missing field `{}`", kSessionFieldNames[i]),
               tracker_.now);
        }
      }
      state_.sessions.push_back(std::move(frame.session));
    }
    // Runs on the parent frame, clearing its pending field so the next value needs a new key.
    value_done();
    return true;
  }

  bool start_array(std::size_t) {
    Want want = current_want();
    Frame frame;
    switch (want) {
      case Want::kSessions: frame.kind = Kind::kSessions; break;
      case Want::kOptTextList:
        frame.kind = Kind::kTextList;
        // Created as empty here so that [] means a present empty list, as distinct from null or an
        // absent key.
        session().pre_spawn_jsonls.emplace();
        break;
      case Want::kIgnore: frame.kind = Kind::kSkip; break;
      default: invalid_type("sequence", want, tracker_.before_last);
    }
    // Lets syntax_message tell that the innermost open container is a list.
    frame.is_array = true;
    push(std::move(frame));
    last_event_ = Event::kStartArray;
    return true;
  }

  bool end_array() {
    // Nothing to check: sessions were already appended at each session's end_object.
    stack_.pop_back();
    value_done();
    return true;
  }

  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // "expected end of input" means a whole value was followed by more text, so the position comes
    // from a scan past document_end_; other errors are placed from the offending token.
    Position where = what.find("; expected end of input") != std::string::npos
                         ? first_trailing_byte()
                         : error_position(last_token, what);
    fail(syntax_message(what), where);
    return false;
  }

 private:
  enum class Kind { kRoot, kSessions, kSession, kThreads, kTextList, kSkip };
  struct Frame {
    Kind kind = Kind::kSkip;
    int field = -1;   // index of the key whose value comes next; -1 unknown
    std::string key;  // threads_cse: the key whose value comes next
    bool is_array = false;
    // Duplicate and required tracking; root frames use only its first three bits.
    std::bitset<kSessionFieldCount> seen;
    // Filled only in kSession frames.
    Session session;
  };

  static int find_field(const char* const* names, int count,
                        std::string_view name) {
    for (int i = 0; i < count; ++i) {
      if (name == names[i]) return i;
    }
    return -1;
  }

  [[noreturn]] void fail(std::string message, Position at) {
    throw ReadFailure{std::move(message), at};
  }

  [[noreturn]] void invalid_type(const std::string& unexpected, Want want,
                                 Position at) {
    fail(fmt::format("invalid type: {}, expected {}", unexpected,
                     expected_text(want)),
         at);
  }

  // Marks the field as seen, so a second "label" key gives "duplicate field `label`".
  void check_duplicate(Frame& frame, const std::string& name) {
    if (frame.field < 0) return;
    if (frame.seen.test(frame.field)) {
      fail(fmt::format("duplicate field `{}`", name), tracker_.now);
    }
    frame.seen.set(frame.field);
  }

  void push(Frame frame) {
    if (stack_.size() >= kMaxDepth) fail("recursion limit exceeded", tracker_.now);
    stack_.push_back(std::move(frame));
  }

  // A number is reported after the lexer has read one byte past it, unless
  // the text ended there; the error points at the last digit.
  Position number_end() const {
    // Both cases give the last digit's column: in "[12]" the lexer has consumed ']', and
    // before_last gives column 3, the '2'; in "12" alone the end was reached and now is column 2.
    return tracker_.reached_end ? tracker_.now : tracker_.before_last;
  }

  Want current_want() const {
    // An empty stack means the top-level value is due, and it must be the State object.
    if (stack_.empty()) return Want::kState;
    const Frame& top = stack_.back();
    switch (top.kind) {
      case Kind::kRoot:
        switch (top.field) {
          case kSessions: return Want::kSessions;
          case kQxSquadDisabledAt: return Want::kOptTime;
          case kThreadsCse: return Want::kThreads;
          // Unknown keys (field -1) land here, so their values are skipped whatever their type.
          default: return Want::kIgnore;
        }
      case Kind::kSessions: return Want::kSession;
      case Kind::kSession:
        switch (top.field) {
          case kTmuxName:
          case kLabel:
          case kLabelSlug:
          case kMode: return Want::kText;
          case kCreatedAt:
          case kLastActivity: return Want::kTime;
          case kKeepalive: return Want::kBool;
          case kRcUrl:
          case kTranscriptUuid:
          case kCwd: return Want::kOptText;
          case kLastPaneSize: return Want::kU64;
          case kPreSpawnJsonls: return Want::kOptTextList;
          default: return Want::kIgnore;
        }
      case Kind::kThreads:
      // threads_cse values and pre_spawn_jsonls items are plain strings.
      case Kind::kTextList: return Want::kText;
      case Kind::kSkip: return Want::kIgnore;
    }
    return Want::kIgnore;
  }

  // After a value inside an object, the next value needs a new key.
  void value_done() {
    last_event_ = Event::kOther;
    // The top-level value is complete; its end offset lets first_trailing_byte skip past it.
    if (stack_.empty()) {
      document_end_ = tracker_.offset;
      return;
    }
    Frame& top = stack_.back();
    // Only keyed frames wait for a key; lists and threads_cse handle their own.
    if (top.kind == Kind::kRoot || top.kind == Kind::kSession) top.field = -1;
  }

  Session& session() {
    // Searches down the stack because a pre_spawn_jsonls list frame may sit above its session.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      if (it->kind == Kind::kSession) return it->session;
    }
    throw ReadFailure{"internal: no session", tracker_.now};
  }

  void assign_text(std::string value) {
    Frame& top = stack_.back();
    switch (top.kind) {
      case Kind::kThreads:
        // A map keeps the last of duplicate keys, as a map deserialiser does.
        state_.threads_cse[top.key] = std::move(value);
        return;
      case Kind::kTextList:
        session().pre_spawn_jsonls->push_back(std::move(value));
        return;
      default: break;
    }
    // Otherwise the top frame is a session, and its pending field picks the member.
    Session& s = top.session;
    switch (top.field) {
      case kTmuxName: s.tmux_name = std::move(value); break;
      case kLabel: s.label = std::move(value); break;
      case kLabelSlug: s.label_slug = std::move(value); break;
      case kMode: s.mode = std::move(value); break;
      default: break;
    }
  }

  void assign_opt_text(std::optional<std::string> value) {
    Session& s = stack_.back().session;
    // kOptText comes only from session fields rc_url, cwd and transcript_uuid, so the last branch
    // is transcript_uuid.
    if (stack_.back().field == kRcUrl) {
      s.rc_url = std::move(value);
    } else if (stack_.back().field == kCwd) {
      s.cwd = std::move(value);
    } else {
      s.transcript_uuid = std::move(value);
    }
  }

  void assign_time(const Timestamp& value) {
    Session& s = stack_.back().session;
    if (stack_.back().field == kCreatedAt) {
      s.created_at = value;
    } else {
      s.last_activity = value;
    }
  }

  void assign_opt_time(std::optional<Timestamp> value) {
    // kOptTime is produced only for the root's qx_squad_disabled_at, so the pending field need not
    // be checked.
    state_.qx_squad_disabled_at = value;
  }

  // Reached for a null pre_spawn_jsonls, when the session frame is on top.
  void assign_null_list() { stack_.back().session.pre_spawn_jsonls.reset(); }

  // The position of the first byte after the document that is not white
  // space, counted as consumed (the error points at it).
  Position first_trailing_byte() const {
    Position pos;
    bool past_document = false;
    for (size_t i = 0; i < text_.size(); ++i) {
      char c = text_[i];
      if (i >= document_end_ &&
          !(c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
        past_document = true;
      }
      if (c == '\n') {
        ++pos.line;
        pos.column = 0;
      } else {
        ++pos.column;
      }
      if (past_document) break;
    }
    return pos;
  }

  char last_consumed() const {
    // '\0' when nothing has been consumed, which matches none of the bytes tested.
    return tracker_.offset == 0 ? '\0' : text_[tracker_.offset - 1];
  }

  // Whether the lexer stopped inside a word that began like true/false/null.
  bool in_broken_literal() const {
    // Steps back over the byte that broke the word if it is not a lowercase letter, then over the
    // lowercase run: "tru]" starts with 't' and gives "expected ident", while "x" gives "expected
    // value".
    size_t end = tracker_.offset;
    auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
    if (end > 0 && !is_lower(text_[end - 1])) --end;
    size_t start = end;
    while (start > 0 && is_lower(text_[start - 1])) --start;
    if (start == end) return false;
    char first = text_[start];
    return first == 't' || first == 'f' || first == 'n';
  }

  // Errors point at the first byte of an unexpected token; nlohmann has read
  // the whole token (and, after a number, one byte more).
  Position error_position(const std::string& last_token,
                          const std::string& what) const {
    auto has = [&](std::string_view s) {
      return what.find(s) != std::string::npos;
    };
    // Length of the offending token, or 0 to keep the position where the lexer stopped.
    size_t length = 0;
    Position end = tracker_.now;
    if (has("unexpected number literal")) {
      length = last_token.size();
      if (!tracker_.reached_end) end = tracker_.before_last;
    } else if (has("unexpected string literal")) {
      length = last_token.size();
    } else if (has("unexpected 'true' literal") || has("unexpected 'null' literal")) {
      length = 4;
    } else if (has("unexpected 'false' literal")) {
      length = 5;
    }
    // Moves back to the token's first byte only when the token fits on the current line: for 123
    // followed by ',', end is the '3' and subtracting 2 lands on the '1'.
    if (length > 1 && end.column + 1 >= length) end.column -= length - 1;
    return end;
  }

  // Maps nlohmann's syntax errors onto this reader's wording ("expected
  // value", "trailing characters", "EOF while parsing a value", ...).
  std::string syntax_message(const std::string& what) const {
    // Lexer messages are matched first and parser expectations after them; at_eof separates
    // truncated text from wrong text in each case.
    bool at_eof = tracker_.reached_end;
    auto has = [&](std::string_view s) {
      return what.find(s) != std::string::npos;
    };
    if (has("; expected end of input")) return "trailing characters";
    if (has("missing closing quote")) return "EOF while parsing a string";
    if (has("control character")) {
      return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (has("must be followed by 4 hex digits")) {
      return at_eof ? "EOF while parsing a string" : "invalid escape";
    }
    if (has("forbidden character after backslash")) return "invalid escape";
    if (has("surrogate U+D800..U+DBFF")) {
      return "lone leading surrogate in hex escape";
    }
    if (has("surrogate U+DC00..U+DFFF")) return "invalid unicode code point";
    if (has("ill-formed UTF-8")) return "invalid unicode code point";
    if (has("invalid number")) {
      return at_eof ? "EOF while parsing a value" : "invalid number";
    }
    if (has("invalid literal")) {
      if (at_eof) return "EOF while parsing a value";
      return in_broken_literal() ? "expected ident" : "expected value";
    }
    if (has("invalid BOM")) return "expected value";

    bool in_list = !stack_.empty() && stack_.back().is_array;
    if (has("; expected string literal")) {
      if (at_eof) return "EOF while parsing an object";
      // A '}' just consumed where a key was expected followed a comma, as in {"a":1,}.
      return last_consumed() == '}' ? "trailing comma" : "key must be a string";
    }
    if (has("; expected ':'")) {
      return at_eof ? "EOF while parsing an object" : "expected `:`";
    }
    if (has("; expected '}'")) {
      return at_eof ? "EOF while parsing an object" : "expected `,` or `}`";
    }
    if (has("; expected ']'")) {
      return at_eof ? "EOF while parsing a list" : "expected `,` or `]`";
    }
    // Text that ends straight after '[' is an unfinished list; text that ends anywhere else is an
    // unfinished value.
    if (at_eof) {
      return in_list && last_event_ == Event::kStartArray
                 ? "EOF while parsing a list"
                 : "EOF while parsing a value";
    }
    // A ']' where a value was expected, with the list already holding items, followed a comma, as
    // in [1,].
    if (in_list && last_consumed() == ']' && last_event_ != Event::kStartArray) {
      return "trailing comma";
    }
    return "expected value";
  }

  enum class Event { kOther, kStartArray };

  // A view of the same text the iterator walks; tracker offsets index into it.
  std::string_view text_;
  size_t document_end_ = 0;  // offset just past the top-level value
  // Refers to the tracker owned by parse_state, which must outlive the builder.
  const ReadTracker& tracker_;
  Event last_event_ = Event::kOther;
  std::vector<Frame> stack_;
  State state_;
};

}  // namespace

Result<State> parse_state(std::string_view text) {
  ReadTracker tracker;
  // Only the begin iterator counts; the end iterator carries no tracker.
  CountingIterator first(text.data(), &tracker);
  CountingIterator last(text.data() + text.size(), nullptr);
  StateBuilder builder(text, tracker);
  try {
    nlohmann::json::sax_parse(first, last, &builder);
  } catch (const ReadFailure& failure) {
    return Error(fmt::format("{} at line {} column {}", failure.message,
                             failure.where.line, failure.where.column));
  } catch (const std::exception& ex) {
    // Any other exception passes its own text through, without a position.
    return Error(ex.what());
  }
  return builder.take();
}

}  // namespace vorda
