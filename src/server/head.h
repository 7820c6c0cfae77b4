#pragma once
// The head of an HTTP request (request line and headers) as it arrives on a
// connection, looked at before anything of it is parsed or routed: whether it
// is complete, and whether it keeps to the limits every client is held to
// until its token has been checked.
#include <cstddef>
#include <string>
#include <string_view>

namespace iw::server {

/// The request line and headers together, terminating blank line included.
inline constexpr std::size_t kHeadBudget = 64 * 1024;
/// The request line alone.
inline constexpr std::size_t kRequestLineMax = 8 * 1024;
/// Header lines in one request.
inline constexpr std::size_t kHeaderCountMax = 100;

enum class HeadState {
  incomplete,   ///< within the limits so far; wait for more
  complete,     ///< `length` bytes hold the whole head
  lineTooLong,  ///< answer 414
  tooLarge,     ///< answer 431 (bytes or header lines)
};

struct HeadScan {
  HeadState state = HeadState::incomplete;
  std::size_t length = 0;  ///< bytes of the head when complete
};

/// Looks at the bytes received so far. A head ends at the first line that is
/// exactly CR LF after the request line, as the request parser reads it.
HeadScan scanHead(std::string_view in);

/// The head without its Range header lines: every answer is whole, so a
/// request for a thousand ranges of the page costs no more than one.
std::string withoutRange(std::string_view head);

/// The whole answer the server writes, and then closes, for a head that
/// broke a limit: "414 URI Too Long" or "431 Request Header Fields Too Large".
std::string headLimitAnswer(HeadState state);

}  // namespace iw::server
