// Dialling, handshake and login of an SSH connection, before its I/O thread
// takes it over.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tablet/ssh_link_impl.h"

namespace iw::tablet {

std::string lastErrorText(LIBSSH2_SESSION* s) {
  char* msg = nullptr;
  int len = 0;
  libssh2_session_last_error(s, &msg, &len, 0);
  return (msg && len > 0) ? std::string(msg, static_cast<std::size_t>(len))
                          : std::string("unknown SSH error");
}

bool linkFatal(int rc) {
  switch (rc) {
    case LIBSSH2_ERROR_SOCKET_NONE:
    case LIBSSH2_ERROR_BANNER_RECV:
    case LIBSSH2_ERROR_BANNER_SEND:
    case LIBSSH2_ERROR_INVALID_MAC:
    case LIBSSH2_ERROR_KEX_FAILURE:
    case LIBSSH2_ERROR_ALLOC:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE:
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_DECRYPT:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_PROTO:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_BAD_USE:
    case LIBSSH2_ERROR_OUT_OF_BOUNDARY:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_ENCRYPT:
    case LIBSSH2_ERROR_BAD_SOCKET:
      return true;
    default:
      return false;
  }
}

namespace {

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

// Answers every keyboard-interactive question with the password.
void answerWithPassword(const char*, int, const char*, int, int numPrompts,
                        const LIBSSH2_USERAUTH_KBDINT_PROMPT*, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                        void** abstract) {
  auto* impl = static_cast<SshLink::Impl*>(*abstract);
  for (int i = 0; i < numPrompts; ++i) {
    auto* text = static_cast<char*>(std::malloc(impl->password.size() + 1));  // freed by libssh2
    if (!text) return;
    std::memcpy(text, impl->password.c_str(), impl->password.size() + 1);
    responses[i].text = text;
    responses[i].length = static_cast<unsigned int>(impl->password.size());
  }
}

// libssh2's receive callback: the platform's recv, which acknowledges at once.
// Notes that bytes arrived: they may hold packets for channels already served
// in this pass of the I/O thread. libssh2 tries a read before nearly every
// write, so while a big upload streams most reads would find nothing: after
// one that did, reads answer "nothing yet" without a system call for a
// moment, or until the loop has waited on the socket (under Wine each call is
// a round trip to its server).
ssize_t receive(libssh2_socket_t sock, void* buf, size_t len, int flags, void** abstract) {
  auto* impl = static_cast<SshLink::Impl*>(*abstract);
  auto now = LinkClock::now();
  if (now < impl->dryUntil) return -EAGAIN;
  auto n = platform::recvSocket(static_cast<platform::Socket>(sock), buf, len, flags);
  if (n > 0) {
    impl->received = true;
  } else if (n == -EAGAIN) {
    impl->dryUntil = now + std::chrono::microseconds(200);
  }
  return n;
}

// "ssh-ed25519 SHA256:<base64 without padding>", as OpenSSH prints it.
std::string fingerprint(LIBSSH2_SESSION* s) {
  std::size_t len = 0;
  int type = 0;
  libssh2_session_hostkey(s, &len, &type);
  const char* name = "ssh-rsa";
  switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_DSS:
      name = "ssh-dss";
      break;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
      name = "ecdsa-sha2-nistp256";
      break;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
      name = "ecdsa-sha2-nistp384";
      break;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
      name = "ecdsa-sha2-nistp521";
      break;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
      name = "ssh-ed25519";
      break;
    default:
      break;
  }
  const char* hash = libssh2_hostkey_hash(s, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (!hash) return std::string(name) + " (no fingerprint)";
  // base64 without padding, as OpenSSH prints fingerprints
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* d = reinterpret_cast<const unsigned char*>(hash);
  std::string text;
  for (int i = 0; i < 32; i += 3) {
    unsigned v = d[i] << 16 | (i + 1 < 32 ? d[i + 1] << 8 : 0) | (i + 2 < 32 ? d[i + 2] : 0);
    int chars = i + 2 < 32 ? 4 : (i + 1 < 32 ? 3 : 2);
    for (int k = 0; k < chars; ++k) text += digits[(v >> (18 - 6 * k)) & 63];
  }
  return std::string(name) + " SHA256:" + text;
}

}  // namespace

std::expected<std::shared_ptr<SshLink>, DialFailure> SshLink::dial(const std::string& host, int port,
                                                                   const std::string& user,
                                                                   const std::string& password,
                                                                   std::chrono::milliseconds tcpLimit,
                                                                   std::chrono::milliseconds loginLimit) {
  initLibrary();
  auto sock = platform::dialTcp(host, port, tcpLimit);
  if (!sock) {
    return std::unexpected(
        DialFailure{sock.error().refused ? DialFailure::refused : DialFailure::other, sock.error().text});
  }
  auto impl = std::make_unique<Impl>();
  impl->sock = *sock;
  impl->password = password;
  impl->session = libssh2_session_init_ex(nullptr, nullptr, nullptr, impl.get());
  auto giveUp = [&](DialFailure::Kind kind, std::string text) {
    if (impl->session) {
      libssh2_session_set_blocking(impl->session, 0);
      platform::shutdownSocket(impl->sock);
      for (int i = 0; i < 10 && libssh2_session_free(impl->session) == LIBSSH2_ERROR_EAGAIN; ++i) {
      }
    }
    platform::closeSocket(impl->sock);
    impl->session = nullptr;
    return std::unexpected(DialFailure{kind, std::move(text)});
  };
  if (!impl->session) return giveUp(DialFailure::other, "could not start an SSH session");
  LIBSSH2_SESSION* s = impl->session;
  libssh2_session_set_blocking(s, 0);
  // ChaCha20-Poly1305 first: the tablet's Dropbear computes its ciphers
  // without the processor's AES instructions, and there ChaCha20-Poly1305
  // costs it a fraction of AES-CTR with HMAC-SHA256, which bounds the link's
  // speed both ways; our libssh2 runs it on OpenSSL's vector code
  // (third_party/libssh2). AES-CTR remains for a server without it.
  const char* ciphers =
      "chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr,aes192-ctr,aes256-gcm@openssh.com,"
      "aes128-gcm@openssh.com";
  libssh2_session_method_pref(s, LIBSSH2_METHOD_CRYPT_CS, ciphers);
  libssh2_session_method_pref(s, LIBSSH2_METHOD_CRYPT_SC, ciphers);
  libssh2_session_callback_set2(s, LIBSSH2_CALLBACK_RECV, reinterpret_cast<libssh2_cb_generic*>(&receive));

  // Handshake and login run against one overall limit so that a peer that
  // accepts the connection and then never answers cannot hold a connect for ever.
  auto deadline = std::chrono::steady_clock::now() + loginLimit;
  auto waitTurn = [&]() -> bool {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int dirs = libssh2_session_block_directions(s);
    platform::waitSocket(impl->sock, (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) != 0 || dirs == 0,
                         (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0, nullptr,
                         static_cast<int>(std::min<long long>(left.count(), 1000)));
    impl->dryUntil = {};
    return true;
  };
  const std::string timedOut =
      "no answer from the SSH server within " + std::to_string(loginLimit.count() / 1000) + " seconds";

  int rc;
  while ((rc = libssh2_session_handshake(s, static_cast<libssh2_socket_t>(impl->sock))) ==
         LIBSSH2_ERROR_EAGAIN) {
    if (!waitTurn()) return giveUp(DialFailure::other, "handshake: " + timedOut);
  }
  if (rc != 0) return giveUp(DialFailure::other, "handshake: " + lastErrorText(s));
  std::string hostKey = fingerprint(s);

  char* methods = nullptr;
  while (!(methods = libssh2_userauth_list(s, user.c_str(), static_cast<unsigned>(user.size()))) &&
         libssh2_session_last_errno(s) == LIBSSH2_ERROR_EAGAIN) {
    if (!waitTurn()) return giveUp(DialFailure::other, "login: " + timedOut);
  }
  bool in = libssh2_userauth_authenticated(s) != 0;
  if (!methods && !in) return giveUp(DialFailure::other, "login: " + lastErrorText(s));
  std::string offered = methods ? methods : "";
  auto offers = [&](const std::string& m) {
    return ("," + offered + ",").find("," + m + ",") != std::string::npos;
  };

  std::string authText =
      "no password or keyboard-interactive login offered (the server offers: " + offered + ")";
  if (!in && offers("password")) {
    while ((rc = libssh2_userauth_password_ex(s, user.c_str(), static_cast<unsigned>(user.size()),
                                              password.c_str(), static_cast<unsigned>(password.size()),
                                              nullptr)) == LIBSSH2_ERROR_EAGAIN) {
      if (!waitTurn()) return giveUp(DialFailure::other, "login: " + timedOut);
    }
    if (rc == 0) {
      in = true;
    } else if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || rc == LIBSSH2_ERROR_PASSWORD_EXPIRED ||
               rc == LIBSSH2_ERROR_METHOD_NOT_SUPPORTED) {
      authText = lastErrorText(s);
    } else {
      return giveUp(DialFailure::other, "login: " + lastErrorText(s));
    }
  }
  if (!in && offers("keyboard-interactive")) {
    while ((rc = libssh2_userauth_keyboard_interactive_ex(s, user.c_str(), static_cast<unsigned>(user.size()),
                                                          answerWithPassword)) == LIBSSH2_ERROR_EAGAIN) {
      if (!waitTurn()) return giveUp(DialFailure::other, "login: " + timedOut);
    }
    if (rc == 0) {
      in = true;
    } else if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || rc == LIBSSH2_ERROR_METHOD_NOT_SUPPORTED) {
      authText = lastErrorText(s);
    } else {
      return giveUp(DialFailure::other, "login: " + lastErrorText(s));
    }
  }
  if (!in) return giveUp(DialFailure::authRejected, authText);

  impl->password.clear();
  impl->password.shrink_to_fit();
  // Keep-alives ask for a reply; the I/O thread decides when they go out.
  libssh2_keepalive_config(s, 1, 2);
  const char* banner = libssh2_session_banner_get(s);
  std::string version = banner ? banner : "";
  impl->cap = serverChannelLimit(version);
  const char* cipher = libssh2_session_methods(s, LIBSSH2_METHOD_CRYPT_CS);
  std::string cipherName = cipher ? cipher : "";
  auto link = std::shared_ptr<SshLink>(new SshLink(std::move(impl)));
  link->hostKey_ = std::move(hostKey);
  link->serverVersion_ = std::move(version);
  link->cipher_ = std::move(cipherName);
  Impl* raw = link->impl_.get();
  raw->io = std::thread([raw] { raw->loop(); });
  return link;
}

}  // namespace iw::tablet
