/*
 * Reads untracked files straight from disk to count their lines and write their diffs as new
 * files. read_contents does one lstat and one read pass, returning a link's target or a regular
 * file's bytes. Both public functions build on it and share looks_binary and line_count, so counts
 * and diffs agree on what is binary and how many lines there are. Counting refuses files past its
 * limits, while diffing reads only the head up to its byte cap.
 */
#include "changes/untracked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "fd.h"

namespace vorda {
namespace {

// The per-file limit for counting (8 MiB) and the total that one counting call may read across all
// files (64 MiB).
constexpr std::size_t kMaxCountedFile = 8u << 20;
constexpr std::size_t kCountBudget = 64u << 20;
constexpr std::size_t kBinaryProbe = 8000;

struct Contents {
  std::string bytes;
  bool is_link = false;
  bool executable = false;
  bool cut = false;  // only the first `limit` bytes were read
};

enum class PastLimit { refuse, read_head };

// The file's bytes (a link's target for a symbolic link, as git stores it);
// nothing for anything but a regular file or a link. A file longer than
// `limit` is refused, or read up to it.
std::optional<Contents> read_contents(const std::string& path, std::size_t limit,
                                      PastLimit past_limit) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  Contents c;
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    c.bytes = std::move(target);
    c.is_link = true;
    return c;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  // The refusal comes before the open, so an oversized file costs only the lstat.
  if (size > limit && past_limit == PastLimit::refuse) return std::nullopt;
  c.cut = size > limit;
  c.executable = (st.st_mode & S_IXUSR) != 0;
  // O_NOFOLLOW makes the open fail if the path became a link after the lstat, and O_NONBLOCK keeps
  // it from hanging if the path became a FIFO.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  c.bytes.resize(std::min(size, limit));
  std::size_t got = 0;
  // The file may shrink after the lstat, so reading stops at end of file and the string is trimmed
  // to what arrived.
  while (got < c.bytes.size()) {
    const ssize_t n = ::read(fd.get(), c.bytes.data() + got, c.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  c.bytes.resize(got);
  return c;
}

bool looks_binary(const std::string& bytes) {
  // find gives npos when there is no NUL, and npos is never below probe. For "ab\0c", find gives
  // 2, which is below 4, so the bytes are binary.
  const std::size_t probe = std::min(bytes.size(), kBinaryProbe);
  return bytes.find('\0') < probe;
}

std::uint64_t line_count(const std::string& bytes) {
  // A last line without a newline still counts: "a\nb" has one newline and gives 2, while "a\n"
  // gives 1.
  if (bytes.empty()) return 0;
  const auto newlines = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  return bytes.back() == '\n' ? newlines : newlines + 1;
}

}  // namespace

void count_untracked_lines(const std::string& top, std::vector<ChangedFile>& files) {
  std::size_t budget = kCountBudget;
  for (ChangedFile& f : files) {
    if (f.status != FileStatus::untracked) continue;
    // The limit shrinks with the budget. Once the budget reaches 0, every non-empty file is
    // refused and keeps a count of 0.
    auto contents = read_contents(top + "/" + f.path, std::min(kMaxCountedFile, budget),
                                  PastLimit::refuse);
    if (!contents) continue;
    budget -= std::min(budget, contents->bytes.size());
    // A link's target is counted as text, the way git shows it.
    if (!contents->is_link && looks_binary(contents->bytes)) {
      f.binary = true;
      continue;
    }
    f.added = line_count(contents->bytes);
  }
}

bool append_untracked_diff(const std::string& top, const std::string& path,
                           std::size_t cap, std::string& out) {
  // Appends as much of text as fits and reports whether all of it fit. Once out holds cap bytes
  // every later put fails, so each caller returns false at the first cut.
  auto put = [&](std::string_view text) {
    if (out.size() >= cap) return false;
    const std::size_t room = cap - out.size();
    out.append(text.substr(0, room));
    return text.size() <= room;
  };
  // Reading stops at the cap: more than that never reaches the answer.
  auto contents = read_contents(top + "/" + path, cap, PastLimit::read_head);
  // executable is only set for regular files, so the link mode and the executable mode never
  // compete; a file that cannot be read gets 100644.
  const char* mode = "100644";
  if (contents && contents->is_link) mode = "120000";
  if (contents && contents->executable) mode = "100755";
  if (!put(fmt::format("diff --git a/{0} b/{0}\nnew file mode {1}\n", path, mode))) return false;
  if (!contents) return put(fmt::format("(not shown: {} cannot be read)\n", path));
  const std::string& bytes = contents->bytes;
  if (!contents->is_link && looks_binary(bytes)) {
    return put(fmt::format("Binary files /dev/null and b/{} differ\n", path));
  }
  const std::uint64_t lines = line_count(bytes);
  // An empty file shows only the header lines, with no hunk.
  if (lines == 0) return true;
  if (!put(fmt::format("--- /dev/null\n+++ b/{}\n", path))) return false;
  // A one-line hunk leaves out the count, as in "@@ -0,0 +1 @@".
  if (!put(lines == 1 ? std::string("@@ -0,0 +1 @@\n") : fmt::format("@@ -0,0 +1,{} @@\n", lines))) {
    return false;
  }
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t nl = bytes.find('\n', at);
    const std::string_view line = std::string_view(bytes).substr(
        at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!put("+") || !put(line) || !put("\n")) return false;
    if (nl == std::string::npos) {
      // In a head that was cut, a final line with no newline is not the end of the file. It gets
      // no marker, and false reports the cut.
      if (contents->cut) return false;
      if (!put("\\ No newline at end of file\n")) return false;
      break;
    }
    at = nl + 1;
  }
  return true;
}

}  // namespace vorda
