// The thread-safe handle of one channel: hands work to the connection's I/O
// thread and waits on the channel's condition variable, never on the network.
#include "tablet/ssh_link_impl.h"

namespace iw::tablet {

SshChannel::SshChannel(std::shared_ptr<SshLink> link, std::shared_ptr<ChannelState> st)
    : link_(std::move(link)), st_(std::move(st)) {}

SshChannel::~SshChannel() {
  close();
  --link_->impl_->users;
  noteChannelRelease();
}

Status SshChannel::waitOpen(const Context& ctx) {
  std::unique_lock lk(st_->m);
  bool settled =
      ctx.waitUntil(st_->cv, lk, [&] { return st_->open != ChannelState::Open::pending || st_->finished; });
  if (!settled) return fail(Error::cancelled());
  if (st_->open == ChannelState::Open::open && !st_->finished) return {};
  return fail(st_->error.value_or(Error::internal("the channel was closed")));
}

void SshChannel::exec(const std::string& command) {
  {
    std::lock_guard lk(st_->m);
    st_->command = command;
    st_->execWanted = true;
  }
  link_->wake();
}

Status SshChannel::write(const Context& ctx, std::string chunk) {
  if (chunk.empty()) return {};
  {
    std::unique_lock lk(st_->m);
    bool ok = ctx.waitUntil(st_->cv, lk,
                            [&] { return st_->inBytes < kInputQueueCap || st_->inStopped || st_->finished; });
    if (!ok) return fail(Error::cancelled());
    if (st_->inStopped || st_->finished) return fail(Error::internal("the command no longer takes input"));
    st_->inBytes += chunk.size();
    st_->in.push_back(std::move(chunk));
  }
  link_->wake();
  return {};
}

void SshChannel::endInput() {
  {
    std::lock_guard lk(st_->m);
    st_->inEnd = true;
  }
  link_->wake();
}

Result<bool> SshChannel::read(const Context& ctx, std::string& out) {
  bool wasFull;
  {
    std::unique_lock lk(st_->m);
    bool ok = ctx.waitUntil(st_->cv, lk, [&] { return !st_->out.empty() || st_->outEnd || st_->finished; });
    if (!ok) return fail(Error::cancelled());
    if (st_->out.empty()) return false;
    wasFull = st_->out.size() >= kOutputQueueCap;
    if (out.empty()) {
      out.swap(st_->out);
    } else {
      out.append(st_->out);
      st_->out.clear();
    }
  }
  if (wasFull) link_->wake();
  return true;
}

Result<ExitInfo> SshChannel::wait(const Context& ctx) {
  std::unique_lock lk(st_->m);
  bool ok = ctx.waitUntil(st_->cv, lk, [&] { return st_->finished; });
  if (!ok) return fail(Error::cancelled());
  if (st_->error) return fail(*st_->error);
  return st_->exit;
}

bool SshChannel::linkGone() const { return !link_->alive(); }

void SshChannel::close() {
  bool running;
  {
    std::lock_guard lk(st_->m);
    running = st_->execWanted && !st_->finished;
    st_->cancel = true;
    if (!st_->finished) {
      st_->finished = true;
      st_->error = Error::internal("the channel was closed");
    }
    if (st_->open == ChannelState::Open::pending) st_->open = ChannelState::Open::failed;
    st_->outEnd = true;
    st_->inStopped = true;
  }
  st_->cv.notify_all();
  // A server that runs one command per connection (Dropbear) keeps the
  // command of a closed channel running, blocked on output that nobody reads
  // any more, until the connection ends: the command is ended by closing its
  // connection, which carries nothing else.
  if (running && link_->channelLimit() == 1)
    link_->close();
  else
    link_->wake();
}

}  // namespace iw::tablet
