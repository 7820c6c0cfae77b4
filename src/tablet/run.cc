// run, exec and readFile: a script in a session of its own, with input
// streamed in, output streamed out, and the caller's context as the only limit.
#include <fmt/core.h>

#include <optional>
#include <thread>

#include "tablet/messages.h"
#include "tablet/ssh_link.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

constexpr std::size_t kLineLimit = 1 << 20;    // 1 MiB per output line
constexpr std::size_t kFileLimit = 64u << 20;  // readFile's cap
constexpr std::size_t kInputChunk = 256 * 1024;

// The error of a command that ended by itself.
Status exitError(const ExitInfo& ex) {
  if (!ex.signal.empty()) return fail(Error::internal("Process killed by signal " + ex.signal));
  if (!ex.hasStatus) return fail(Error::internal("Process ended without an exit status"));
  if (ex.status != 0) return fail(Error::internal(fmt::format("Process exited with status {}", ex.status)));
  return {};
}

// Splits merged output into lines: LF ends a line, a CR before it is
// dropped; past a line of more than 1 MiB nothing more is collected.
class LineSplitter {
 public:
  LineSplitter(std::string& out, const LineHandler& onLine) : out_(out), onLine_(onLine) {}

  void feed(std::string_view chunk) {
    if (over_) return;
    std::size_t pos = 0;
    while (pos < chunk.size()) {
      auto nl = chunk.find('\n', pos);
      if (nl == std::string_view::npos) {
        pending_.append(chunk.substr(pos));
        if (pending_.size() > kLineLimit) stop();
        return;
      }
      pending_.append(chunk.substr(pos, nl - pos));
      pos = nl + 1;
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      if (pending_.size() > kLineLimit) return stop();
      emit();
    }
  }

  void finish() {
    if (!over_ && !pending_.empty()) emit();
  }

 private:
  void emit() {
    out_.append(pending_);
    out_.push_back('\n');
    if (onLine_) onLine_(pending_);
    pending_.clear();
  }
  void stop() {
    over_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
  }

  std::string& out_;
  const LineHandler& onLine_;
  std::string pending_;
  bool over_ = false;
};

}  // namespace

Status exec(const Context& ctx, const std::string& script, InputSource input, OutputSink sink) {
  auto s = session(ctx);
  if (!s) return fail(s.error());
  Session ch = *s;
  if (ctx.done()) {
    ch->close();
    return fail(Error::user(msg::tooSlow));
  }
  ch->exec(script);

  // Standard input is pumped on a thread of its own, a chunk at a time.
  std::optional<Error> inputError;
  std::thread pump;
  if (input) {
    pump = std::thread([&] {
      std::string buf;
      for (;;) {
        buf.resize(kInputChunk);
        auto n = input(buf.data(), buf.size());
        if (!n) {
          inputError = n.error();
          ch->close();
          return;
        }
        if (*n == 0) break;
        buf.resize(*n);
        if (!ch->write(ctx, std::move(buf))) return;  // the command took no more, or the context ended
        buf = std::string();
      }
      ch->endInput();
    });
  } else {
    ch->endInput();
  }

  Status result;
  bool timedOut = false;
  std::optional<Error> sinkError;
  std::string chunk;
  for (;;) {
    chunk.clear();
    auto r = ch->read(ctx, chunk);
    if (!r) {
      timedOut = true;
      break;
    }
    if (!*r) break;
    if (!sinkError) {
      if (auto st = sink(chunk); !st) {
        sinkError = st.error();
        ch->close();
      }
    }
  }
  if (!timedOut && !sinkError) {
    auto ex = ch->wait(ctx);
    if (ex) {
      result = exitError(*ex);
    } else if (ex.error().text.empty()) {
      timedOut = true;
    } else {
      result = fail(Error::internal("Process ended without an exit status: " + ex.error().text));
    }
  }
  ch->close();
  if (pump.joinable()) pump.join();
  if (timedOut) return fail(Error::user(msg::tooSlow));
  if (inputError) return fail(inputError->wrap("input"));
  if (sinkError) return fail(*sinkError);
  return result;
}

RunResult run(const Context& ctx, const std::string& script, InputSource input, LineHandler onLine) {
  RunResult r;
  LineSplitter lines(r.output, onLine);
  r.status = exec(ctx, script, std::move(input), [&](std::string_view chunk) -> Status {
    lines.feed(chunk);
    return {};
  });
  lines.finish();
  return r;
}

Result<std::string> readFile(const Context& ctx, const std::string& path) {
  std::string data;
  auto st = exec(ctx, "cat " + shq(path), nullptr, [&](std::string_view chunk) -> Status {
    if (data.size() + chunk.size() > kFileLimit)
      return fail(Error::internal(path + " is larger than 64 MiB"));
    data.append(chunk);
    return {};
  });
  if (!st) return fail(st.error());
  return data;
}

}  // namespace iw::tablet
