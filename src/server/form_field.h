#pragma once
// One field of a multipart form upload, read as a stream: the body is read
// on the request's thread while a consumer on a task of its own pulls the
// field's bytes as they arrive, so an upload of any size is never held whole.
#include <functional>
#include <string_view>

#include "core/bytes.h"
#include "server/http.h"

namespace iw::server {

/// Error text of a field whose body broke off before its end.
inline constexpr const char* kBodyBroken = "the upload broke off";

/// Reads the whole body of an upload route. When the first part whose form
/// field name is `field` begins, `consume` starts on a task of its own with a
/// source of that part's content: 0 at its end, an error (kBodyBroken) when
/// the body breaks off first. Whatever consume leaves unread, and the rest of
/// the body, is read and dropped. Returns whether consume ran: false for a
/// body that is not a multipart form or has no such field.
bool readFormField(const Request& req, const httplib::ContentReader& reader, std::string_view field,
                   const std::function<void(const ByteSource&)>& consume);

}  // namespace iw::server
