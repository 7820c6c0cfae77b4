// The hand-over between the body reader (pushing chunks as they arrive) and
// the consumer (pulling them): a small bounded queue. The reader waits while
// the queue is full, so memory stays at a few chunks whatever the upload's
// size; once the consumer has stopped, further chunks are dropped.
#include "server/form_field.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace iw::server {
namespace {

constexpr std::size_t kQueueCap = 1 << 20;

class Pipe {
 public:
  // Reader side: queues a chunk; drops it when the consumer has stopped.
  void push(const char* data, std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return bytes_ < kQueueCap || stopped_; });
    if (stopped_) return;
    chunks_.emplace_back(data, n);
    bytes_ += n;
    cv_.notify_all();
  }
  // Reader side: the part is over, whole or broken off.
  void end(bool whole) {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    broken_ = !whole;
    cv_.notify_all();
  }
  // Consumer side.
  Result<std::size_t> pull(char* buf, std::size_t cap) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !chunks_.empty() || ended_; });
    if (chunks_.empty()) {
      if (broken_) return fail(Error::brokenUpload(kBodyBroken));
      return std::size_t{0};
    }
    auto& front = chunks_.front();
    std::size_t n = std::min(cap, front.size() - offset_);
    std::memcpy(buf, front.data() + offset_, n);
    offset_ += n;
    if (offset_ == front.size()) {
      bytes_ -= front.size();
      chunks_.pop_front();
      offset_ = 0;
      cv_.notify_all();
    }
    return n;
  }
  // Consumer side: takes no more.
  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    chunks_.clear();
    bytes_ = 0;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  std::size_t bytes_ = 0, offset_ = 0;
  bool ended_ = false, broken_ = false, stopped_ = false;
};

}  // namespace

bool readFormField(const Request& req, const httplib::ContentReader& reader, std::string_view field,
                   const std::function<void(const ByteSource&)>& consume) {
  if (!req.is_multipart_form_data()) {
    reader([](const char*, std::size_t) { return true; });  // read and drop the body
    return false;
  }
  Pipe pipe;
  std::thread consumer;
  enum { before, inside, after } state = before;
  bool whole = reader(
      [&](const httplib::MultipartFormData& part) {
        if (state == inside) {
          pipe.end(true);
          state = after;
        }
        if (state == before && part.name == field) {
          state = inside;
          consumer = std::thread([&] {
            consume([&](char* buf, std::size_t cap) { return pipe.pull(buf, cap); });
            pipe.stop();
          });
        }
        return true;
      },
      [&](const char* data, std::size_t n) {
        if (state == inside) pipe.push(data, n);
        return true;
      });
  pipe.end(whole);
  if (consumer.joinable()) consumer.join();
  return state != before;
}

}  // namespace iw::server
