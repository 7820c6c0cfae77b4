/*
 * Keeps one login as a small JSON text, sealed through the platform layer, in a single file.
 * Saving runs from encodeLogin to saveSecret: JSON, seal, temporary file, rename. Loading goes the
 * other way, through loadSecret and decodeLogin. Saving reports an error, while loading turns a
 * failure at any step into nothing, so its caller can't tell a missing file from an unreadable
 * one. Nothing is cached between calls.
 */
#include "tablet/saved.h"

#include <openssl/crypto.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/secret.h"

namespace iw::tablet {
namespace {

/// Wipes a text holding a password when it goes.
struct Wiped {
  std::string text;
  // Runs on early returns too. OPENSSL_cleanse is used because a plain memset just before the
  // memory is released may be optimised away.
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

/// The value of a JSON object's key, matched without regard to case.
const nlohmann::json* findKey(const nlohmann::json& j, std::string_view key) {
  auto lower = [](std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
  };
  const nlohmann::json* found = nullptr;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() == key) return &it.value();
    // Only remembered, since an exact key further on still wins: with "HOST" and "Host" both
    // present, looking up "Host" returns the second.
    if (!found && lower(it.key()) == lower(key)) found = &it.value();
  }
  return found;
}

/// A path from UTF-8 text, and back.
std::filesystem::path pathOf(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string textOf(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

std::string secretPath() { return textOf(platform::programFolder() / "saved.bin"); }

Status saveSecret(std::string_view text) {
  auto sealed = platform::sealForUser(text);
  if (!sealed) return fail(sealed.error());
  // Written beside it and renamed over it, so that overlapping saves each
  // replace the file as a whole.
  auto target = pathOf(secretPath());
  auto tmp = target;
  // The thread's id in the name keeps saves on two threads from writing to the same temporary
  // file.
  tmp += fmt::format(".iw-{}", std::hash<std::thread::id>{}(std::this_thread::get_id()));
  if (auto st = platform::writePrivateFile(tmp, *sealed); !st) return st;
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return fail(Error::internal("save " + textOf(target) + ": " + ec.message()));
  }
  return {};
}

std::optional<std::string> loadSecret() {
  std::ifstream f(pathOf(secretPath()), std::ios::binary);
  if (!f) return std::nullopt;
  std::string sealed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (sealed.empty()) return std::nullopt;
  auto plain = platform::unsealForUser(sealed);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

void deleteSecret() {
  std::error_code ec;
  std::filesystem::remove(pathOf(secretPath()), ec);
}

std::string encodeLogin(const SavedLogin& login) {
  nlohmann::ordered_json j;
  j["Host"] = login.host;
  j["Password"] = login.password;
  std::string text;
  try {
    // On a throw, text stays empty and control still reaches the wipe below; saveLogin takes the
    // empty text as failure.
    text = j.dump();
  } catch (const nlohmann::json::exception&) {
    // Only texts that are not UTF-8 fail to encode.
  }
  auto& p = j["Password"].get_ref<std::string&>();
  OPENSSL_cleanse(p.data(), p.size());
  return text;
}

std::optional<SavedLogin> decodeLogin(std::string_view json) {
  // With false as the third argument, bad JSON gives a discarded value instead of an exception.
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto* host = findKey(j, "Host");
  const auto* password = findKey(j, "Password");
  // Missing and null both count as empty text, but another type refuses the whole login: a null
  // Host with a password loads, a Host of 5 doesn't.
  auto textOrNull = [](const nlohmann::json* v) { return !v || v->is_null() || v->is_string(); };
  if (!textOrNull(host) || !textOrNull(password)) return std::nullopt;
  SavedLogin login;
  if (host && host->is_string()) login.host = host->get<std::string>();
  if (password && password->is_string()) login.password = password->get<std::string>();
  if (login.password.empty()) return std::nullopt;
  return login;
}

Status saveLogin(const SavedLogin& login) {
  Wiped text{encodeLogin(login)};
  if (text.text.empty()) return fail(Error::internal("the login is not valid UTF-8 text"));
  return saveSecret(text.text);
}

std::optional<SavedLogin> loadSaved() {
  auto secret = loadSecret();
  if (!secret) return std::nullopt;
  Wiped text{std::move(*secret)};
  return decodeLogin(text.text);
}

}  // namespace iw::tablet
