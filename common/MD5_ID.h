#pragma once

#include <string>
#include <string_view>

namespace quorvan::common {

// MD5 (RFC 1321) of a UTF-8 text taken over its GBK bytes, as 32 upper-case hexadecimal
// digits: the stored form of operators' passwords and the names of converted speech files.
std::string MD5String(std::string_view utf8Text);

// MD5 of the bytes as they stand, as 32 upper-case hexadecimal digits.
std::string MD5Bytes(std::string_view bytes);

}  // namespace quorvan::common
