// A console helper for the Windows tests under Wine: runs one platform call
// that no route of the program reaches on its own and prints the outcome.
//   platform_probe download URL     prints "OK <bytes> <start of body>" or "ERROR <text>"
//   platform_probe trust PEM-FILE   adds a test certificate to the user's root store
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/context.h"
#include "platform/download.h"
#include "platform/platform.h"

namespace {

int download(const std::string& url) {
  auto ctx = iw::Context::background().withTimeout(std::chrono::seconds(20));
  auto body = iw::platform::httpGet(url, 1 << 20, ctx);
  if (!body) {
    std::printf("ERROR %s\n", body.error().text.c_str());
    return 1;
  }
  std::printf("OK %zu %s\n", body->size(), body->substr(0, 40).c_str());
  return 0;
}

int trust(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string pem = ss.str();
  DWORD len = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &len, nullptr, nullptr)) {
    std::printf("ERROR not a PEM certificate\n");
    return 1;
  }
  std::string der(len, '\0');
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &len,
                       nullptr, nullptr);
  if (!CertAddEncodedCertificateToSystemStoreA("ROOT", reinterpret_cast<const BYTE*>(der.data()), len)) {
    std::printf("ERROR adding the certificate: %lu\n", GetLastError());
    return 1;
  }
  std::printf("OK\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  iw::platform::initProcess();
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "download" && argc == 3) return download(argv[2]);
  if (cmd == "trust" && argc == 3) return trust(argv[2]);
  std::fprintf(stderr, "usage: platform_probe download URL | trust PEM-FILE\n");
  return 2;
}
