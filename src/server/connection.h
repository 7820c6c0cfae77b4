#pragma once
// The connection the current request arrived on, for answers that watch it
// (a streamed answer notices a page that went away while it is silent).
#include "platform/platform.h"

namespace iw::server {

/// The socket of the connection served on this thread, or -1.
platform::Socket currentConnection();

}  // namespace iw::server
