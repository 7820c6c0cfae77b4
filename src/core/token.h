#pragma once
// The access token: made from the system's cryptographic random source and
// compared in constant time, so a caller cannot learn it byte by byte.
#include <string>
#include <string_view>

namespace iw {

/// 32 lowercase hexadecimal digits from 16 random bytes; empty if the
/// random source fails.
std::string makeToken();

/// True when `given` equals `token` byte for byte; the time taken does not
/// depend on where they differ.
bool sameToken(std::string_view given, std::string_view token);

}  // namespace iw
