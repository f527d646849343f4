/*
 * Decodes every byte outside chunk data one at a time, so a chunk's size line, its extension, the
 * line end after its data and the trailer may each be split across any number of Feed calls. Each
 * phase decides from one byte what the next phase is. A byte out of place sets State::Bad, after
 * which Feed reads nothing more. A bare LF is accepted wherever CRLF is expected. A zero-size
 * chunk leads to the trailer, whose empty line ends the body with Done.
 */
#include "coreservice/http/THttpChunkedDecoder.h"

namespace quorvan::core {

namespace {

// A chunk size of more hex digits would not fit a 64-bit count.
constexpr int kMaxSizeDigits = 15;
// Trailer fields are dropped; more than this is no honest client's.
constexpr std::size_t kMaxTrailerBytes = 8192;

// The value of a hex digit in either case; -1 for any other byte.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void THttpChunkedDecoder::step(char c) {
  switch (m_phase) {
    case Phase::Size: {
      const int value = hexValue(c);
      if (value >= 0) {
        // Leading zeros count too, so a sixteenth digit is refused even when the value is small;
        // 15 digits stay below 2^60, so the shift below cannot overflow.
        if (++m_digits > kMaxSizeDigits) m_state = State::Bad;
        // "1a" builds 1, then 1*16+10 = 26 bytes.
        m_left = m_left * 16 + static_cast<std::uint64_t>(value);
      } else if (m_digits == 0) {
        // A size line must begin with a hex digit; an empty line or a leading space is refused.
        m_state = State::Bad;
      } else if (c == ';' || c == ' ' || c == '\t') {
        m_phase = Phase::Extension;
      } else if (c == '\r') {
        m_phase = Phase::SizeEnd;
      } else if (c == '\n') {
        // A size of 0 marks the last chunk; its line is followed by the trailer rather than data.
        m_phase = m_left == 0 ? Phase::TrailerStart : Phase::Data;
      } else {
        m_state = State::Bad;
      }
      return;
    }
    case Phase::Extension:
      if (c == '\r') m_phase = Phase::SizeEnd;
      else if (c == '\n') m_phase = m_left == 0 ? Phase::TrailerStart : Phase::Data;
      else if (++m_trailerBytes > kMaxTrailerBytes) m_state = State::Bad;
      return;
    case Phase::SizeEnd:
      if (c != '\n') m_state = State::Bad;
      else m_phase = m_left == 0 ? Phase::TrailerStart : Phase::Data;
      return;
    case Phase::Data:
      // Feed hands data bytes to the sink itself and never passes them here.
      return;  // taken by Feed
    case Phase::DataEnd:
      if (c == '\r') m_phase = Phase::DataEndLf;
      else if (c == '\n') m_phase = Phase::Size, m_digits = 0;
      else m_state = State::Bad;
      return;
    case Phase::DataEndLf:
      // The phase still moves on after Bad, but Feed stops at once.
      if (c != '\n') m_state = State::Bad;
      m_phase = Phase::Size;
      m_digits = 0;
      return;
    case Phase::TrailerStart:
      // Only the first byte of a line is looked at here: CR or LF there means the empty line that
      // ends the trailer.
      if (c == '\r') m_phase = Phase::TrailerEnd;
      else if (c == '\n') m_state = State::Done;
      else m_phase = Phase::TrailerLine;
      return;
    case Phase::TrailerLine:
      // Every byte of a trailer line, its LF included, is counted before the LF is seen.
      if (++m_trailerBytes > kMaxTrailerBytes) m_state = State::Bad;
      else if (c == '\n') m_phase = Phase::TrailerStart;
      return;
    case Phase::TrailerEnd:
      if (c == '\n') m_state = State::Done;
      else m_state = State::Bad;
      return;
  }
}

}  // namespace quorvan::core
