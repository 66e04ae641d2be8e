// Reads a file one line at a time through a fixed 64 KiB buffer. Memory
// stays at the buffer plus the longest line; a line longer than the buffer
// is gathered once, each byte scanned for the line feed only once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"

namespace vorda {

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  // Bytes readable after every line handed out, so a JSON parser that
  // reads ahead in blocks may be pointed straight at it.
  static constexpr std::size_t kPadding = 64;

  // Opens `path` and reads from byte `start` on (which should be the start
  // of a line); the error carries the operating system's text.
  static Result<std::unique_ptr<LineReader>> open(const std::string& path,
                                                  std::uint64_t start = 0);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line feed (a carriage return is left in
  // place), valid until the next call; false at end of file. The last line
  // may lack a line feed. A read error ends the file with that error.
  Result<bool> next(std::string_view& line);

  std::size_t longest_line() const { return longest_; }
  // The file's size when it was opened, and how far into it the lines
  // handed out so far reach.
  std::uint64_t size_at_open() const { return size_at_open_; }
  std::uint64_t offset() const { return bytes_read_ - (end_ - pos_); }
  // False when the last line handed out ended the file without a line
  // feed: a line perhaps still being written.
  bool last_line_terminated() const { return last_terminated_; }

 private:
  explicit LineReader(int fd) : fd_(fd) {}
  Result<bool> refill();

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::string pending_;  // a line spanning buffer refills
  bool pending_handed_out_ = false;
  bool last_terminated_ = true;
  std::size_t longest_ = 0;
  std::uint64_t size_at_open_ = 0;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace vorda
