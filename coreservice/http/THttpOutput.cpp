/*
 * Builds an HTTP/1.1 response head and queues it with a text body or an open file, then writes all
 * of it to a non-blocking socket over as many calls as the socket needs. StartAnswer and StartText
 * both call Clear first, so any unsent earlier answer is dropped. Send drains m_head and m_body
 * through sendmsg, counting progress across both in m_sent, then sends the file through sendfile
 * from m_fileOffset. It returns Blocked while bytes remain and Done once everything went, clearing
 * the buffers and closing the file then. The file descriptor belongs to this object from
 * StartAnswer until Clear.
 */
#include "coreservice/http/THttpOutput.h"

#include "platform/OpenFile.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace quorvan::core {

namespace {

// A status missing from this list still goes out with its number, followed by the phrase
// "Unknown".
const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

// "Date: <now>\r\n", made once a second on each thread (English names whatever the locale).
std::string_view dateLine() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // These three cache the last second formatted on this thread, so a second call within the same
  // second skips snprintf. The returned view points into this thread's buffer and stays valid only
  // until a later second rewrites it.
  thread_local std::time_t second = -1;
  thread_local char text[64];
  thread_local int length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != second) {
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // The modulo keeps both table indexes in range even if gmtime_r left fields unset.
    length = std::snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n", kDays[utc.tm_wday % 7],
                           utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                           utc.tm_sec);
    second = now;
  }
  return {text, static_cast<std::size_t>(length)};
}

void appendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  // 24 bytes is more than the 20 digits of the largest 64-bit value, so to_chars always fits and
  // ptr is the end of the digits.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

bool isDateHeader(const std::string& name) {
  // OR with 0x20 turns an ASCII capital into lower case, so "DATE", "Date" and "date" all match:
  // 'D' (0x44) | 0x20 gives 'd' (0x64).
  return name.size() == 4 && (name[0] | 0x20) == 'd' && (name[1] | 0x20) == 'a' && (name[2] | 0x20) == 't' &&
         (name[3] | 0x20) == 'e';
}

}  // namespace

void THttpOutput::StartText(std::string_view text) {
  Clear();
  m_head.assign(text);
}

void THttpOutput::StartAnswer(THttpResponse& res, bool headOnly, bool closing, bool http10) {
  Clear();
  int status = res.status;
  std::uint64_t length = res.body.size();
  if (!res.file.empty()) {
    platform::OpenFile opened;
    if (res.openFile) opened = std::move(*res.openFile);  // as found and checked
    else opened.Open(res.file);
    // Reset so that a missing or non-regular file is answered 404 with Content-Length: 0 instead
    // of the body's size.
    length = 0;
    if (opened.IsOpen() && opened.IsRegular()) {
      length = opened.Size();
      // For HEAD or an empty file the descriptor is not queued: the length still goes into the
      // head, but Send writes only the head.
      if (!headOnly && length > 0) {
        m_fileFd = opened.Release();
        m_fileLeft = length;
      }
    } else {
      status = 404;  // the file went away since it was found
    }
    res.body.clear();
  }
  std::string& out = m_head;
  out.reserve(160);
  out.append("HTTP/1.1 ");
  appendNumber(out, static_cast<std::uint64_t>(status));
  out += ' ';
  out.append(reasonOf(status));
  out.append("\r\n");
  bool dated = false;
  for (const auto& [name, value] : res.headers) {
    dated = dated || isDateHeader(name);
    out.append(name).append(": ").append(value).append("\r\n");
  }
  // A Date header set by the handler replaces the generated one, so the answer never carries two.
  if (!dated) out.append(dateLine());
  // closing takes precedence over http10, so a closing HTTP/1.0 answer never says Keep-Alive.
  if (closing) out.append("Connection: close\r\n");
  else if (http10) out.append("Connection: Keep-Alive\r\n");
  if (!res.contentType.empty()) out.append("Content-Type: ").append(res.contentType).append("\r\n");
  out.append("Content-Length: ");
  appendNumber(out, length);
  out.append("\r\n\r\n");
  // The handler's text goes out as it is, not copied.
  if (!headOnly) m_body = std::move(res.body);
}

THttpOutput::Result THttpOutput::Send(int fd, bool& progressed) {
  progressed = false;
  while (true) {
    const std::size_t queued = m_head.size() + m_body.size();
    if (m_sent < queued) {
      iovec parts[2];
      int count = 0;
      if (m_sent < m_head.size()) {
        // Head and body go in one call. For example, with a 120-byte head, a 500-byte body and 200
        // bytes sent, the next round takes the else branch with bodySent 80.
        parts[count++] = {m_head.data() + m_sent, m_head.size() - m_sent};
        if (!m_body.empty()) parts[count++] = {m_body.data(), m_body.size()};
      } else {
        const std::size_t bodySent = m_sent - m_head.size();
        parts[count++] = {m_body.data() + bodySent, m_body.size() - bodySent};
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<std::size_t>(count);
      // A file follows the head at once: no packet of its own for it.
      const int more = m_fileLeft > 0 ? MSG_MORE : 0;
      // MSG_NOSIGNAL makes a peer that has gone away fail with EPIPE, which becomes Failed,
      // instead of raising SIGPIPE.
      const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | more);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Result::Blocked : Result::Failed;
      }
      m_sent += static_cast<std::size_t>(sent);
      progressed = true;
      // A short send filled the socket's buffer: epoll says when it has room again.
      if (m_sent < queued) return Result::Blocked;
      continue;
    }
    if (m_fileLeft > 0) {
      // All that is left at once: the kernel takes what the send buffer allows.
      auto offset = static_cast<off_t>(m_fileOffset);
      // sendfile advances only the local offset; m_fileOffset is moved forward by sent below,
      // which keeps the two in step.
      const ssize_t sent = ::sendfile(fd, m_fileFd, &offset, static_cast<std::size_t>(m_fileLeft));
      if (sent < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Result::Blocked : Result::Failed;
      }
      // None sent: the file got shorter since its length went out; the answer cannot be whole.
      if (sent == 0) return Result::Failed;
      m_fileOffset += static_cast<std::uint64_t>(sent);
      m_fileLeft -= static_cast<std::uint64_t>(sent);
      progressed = true;
      if (m_fileLeft > 0) return Result::Blocked;
      continue;
    }
    // Everything was sent: the buffers are freed and the file is closed, which leaves the object
    // ready for the next Start call.
    Clear();
    return Result::Done;
  }
}

void THttpOutput::Clear() {
  m_sent = 0;
  // Swapping with an empty string gives back the capacity, which clear alone would keep.
  std::string().swap(m_head);
  std::string().swap(m_body);
  if (m_fileFd >= 0) ::close(m_fileFd);
  m_fileFd = -1;
  m_fileOffset = 0;
  m_fileLeft = 0;
}

}  // namespace quorvan::core
