/*
 * Hashes bytes with OpenSSL's MD5 and writes the digest as upper-case hex. MD5String converts
 * UTF-8 text to GBK first.
 */
#include "common/MD5_ID.h"

#include "platform/TextCodec.h"

#include <openssl/evp.h>

namespace quorvan::common {

std::string MD5Bytes(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failing digest call gives an empty string, not 32 digits.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string MD5String(std::string_view utf8Text) {
  return MD5Bytes(platform::Utf8ToGbk(utf8Text));
}

}  // namespace quorvan::common
