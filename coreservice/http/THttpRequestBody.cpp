/*
 * Collects a request body in memory or in a body-store file, taking memory, upload slots and disk
 * bytes from the store and returning them in Release. Begin keeps a declared length in memory when
 * it fits kMemoryBodyBytes and the store grants the memory. A chunked body starts in memory, and
 * any other declared length goes straight to a file. Append moves an unknown-length body to a file
 * once it outgrows memory, taking disk in kFileStepBytes steps. Finish hands the text or the file
 * to the command.
 */
#include "coreservice/http/THttpRequestBody.h"

#include "coreservice/http/THttpBodyStore.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvan::core {

namespace {

// A chunked body takes room on disk in steps of this much.
constexpr std::uint64_t kFileStepBytes = 4u * 1024u * 1024u;

}  // namespace

THttpRequestBody::Status THttpRequestBody::Begin(std::uint32_t address, std::uint64_t declared) {
  Release();
  m_address = address;
  m_declared = declared;
  // The whole declared length is taken from memory here, so Append never takes more memory for it.
  if (declared != kUnknownLength && declared <= THttpBodyStore::kMemoryBodyBytes && m_store.TakeMemory(declared)) {
    m_memoryTaken = declared;
    m_text.reserve(declared);
    return Status::Ok;
  }
  if (declared == kUnknownLength) return Status::Ok;  // in memory until it outgrows it
  return toFile(declared);
}

// Each resource is recorded as soon as it is taken, in the order upload slot, disk bytes, file. A
// later refusal therefore still has Release give back what was got.
THttpRequestBody::Status THttpRequestBody::toFile(std::uint64_t bytes) {
  if (!m_store.TakeUpload(m_address)) {
    m_reason = "uploads under way at their bound";
    return Status::Refused;
  }
  m_uploadTaken = true;
  if (!m_store.TakeFileBytes(bytes)) {
    m_reason = "no room on disk for " + std::to_string(bytes) + " bytes more of uploads";
    return Status::Refused;
  }
  m_fileBytesTaken = bytes;
  m_fd = m_store.CreateFile(m_path);
  if (m_fd < 0) {
    m_reason = m_path.string() + ": " + std::strerror(errno);
    m_path.clear();
    return Status::Failed;
  }
  // What was kept in memory so far goes first.
  const Status kept = write(m_text);
  std::string().swap(m_text);
  m_store.GiveMemory(m_memoryTaken);
  m_memoryTaken = 0;
  return kept;
}

THttpRequestBody::Status THttpRequestBody::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(m_fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 wrote nothing and is reported as ENOSPC.
    if (n <= 0) {
      m_reason = m_path.string() + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      return Status::Failed;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::Ok;
}

THttpRequestBody::Status THttpRequestBody::Append(std::string_view data) {
  if (data.empty()) return Status::Ok;
  const std::uint64_t after = m_received + data.size();
  if (m_fd < 0) {
    if (m_declared != kUnknownLength) {
      // Within the declared length, whose memory is taken.
      m_text.append(data);
      m_received = after;
      return Status::Ok;
    }
    if (after <= THttpBodyStore::kMemoryBodyBytes && m_store.TakeMemory(data.size())) {
      m_memoryTaken += data.size();
      m_text.append(data);
      m_received = after;
      return Status::Ok;
    }
    const Status moved = toFile(kFileStepBytes);
    if (moved != Status::Ok) return moved;
  }
  // Only chunked bodies grow their disk room here, because a declared length was taken whole in
  // toFile. For example, after the first 4 MiB step, reaching 4 MiB plus one byte takes a second
  // step, 8 MiB in all.
  if (m_declared == kUnknownLength && after > m_fileBytesTaken) {
    if (!m_store.TakeFileBytes(kFileStepBytes)) {
      m_reason = "no room on disk for " + std::to_string(kFileStepBytes) + " bytes more of uploads";
      return Status::Refused;
    }
    m_fileBytesTaken += kFileStepBytes;
  }
  m_received = after;
  return write(data);
}

void THttpRequestBody::Finish(THttpCommand& cmd) {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
    // m_path is kept, so a later Release still removes this file.
    cmd.bodyFile = m_path;
    cmd.bodyFileBytes = m_received;
    cmd.body.clear();
    return;
  }
  cmd.body = std::move(m_text);
  // A moved-from string is left in an unspecified state; clearing makes it empty for the next
  // body.
  m_text.clear();
}

void THttpRequestBody::Release() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_path.empty()) {
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
    m_path.clear();
  }
  std::string().swap(m_text);
  // Each kind of room is given back only if it was taken, and its record is reset so a second
  // Release returns nothing twice.
  if (m_memoryTaken > 0) m_store.GiveMemory(m_memoryTaken);
  m_memoryTaken = 0;
  if (m_fileBytesTaken > 0) m_store.GiveFileBytes(m_fileBytesTaken);
  m_fileBytesTaken = 0;
  if (m_uploadTaken) m_store.GiveUpload(m_address);
  m_uploadTaken = false;
  m_received = 0;
  m_reason.clear();
}

}  // namespace quorvan::core
