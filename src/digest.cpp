/*
 * Hashes the bytes with OpenSSL's one-shot EVP_Digest and spells each digest byte as two
 * lower-case hex digits, high nibble first. A failed digest yields an empty string.
 */
#include "digest.h"

#include <openssl/evp.h>

namespace vorda {

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(),
                 nullptr) != 1) {
    return "";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

}  // namespace vorda
