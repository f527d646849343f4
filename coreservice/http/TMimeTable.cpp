/*
 * Maps a file's extension, in lower case, to the content type the HTTP interface sends, by one
 * lookup in a table the constructor fills once. An extension missing from the table, or a name
 * with no extension, gets kDefaultType.
 */
#include "coreservice/http/TMimeTable.h"

#include "coreservice/http/THttpCommandTable.h"

namespace quorvan::core {

// The keys keep their leading dot because path::extension() returns the suffix with its dot.
// ".exe" maps to the same value as kDefaultType.
TMimeTable::TMimeTable()
    : m_types{
          {".htm", "text/html"},          {".html", "text/html"},
          {".js", "application/javascript"}, {".css", "text/css"},
          {".txt", "text/plain"},         {".xml", "text/xml"},
          {".json", "application/json"},  {".png", "image/png"},
          {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},
          {".gif", "image/gif"},          {".bmp", "image/bmp"},
          {".ico", "image/x-icon"},       {".svg", "image/svg+xml"},
          {".webp", "image/webp"},        {".mp3", "audio/mpeg"},
          {".wav", "audio/wav"},          {".wma", "audio/x-ms-wma"},
          {".ogg", "audio/ogg"},          {".mp4", "video/mp4"},
          {".flv", "video/x-flv"},        {".swf", "application/x-shockwave-flash"},
          {".rar", "application/x-rar-compressed"}, {".zip", "application/zip"},
          {".exe", "application/octet-stream"},
      } {}

std::string TMimeTable::ContentTypeOf(const std::filesystem::path& file) const {
  // Only the last suffix counts. "Photo.JPG" gives ".JPG", lowered to ".jpg", which finds
  // "image/jpeg". "a.tar.gz" gives ".gz", which is not in the table, so it gets the default.
  const std::string ext = THttpCommandTable::Lower(file.extension().string());
  const auto it = m_types.find(ext);
  return it == m_types.end() ? std::string(kDefaultType) : it->second;
}

}  // namespace quorvan::core
