/*
 * Parses chunked framing as its bytes arrive, keeping its state between feed calls so a line or
 * chunk may span buffers. feed moves through size line, data, the CR LF after the data, and
 * trailer lines. It gathers each line in `line` until LF and hands it to readLine, which
 * dispatches by part.
 */
#include "ChunkedBody.h"

#include <algorithm>
#include <limits>

namespace Ondara::LibRestServer {

namespace {

/// A size line is a few hex digits; extensions are allowed but have no use here.
constexpr std::size_t maximumSizeLine = 1024;
constexpr std::size_t maximumTrailer = 16 * 1024;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ChunkedBody::ChunkedBody(std::uint64_t contentLimit) : contentLimit(contentLimit) {}

ChunkedBody::Status ChunkedBody::feed(std::string_view bytes, std::size_t& consumed, std::string* content) {
  consumed = 0;
  while (consumed < bytes.size()) {
    const std::string_view rest = bytes.substr(consumed);
    switch (part) {
      case Part::Data: {
        // Takes what the chunk still owes or what is at hand, whichever is less; e.g. dataLeft 10
        // with 4 bytes at hand takes 4, leaving 6 for the next feed.
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft, rest.size()));
        if (content != nullptr) content->append(rest.substr(0, taken));
        consumed += taken;
        dataLeft -= taken;
        if (dataLeft == 0) part = Part::DataEnd;
        break;
      }
      case Part::SizeLine:
      case Part::DataEnd:
      case Part::Trailer: {
        const char c = rest.front();
        ++consumed;
        if (c != '\n') {
          // Only the line end may follow a chunk's data.
          if (part == Part::DataEnd && c != '\r') return Status::Malformed;
          line.push_back(c);
          // Every stored line is bounded, trailer lines too, so a sender without LFs cannot grow
          // it.
          if (line.size() > maximumSizeLine) return Status::Malformed;
          break;
        }
        // A LF without CR before it is refused; the CR is dropped before the line is read.
        if (line.empty() || line.back() != '\r') return Status::Malformed;
        line.pop_back();
        const Status status = readLine();
        line.clear();
        if (status != Status::NeedMore) return status;
        break;
      }
    }
  }
  return Status::NeedMore;
}

ChunkedBody::Status ChunkedBody::readLine() {
  switch (part) {
    case Part::SizeLine: return readSizeLine();
    case Part::Trailer: return readTrailerLine();
    default:
      // The line end that closes a chunk's data.
      if (!line.empty()) return Status::Malformed;
      part = Part::SizeLine;
      return Status::NeedMore;
  }
}

ChunkedBody::Status ChunkedBody::readSizeLine() {
  const std::string_view sizeText = std::string_view(line).substr(0, line.find(';'));
  std::uint64_t size = 0;
  for (const char c : sizeText) {
    const int digit = hexDigit(c);
    // The check before the shift refuses a size that would pass 64 bits; a sign or white space is
    // not a hex digit and is malformed.
    if (digit < 0 || size > (std::numeric_limits<std::uint64_t>::max() >> 4)) return Status::Malformed;
    size = (size << 4) | static_cast<std::uint64_t>(digit);
  }
  if (sizeText.empty()) return Status::Malformed;
  // Subtracting keeps clear of overflow since contentSize never exceeds the limit; e.g. limit 100
  // with 90 taken refuses a chunk of 11.
  if (size > contentLimit - contentSize) return Status::TooLarge;
  contentSize += size;
  dataLeft = size;
  part = size == 0 ? Part::Trailer : Part::Data;
  return Status::NeedMore;
}

ChunkedBody::Status ChunkedBody::readTrailerLine() {
  // An empty line ends the trailer and the body.
  if (line.empty()) return Status::Complete;
  trailerSize += line.size();
  return trailerSize > maximumTrailer ? Status::Malformed : Status::NeedMore;
}

}  // namespace Ondara::LibRestServer
