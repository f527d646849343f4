#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvan::core {

// Content types of the files the HTTP interface serves, by file extension (compared without
// case). Immutable after construction; safe from any thread.
class TMimeTable {
 public:
  static constexpr const char* kDefaultType = "application/octet-stream";

  TMimeTable();

  // The content type for a file name or path; kDefaultType for an unknown extension.
  std::string ContentTypeOf(const std::filesystem::path& file) const;

 private:
  std::unordered_map<std::string, std::string> m_types;  // ".ext" in lower case -> type
};

}  // namespace quorvan::core
