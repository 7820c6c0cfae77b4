// The frame's routes: the page with the token put in (for the browser that
// traded a launch code for the session cookie), its fonts and images, and the
// keep-alive, launch-code, leave and quit calls.
#include <string>

#include "care/steps.h"
#include "core/embedded.h"
#include "core/settings.h"
#include "server/launch.h"
#include "server/lifecycle.h"
#include "server/routes.h"

namespace iw::server {
namespace {

constexpr std::string_view kCssTag = R"(<link rel="stylesheet" href="page.css">)";
constexpr std::string_view kJsTag = R"(<script src="page.js"></script>)";

// A page's id as the page makes it (hexadecimal); anything else counts as none.
std::string pageId(std::string id) {
  if (id.size() > 64 || id.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
  return id;
}

// The joined page, made once from the embedded sources.
const std::string* pageText() {
  static const std::string page = [] {
    auto html = embeddedFile("web/index.html");
    if (!html) return std::string();
    // The shared helpers first, in the order they build on each other; then
    // each screen's own files (web/screens/*.js and *.css) in name order;
    // then the start-up, once every screen has registered.
    std::string css(embeddedFile("web/page.css").value_or(""));
    std::string js;
    for (auto lib : {"calls", "markup", "stream", "dialogs", "screens"}) {
      auto file = embeddedFile(std::string("web/lib/") + lib + ".js");
      if (!file) return std::string();
      js += "\n";
      js += *file;
    }
    for (auto name : embeddedNames("web/screens/")) {
      std::string& into = name.ends_with(".css") ? css : js;
      if (!name.ends_with(".css") && !name.ends_with(".js")) continue;
      into += "\n";
      into += embeddedFile(name).value_or("");
    }
    js += "\n";
    js += embeddedFile("web/page.js").value_or("");
    // The page never offers AppLoad's own packages for removal: it learns
    // which they are from the program's list, not from one of its own.
    constexpr std::string_view corePlace = "__CORE_PACKAGES__";
    auto at = js.find(corePlace);
    if (at == std::string::npos) return std::string();
    js.replace(at, corePlace.size(), nlohmann::json(care::corePackages).dump());
    return joinPage(*html, css, js);
  }();
  return page.empty() ? nullptr : &page;
}

// What every answer for "/" carries: a later start reads the app and
// version headers to find this copy; nothing may frame or keep the page.
void pageHeaders(Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
  res.set_header("X-Inkwren-App", "1");
  res.set_header("X-Inkwren-Version", settings().version);
}

constexpr std::string_view kNoSession =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Inkwren "
    "Installer</title></head>\n"
    "<body style=\"font-family: sans-serif; max-width: 36em; margin: 4em auto; line-height: 1.5\">\n"
    "<h1 style=\"font-size: 1.3em\">Open Inkwren Installer again</h1>\n"
    "<p>This page opens only from the link that Inkwren Installer gives the browser when it starts, and "
    "that link works once. Start Inkwren Installer again: it opens this page for you.</p>\n</body></html>\n";

void refuseWithoutSession(Response& res) {
  res.status = 403;
  res.set_content(std::string(kNoSession), "text/html; charset=utf-8");
}

// "/": the page for the browser that holds this run's session cookie. A
// launch code in the address is traded for that cookie and the browser is
// sent on to "/", so the code leaves the address bar and the history.
void servePage(const Request& req, Response& res) {
  const std::string* page = pageText();
  if (!page) return notFound(res);
  pageHeaders(res);
  const std::string cookie = sessionCookieName(req.get_header_value("Host"));
  const bool session = hasSession(req.get_header_value("Cookie"), cookie);
  if (req.has_param("launch")) {
    if (redeemLaunchCode(req.get_param_value("launch"))) {
      res.set_header("Set-Cookie", cookie + "=" + sessionSecret() + "; Path=/; HttpOnly; SameSite=Strict");
    } else if (!session) {
      return refuseWithoutSession(res);
    }
    res.status = 303;
    res.set_header("Location", "/");
    return;
  }
  if (!session) return refuseWithoutSession(res);
  cancelBye();  // a reload keeps the program alive
  std::string text = *page;
  if (auto at = text.find("__TOKEN__"); at != std::string::npos) text.replace(at, 9, settings().token);
  res.status = 200;
  res.set_content(std::move(text), "text/html; charset=utf-8");
}

Handler fileRoute(std::string name, std::string type, bool cache) {
  return [name = std::move(name), type = std::move(type), cache](const Request&, Response& res) {
    auto data = embeddedFile(name);
    if (!data) return notFound(res);
    res.status = 200;
    if (cache) res.set_header("Cache-Control", "max-age=86400");
    res.set_content(data->data(), data->size(), type);
  };
}

}  // namespace

std::string joinPage(std::string_view html, std::string_view css, std::string_view js) {
  std::string out(html);
  if (auto at = out.find(kCssTag); at != std::string::npos)
    out.replace(at, kCssTag.size(), "<style>\n" + std::string(css) + "</style>");
  if (auto at = out.find(kJsTag); at != std::string::npos)
    out.replace(at, kJsTag.size(), "<script>\n" + std::string(js) + "</script>");
  return out;
}

void addFrameRoutes(Router& r) {
  r.open("/", servePage);
  for (auto font : {"inter", "newsreader", "plus-jakarta-sans"})
    r.open(std::string("/fonts/") + font + ".woff2",
           fileRoute(std::string("web/fonts/") + font + ".woff2", "font/woff2", true));
  r.open("/paper-grain.webp", fileRoute("web/paper-grain.webp", "image/webp", true));
  r.open("/icon.png", fileRoute("web/icon.png", "image/png", false));

  // Each page load names itself in its pings and its leave beacon, so that
  // closing one of two open pages does not end the program under the other.
  r.api("/api/ping", [](const Request& req, Response& res) {
    notePage(pageId(jsonDecode(req).text("page")));
    writeJSON(res, nlohmann::json{{"ok", true}});
  });
  r.link("/api/bye", LinkKind::beacon, [](const Request& req, Response& res) {
    scheduleBye(pageLeft(pageId(req.get_param_value("p"))));
    res.status = 200;
  });
  // A later start asks for a launch code to open the browser on this copy.
  r.api("/api/launch", [](const Request&, Response& res) {
    auto code = newLaunchCode();
    if (code.empty()) return writeJSON(res, nlohmann::json{{"ok", false}, {"error", "no random source"}});
    writeJSON(res, nlohmann::json{{"ok", true}, {"code", code}});
  });
  r.api("/api/quit", [](const Request&, Response& res) {
    writeJSON(res, nlohmann::json{{"ok", true}});
    quitAfter(std::chrono::milliseconds(200));  // lets the answer reach the page
  });
}

}  // namespace iw::server
