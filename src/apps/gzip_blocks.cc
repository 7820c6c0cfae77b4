/*
 * Turns a stream of bytes into one gzip member by cutting it into blocks, deflating each in its
 * own std::async task and joining the results in input order. write() fills pending_, dispatch()
 * starts a task for a full block, and collect() takes finished blocks from the front of running_
 * and appends them to the output. The tasks own the strings they work on and never touch the
 * object, so its fields need no lock. A caller calls write() as often as needed and then finish(),
 * which alone closes the deflate stream and adds the trailer.
 */
#include "apps/gzip_blocks.h"

#include <zlib.h>

#include <algorithm>
#include <thread>

namespace iw::apps {
namespace {

// Deflate matches reach back at most this far, so a longer dictionary would gain nothing.
constexpr std::size_t kWindow = 32 * 1024;

// One block as raw deflate primed with `dictionary`; ends with a sync flush
// (a byte boundary, the stream still open) or, for the last, the stream's end.
GzipBlocks::Block deflateBlock(std::string input, std::string dictionary, bool last, int level) {
  GzipBlocks::Block b;
  b.length = input.size();
  b.crc = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(input.data()),
                                           static_cast<uInt>(input.size())));
  z_stream zs{};
  // Window bits of -15 ask for raw deflate, without a header or checksum per block, so the blocks
  // can be joined under one gzip header. An early return leaves b.ok false, which collect()
  // reports as an error.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return b;
  if (!dictionary.empty() && deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                  static_cast<uInt>(dictionary.size())) != Z_OK) {
    deflateEnd(&zs);
    return b;
  }
  b.data.resize(deflateBound(&zs, static_cast<uLong>(input.size())) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(input.data());
  zs.avail_in = static_cast<uInt>(input.size());
  int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  int rc = Z_OK;
  std::size_t used = 0;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(b.data.data() + used);
    zs.avail_out = static_cast<uInt>(b.data.size() - used);
    rc = deflate(&zs, flush);
    used = b.data.size() - zs.avail_out;
    if (rc == Z_STREAM_ERROR) break;
    // A sync flush is complete only when output space is left over; a full buffer may mean zlib
    // still holds bytes. The buffer is then doubled and deflate called again with the same flush
    // value.
    bool complete = last ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out > 0);
    if (complete) break;
    b.data.resize(b.data.size() * 2);
  }
  deflateEnd(&zs);
  b.data.resize(used);
  b.ok = rc != Z_STREAM_ERROR;
  return b;
}

void putLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

// At least one thread is needed: with 0, the waiting loop in dispatch() would never end. A block
// of at least kWindow bytes holds the whole dictionary of the next one.
GzipBlocks::GzipBlocks(int level, std::size_t threads, std::size_t blockSize)
    : level_(level), threads_(std::max<std::size_t>(threads, 1)), blockSize_(std::max(blockSize, kWindow)) {
  crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
}

GzipBlocks::~GzipBlocks() {
  for (auto& f : running_) f.wait();
}

// hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1.
std::size_t GzipBlocks::defaultThreads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

Status GzipBlocks::write(std::string_view data, std::string& out) {
  while (!data.empty()) {
    auto take = std::min(data.size(), blockSize_ - pending_.size());
    pending_.append(data.substr(0, take));
    data.remove_prefix(take);
    // With 256 KiB blocks, a first write of 600 KiB dispatches two blocks and leaves 88 KiB
    // pending.
    if (pending_.size() == blockSize_) {
      if (auto st = dispatch(false, out); !st) return st;
    }
  }
  return collect(false, out);
}

Status GzipBlocks::finish(std::string& out) {
  if (finished_) return {};
  finished_ = true;
  // Dispatched even when pending_ is empty, since the deflate stream still needs its end.
  if (auto st = dispatch(true, out); !st) return st;
  while (!running_.empty()) {
    if (auto st = collect(true, out); !st) return st;
  }
  putLE32(out, crc_);
  // The trailer holds the length modulo 2^32: 5 GiB of input is recorded as 1 GiB.
  putLE32(out, static_cast<std::uint32_t>(length_ & 0xffffffffu));
  return {};
}

Status GzipBlocks::dispatch(bool last, std::string& out) {
  // Waiting for the oldest block here bounds both the running tasks and the memory they hold.
  while (running_.size() >= threads_) {
    if (auto st = collect(true, out); !st) return st;
  }
  std::string input = std::move(pending_);
  pending_ = std::string();
  pending_.reserve(blockSize_);
  std::string dictionary = dictionary_;
  // The next block's dictionary: the last 32 KiB of everything so far.
  if (input.size() >= kWindow) {
    dictionary_.assign(input, input.size() - kWindow, kWindow);
  } else {
    dictionary_ += input;
    if (dictionary_.size() > kWindow) dictionary_.erase(0, dictionary_.size() - kWindow);
  }
  running_.push_back(
      std::async(std::launch::async, deflateBlock, std::move(input), std::move(dictionary), last, level_));
  return {};
}

// Appends the oldest block once done (waiting for it when `wait`), and any
// done after it.
Status GzipBlocks::collect(bool wait, std::string& out) {
  while (!running_.empty()) {
    auto& f = running_.front();
    if (!wait && f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
    Block b = f.get();
    running_.pop_front();
    // Only the oldest block is waited for; later ones are taken only if already done.
    wait = false;
    if (!b.ok) return fail(Error::internal("gzip: compression failed"));
    if (!headerDone_) {
      // gzip, deflate, no flags, no time, no extra flags, operating system unknown
      out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
      headerDone_ = true;
    }
    out += b.data;
    // Joins the two checksums without reading the data again; it needs the length of the second
    // part, and the blocks must come in input order.
    crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, b.crc, static_cast<z_off_t>(b.length)));
    length_ += b.length;
  }
  return {};
}

}  // namespace iw::apps
