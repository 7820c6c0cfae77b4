#pragma once
// A gzip writer that compresses its input a block at a time on threads of
// their own, several blocks side by side, and gives the compressed blocks in
// order as one ordinary gzip member. Each block is deflated with the 32 KiB
// before it as its dictionary and ends on a byte boundary (the last one ends
// the stream), so the result is about as small as one deflate pass over the
// whole; the checksum is combined from the blocks' own.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <string>
#include <string_view>

#include "core/error.h"

namespace iw::apps {

class GzipBlocks {
 public:
  /// `level`: zlib's compression level; `threads`: blocks compressed at once.
  explicit GzipBlocks(int level, std::size_t threads, std::size_t blockSize = 256 * 1024);
  ~GzipBlocks();
  GzipBlocks(const GzipBlocks&) = delete;
  GzipBlocks& operator=(const GzipBlocks&) = delete;

  /// Takes more input; appends to `out` whatever compressed output is ready.
  Status write(std::string_view data, std::string& out);
  /// Ends the member: appends the rest of the output and the trailer.
  Status finish(std::string& out);

  /// Blocks compressed side by side on this computer: one per processor,
  /// at least one and at most four.
  static std::size_t defaultThreads();

  struct Block {
    std::string data;  ///< compressed
    std::uint32_t crc = 0;
    std::size_t length = 0;  ///< of the input
    bool ok = false;
  };

 private:
  Status dispatch(bool last, std::string& out);
  Status collect(bool wait, std::string& out);

  int level_;
  std::size_t threads_, blockSize_;
  std::string pending_;     // input of the block being filled
  std::string dictionary_;  // the last 32 KiB of input already dispatched
  std::deque<std::future<Block>> running_;
  bool headerDone_ = false, finished_ = false;
  std::uint32_t crc_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace iw::apps
