// The demo's app catalog: zips each sample app of a folder, serves the zips
// and a catalog naming them (with their SHA-256 digests) over HTTP on
// 127.0.0.1, so that apps can be installed, updated and removed without a
// tablet or the internet.
//
// usage: demo-catalog [--port N] [--version ID=VERSION]... FOLDER
// FOLDER holds catalog.json (the entries, without url and sha256) and
// apps/<id>/ with each app's files. Prints "CATALOG=<address>" once it
// listens, then serves until it is ended.
#include <httplib.h>
#include <openssl/evp.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha256(const std::string& s) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

// The smallest arm64 Linux program: it exits with status 0.
std::string arm64Program() {
  std::string elf(64 + 56, '\0');
  auto put = [&](std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) elf[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  const std::uint64_t base = 0x400000, code = 64 + 56;
  const std::uint32_t text[] = {0xd2800000, 0xd2800ba8, 0xd4000001};  // mov x0,#0; mov x8,#93; svc #0
  elf[0] = 0x7f, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[4] = 2, elf[5] = 1, elf[6] = 1;
  put(16, 2, 2);            // executable
  put(18, 183, 2);          // 64-bit Arm
  put(20, 1, 4);            // version
  put(24, base + code, 8);  // entry
  put(32, 64, 8);           // program headers
  put(52, 64, 2);           // header size
  put(54, 56, 2);           // program header size
  put(56, 1, 2);            // one program header
  put(64, 1, 4);            // PT_LOAD
  put(68, 5, 4);            // read and execute
  put(72, 0, 8);            // offset
  put(80, base, 8);         // virtual address
  put(88, base, 8);         // physical address
  put(96, code + 12, 8);    // size in the file
  put(104, code + 12, 8);   // size in memory
  put(112, 0x1000, 8);      // alignment
  for (auto w : text)
    for (int i = 0; i < 4; ++i) elf += static_cast<char>((w >> (8 * i)) & 0xff);
  return elf;
}

// A zip of every file under `dir`, relative names, in name order; the
// program named by an external manifest's "application" is made when the
// folder does not hold it.
std::string zipFolder(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).generic_string()] = slurp(e.path());
  if (auto m = files.find("external.manifest.json"); m != files.end()) {
    auto j = nlohmann::json::parse(m->second, nullptr, false);
    std::string app = j.is_object() ? j.value("application", "") : "";
    if (app.starts_with("bin/") && !files.contains(app)) files[app] = arm64Program();
  }
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) return "";
  for (const auto& [name, data] : files) {
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    auto idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx >= 0) zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, 0100755u << 16);
  }
  std::string out;
  if (zip_close(za) == 0) {
    zip_stat_t st;
    if (zip_source_stat(src, &st) == 0 && zip_source_open(src) == 0) {
      out.resize(st.size);
      auto n = zip_source_read(src, out.data(), out.size());
      out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      zip_source_close(src);
    }
  } else {
    zip_discard(za);
  }
  zip_source_free(src);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  fs::path folder;
  std::map<std::string, std::string> versions;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--version" && i + 1 < argc) {
      std::string v = argv[++i];
      auto eq = v.find('=');
      if (eq != std::string::npos) versions[v.substr(0, eq)] = v.substr(eq + 1);
    } else {
      folder = a;
    }
  }
  if (folder.empty()) {
    std::cerr << "usage: demo-catalog [--port N] [--version ID=VERSION]... FOLDER\n";
    return 2;
  }
  auto catalog = ordered_json::parse(slurp(folder / "catalog.json"), nullptr, false);
  if (!catalog.is_object() || !catalog["apps"].is_array()) {
    std::cerr << "demo-catalog: " << (folder / "catalog.json") << " is not a catalog\n";
    return 1;
  }
  std::map<std::string, std::string> zips;
  for (auto& entry : catalog["apps"]) {
    std::string id = entry.value("id", "");
    auto zip = zipFolder(folder / "apps" / id);
    if (zip.empty()) {
      std::cerr << "demo-catalog: could not zip " << id << "\n";
      return 1;
    }
    if (versions.contains(id)) entry["version"] = versions[id];
    entry["sha256"] = sha256(zip);
    zips["/apps/" + id + ".zip"] = std::move(zip);
  }

  httplib::Server server;
  int bound =
      port ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::cerr << "demo-catalog: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::string base = "http://127.0.0.1:" + std::to_string(bound);
  for (auto& entry : catalog["apps"]) entry["url"] = base + "/apps/" + entry.value("id", "") + ".zip";
  const std::string catalogText = catalog.dump(2) + "\n";
  server.Get("/catalog.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(catalogText, "application/json");
  });
  server.Get(R"(/apps/[^/]+\.zip)", [&](const httplib::Request& req, httplib::Response& res) {
    auto it = zips.find(req.path);
    if (it == zips.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/zip");
  });
  std::cout << "CATALOG=" << base << "/catalog.json" << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
