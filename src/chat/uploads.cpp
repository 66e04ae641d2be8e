/*
 * Keeps uploads in a per-user directory under /tmp that must be owned by the current user with
 * mode 0700. current_upload_dir remembers the chosen directory and checks it again on each call,
 * falling back to a fresh mkdtemp directory when the usual name cannot be used. Base64 input is
 * checked strictly before OpenSSL decodes it, and store_upload writes the bytes to a new file
 * under a random name.
 */
#include "chat/uploads.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "fd.h"
#include "file_io.h"

namespace vorda {

namespace {

bool in_alphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// It is only called on symbols that in_alphabet accepted, so anything reaching the last line is
// '+' or '/'.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

Error os_message_error(std::string_view prefix, int errnum) {
  return Error(fmt::format("{}{}", prefix, os_error(errnum).message));
}

// Creates the upload directory privately, or checks and narrows an existing
// one: /tmp is shared, so a directory someone else made must not be used.
Status ensure_private_dir(const std::string& dir) {
  std::filesystem::path path(dir);
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return os_message_error("mkdir: ", ec.value());
  }
  // An existing entry at the name is accepted here and checked below, because mkdir does not
  // report what already sits there.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return os_message_error("mkdir: ", errno);
  }
  struct stat st {};
  // lstat is used rather than stat, so a symbolic link at this name is not a directory and is
  // rejected.
  if (::lstat(dir.c_str(), &st) != 0) return os_message_error("mkdir: ", errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Error(fmt::format(
        "mkdir: {} exists but is not a directory owned by this user", dir));
  }
  // A directory this user owns but with wider permissions is narrowed rather than refused.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return os_message_error("mkdir: ", errno);
  }
  return {};
}

}  // namespace

std::string upload_dir() {
  return fmt::format("/tmp/vorda-rc-uploads-{}", ::geteuid());
}

Result<std::string> choose_upload_dir(const std::string& preferred) {
  Status usable = ensure_private_dir(preferred);
  if (usable) return preferred;
  std::string fresh = preferred + "-XXXXXX";
  // mkdtemp makes a new directory with mode 0700. If that also fails, the first error is reported.
  if (::mkdtemp(fresh.data()) == nullptr) return usable.error();
  return fresh;
}

Result<std::string> current_upload_dir() {
  static std::mutex mutex;
  static std::string chosen;
  std::lock_guard lock(mutex);
  // The remembered directory is checked again on each call, so one removed in the meantime is
  // created again.
  if (!chosen.empty() && ensure_private_dir(chosen)) return chosen;
  auto dir = choose_upload_dir(upload_dir());
  if (!dir) return dir.error();
  chosen = *dir;
  return chosen;
}

Result<std::size_t> validate_base64(std::string_view text) {
  const std::size_t len = text.size();
  std::size_t padding = 0;
  for (std::size_t i = 0; i < len; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      ++padding;
      continue;
    }
    if (!in_alphabet(c)) {
      return Error(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
    // A symbol after '=' means the padding sat in the middle.
    if (padding > 0) return Error("Invalid padding");
  }
  // Four symbols stand for three bytes, so the length must be a multiple of 4 with at most two
  // '='.
  if (len % 4 != 0 || padding > 2) return Error("Invalid padding");
  if (padding > 0) {
    // The bits past the last whole byte must be zero, so that every input
    // decodes from exactly one text.
    std::size_t last = len - padding - 1;
    auto c = static_cast<unsigned char>(text[last]);
    // With two '=' the last symbol carries 4 spare bits, and with one '=' it carries 2. For
    // "QQ==", 'Q' is 16 and 16 & 0x0f is 0, so it passes; "QR==" gives 17 & 0x0f = 1 and fails.
    // The size below is then 4 / 4 * 3 - 2 = 1.
    int unused_mask = padding == 2 ? 0x0f : 0x03;
    if ((sextet(c) & unused_mask) != 0) {
      return Error(fmt::format("Invalid last symbol {}, offset {}.", c, last));
    }
  }
  return len / 4 * 3 - padding;
}

Result<std::string> decode_base64(std::string_view text) {
  auto size = validate_base64(text);
  if (!size) return size.error();
  // EVP_DecodeBlock takes its length as an int.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    return Error("Invalid input length");
  }
  // The buffer is sized for every group of four, padding included, and the resize below trims it
  // to the validated size.
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Error("Invalid input");
  // EVP_DecodeBlock counts the padding as zero bytes; drop them.
  out.resize(*size);
  return out;
}

bool is_safe_upload_ext(std::string_view ext) {
  // Only 1 to 16 ASCII letters and digits are accepted, so the extension cannot add a dot, a slash
  // or another path part to the file name.
  if (ext.empty() || ext.size() > 16) return false;
  for (char c : ext) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::string make_upload_file_name(std::string_view ext) {
  using namespace std::chrono;
  // thread_local gives each thread its own generator, so drawing from it needs no lock.
  static thread_local std::mt19937_64 mix{std::random_device{}()};
  auto now = system_clock::now();
  long long secs = duration_cast<seconds>(now.time_since_epoch()).count();
  std::string id;
  for (int i = 0; i < 12; ++i) {
    auto nanos = static_cast<unsigned long long>(
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch())
            .count());
    auto sub = static_cast<unsigned long long>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch())
            .count() %
        1000000000);
    // The clock alone repeats within one request burst; the extra draw keeps
    // two uploads in the same second apart.
    unsigned v = static_cast<unsigned>((nanos ^ sub ^ mix()) % 36);
    id.push_back(v < 10 ? static_cast<char>('0' + v)
                        : static_cast<char>('a' + (v - 10)));
  }
  // The name is seconds since the epoch, then 12 symbols from 0-9 and a-z, then the extension.
  return fmt::format("{}-{}.{}", secs, id, ext);
}

Result<std::string> store_upload(std::string_view dir, std::string_view ext,
                                 std::string_view content) {
  std::string directory(dir);
  if (auto st = ensure_private_dir(directory); !st) return st.error();
  for (int attempt = 0;; ++attempt) {
    std::string path =
        fmt::format("{}/{}", directory, make_upload_file_name(ext));
    // O_EXCL: never replace an earlier upload that drew the same name.
    Fd fd(::open(path.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      // A name clash draws a new name, and after 8 retries the clash is reported as an error.
      if (errno == EEXIST && attempt < 8) continue;
      return os_message_error("write: ", errno);
    }
    Status written = write_all(fd.get(), content);
    if (!written) {
      written = Error("write: " + written.error().message);
    } else if (fd.close() != 0) {
      written = os_message_error("write: ", errno);
    }
    if (!written) {
      ::unlink(path.c_str());
      return written.error();
    }
    return path;
  }
}

}  // namespace vorda
