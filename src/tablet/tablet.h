#pragma once
// The one SSH connection to the tablet and the two primitives every feature
// works through: run a script, read a file.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace iw::tablet {

class SshLink;
class SshChannel;

/// One SSH channel of type "session" (one remote command) on a connection;
/// closed when the last owner drops it.
using Channel = std::shared_ptr<SshChannel>;

/// Connects to the tablet (empty host: 10.11.99.1; port 22 when none given),
/// retrying within the connect window; no further attempt once the context
/// has ended. Errors are always friendly.
Status connect(std::string host, std::string password, const Context& ctx = Context::background());

/// Address ("host:port") and password of the last successful connect, or
/// empty texts before the first one.
struct Login {
  std::string addr;
  std::string password;
};
Login currentLogin();

/// The technical text of the last failed connect ("addr: library text").
std::string lastConnectDetail();

/// "host:port" from what the user typed: empty means 10.11.99.1, port 22
/// when none is given, a bare IPv6 address in brackets.
std::string normalizeAddress(std::string_view host);

/// The current connection, or the friendly "Not connected to the tablet.".
Result<std::shared_ptr<SshLink>> current();

/// A new session channel on the connection, reconnecting once when the
/// connection has died (never while it still answers). Waits in line while
/// the tablet has as many channels open as it allows, until the context
/// ends. Errors are friendly.
Result<Channel> session(const Context& ctx = Context::background());

/// Whether there is a connection and it still answers.
bool linkAlive();

/// One dial to the held address with the held password, made the current
/// connection when it works; true when a live connection is there after it.
/// Gives way (false) while `session` reconnects by itself.
bool redialOnce();

/// Standard input for `run`: called repeatedly to fill buf; returns the number
/// of bytes written (0 at the end), or an error.
using InputSource = std::function<Result<std::size_t>(char* buf, std::size_t cap)>;
/// Called once per output line, without its line end, before `run` returns.
using LineHandler = std::function<void(std::string_view line)>;

struct RunResult {
  std::string output;  ///< standard output and error merged, each line ended by "\n"
  Status status;       ///< error on a non-zero exit status, time-out, lost link
};

/// Runs a script on the tablet in a channel of its own, until it ends or the
/// context does ("The tablet took too long to respond.").
RunResult run(const Context& ctx, const std::string& script, InputSource input = nullptr,
              LineHandler onLine = nullptr);

/// Receives raw output bytes as they arrive; an error closes the channel.
using OutputSink = std::function<Status(std::string_view chunk)>;

/// Like run, but streams the merged output to sink unchanged (no lines, no
/// collecting): for large binary output. Same errors as run.
Status exec(const Context& ctx, const std::string& script, InputSource input, OutputSink sink);

/// The bytes of a file on the tablet (64 MiB at most).
Result<std::string> readFile(const Context& ctx, const std::string& path);

/// Quotes a value for the tablet's shell: 'it'\''s'.
std::string shq(std::string_view text);
/// Moves the default tablet folders to the configured ones, then withSysroot.
std::string tabletScript(std::string_view script);
/// Prefixes SYSROOT= and ROOTFS= lines when a system root is configured.
std::string withSysroot(std::string_view script);

}  // namespace iw::tablet
