/*
 * Works on text alone and keeps no state between calls. scanHead starts from the first byte each
 * time, so it needs everything received so far, not just the newest bytes. Its length separates a
 * complete head, which withoutRange can then filter, from the bytes after it; a broken limit
 * becomes a full response in headLimitAnswer.
 */
#include "server/head.h"

namespace iw::server {
namespace {

bool isRangeLine(std::string_view line) {
  constexpr std::string_view name = "range";
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view key = line.substr(0, colon);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
  // Whole names only: "If-Range" is not a match.
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace

HeadScan scanHead(std::string_view in) {
  // Without a line feed yet, the bytes so far count as the request line, so an endless one is
  // stopped early.
  auto firstEnd = in.find('\n');
  if ((firstEnd == std::string_view::npos ? in.size() : firstEnd) > kRequestLineMax)
    return {HeadState::lineTooLong, 0};
  if (firstEnd == std::string_view::npos) return {};
  // Every line feed after the request line's ends one header line, until
  // the blank line; count them on the way to it.
  std::size_t headers = 0;
  // Starts at the request line's own line feed, so a head without headers ends at once: in "GET /
  // HTTP/1.1\r\n\r\n" that feed is at 15 and the length is 18.
  for (std::size_t at = firstEnd; at != std::string_view::npos; at = in.find('\n', at + 1)) {
    if (in.substr(at + 1, 2) == "\r\n") {
      std::size_t length = at + 3;
      // Measures the head alone; body bytes already received do not count against it.
      if (length > kHeadBudget) return {HeadState::tooLarge, 0};
      return {HeadState::complete, length};
    }
    if (at != firstEnd && ++headers > kHeaderCountMax) return {HeadState::tooLarge, 0};
  }
  if (in.size() > kHeadBudget) return {HeadState::tooLarge, 0};
  return {};
}

std::string withoutRange(std::string_view head) {
  std::string out;
  out.reserve(head.size());
  bool first = true;
  while (!head.empty()) {
    auto nl = head.find('\n');
    // Each piece keeps its line feed, so the kept lines join up unchanged.
    std::string_view line = head.substr(0, nl == std::string_view::npos ? head.size() : nl + 1);
    // The request line stays whatever it holds.
    if (first || !isRangeLine(line)) out += line;
    first = false;
    head.remove_prefix(line.size());
  }
  return out;
}

std::string headLimitAnswer(HeadState state) {
  std::string_view status =
      state == HeadState::lineTooLong ? "414 URI Too Long" : "431 Request Header Fields Too Large";
  std::string_view body =
      state == HeadState::lineTooLong ? "request line too long\n" : "request headers too large\n";
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
  out += "Cross-Origin-Resource-Policy: same-origin\r\nConnection: close\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace iw::server
