#pragma once
// The saved login: the tablet's address and password, kept on this computer
// in "saved.bin" beside the instance file, sealed for the current user.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace iw::tablet {

/// The login as the user sent it (the host not normalised, possibly empty).
struct SavedLogin {
  std::string host;
  std::string password;
};

/// The full path of saved.bin; working it out creates its folder.
std::string secretPath();
/// Seals text for the current user and writes it to saved.bin.
Status saveSecret(std::string_view text);
/// The opened content of saved.bin; nothing when the file is missing, empty
/// or does not open for this user.
std::optional<std::string> loadSecret();
/// Removes saved.bin; a missing file is not an error.
void deleteSecret();

/// The login as saved: {"Host":…,"Password":…}, keys in this order; empty
/// when a text is not UTF-8.
std::string encodeLogin(const SavedLogin& login);
/// Reads a saved login's JSON (keys in any letter case); nothing unless it
/// reads without error and has a password.
std::optional<SavedLogin> decodeLogin(std::string_view json);

/// Saves the login as {"Host":…,"Password":…}.
Status saveLogin(const SavedLogin& login);
/// The saved login; nothing unless it opens, reads as JSON and has a password.
std::optional<SavedLogin> loadSaved();

}  // namespace iw::tablet
