#pragma once
// A step is one unit of tablet work in a streamed operation; the emitter
// writes the stream's protocol lines.
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace iw::care {

/// One unit of work on the tablet, shown as one line of the page's step list.
struct step {
  std::string label;   ///< shown while the step runs and when it succeeds
  std::string script;  ///< shell script with the default tablet paths
  std::string hint;    ///< message shown when the step fails
  std::chrono::seconds timeout{0};
  bool detached = false;  ///< started in the background and watched from outside
};

/// Writes one line (the text, then "\n") to the answer and flushes it.
using LineSink = std::function<void(std::string_view)>;

/// Writes exactly one protocol line per call, formatted with {fmt}.
class emitter {
 public:
  explicit emitter(LineSink sink) : sink_(std::move(sink)) {}

  template <class... Args>
  void operator()(fmt::format_string<Args...> format, Args&&... args) const {
    sink_(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  LineSink sink_;
};

/// The emitter of a stream whose lines go to sink (each flushed as written).
emitter newEmitter(LineSink sink);

}  // namespace iw::care
