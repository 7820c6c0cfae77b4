#pragma once
// Process-wide settings: written once during start-up, before the server
// accepts a request, and only read afterwards (no lock needed).
#include <chrono>
#include <string>

namespace iw {

#ifndef INKWREN_VERSION
#define INKWREN_VERSION "0.13.13"
#endif

struct Settings {
  std::string version = INKWREN_VERSION;
  std::string token;  ///< 32 lowercase hex digits, or INKWREN_TOKEN
  std::string appDir = "/home/root/xovi/exthome/appload";
  std::string xoviDir = "/home/root/xovi";
  std::string vellumDir = "/home/root/.vellum";
  std::string sysroot;
  std::chrono::milliseconds connectWindow{25000};
  std::string catalogSource;
};

/// The one settings value of the process.
Settings& settings();

}  // namespace iw
