#pragma once

#include <string>
#include <string_view>

namespace quorvan::platform {
class IniFile;
}  // namespace quorvan::platform

namespace quorvan::common {

// The cipher envelope: Base64 of the XXTEA encipherment of a text under the key made from a
// phrase's UTF-8 bytes. Every program and the web service share the phrase; it is a setting
// whose default is kDefaultEnvelopePhrase. The phrase is a secret: never log it.
inline constexpr std::string_view kDefaultEnvelopePhrase = "青山流水长";

// Every program's setting for the phrase: the key EnvelopePhrase of the section; the shared
// phrase when the key is missing or empty. Nothing is written back.
inline constexpr const char* kEnvelopePhraseKey = "EnvelopePhrase";
std::string ReadEnvelopePhrase(const platform::IniFile& ini, const std::string& section = "Settings");

// Base64Encode(XXTEAEncryptString(bytes, phrase)). The caller decides the character set of
// the bytes (the web API sends UTF-8, ini passwords are enciphered as they stand).
std::string EncodeParams(std::string_view bytes, std::string_view phrase = kDefaultEnvelopePhrase);

// The reverse: Base64Decode then XXTEADecryptString. An empty, malformed or damaged envelope
// gives an empty result when its length word does not fit, garbage bytes otherwise.
std::string DecodeParams(std::string_view envelope, std::string_view phrase = kDefaultEnvelopePhrase);

}  // namespace quorvan::common
