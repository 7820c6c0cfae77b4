/*
 * Turns the command line and environment into start-up options and settings, and parses duration
 * texts. The catalog variable is read before the arguments, so that -catalog overrides it and the
 * usage text can show it as the default; most other variables are read after them. Bad syntax or a
 * help request ends parsing early, with an exit code and message in the result.
 */
#include "core/options.h"

#include <fmt/core.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace iw {
namespace {

struct Unit {
  std::string_view name;
  std::int64_t ns;
};

// parseDuration picks the longest matching name, so the order of the entries doesn't matter.
constexpr std::array<Unit, 8> kUnits{{{"ns", 1},
                                      {"us", 1000},
                                      {"\xC2\xB5s", 1000},  // micro sign
                                      {"\xCE\xBCs", 1000},  // Greek mu
                                      {"ms", 1000000},
                                      {"s", 1000000000},
                                      {"m", 60LL * 1000000000},
                                      {"h", 3600LL * 1000000000}}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts just these spellings; "yes" or "tRUE" gives nothing, which the caller reports as an
// error.
std::optional<bool> parseBool(std::string_view v) {
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == t) return true;
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == f) return false;
  return std::nullopt;
}

std::string usage(std::string_view program, const std::string& catalogDefault) {
  std::string u = fmt::format("Usage of {}:\n", program);
  u += "  -addr string\n    \tlocal address for the app's page (default \"127.0.0.1:0\")\n";
  u += "  -catalog string\n    \tcatalog URL or file (overrides the built-in one)";
  if (!catalogDefault.empty()) u += fmt::format(" (default \"{}\")", catalogDefault);
  u += "\n  -no-browser\n    \tdon't open the browser automatically\n";
  return u;
}

}  // namespace

// Adds up number and unit pairs: "1h30m" is 3600 s + 1800 s = 5400 s. A leading sign applies to
// the whole sum. A number needs a unit, except for a bare "0", so "15" is refused.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double whole = 0, frac = 0, scale = 1;
    bool digits = false;
    while (i < s.size() && isDigit(s[i])) whole = whole * 10 + (s[i++] - '0'), digits = true;
    // Each digit after the point weighs a tenth of the one before: for "1.25s", frac is 0.2 + 0.05
    // and the total 1.25 s.
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && isDigit(s[i])) {
        scale /= 10;
        frac += (s[i++] - '0') * scale;
        digits = true;
      }
    }
    // Either side of the point may be empty, as in "1.s" or ".5s", but not both.
    if (!digits) return std::nullopt;
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const auto& u : kUnits) {
      // Longest match first matters only for "m" against "ms".
      if (s.starts_with(u.name) && (!unit || u.name.size() > unit->name.size())) unit = &u;
    }
    if (!unit) return std::nullopt;
    s.remove_prefix(unit->name.size());
    total += (whole + frac) * unit->ns;
    if (total > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  }
  auto ns = static_cast<std::int64_t>(total);
  return std::chrono::nanoseconds(negative ? -ns : ns);
}

StartUp parseStartUp(const std::vector<std::string>& args, const EnvLookup& env, std::string_view program) {
  StartUp out;
  Settings& s = out.settings;
  // Treats a variable that is set but empty as unset, so it can't blank a default.
  auto nonEmpty = [&](std::string_view name) -> std::optional<std::string> {
    auto v = env(name);
    if (v && !v->empty()) return v;
    return std::nullopt;
  };
  if (auto v = nonEmpty("INKWREN_SYSROOT")) s.sysroot = *v;
  // Read without nonEmpty: an empty value does replace the built-in catalog source.
  if (auto v = env("INKWREN_CATALOG")) s.catalogSource = *v;
  // Copied before the options are read, so the usage text shows the default and not a -catalog
  // value given on this command line.
  const std::string catalogDefault = s.catalogSource;

  auto stop = [&](int code, const std::string& error) {
    out.exitNow = code;
    out.message = (error.empty() ? "" : error + "\n") + usage(program, catalogDefault);
    return out;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // first non-option ends the options
    // One dash or two mean the same: "-addr" and "--addr".
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string_view name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return stop(2, fmt::format("bad flag syntax: {}", a));
    std::optional<std::string_view> value;
    // Splits at the first "=", so the value may contain more: "-catalog=a?b=c" gives "a?b=c".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Takes a value only after "=". In "-no-browser false" the option is switched on, and "false"
    // then ends the options.
    if (name == "no-browser") {
      if (!value) {
        out.options.noBrowser = true;
      } else if (auto b = parseBool(*value)) {
        out.options.noBrowser = *b;
      } else {
        return stop(2, fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
      }
      continue;
    }
    if (name == "addr" || name == "catalog") {
      std::string v;
      if (value) {
        v = std::string(*value);
      } else if (i + 1 < args.size()) {
        // Takes the next argument as it stands, even one that begins with a dash, and moves i past
        // it.
        v = args[++i];
      } else {
        return stop(2, fmt::format("flag needs an argument: -{}", name));
      }
      (name == "addr" ? out.options.addr : s.catalogSource) = v;
      continue;
    }
    if (name == "h" || name == "help") return stop(0, "");
    return stop(2, fmt::format("flag provided but not defined: -{}", name));
  }

  if (auto v = nonEmpty("INKWREN_APPDIR")) s.appDir = *v;
  if (auto v = env("INKWREN_CONNECT_WINDOW")) {
    // A text that doesn't parse leaves the default window. A negative one becomes 0, and parts of
    // a millisecond are cut off: "1500us" gives 1 ms.
    if (auto d = parseDuration(*v))
      s.connectWindow =
          std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(*d));
  }
  if (auto v = nonEmpty("INKWREN_XOVIDIR")) s.xoviDir = *v;
  if (auto v = nonEmpty("INKWREN_VELLUMDIR")) s.vellumDir = *v;
  if (auto v = nonEmpty("INKWREN_TOKEN")) s.token = *v;
  return out;
}

}  // namespace iw
