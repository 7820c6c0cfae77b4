/*
 * Relays script output and records in stepScratch what the end of the step depends on. Each line
 * is logged untouched first, then matched after trimming; some markers are passed on at once,
 * others are stored for runStep to weigh when the script ends.
 */
#include "care/linehandler.h"

#include "core/text.h"

namespace iw::care {
namespace {

// The rest of t after prefix, when t begins with it.
bool after(std::string_view t, std::string_view prefix, std::string_view& rest) {
  if (!t.starts_with(prefix)) return false;
  rest = t.substr(prefix.size());
  return true;
}

}  // namespace

emitter newEmitter(LineSink sink) { return emitter(std::move(sink)); }

void handleLine(std::string_view line, stepScratch& st, const emitter& emit) {
  emit("LOG|{}", line);
  const std::string_view t = text::trimmed(line);

  if (t.find("have no version compatible") != std::string_view::npos) {
    st.inBlock = true;
  } else if (st.inBlock && t.starts_with("- ")) {
    st.blocked.emplace_back(text::trimmed(t.substr(2)));
  } else if (st.inBlock && !t.empty()) {
    // A blank line keeps the list open; other text without "- " closes it, so later dashes are not
    // read as packages.
    st.inBlock = false;
  }

  std::string_view rest;
  if (t.starts_with("CRASHLOOP")) st.crash = true;
  if (after(t, "FORCE|", rest)) emit("FORCE|{}", rest);
  if (after(t, "QMDCRASH|", rest)) emit("QMDCRASH|{}", rest);
  if (after(t, "SOFT|", rest)) st.soft = std::string(rest);
  if (after(t, "FAIL|", rest)) st.failure = std::string(rest);
  if (after(t, "HOSTKEYS|", rest)) st.hostKeys = true;
  if (after(t, "KEEP|", rest)) {
    emit("KEEP|{}", rest);
    // Shares its field with SOFT|, so the last such line decides the message.
    st.soft = fmt::format(
        "AppLoad has no update for software {} yet, so the AppLoad already on the tablet is kept", rest);
  }
}

}  // namespace iw::care
