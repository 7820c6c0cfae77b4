// Linux: a random 32-byte key kept in the user's keyring (Secret Service
// through libsecret) seals the bytes with AES-256-GCM. The keyring is asked
// on a worker thread with a deadline, so a keyring that waits for its user
// to unlock it never holds up the caller for longer than keyringWait.
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/hex.h"
#include "platform/secret.h"

namespace iw::platform {
namespace {

// Seals and opens bytes with one AES-256-GCM key that lives in the keyring as hex text.
// sealForUser may create that key, while unsealForUser only reads it, since a new key could not
// open old data. Both get it through keyWithDeadline, which runs keyringKey on a detached thread
// and counts the running workers in keyringCallsWaiting. Sealed data is the nonce, the ciphertext
// and the tag in that order, so 100 plain bytes become 12 + 100 + 16 = 128.
constexpr std::size_t keySize = 32, nonceSize = 12, tagSize = 16;
// Goes into the tag but is not stored. Changing it would make all data sealed before fail to open.
constexpr std::string_view aad = "Inkwren Installer saved login";
constexpr const char* keyAttribute = "saved-login-key";

// The schema name and the purpose attribute are what the lookup matches, so changing either would
// leave an existing key unfound. The zeroed remaining attributes mark the end of the list.
const SecretSchema* keySchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.inkwren.Installer.SavedLoginKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

/// A key that wipes itself when it goes.
struct Key {
  std::string bytes;
  // The key is shared through shared_ptr, so the wipe happens when the last holder lets go, be it
  // the caller or a late worker.
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::string glibError(GError* err) {
  // err may be null when a keyring call fails without giving a reason. The message is copied
  // before the error is freed.
  std::string text = err && err->message ? err->message : "unknown keyring error";
  if (err) g_error_free(err);
  return text;
}

// Accepts exactly 64 lowercase hex digits, the form hexLower writes below; uppercase is refused.
// The pair 4f gives 4 << 4 | 15, which is 79.
bool fromHex(std::string_view h, std::string& out) {
  if (h.size() != 2 * keySize) return false;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out.assign(keySize, '\0');
  for (std::size_t i = 0; i < keySize; ++i) {
    int hi = nib(h[2 * i]), lo = nib(h[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return true;
}

/// Reads the key from the keyring; makes and stores one when asked to.
Result<std::shared_ptr<Key>> keyringKey(bool create) {
  GError* err = nullptr;
  gchar* found = secret_password_lookup_sync(keySchema(), nullptr, &err, "purpose", keyAttribute, nullptr);
  // A null result without an error means that no key is stored, which is a different case from a
  // keyring that failed.
  if (err) return fail(Error::internal("keyring: " + glibError(err)));
  auto key = std::make_shared<Key>();
  if (found) {
    bool ok = fromHex(found, key->bytes);
    secret_password_free(found);
    if (ok) return key;
    // When creating, a malformed key falls through and is replaced by a new one under the same
    // attributes.
    if (!create) return fail(Error::internal("keyring: the stored key is malformed"));
  }
  if (!create) return fail(Error::internal("keyring: no key for the saved login"));
  key->bytes.assign(keySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key->bytes.data()), keySize) != 1) {
    return fail(Error::internal("no random bytes for a new key"));
  }
  // The hex text is as secret as the key, so it is held in a Key and wiped too.
  Key hex{hexLower(key->bytes)};
  if (!secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "Inkwren Installer saved login key",
                                  hex.bytes.c_str(), nullptr, &err, "purpose", keyAttribute, nullptr)) {
    return fail(Error::internal("keyring: " + glibError(err)));
  }
  return key;
}

std::atomic<int> keyringCallsWaiting{0};
constexpr int keyringCallsLimit = 4;

/// Runs keyringKey on a worker and waits at most keyringWait for it. A worker
/// that outlives the wait finishes (or stays blocked) on its own; only a few
/// may be left waiting at once.
Result<std::shared_ptr<Key>> keyWithDeadline(bool create) {
  // fetch_add returns the count before the addition: with four workers waiting it gives 4, and the
  // fifth call takes its own count back and fails.
  if (keyringCallsWaiting.fetch_add(1) >= keyringCallsLimit) {
    --keyringCallsWaiting;
    return fail(Error::internal("keyring: earlier requests are still waiting for an answer"));
  }
  // The worker shares ownership of the promise, so it can still set its answer after the caller
  // has given up and returned.
  auto done = std::make_shared<std::promise<Result<std::shared_ptr<Key>>>>();
  auto answer = done->get_future();
  std::thread([done, create] {
    done->set_value(keyringKey(create));
    --keyringCallsWaiting;
  }).detach();
  // On a timeout the future is simply dropped; one that comes from a promise does not block in its
  // destructor.
  if (answer.wait_for(keyringWait) != std::future_status::ready) {
    return fail(
        Error::internal(fmt::format("keyring: no answer within {} s (is it locked?)", keyringWait.count())));
  }
  return answer.get();
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* u(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
unsigned char* u(char* p) { return reinterpret_cast<unsigned char*>(p); }

}  // namespace

Result<std::string> sealForUser(std::string_view plain) {
  auto key = keyWithDeadline(true);
  if (!key) return fail(key.error());
  std::string out(nonceSize + plain.size() + tagSize, '\0');
  // Each sealing needs a fresh nonce, because GCM loses its protection when one repeats under the
  // same key. It is stored in front for unsealForUser.
  if (RAND_bytes(u(out.data()), nonceSize) != 1) return fail(Error::internal("no random nonce"));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u((*key)->bytes.data()), u(out.data())) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad.data()), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), u(out.data() + nonceSize), &len, u(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), u(out.data() + nonceSize + len), &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, out.data() + nonceSize + plain.size()) !=
          1) {
    return fail(Error::internal("sealing failed"));
  }
  return out;
}

Result<std::string> unsealForUser(std::string_view sealed) {
  if (sealed.size() < nonceSize + tagSize) return fail(Error::internal("sealed data too short"));
  auto key = keyWithDeadline(false);
  if (!key) return fail(key.error());
  // Cannot wrap below zero, thanks to the length check above. For 128 sealed bytes n is 100 and
  // the tag starts at offset 112.
  std::size_t n = sealed.size() - nonceSize - tagSize;
  std::string plain(n, '\0');
  std::string tag(sealed.substr(nonceSize + n));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u((*key)->bytes.data()), u(sealed.data())) !=
          1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(aad.data()), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), u(plain.data()), &len, u(sealed.data() + nonceSize),
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), u(plain.data() + len), &fin) != 1) {
    // GCM hands out decrypted bytes before the tag is checked in the final step, so on failure
    // they are wiped and never returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(Error::internal("the saved data does not open with this user's key"));
  }
  return plain;
}

}  // namespace iw::platform
