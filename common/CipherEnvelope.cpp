#include "common/CipherEnvelope.h"

#include "common/Base64.h"
#include "common/XXTEA.h"

namespace quorvan::common {

std::string EncodeParams(std::string_view bytes, std::string_view phrase) {
  return Base64Encode(XXTEAEncryptString(bytes, phrase));
}

std::string DecodeParams(std::string_view envelope, std::string_view phrase) {
  return XXTEADecryptString(Base64Decode(envelope), phrase);
}

}  // namespace quorvan::common
