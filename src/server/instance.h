#pragma once
// Single instance: the instance file that tells a later start where this
// copy serves, and the calls a later start makes to the running copy.
#include <filesystem>
#include <string>
#include <string_view>

namespace iw::server {

/// "Inkwren Installer/running-at.txt" in the user's configuration folder (the
/// temporary folder when none is known); creates the folder, owner-only.
std::filesystem::path instanceFile();

/// Address and token read from an instance file's text.
struct InstanceText {
  std::string address;
  std::string token;
};
/// Splits the text: first line the address, second the token (both trimmed).
InstanceText parseInstanceText(std::string_view text);

/// What alreadyRunning found.
struct RunningCopy {
  std::string address, token, version;
  bool running = false;
};

/// Reads the instance file and asks the copy named there (GET of its page,
/// 2 seconds at most) whether it runs and which version it is.
RunningCopy alreadyRunning();

/// Asks the copy at `address` to quit (POST api/quit with its token); after
/// an answer waits 400 ms, then up to 3 s more until that copy no longer
/// takes connections. Does nothing when the token is empty.
void takeOver(const std::string& address, const std::string& token);

/// The address to open the browser on for the copy at `address`: with a
/// launch code it gives (POST api/launch with its token), or the bare
/// address when it gives none.
std::string runningCopyPage(const std::string& address, const std::string& token);

/// Writes the instance file (address line, token line), owner-only; a
/// failure is ignored. quit removes the file only while it is still this
/// copy's own (a newer copy may have replaced it).
void writeInstanceFile(const std::string& address, const std::string& token);
void removeInstanceFile();

}  // namespace iw::server
