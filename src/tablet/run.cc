// run, exec and readFile: a script in a channel of its own, with input
// streamed in, output streamed out, and the caller's context as the only limit.
#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "core/log.h"
#include "tablet/messages.h"
#include "tablet/ssh_link.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

constexpr std::size_t kLineLimit = 1 << 20;    // 1 MiB per output line
constexpr std::size_t kFileLimit = 64u << 20;  // readFile's cap
constexpr std::size_t kInputChunk = 256 * 1024;
// The tablet's Dropbear ends the whole connection ("String too long") on a
// command line longer than 9,000 bytes (its MAX_CMD_LEN); ours stay below.
constexpr std::size_t kCommandLineLimit = 8 * 1024;

// The error of a command that ended by itself.
Status exitError(const ExitInfo& ex) {
  if (!ex.signal.empty()) return fail(Error::internal("Process killed by signal " + ex.signal));
  if (!ex.hasStatus) return fail(Error::internal("Process ended without an exit status"));
  if (ex.status != 0) return fail(Error::internal(fmt::format("Process exited with status {}", ex.status)));
  return {};
}

// Splits merged output into lines: LF ends a line, a CR before it is
// dropped. A line longer than 1 MiB is cut to its first 1 MiB and the rest of
// it is skipped; the lines after it are read as usual, so that no marker line
// that follows a flood of output is lost.
class LineSplitter {
 public:
  LineSplitter(std::string& out, const LineHandler& onLine) : out_(out), onLine_(onLine) {}

  void feed(std::string_view chunk) {
    std::size_t pos = 0;
    while (pos < chunk.size()) {
      auto nl = chunk.find('\n', pos);
      std::string_view piece = chunk.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
      if (!skipping_) {
        // Keep one byte past the limit, so that a CR just before the line
        // feed of an exactly 1 MiB line can still be dropped.
        std::size_t room = kLineLimit + 1 - std::min(pending_.size(), kLineLimit + 1);
        pending_.append(piece.substr(0, room));
        if (piece.size() > room) cut();
      }
      if (nl == std::string_view::npos) return;
      pos = nl + 1;
      if (skipping_) {
        skipping_ = false;  // the rest of the overlong line ends here
        continue;
      }
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      if (pending_.size() > kLineLimit) pending_.resize(kLineLimit);
      emit();
    }
  }

  void finish() {
    if (!skipping_ && !pending_.empty()) {
      if (pending_.size() > kLineLimit) pending_.resize(kLineLimit);
      emit();
    }
  }

 private:
  void emit() {
    out_.append(pending_);
    out_.push_back('\n');
    if (onLine_) onLine_(pending_);
    pending_.clear();
  }
  // The line passed the limit: pass on its first 1 MiB now, skip the rest.
  void cut() {
    pending_.resize(kLineLimit);
    emit();
    skipping_ = true;
  }

  std::string& out_;
  const LineHandler& onLine_;
  std::string pending_;
  bool skipping_ = false;
};

// Runs script (at most kCommandLineLimit bytes) as the channel's exec line.
Status execLine(const Context& askCtx, const std::string& script, InputSource input, OutputSink sink) {
  // Waiting for the tablet to take the command (behind other commands) may
  // use the allowance; the command then has its whole limit to itself.
  const bool allowance = askCtx.queueAllowance > Context::clock::duration::zero() &&
                         askCtx.deadline != Context::clock::time_point::max();
  Context waitCtx = askCtx;
  if (allowance) waitCtx.deadline = askCtx.deadline + askCtx.queueAllowance;
  const auto asked = Context::clock::now();
  auto s = session(waitCtx);
  if (!s) return fail(s.error());
  Context ctx = askCtx;
  if (allowance)
    ctx.deadline = askCtx.deadline + std::min(Context::clock::now() - asked, askCtx.queueAllowance);
  Channel ch = *s;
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
    } else if (ex.error().wasCancelled()) {
      timedOut = true;
    } else {
      result = fail(Error::internal("Process ended without an exit status: " + ex.error().text));
    }
  }
  // A command cut off by the end of the connection (not by its own end or
  // ours) failed because the tablet went away: say so, and let callers tell.
  // Read before closing: on Dropbear closing a command cut short ends its
  // connection, which is our doing, not the tablet going away.
  const bool gone = ch->linkGone();
  const bool cutOff = !result && gone;
  ch->close();
  if (pump.joinable()) pump.join();
  // Our own input failing closed the channel (on Dropbear, the connection):
  // that failure is the cause, not the tablet.
  if (inputError) return fail(inputError->wrap("input"));
  if (timedOut && gone) return fail(Error::linkLost(msg::lost));
  if (timedOut) return fail(Error::user(msg::tooSlow));
  if (cutOff) {
    logLine("a command was cut off with the link: " + result.error().text);
    return fail(Error::linkLost(msg::lost));
  }
  if (sinkError) return fail(*sinkError);
  return result;
}

}  // namespace

Status exec(const Context& ctx, const std::string& script, InputSource input, OutputSink sink) {
  if (script.size() <= kCommandLineLimit) return execLine(ctx, script, std::move(input), std::move(sink));
  // A longer script goes up first, on standard input into a temporary file;
  // the short command line then reads it, removes it and runs it, with the
  // caller's input and output as usual.
  std::size_t sent = 0;
  std::string path;
  auto up = execLine(
      ctx, "f=$(mktemp /tmp/inkwren-script.XXXXXX) && cat >\"$f\" && echo \"$f\"",
      [&](char* buf, std::size_t cap) -> Result<std::size_t> {
        std::size_t n = std::min(cap, script.size() - sent);
        std::copy_n(script.data() + sent, n, buf);
        sent += n;
        return n;
      },
      [&](std::string_view chunk) -> Status {
        if (path.size() + chunk.size() > 4096)
          return fail(Error::internal("unexpected answer to the script upload"));
        path.append(chunk);
        return {};
      });
  if (!up) return up;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (!path.starts_with("/tmp/inkwren-script.") || path.find('\n') != std::string::npos)
    return fail(Error::internal("unexpected answer to the script upload: " + path));
  return execLine(ctx, "f=" + shq(path) + "; s=$(cat \"$f\") && rm -f \"$f\" && eval \"$s\"",
                  std::move(input), std::move(sink));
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
