#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::common {

// The corrected block TEA cipher (XXTEA, delta 0x9E3779B9, 6 + 52/n rounds) over byte strings
// packed into little-endian 32-bit words. An array of fewer than two words is left unchanged.
void XXTEAEncryptWords(std::vector<std::uint32_t>& words, const std::array<std::uint32_t, 4>& key);
void XXTEADecryptWords(std::vector<std::uint32_t>& words, const std::array<std::uint32_t, 4>& key);

// Enciphers data with its byte length appended as a last word; the result is
// 4 * (ceil(len/4) + 1) bytes. The key's first 16 bytes are used, shorter keys are padded with
// zero bytes. Empty data gives an empty result.
std::string XXTEAEncryptString(std::string_view data, std::string_view key);

// The inverse: deciphers and cuts the result to the length word. A length word that cannot
// belong to the data (wrong key, damaged input) gives an empty result; never throws.
std::string XXTEADecryptString(std::string_view data, std::string_view key);

}  // namespace quorvan::common
