/*
 * Encrypts and decrypts byte strings with the XXTEA block cipher over 32-bit words. Bytes are
 * packed four to a word in little-endian order, and encryption appends the byte count as an extra
 * word so that decryption can cut the zero padding away. The key is the first 16 bytes of the key
 * text, packed the same way and zero-filled when shorter. The word functions change the vector in
 * place and leave it unchanged when it has fewer than two words.
 */
#include "common/XXTEA.h"

namespace quorvan::common {

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;

std::vector<std::uint32_t> toWords(std::string_view bytes, bool withLength) {
  // Example: 5 bytes fill 2 words, plus the length word when withLength is set.
  std::vector<std::uint32_t> words((bytes.size() + 3) / 4 + (withLength ? 1 : 0), 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    words[i / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i % 4));
  }
  if (withLength) words.back() = static_cast<std::uint32_t>(bytes.size());
  return words;
}

std::string toBytes(const std::vector<std::uint32_t>& words) {
  // The output is always a multiple of four bytes; callers trim it.
  std::string bytes(words.size() * 4, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((words[i / 4] >> (8 * (i % 4))) & 0xFF);
  }
  return bytes;
}

std::array<std::uint32_t, 4> toKey(std::string_view key) {
  std::array<std::uint32_t, 4> k{0, 0, 0, 0};
  // Key bytes past the sixteenth are ignored.
  for (std::size_t i = 0; i < key.size() && i < 16; ++i) {
    k[i / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(key[i])) << (8 * (i % 4));
  }
  return k;
}

inline std::uint32_t mix(std::uint32_t sum, std::uint32_t y, std::uint32_t z, std::size_t p, std::uint32_t e,
                         const std::array<std::uint32_t, 4>& k) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

}  // namespace

void XXTEAEncryptWords(std::vector<std::uint32_t>& v, const std::array<std::uint32_t, 4>& k) {
  const std::size_t n = v.size();
  if (n < 2) return;
  // Fewer words get more rounds: 2 words take 32 rounds, 13 words take 10.
  std::uint32_t rounds = 6 + static_cast<std::uint32_t>(52 / n);
  std::uint32_t sum = 0;
  std::uint32_t z = v[n - 1];
  while (rounds-- > 0) {
    sum += kDelta;
    const std::uint32_t e = (sum >> 2) & 3;
    for (std::size_t p = 0; p < n; ++p) {
      const std::uint32_t y = v[(p + 1) % n];
      // Each word is mixed with its already updated left neighbour z and its not yet updated right
      // neighbour y, wrapping at both ends.
      v[p] += mix(sum, y, z, p, e, k);
      z = v[p];
    }
  }
}

void XXTEADecryptWords(std::vector<std::uint32_t>& v, const std::array<std::uint32_t, 4>& k) {
  const std::size_t n = v.size();
  if (n < 2) return;
  const std::uint32_t rounds = 6 + static_cast<std::uint32_t>(52 / n);
  // Starts from the sum the last encryption round reached and undoes the rounds in reverse,
  // walking the words from last to first.
  std::uint32_t sum = rounds * kDelta;
  std::uint32_t y = v[0];
  while (sum != 0) {
    const std::uint32_t e = (sum >> 2) & 3;
    for (std::size_t p = n; p-- > 0;) {
      const std::uint32_t z = v[(p + n - 1) % n];
      v[p] -= mix(sum, y, z, p, e, k);
      y = v[p];
    }
    sum -= kDelta;
  }
}

std::string XXTEAEncryptString(std::string_view data, std::string_view key) {
  if (data.empty()) return {};
  auto words = toWords(data, true);
  XXTEAEncryptWords(words, toKey(key));
  return toBytes(words);
}

std::string XXTEADecryptString(std::string_view data, std::string_view key) {
  if (data.empty()) return {};
  auto words = toWords(data, false);
  XXTEADecryptWords(words, toKey(key));
  const std::uint64_t length = words.back();
  // A stored length beyond the decrypted bytes yields empty. Otherwise resize drops the padding
  // and the length word: 12 bytes holding length 5 give 5 bytes.
  if (length > 4 * static_cast<std::uint64_t>(words.size())) return {};
  std::string bytes = toBytes(words);
  bytes.resize(static_cast<std::size_t>(length));
  return bytes;
}

}  // namespace quorvan::common
