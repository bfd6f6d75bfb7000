// Upload throughput of the engine against `scp -O -C` (OpenSSH's scp over the
// SCP protocol, compression on), both to the same SSH test host in the same
// run, compared like with like:
//   cold  each upload is a fresh process that connects, logs in and uploads
//         (as a real install does): this bench run again in a child mode,
//         against a fresh scp;
//   warm  uploads over a connection already open: the engine's session in
//         this process, against scp over an OpenSSH master connection.
// Every arrived file is checked by its SHA-256. zlib is the ceiling with
// compression on, so the time of `gzip -6` on the same bytes is shown too.
// Prints medians and ratios (engine time / other time; below 1 the engine is
// faster).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api/connection.h"
#include "api/upload.h"
#include "support/connected_host.h"
#include "support/temp_folder.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillark::testing::TestHost;

class NullWindow : public quillark::Window {
 public:
  void emit(std::string_view, std::string) override {}
};

void make_random(const fs::path& path, size_t size) {
  std::mt19937_64 generator(42);
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(8192);
  for (size_t done = 0; done < size; done += block.size() * 8) {
    for (auto& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(block.size() * 8, size - done)));
  }
}

// Text-like data: log lines with changing numbers, as a save file of source
// and messages compresses.
void make_compressible(const fs::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937 generator(7);
  std::string text;
  for (size_t n = 0; text.size() < size; ++n) {
    text += "CPF9898 Message " + std::to_string(n) + " of library QLKPKGTMP member " +
            std::to_string(generator() % 100000) + " completed normally.\n";
  }
  text.resize(size);
  out << text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string sha256_of(const fs::path& file) {
  return quillark::testing::run_command("sha256sum '" + file.string() + "'").substr(0, 64);
}

// Child mode: connect, log in, upload once; exit status 0 on success.
int upload_once(char** argv) {
  const auto status = quillark::verify_connection(argv[2], argv[3], argv[4]);
  if (status.error) return 2;
  NullWindow window;
  const fs::path package = argv[5];
  return quillark::upload_package(package.filename(), package, argv[6], window) ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--upload-once") return upload_once(argv);

  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const size_t mib = argc > 2 ? static_cast<size_t>(std::atoll(argv[2])) : 100;
  const size_t size = mib * 1024 * 1024;

  // Removed on every way out, with the packages of up to 100 MiB in it.
  const quillark::testing::TempFolder work_folder;
  const fs::path& work = work_folder.path();
  ::setenv("XDG_DATA_HOME", work.c_str(), 1);

  TestHost host;
  if (!host.failure().empty()) {
    std::fprintf(stderr, "%s\n", host.failure().c_str());
    return 1;
  }
  const auto status = quillark::testing::check_connection(host);
  if (status.error) {
    std::fprintf(stderr, "connect: %s\n", status.message.c_str());
    return 1;
  }
  // scp reads the password from this helper.
  const fs::path askpass = work / "askpass.sh";
  std::ofstream(askpass) << "#!/bin/sh\necho '" << host.password() << "'\n";
  fs::permissions(askpass, fs::perms::owner_all);
  const std::string scp_base = "SSH_ASKPASS=" + askpass.string() +
                               " SSH_ASKPASS_REQUIRE=force setsid -w scp -O -C -q"
                               " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null ";
  // Warm scp: one master connection, kept open, that every copy goes over.
  const std::string master = "-o ControlMaster=auto -o ControlPersist=120 -o ControlPath=" +
                             (work / "master.sock").string() + " ";
  const auto run_scp = [&](const std::string& options, const fs::path& file,
                           const std::string& target) {
    const auto start = Clock::now();
    const int rc = std::system((scp_base + options + file.string() + " " + host.user() + "@" +
                                host.address() + ":" + target + " </dev/null")
                                   .c_str());
    return rc == 0 ? seconds_since(start) : -1.0;
  };
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const auto run_engine_cold = [&](const fs::path& file, const std::string& target) {
    const auto start = Clock::now();
    const int rc =
        std::system(("'" + self + "' --upload-once " + host.address() + " " + host.user() + " " +
                     host.password() + " '" + file.string() + "' " + target)
                        .c_str());
    return rc == 0 ? seconds_since(start) : -1.0;
  };
  const auto run_engine_warm = [&](const fs::path& file, const std::string& target) {
    NullWindow window;
    const auto start = Clock::now();
    const bool uploaded = quillark::upload_package(file.filename(), file, target, window).ok();
    return uploaded ? seconds_since(start) : -1.0;
  };
  const auto run_gzip = [&](const fs::path& file) {
    const auto start = Clock::now();
    const int rc = std::system(("gzip -6 -c '" + file.string() + "' >/dev/null").c_str());
    return rc == 0 ? seconds_since(start) : -1.0;
  };
  if (run_scp(master, work / "askpass.sh", "/tmp/warm-up") < 0) {
    std::fprintf(stderr, "scp failed\n");
    return 1;
  }

  std::printf("%d runs of %zu MiB to %s (median seconds; ratio = engine time / other time)\n", runs,
              mib, host.address().c_str());
  for (const bool random : {true, false}) {
    const fs::path package = work / (random ? "random.savf" : "text.savf");
    random ? make_random(package, size) : make_compressible(package, size);
    const std::string expected = sha256_of(package);
    std::vector<double> cold, scp_cold, warm, scp_warm, gzip;
    bool all_arrived = true;
    const auto check = [&](double seconds, const char* remote_name, std::vector<double>& into) {
      const bool arrived = seconds >= 0 && sha256_of(host.remote_tmp() / remote_name) == expected;
      if (!arrived) std::fprintf(stderr, "%s: upload failed or arrived damaged\n", remote_name);
      all_arrived &= arrived;
      fs::remove(host.remote_tmp() / remote_name);
      into.push_back(seconds);
    };
    for (int run = 0; run < runs; ++run) {
      check(run_engine_cold(package, "/tmp/engine-cold.savf"), "engine-cold.savf", cold);
      check(run_scp("", package, "/tmp/scp-cold.savf"), "scp-cold.savf", scp_cold);
      check(run_engine_warm(package, "/tmp/engine-warm.savf"), "engine-warm.savf", warm);
      check(run_scp(master, package, "/tmp/scp-warm.savf"), "scp-warm.savf", scp_warm);
      gzip.push_back(run_gzip(package));
    }
    if (!all_arrived) return 1;
    const double g = median(gzip);
    std::printf("%s\n", random ? "random bytes" : "compressible text");
    std::printf("  cold  engine %.2f s  scp -O -C %.2f s  ratio %.2f\n", median(cold),
                median(scp_cold), median(cold) / median(scp_cold));
    std::printf("  warm  engine %.2f s  scp -O -C %.2f s  ratio %.2f\n", median(warm),
                median(scp_warm), median(warm) / median(scp_warm));
    std::printf("  zlib  gzip -6 %.2f s  engine cold / gzip %.2f  engine warm / gzip %.2f\n", g,
                median(cold) / g, median(warm) / g);
  }
  std::system(("ssh -O exit -o ControlPath=" + (work / "master.sock").string() + " " + host.user() +
               "@" + host.address() + " >/dev/null 2>&1")
                  .c_str());
  return 0;
}
