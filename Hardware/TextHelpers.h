#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvan::hardware {

// The library's texts are narrow GBK texts (the Windows ANSI code page of the cafes); literals in
// the sources are UTF-8 and pass through Gbk() on their way out.

// UTF-8 to GBK; a character GBK lacks becomes a blank, as the ANSI conversion did.
std::string Gbk(std::string_view utf8);
// GBK to UTF-8 (for hosts and tests that show the texts); bad bytes become U+FFFD.
std::string Utf8FromGbk(std::string_view gbk);

// Removes blanks (code 32 only) at both ends.
std::string TrimBlanks(std::string_view text);

// Wide text to GBK with a blank for each character GBK lacks, then blanks trimmed.
std::string WideToAnsi(const std::wstring& wide);
// The run-time wide conversion used for SMBIOS texts: each character up to 0xFF becomes that
// byte (the texts were widened byte by byte), anything else a '?'. No trimming.
std::string RuntimeWideConversion(const std::wstring& wide);
// Each byte becomes one wide character of the same value.
std::wstring WideFromBytes(std::string_view bytes);

// The longest prefix of at most maxBytes that does not end inside a double-byte character.
std::size_t GbkFitLength(std::string_view gbk, std::size_t maxBytes);
// Copies text into a field of fieldBytes with its terminating zero, cut on a character boundary
// so that nothing is written past the field.
void CopyField(char* field, std::size_t fieldBytes, std::string_view text);

}  // namespace quorvan::hardware
