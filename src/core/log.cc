/*
 * Writes each message to standard error and, once a file is set, appends the same line there,
 * rotating the file by size. Each output has its own mutex; LogFile's methods don't lock, so
 * callers hold its mu.
 */
#include "core/log.h"

#include <fmt/chrono.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

namespace iw {
namespace fs = std::filesystem;
namespace {

struct LogFile {
  std::mutex mu;
  fs::path path;
  std::uintmax_t maxBytes = 0;
  std::uintmax_t size = 0;
  std::ofstream out;

  // Starts from the existing file's size, so lines of earlier runs count towards the limit.
  void open() {
    std::error_code ec;
    auto existing = fs::file_size(path, ec);
    size = ec ? 0 : existing;
    out.open(path, std::ios::binary | std::ios::app);
  }

  void write(const std::string& line) {
    if (path.empty()) return;
    // With a limit of 100, a 20-byte line rotates a 90-byte file. An empty file is never rotated,
    // so a line longer than the limit is still written.
    if (size > 0 && size + line.size() > maxBytes) {
      out.close();
      std::error_code ec;
      fs::path old = rotatedLogName(path);
      fs::remove(old, ec);
      fs::rename(path, old, ec);
      // If the full file can't be renamed, it is dropped so that the new one starts empty.
      if (ec) fs::remove(path, ec);
      open();
    }
    if (!out.is_open()) return;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    if (out) size += line.size();
  }
};

LogFile& logFile() {
  static LogFile f;
  return f;
}

}  // namespace

void logLine(std::string_view text) {
  static std::mutex mu;
  std::time_t now = std::time(nullptr);
  std::string out = fmt::format("{:%Y/%m/%d %H:%M:%S} {}\n", fmt::localtime(now), text);
  {
    std::lock_guard lock(mu);
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }
  LogFile& f = logFile();
  std::lock_guard lock(f.mu);
  f.write(out);
}

void logToFile(const fs::path& file, std::uintmax_t maxBytes) {
  LogFile& f = logFile();
  std::lock_guard lock(f.mu);
  f.out.close();
  f.path = file;
  f.maxBytes = maxBytes;
  if (!file.empty()) f.open();
}

fs::path rotatedLogName(const fs::path& file) {
  fs::path old = file;
  old.replace_extension(".old" + file.extension().string());
  return old;
}

}  // namespace iw
