#pragma once
// The whole route table of the program.
#include "server/http.h"

namespace iw::server {

/// A new router with the frame's routes and every area's routes.
Router routes();

/// The frame's own routes: the page, its files, ping, bye and quit.
void addFrameRoutes(Router& r);

/// The page document: index.html with page.css and page.js put inline in
/// place of the tags that refer to them.
std::string joinPage(std::string_view html, std::string_view css, std::string_view js);

}  // namespace iw::server
