/*
 * Wraps text in the cipher envelope and back by chaining XXTEA and Base64, and reads the
 * envelope's phrase setting from an ini.
 */
#include "common/CipherEnvelope.h"

#include "common/Base64.h"
#include "common/XXTEA.h"
#include "platform/IniFile.h"

namespace quorvan::common {

std::string EncodeParams(std::string_view bytes, std::string_view phrase) {
  return Base64Encode(XXTEAEncryptString(bytes, phrase));
}

std::string DecodeParams(std::string_view envelope, std::string_view phrase) {
  return XXTEADecryptString(Base64Decode(envelope), phrase);
}

std::string ReadEnvelopePhrase(const platform::IniFile& ini, const std::string& section) {
  std::string phrase = ini.readString(section, kEnvelopePhraseKey, "");
  // A missing key and an empty value both fall back to the shared default.
  if (phrase.empty()) phrase = std::string(kDefaultEnvelopePhrase);
  return phrase;
}

}  // namespace quorvan::common
