// libFuzzer target: cleanBackup over arbitrary bytes. Every upload must end
// in a cleaned archive or a friendly error, with nothing held in memory but
// the current chunk; the first pass over the headers, where it accepts the
// upload too, must have counted the same apps and size as the cleaning kept;
// and a backup found plain, which is sent without cleaning, must be one the
// cleaning reads the same way.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "apps/backup_clean.h"
#include "apps/plain_backup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::size_t pos = 0;
  auto source = [&](char* buf, std::size_t cap) -> iw::Result<std::size_t> {
    std::size_t n = std::min(cap, size - pos);
    std::memcpy(buf, data + pos, n);
    pos += n;
    return n;
  };
  std::uint64_t written = 0;
  auto sink = [&](std::string_view bytes) -> iw::Status {
    written += bytes.size();
    return {};
  };
  auto r = iw::apps::cleanBackup(source, sink);
  if (!r && !r.error().friendly) std::abort();  // only messages meant for the user
  if (r && r->items.empty()) std::abort();      // a success always names an app
  pos = 0;
  auto s = iw::apps::surveyBackup(source);
  if (!s && !s.error().friendly) std::abort();
  // A restore runs the first pass before the cleaning and stops when it
  // refuses, so a backup it refuses never reaches the cleaning (the first
  // pass reads through every member's content, and so can find damage after
  // the last member that the cleaning does not). Whatever both accept they
  // must count alike.
  if (r && s && (s->items != r->items || s->total != r->total)) std::abort();
  // A backup the plain check passes goes to the tablet as it is, so the
  // cleaning must read it alike: accepted, with the same apps and size.
  iw::apps::PlainCheck plain;
  if (plain.feed(std::string_view(reinterpret_cast<const char*>(data), size)) && plain.finish()) {
    if (!r || r->items != plain.result().items || r->total != plain.result().total) std::abort();
  }
  return 0;
}
