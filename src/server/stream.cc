// Streamed plain-text answers: the body runs after the handler returns, on
// the connection's own thread, writing one flushed chunk per line. A watcher
// looks at the connection every quarter second, so a page that went away is
// noticed even while the body has nothing to write (a long tablet step).
#include <exception>

#include "core/log.h"
#include "server/http.h"
#include "server/page_watch.h"

namespace iw::server {
namespace {

class SinkWriter : public LineWriter {
 public:
  SinkWriter(httplib::DataSink& sink, std::stop_source& gone) : sink_(sink), gone_(gone) {}
  bool line(std::string_view text) override {
    if (!ok_) return false;
    std::string out;
    out.reserve(text.size() + 1);
    out.append(text);
    out += '\n';
    ok_ = sink_.write(out.data(), out.size());
    if (!ok_) gone_.request_stop();
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  httplib::DataSink& sink_;
  std::stop_source& gone_;
  bool ok_ = true;
};

}  // namespace

void streamAnswer(Response& res, std::function<void(const Context&, LineWriter&)> body) {
  res.status = 200;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_chunked_content_provider("text/plain; charset=utf-8",
                                   [body = std::move(body)](size_t, httplib::DataSink& sink) {
                                     std::stop_source gone;
                                     SinkWriter writer(sink, gone);
                                     {
                                       PageWatch watch(currentConnection(), gone);
                                       Context ctx;
                                       ctx.stop = gone.get_token();
                                       try {
                                         body(ctx, writer);
                                       } catch (const std::exception& e) {
                                         logf("streamed answer failed: {}", e.what());
                                       } catch (...) {
                                         logLine("streamed answer failed");
                                       }
                                     }
                                     if (writer.ok()) sink.done();
                                     return writer.ok();
                                   });
}

}  // namespace iw::server
