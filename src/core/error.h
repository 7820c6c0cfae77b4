#pragma once
// Errors are values: operations return std::expected<T, Error>. A friendly
// error carries a whole sentence meant for the user; any other error is
// internal, logged, and shown as a generic message.
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace iw {

/// What went wrong, for code that must tell causes apart (texts are for people).
enum class ErrorKind {
  other,
  linkLost,      ///< the tablet stopped answering or the connection to it ended
  cancelled,     ///< the caller's context ended (its page went away or its time ran out)
  brokenUpload,  ///< the browser's upload ended before its last byte
};

struct Error {
  std::string text;       ///< the message (friendly) or the technical text (internal)
  bool friendly = false;  ///< shown to the user as it stands
  ErrorKind kind = ErrorKind::other;
  /// Technical text the page shows beneath the message (a failed connect's
  /// address and SSH error); answered as "detail" when present.
  std::optional<std::string> detail = std::nullopt;

  static Error user(std::string msg) { return Error{std::move(msg), true}; }
  static Error internal(std::string msg) { return Error{std::move(msg), false}; }
  /// The tablet went away: a friendly text that says so, of kind linkLost.
  static Error linkLost(std::string msg) { return Error{std::move(msg), true, ErrorKind::linkLost}; }
  bool lostLink() const { return kind == ErrorKind::linkLost; }
  /// The caller's context ended: no text, since the caller says what that means.
  static Error cancelled() { return Error{"", false, ErrorKind::cancelled}; }
  bool wasCancelled() const { return kind == ErrorKind::cancelled; }
  /// The upload ended early: a friendly text of kind brokenUpload.
  static Error brokenUpload(std::string msg) { return Error{std::move(msg), true, ErrorKind::brokenUpload}; }
  bool uploadBroke() const { return kind == ErrorKind::brokenUpload; }

  /// Adds context to an internal error; a friendly error keeps its message,
  /// as a wrapped friendly error still counts as friendly.
  Error wrap(const std::string& prefix) const {
    if (friendly) return *this;
    return Error{prefix + ": " + text, false, kind};
  }
};

template <class T>
using Result = std::expected<T, Error>;

/// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace iw
