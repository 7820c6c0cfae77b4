// Installing apps, on one simulated tablet:
//   - the peak resident memory of this process while a zip that expands
//     1000 times is installed; goal <= the zip's size + 64 MiB;
//   - a 100 MiB zip (half compressible text, half incompressible bytes) by
//     installZip, side by side with the by-hand way over OpenSSH (unzip
//     locally, then tar -cf - . | ssh tablet 'tar -xf - -C dir'); goal <= 1.1x;
//   - /api/apps of the real program with a 500-app catalog and 200 app
//     folders on the tablet; goal <= 150 ms.
//
// usage: build/bench/app_install [MiB] [RUNS]   (defaults: 100, 3; needs root)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "apps/install.h"
#include "program_fixture.h"
#include "sim_fixture.h"
#include "tablet/tablet.h"
#include "zip_maker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using iw::test::q;
using iw::test::shell;
using iw::test::SimTablet;

// Seconds on the monotonic clock, so a change of the system time cannot bend a figure; the
// /api/apps section multiplies by 1000 for ms.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The key must carry its colon, as in "VmHWM:", because it is matched as a prefix of the line;
// atol then skips the padding and stops before "kB". The result is -1 when no line matches.
long statusKiB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

// Starts a new peak: the kernel forgets the resident high-water mark.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Takes a copy, so the caller's order stays as it was. v must not be empty; with an even count the
// upper middle is taken, v[2] of four.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Half text-like (compresses well), half random bytes (stored: they do not
// compress), in files of 1 to 8 MiB.
std::string mixedZip(std::size_t mib) {
  std::vector<iw::test::ZipItem> items{
      {"external.manifest.json", R"({"name":"Bench","application":"run.sh"})"}, {"run.sh", "#!/bin/sh\n"}};
  // The fixed seed gives the same bytes on every run, so runs can be compared.
  std::mt19937_64 rng(42);
  std::string words = "the quick brown fox jumps over the lazy dog while ink dries on paper ";
  std::size_t made = 0;
  for (int i = 0; made < mib << 20; ++i) {
    // Sizes cycle through 1 to 8 MiB and the last file is cut to what is left, so the data adds up
    // to exactly mib MiB. For 100 MiB that is two full cycles (72) and then 1 to 7 (28): 48 MiB of
    // text at even i, 52 MiB random at odd i.
    std::size_t size = std::min<std::size_t>(((i % 8) + 1) << 20, (mib << 20) - made);
    std::string data(size, '\0');
    if (i % 2 == 0) {
      // Within a 4096-byte block the text repeats every words.size() bytes; k / 4096 shifts the
      // phase by one at each block boundary.
      for (std::size_t k = 0; k < size; ++k) data[k] = words[(k * 7 + k / 4096) % words.size()];
      items.push_back({"data/text-" + std::to_string(i) + ".txt", std::move(data)});
    } else {
      // size is a multiple of 1 MiB, so steps of 8 leave no tail unfilled.
      for (std::size_t k = 0; k + 8 <= size; k += 8) {
        auto r = rng();
        std::memcpy(&data[k], &r, 8);
      }
      items.push_back({"data/bin-" + std::to_string(i) + ".bin", std::move(data), false, 0, true});
    }
    made += size;
  }
  return iw::test::makeZip(items);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  SimTablet sim;
  if (!sim.ok()) {
    std::fprintf(stderr, "simulated tablet: %s\n", sim.error.c_str());
    return 1;
  }
  // installZip is given no tablet address, so this process has to be connected before the first
  // install.
  if (auto st = iw::tablet::connect(sim.addr, sim.password); !st) {
    std::fprintf(stderr, "connect: %s\n", st.error().text.c_str());
    return 1;
  }
  auto ctx = iw::Context::background();
  // A writable array, since mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/iw-bench-XXXXXX";
  fs::path work = ::mkdtemp(tmpl);
  int failures = 0;

  // ---- 1. peak memory while a zip expanding 1000 times is installed ----------------
  {
    auto bomb = iw::test::makeZip({{"external.manifest.json", R"({"name":"Zeros"})"},
                                   {"zeros", "", false, 0, false, std::uint64_t{1} << 30}});
    // Comes after makeZip, so that neither the zip held in memory nor the work of building it
    // counts as growth: right after the reset the high-water mark is the current resident size.
    resetPeak();
    long before = statusKiB("VmHWM:");
    auto st = iw::apps::installZip(ctx, "zeros", "1.0", bomb);
    long peak = statusKiB("VmHWM:");
    if (!st) std::fprintf(stderr, "installZip of the expanding zip: %s\n", st.error().text.c_str());
    double growth = static_cast<double>(peak - before) / 1024,
           zipMiB = static_cast<double>(bomb.size()) / (1 << 20);
    std::printf(
        "expanding zip: %.1f MiB zip, 1024 MiB unpacked; peak resident memory grew %.1f MiB "
        "(goal <= zip + 64 = %.1f MiB)\n",
        zipMiB, growth, zipMiB + 64);
    // Adds 1 at most, even if the install failed and the memory goal was missed too.
    failures += !st || growth > zipMiB + 64;
    shell(std::string(IW_SOURCE_DIR) + "/sim/ssh " + q(sim.state) +
          " -- 'rm -rf /home/root/xovi/exthome/appload/zeros' >/dev/null 2>&1");
  }

  // ---- 2. a 100 MiB zip: installZip against unzip + tar | ssh --------------------
  {
    auto zip = mixedZip(mib);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // unzip reads it.
    std::ofstream(work / "app.zip", std::ios::binary) << zip;
    // Both the local and the remote folder are emptied first, so each round unpacks everything
    // anew and unzip finds no file to ask about.
    std::string peer =
        "rm -rf " + q((work / "x").string()) + " && unzip -q " + q((work / "app.zip").string()) + " -d " +
        q((work / "x").string()) + " && tar -cf - -C " + q((work / "x").string()) + " . | " +
        std::string(IW_SOURCE_DIR) + "/sim/ssh " + q(sim.state) +
        " -- 'rm -rf /home/root/peer && mkdir -p /home/root/peer && tar -xf - -C /home/root/peer'";
    std::vector<double> ours, theirs;
    // The two ways take turns, so a slow spell of the machine tends to touch both.
    for (int i = 0; i < runs; ++i) {
      auto t = Clock::now();
      auto st = iw::apps::installZip(ctx, "bench", "1.0", zip);
      ours.push_back(since(t));
      if (!st) {
        std::fprintf(stderr, "installZip: %s\n", st.error().text.c_str());
        return 1;
      }
      t = Clock::now();
      if (shell(peer + " >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "the by-hand way failed (is unzip installed?)\n");
        return 1;
      }
      theirs.push_back(since(t));
    }
    // Below 1 means installZip was faster: 2.1 s against 2.0 s gives 1.05 and meets the goal.
    double ratio = median(ours) / median(theirs);
    std::printf(
        "install %zu MiB zip (%.1f MiB packed): installZip %.2f s, unzip + tar | ssh %.2f s, ratio %.2f "
        "(goal <= 1.1)\n",
        mib, static_cast<double>(zip.size()) / (1 << 20), median(ours), median(theirs), ratio);
    failures += ratio > 1.1;
    shell(std::string(IW_SOURCE_DIR) + "/sim/ssh " + q(sim.state) +
          " -- 'rm -rf /home/root/peer /home/root/xovi/exthome/appload/bench' >/dev/null 2>&1");
  }

  // ---- 3. /api/apps with 500 entries and 200 folders --------------------------------
  {
    nlohmann::json apps = nlohmann::json::array();
    for (int i = 0; i < 500; ++i)
      apps.push_back({{"id", "app-" + std::to_string(i)},
                      {"name", "App " + std::to_string(i)},
                      {"description", "An app of the benchmark's catalog."},
                      {"version", "1." + std::to_string(i % 7)},
                      {"url", "http://127.0.0.1:1/app.zip"}});
    std::ofstream(work / "catalog.json") << nlohmann::json{{"apps", apps}}.dump();
    auto dir = fs::path(sim.home) / "xovi/exthome/appload";
    // Folders app-0 to app-398, even numbers only, so each has a catalog entry. All hold version
    // 1.0, which equals the catalog's for multiples of 14 (29 folders) and differs for the other
    // 171.
    for (int i = 0; i < 200; ++i) {
      fs::create_directories(dir / ("app-" + std::to_string(i * 2)));
      std::ofstream(dir / ("app-" + std::to_string(i * 2)) / ".inkwren-version") << "1.0\n";
    }
    iw::test::Program program({{"INKWREN_SYSROOT", sim.sysroot},
                               {"INKWREN_CATALOG", (work / "catalog.json").string()},
                               {"DISPLAY", ""}});
    // The program is a process of its own and needs its own connection, besides the one made at
    // the start of main.
    if (!program.ok() || !program.connect(sim)) {
      std::fprintf(stderr, "program: %s\n%s\n", program.error.c_str(), program.log().c_str());
      return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
      auto t = Clock::now();
      auto a = program.call("/api/apps");
      times.push_back(since(t) * 1000);
      // The time is already taken, so this check does not count. A missing "ok" reads as false,
      // and "apps" is looked at only after "ok" held.
      if (a.value("ok", false) != true || a["apps"].size() != 500) {
        std::fprintf(stderr, "/api/apps: %s\n", a.dump().c_str());
        return 1;
      }
    }
    // Sorted in place: index 10 of the 21 is the median and back() the maximum.
    std::sort(times.begin(), times.end());
    std::printf("/api/apps, 500 entries and 200 folders: median %.1f ms, max %.1f ms (goal <= 150 ms)\n",
                times[times.size() / 2], times.back());
    failures += times[times.size() / 2] > 150;
  }

  // The program ended with the block above, so its catalog is no longer in use here.
  fs::remove_all(work);
  return failures ? 1 : 0;
}
