// Which redirects a download follows, and where they lead.
#include <gtest/gtest.h>

#include "core/redirect.h"

namespace iw {
namespace {

TEST(Redirect, LeadsWhereTheLocationSaysUnlessItStepsDownOrHome) {
  struct Case {
    // Relative locations resolve against the starting address: "z.zip" replaces "y.zip" and drops
    // the query, and "//b.example" keeps the scheme. Leaving https for another scheme is refused
    // in upper case too. A jump from an outside host to the local machine is refused however it is
    // spelled, with a user name, a closing dot or another 127 address, but is allowed when the
    // download started there. "127.example" is a name, not an address, so it passes.
    const char *from, *location, *to;  // to: nullptr when refused
  } cases[] = {
      {"https://a.example/x/y.zip", "https://b.example/z.zip", "https://b.example/z.zip"},
      {"https://a.example/x/y.zip", "/z.zip", "https://a.example/z.zip"},
      {"https://a.example/x/y.zip?q=1", "z.zip", "https://a.example/x/z.zip"},
      {"https://a.example", "z.zip", "https://a.example/z.zip"},
      {"https://a.example/x/y.zip", "//b.example/z.zip", "https://b.example/z.zip"},
      {"http://a.example/y.zip", "https://b.example/z.zip", "https://b.example/z.zip"},
      {"http://a.example/y.zip", "http://b.example/z.zip", "http://b.example/z.zip"},
      {"HTTPS://a.example/y.zip", "HTTP://b.example/z.zip", nullptr},
      {"https://a.example/y.zip", "http://b.example/z.zip", nullptr},
      {"https://a.example/y.zip", "ftp://b.example/z.zip", nullptr},
      {"https://a.example/y.zip", "file:///etc/passwd", nullptr},
      {"https://a.example/y.zip", "https://127.0.0.1:8080/z.zip", nullptr},
      {"https://a.example/y.zip", "https://localhost/z.zip", nullptr},
      {"https://a.example/y.zip", "https://[::1]/z.zip", nullptr},
      {"https://a.example/y.zip", "https://user@127.1.2.3/z.zip", nullptr},
      {"https://a.example/y.zip", "https://0.0.0.0/z.zip", nullptr},
      {"https://a.example/y.zip", "//LocalHost./z.zip", nullptr},
      {"http://127.0.0.1:9000/y.zip", "/z.zip", "http://127.0.0.1:9000/z.zip"},
      {"http://localhost:9000/y.zip", "http://127.0.0.1:9001/z.zip", "http://127.0.0.1:9001/z.zip"},
      {"https://a.example/y.zip", "https://127.example/z.zip", "https://127.example/z.zip"},
  };
  for (const auto& c : cases) {
    auto r = followRedirect(c.from, c.location);
    if (c.to) {
      // Stops here on a refusal, because the next line reads the address.
      ASSERT_TRUE(r) << c.from << " -> " << c.location << ": " << r.error().text;
      EXPECT_EQ(*r, c.to) << c.from << " -> " << c.location;
    } else {
      // The streamed text is evaluated only if the expectation fails, which is when there is an
      // address to print.
      EXPECT_FALSE(r) << c.from << " -> " << c.location << " gave " << *r;
    }
  }
}

}  // namespace
}  // namespace iw
