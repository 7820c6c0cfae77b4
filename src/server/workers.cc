#include "server/workers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "platform/listen.h"
#include "platform/platform.h"

namespace iw::server {
namespace {

// A worker with nothing to do for this long ends.
constexpr auto kWorkerIdle = std::chrono::seconds(10);

}  // namespace

void closeConnection(platform::Socket s) {
  platform::shutdownSocket(s);
  platform::closeSocket(s);
}

// What the owner shares with the threads. Threads hold it too, so it
// outlives the Workers for as long as a thread still runs.
struct Workers::Shared {
  Serve serve;
  platform::Waker waker;
  mutable std::mutex mu;
  std::condition_variable work;  // jobs, or stopping
  std::condition_variable done;  // a worker ended or went idle with no work
  std::deque<Held> jobs;         // connections with a complete head
  std::vector<Held> back;        // kept-alive connections given back
  std::size_t busy = 0;          // jobs queued or being served
  std::size_t workers = 0, idleWorkers = 0;
  bool stopping = false;

  void worker(std::shared_ptr<Shared> self) {
    std::unique_lock l(mu);
    for (;;) {
      if (jobs.empty()) {
        ++idleWorkers;
        bool woke = work.wait_for(l, kWorkerIdle, [&] { return !jobs.empty() || stopping; });
        --idleWorkers;
        if (jobs.empty()) {
          if (!woke || stopping) break;
          continue;
        }
      }
      Held h = std::move(jobs.front());
      jobs.pop_front();
      l.unlock();
      bool keep = false;
      try {
        keep = serve(h);
      } catch (const std::exception& e) {
        logf("connection failed: {}", e.what());
      } catch (...) {
        logLine("connection failed");
      }
      l.lock();
      --busy;
      if (keep && !stopping) {
        back.push_back(std::move(h));
        waker.wake();
      } else {
        closeConnection(h.sock);
      }
      done.notify_all();
    }
    --workers;
    done.notify_all();
    (void)self;  // kept until here: the last worker may outlive the Workers
  }
};

Workers::Workers(Serve serve) : sh_(std::make_shared<Shared>()) { sh_->serve = std::move(serve); }

Workers::~Workers() { stop(); }

void Workers::add(Held h) {
  bool spawn;
  {
    std::lock_guard l(sh_->mu);
    sh_->jobs.push_back(std::move(h));
    ++sh_->busy;
    spawn = sh_->idleWorkers < sh_->jobs.size();
    if (spawn) ++sh_->workers;
  }
  sh_->work.notify_one();
  if (!spawn) return;
  try {
    std::thread([sh = sh_] { sh->worker(sh); }).detach();
  } catch (const std::system_error& e) {
    // The job waits for a worker that ends its current request, or for the
    // next connection's attempt to make one.
    std::lock_guard l(sh_->mu);
    --sh_->workers;
    logf("no thread for a request: {}", e.what());
  }
}

std::vector<Held> Workers::takeBack() {
  std::vector<Held> back;
  std::lock_guard l(sh_->mu);
  back.swap(sh_->back);
  return back;
}

std::size_t Workers::count() const {
  std::lock_guard l(sh_->mu);
  return sh_->busy + sh_->back.size();
}

platform::Socket Workers::wakeHandle() const { return static_cast<platform::Socket>(sh_->waker.handle()); }

void Workers::drainWake() { sh_->waker.drain(); }

void Workers::stop() {
  {
    std::lock_guard l(sh_->mu);
    sh_->stopping = true;
  }
  sh_->work.notify_all();
  sh_->waker.wake();
}

bool Workers::stopped() const {
  std::lock_guard l(sh_->mu);
  return sh_->stopping;
}

void Workers::join() {
  std::unique_lock l(sh_->mu);
  sh_->work.notify_all();
  sh_->done.wait(l, [&] { return sh_->busy == 0 && sh_->workers == 0; });
  for (auto& h : sh_->back) closeConnection(h.sock);
  sh_->back.clear();
}

}  // namespace iw::server
