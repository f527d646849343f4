#pragma once

#include "platform/OpenFile.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::core {

// One answer of the HTTP interface as the handlers build it, independent of the server engine:
// a status, headers, and either a body in memory or a whole file sent from the disk.
struct THttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType;      // sent as Content-Type when not empty
  std::string body;
  std::filesystem::path file;   // not empty: the body is this file, sent whole
  // With file: the file as it was found and checked, sent from this descriptor (else opened anew).
  std::shared_ptr<platform::OpenFile> openFile;

  void SetHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  void SetContent(std::string text, std::string type) {
    body = std::move(text);
    contentType = std::move(type);
    file.clear();
    openFile.reset();
  }
  void SetFile(std::filesystem::path path, std::string type, std::shared_ptr<platform::OpenFile> opened = {}) {
    file = std::move(path);
    openFile = std::move(opened);
    contentType = std::move(type);
    body.clear();
  }
};

}  // namespace quorvan::core
