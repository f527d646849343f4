#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvan::voice {

// Folders of the voice program, under its program folder.
inline constexpr const char* kDefaultVoiceFolder = "DefaultVoice";  // stock, downloaded and background files
inline constexpr const char* kCustomVoiceFolder = "CustomVoice";    // speech made from texts
inline constexpr const char* kConVoiceFolder = "ConVoice";          // joined waves, inside DefaultVoice
inline constexpr const char* kConverterFolder = "Converter";        // the outside speech converter
inline constexpr const char* kConverterName = "Phonarch";

// A path that comes from a packet ("xiaoyan\\a.wav", "ConVoice\\{GUID}.wav") joined under folder.
// "\" is taken as "/"; every part must be a plain name (no "..", no control characters, not
// absolute, not empty). When the exact file is missing, a file of the same name in another case
// in the same folder is taken. False (out untouched) for a name that would leave the folder.
bool ResolveUnder(const std::filesystem::path& folder, std::string_view relative, std::filesystem::path& out);

// A single plain name: no "/", "\", "..", control characters; not empty.
bool IsPlainName(std::string_view name);

// The speech file of a text: CustomVoice/<MD5 of its GBK bytes>.wav.
std::filesystem::path SpeechFileOf(const std::filesystem::path& programFolder, std::string_view text);

}  // namespace quorvan::voice
