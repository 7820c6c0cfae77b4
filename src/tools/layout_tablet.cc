// The menu layout on the tablet: read appload.so, and replace it with a
// digest-checked upload.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/digest.h"
#include "core/log.h"
#include "core/settings.h"
#include "tablet/scripts.h"
#include "tablet/tablet.h"
#include "tools/layout.h"

namespace iw::tools {
namespace {

std::string target() { return settings().xoviDir + "/extensions.d/appload.so"; }

// One layout change at a time: each reads the file, rewrites it and puts the
// whole result in place, so a second one running alongside would build on a
// file the first is about to replace.
std::mutex changing;

// Standard input that yields the bytes of data once.
tablet::InputSource bytesInput(std::shared_ptr<const std::string> data) {
  auto sent = std::make_shared<std::size_t>(0);
  return [data, sent](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t n = std::min(cap, data->size() - *sent);
    std::memcpy(buf, data->data() + *sent, n);
    *sent += n;
    return n;
  };
}

}  // namespace

Result<LayoutState> layoutState(const Context& ctx) {
  auto file = tablet::readFile(ctx, target());
  if (!file) return fail(file.error());
  return readLayout(*file);
}

Status setLayout(const Context& ctx, bool spacing, bool scroll) {
  std::unique_lock lock(changing, std::try_to_lock);
  if (!lock.owns_lock())
    return fail(Error::user(
        "Another change to the menu layout is still being made. Wait for it to finish, then try again."));
  auto file = tablet::readFile(ctx, target());
  if (!file)
    return fail(Error::user("Couldn't read AppLoad from the tablet. Check the cable and try again."));
  auto now = readLayout(*file);
  if (!now.supported)
    return fail(Error::user(
        "This version of AppLoad isn't the one these tweaks were made for, so nothing was changed."));
  if (now.spacing == spacing && now.scroll == scroll) return {};

  auto next = withLayout(*file, spacing, scroll);
  if (next) {
    auto check = readLayout(*next);
    if (!check.supported || check.spacing != spacing || check.scroll != scroll)
      next = fail(Error::internal("check"));
  }
  if (!next) return fail(Error::user("The change couldn't be prepared, so nothing was changed."));

  auto data = std::make_shared<const std::string>(std::move(*next));
  const std::string script = tablet::script("tools", "layout-set",
                                            {{"T", target()},
                                             {"B", settings().xoviDir + "/appload.so.before-spacing-fix"},
                                             {"N", target() + ".iw-new"},
                                             {"D", sha256Hex(*data)}});
  auto r = tablet::run(ctx, script, bytesInput(data));
  if (r.status) return {};
  if (r.output.find("BADCOPY") != std::string::npos)
    return fail(Error::user("The file didn't arrive intact, so nothing was changed. Try again."));
  logf("menu layout change failed: {}: {}", r.status.error().text, r.output);
  return fail(Error::user("Couldn't update AppLoad on the tablet, so nothing was changed."));
}

}  // namespace iw::tools
