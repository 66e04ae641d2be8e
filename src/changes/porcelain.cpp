/*
 * Turns git's NUL-separated machine output into the module's types: parse_status_v2 reads the
 * branch header lines and one ChangedFile per entry, and parse_numstat reads added and removed
 * counts per path. Both walk the text through Records, which hands out one record at a time. A
 * rename entry takes a second record for its other path, so records must be read strictly in
 * order. Numbers go through from_chars, and any record whose shape is off fails the whole parse
 * with an error that quotes at most 80 characters of it.
 */
#include "changes/porcelain.h"

#include <charconv>

#include <fmt/format.h>

namespace vorda {
namespace {

// Splits NUL-terminated records; a last record without its NUL still
// counts, so a cut answer loses nothing that arrived.
class Records {
 public:
  explicit Records(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    // With no NUL left, the rest is the last record and rest_ becomes empty; e.g. "a\0b" gives
    // "a", then "b", then nullopt, and "a\0" gives "a" then nullopt, so a final NUL makes no empty
    // record.
    const std::size_t nul = rest_.find('\0');
    std::string_view record = rest_.substr(0, nul);
    rest_ = nul == std::string_view::npos ? std::string_view() : rest_.substr(nul + 1);
    return record;
  }

 private:
  std::string_view rest_;
};

// The text after `fields` space-separated fields: where a path starts.
std::optional<std::string_view> after_fields(std::string_view record, int fields) {
  // Counts spaces from the start, so everything after the last counted field is the path, spaces
  // included; e.g. for "? x y" with one field the result is "x y".
  std::size_t at = 0;
  for (int i = 0; i < fields; ++i) {
    at = record.find(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  return record.substr(at);
}

std::optional<std::int64_t> signed_number(std::string_view text) {
  // A leading '+' is dropped because branch.ab writes the ahead count as "+1", and from_chars does
  // not accept a plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12x" or an empty string gives nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// X is the index against HEAD, Y the work tree against the index; the API
// reports the work tree against HEAD, so X decides except where the work
// tree has since lost the file.
std::optional<FileStatus> ordinary_status(char x, char y) {
  // Examples: ".M" is modified, "AM" is added, "MD" and "D." are deleted, "AD" is dropped.
  if (x == 'A') {
    // Added to the index, then deleted again: nothing against HEAD.
    if (y == 'D') return std::nullopt;
    return FileStatus::added;
  }
  if (x == 'D' || y == 'D') return FileStatus::deleted;
  return FileStatus::modified;
}

Error bad_record(std::string_view record) {
  // The {:.80} precision cuts the quoted record to 80 characters, so a long path cannot flood the
  // message.
  return Error(fmt::format("unreadable git status record: {:.80}", record));
}

}  // namespace

Result<StatusReport> parse_status_v2(std::string_view text) {
  StatusReport report;
  Records records(text);
  while (auto record = records.next()) {
    std::string_view r = *record;
    if (r.empty()) continue;
    if (r.starts_with("# ")) {
      const std::size_t space = r.find(' ', 2);
      // Header records read "# key value"; with no space after the key, the key runs to the end
      // and the value is empty.
      const std::string_view key = r.substr(2, space == std::string_view::npos ? r.npos : space - 2);
      const std::string_view value =
          space == std::string_view::npos ? std::string_view() : r.substr(space + 1);
      if (key == "branch.oid") {
        if (value != "(initial)") report.head = std::string(value);
      } else if (key == "branch.head") {
        if (value != "(detached)") report.branch = std::string(value);
      } else if (key == "branch.upstream") {
        report.upstream = std::string(value);
      } else if (key == "branch.ab") {
        const std::size_t gap = value.find(' ');
        // The value looks like "+1 -2": gap is 2, and the second number starts at gap + 2, past
        // the '-', so behind reads as 2, not -2; the size check keeps that substr in range.
        if (gap == std::string_view::npos || value.size() < gap + 2) return bad_record(r);
        report.ahead = signed_number(value.substr(0, gap));
        auto behind = signed_number(value.substr(gap + 2));
        if (!report.ahead || !behind) return bad_record(r);
        report.behind = behind;
      }
      continue;
    }
    // Every entry is a one-character kind, a space, then the two status letters; anything shorter
    // cannot be read.
    if (r.size() < 3 || r[1] != ' ') return bad_record(r);
    ChangedFile file;
    switch (r[0]) {
      case '1': {
        // An ordinary entry has eight space-separated fields before its path; the r.size() check
        // makes r[3] readable.
        auto path = after_fields(r, 8);
        if (!path || r.size() < 4) return bad_record(r);
        auto status = ordinary_status(r[2], r[3]);
        // An entry with nothing to show against HEAD is dropped rather than listed.
        if (!status) continue;
        file.status = *status;
        file.path = std::string(*path);
        break;
      }
      case '2': {
        auto path = after_fields(r, 9);
        // The old path arrives as the next NUL record; it is taken here so the loop does not read
        // it as an entry of its own.
        auto old_path = records.next();
        if (!path || !old_path || r.size() < 4) return bad_record(r);
        file.path = std::string(*path);
        if (r[3] == 'D') {
          file.status = FileStatus::deleted;  // renamed, then removed
        } else if (r[2] == 'C') {
          file.status = FileStatus::added;  // a copy adds its new path only
        } else {
          file.status = FileStatus::renamed;
          file.old_path = std::string(*old_path);
        }
        break;
      }
      case 'u': {
        // Unmerged entries have ten fields before the path and are shown as modified.
        auto path = after_fields(r, 10);
        if (!path) return bad_record(r);
        file.status = FileStatus::modified;
        file.path = std::string(*path);
        break;
      }
      case '?':
        file.status = FileStatus::untracked;
        // An untracked entry is "? " followed directly by the path.
        file.path = std::string(r.substr(2));
        break;
      // Ignored entries are never listed.
      case '!':
        continue;
      default:
        return bad_record(r);
    }
    report.files.push_back(std::move(file));
  }
  return report;
}

Result<std::vector<NumstatEntry>> parse_numstat(std::string_view text) {
  std::vector<NumstatEntry> entries;
  Records records(text);
  while (auto record = records.next()) {
    std::string_view r = *record;
    if (r.empty()) continue;
    const std::size_t tab1 = r.find('\t');
    const std::size_t tab2 = tab1 == r.npos ? r.npos : r.find('\t', tab1 + 1);
    if (tab2 == r.npos) {
      return Error(fmt::format("unreadable git numstat record: {:.80}", r));
    }
    NumstatEntry entry;
    const std::string_view added = r.substr(0, tab1);
    const std::string_view removed = r.substr(tab1 + 1, tab2 - tab1 - 1);
    // "-\t-" marks a binary file; its counts stay 0.
    if (added == "-" && removed == "-") {
      entry.binary = true;
    } else {
      auto a = signed_number(added);
      auto d = signed_number(removed);
      // Negative counts are rejected, so the casts below never wrap.
      if (!a || !d || *a < 0 || *d < 0) {
        return Error(fmt::format("unreadable git numstat record: {:.80}", r));
      }
      entry.added = static_cast<std::uint64_t>(*a);
      entry.removed = static_cast<std::uint64_t>(*d);
    }
    std::string_view path = r.substr(tab2 + 1);
    // With -z, a rename leaves the path field empty and sends both paths as the next two records;
    // only the new path is kept, which matches the name status gives.
    if (path.empty()) {
      // A rename: the old path and the new one follow as records of their own.
      auto old_path = records.next();
      auto new_path = records.next();
      if (!old_path || !new_path) {
        return Error("unreadable git numstat rename record");
      }
      path = *new_path;
    }
    entry.path = std::string(path);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace vorda
