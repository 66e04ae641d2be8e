/*
 * Implements LineReader. open positions a descriptor at a start offset and records the file size.
 * next searches the buffered bytes with memchr, handing out a view into the buffer when a whole
 * line is there. A line that crosses the buffer's end is collected in pending_ across calls to
 * refill. bytes_read_, pos_ and end_ together give offset().
 */
#include "transcripts/line_reader.h"

#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorda {

Result<std::unique_ptr<LineReader>> LineReader::open(const std::string& path,
                                                     std::uint64_t start) {
  // A named pipe or a link planted among the transcripts must not block a
  // worker or lead the reader elsewhere.
  auto opened = open_regular_file(AT_FDCWD, path);
  if (!opened) return opened.error();
  // The reader owns the descriptor from here on, so the early return below closes it through the
  // reader's destructor.
  const int fd = opened->release();
  std::unique_ptr<LineReader> reader(new LineReader(fd));
  if (start > 0) {
    if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return os_error(errno);
    // Starting the count at `start` makes offset() a position in the whole file.
    reader->bytes_read_ = start;
  }
  struct stat info {};
  // The size stays 0 if fstat fails or the file is empty.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    reader->size_at_open_ = static_cast<std::uint64_t>(info.st_size);
  }
  reader->buffer_ = std::make_unique<char[]>(kBufferSize + kPadding);
  return reader;
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> LineReader::refill() {
  pos_ = 0;
  end_ = 0;
  while (true) {
    ssize_t n = ::read(fd_, buffer_.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Reported once and reading stops, so a failing device cannot keep
      // the caller looping.
      int err = errno;
      eof_ = true;
      return os_error(err);
    }
    // Returning true with end_ 0 lets next see eof_ and hand out any pending line.
    if (n == 0) eof_ = true;
    end_ = static_cast<std::size_t>(n);
    bytes_read_ += end_;
    return true;
  }
}

Result<bool> LineReader::next(std::string_view& line) {
  // pending_ is cleared here rather than when handed out, so the previous view stays valid until
  // this call.
  if (pending_handed_out_) {
    pending_.clear();
    pending_handed_out_ = false;
  }
  while (true) {
    if (pos_ < end_) {
      const char* start = buffer_.get() + pos_;
      const void* nl = std::memchr(start, '\n', end_ - pos_);
      if (nl != nullptr) {
        std::size_t len =
            static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        // A line feed at index 5 from pos_ 0 gives len 5 and pos_ 6.
        pos_ += len + 1;
        if (pending_.empty()) {
          line = std::string_view(start, len);
        } else {
          pending_.append(start, len);
          pending_.reserve(pending_.size() + kPadding);
          pending_handed_out_ = true;
          line = pending_;
        }
        if (line.size() > longest_) longest_ = line.size();
        last_terminated_ = true;
        return true;
      }
      // The tail is copied because refill overwrites the buffer from its start.
      pending_.append(start, end_ - pos_);
      pos_ = end_;
    }
    if (eof_) {
      if (pending_.empty()) return false;
      pending_.reserve(pending_.size() + kPadding);
      pending_handed_out_ = true;
      line = pending_;
      if (line.size() > longest_) longest_ = line.size();
      last_terminated_ = false;
      return true;
    }
    auto filled = refill();
    if (!filled) return filled.error();
  }
}

}  // namespace vorda
