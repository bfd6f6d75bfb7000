// Upload throughput of the engine against `scp -O -C` (OpenSSH's scp over the
// SCP protocol, compression on), both to the same SSH test host in the same
// run. Prints the median time of each and the ratio of the throughputs
// (engine / scp; above 1 the engine is faster).
#include <sys/stat.h>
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

}  // namespace

int main(int argc, char** argv) {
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
  const auto status = quillark::verify_connection(host.address(), host.user(), host.password());
  if (status.error) {
    std::fprintf(stderr, "connect: %s\n", status.message.c_str());
    return 1;
  }
  // scp reads the password from this helper.
  const fs::path askpass = work / "askpass.sh";
  std::ofstream(askpass) << "#!/bin/sh\necho '" << host.password() << "'\n";
  fs::permissions(askpass, fs::perms::owner_all);
  const std::string scp = "SSH_ASKPASS=" + askpass.string() +
                          " SSH_ASKPASS_REQUIRE=force setsid -w scp -O -C -q"
                          " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null ";

  const auto run_scp = [&](const fs::path& file, const std::string& target) {
    const auto start = Clock::now();
    const int rc = std::system((scp + file.string() + " " + host.user() + "@" + host.address() +
                                ":" + target + " </dev/null")
                                   .c_str());
    return rc == 0 ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
  };
  // scp logs in afresh each time; the engine's session is already open. An
  // empty file's copy measures that set-up, shown so that it can be discounted.
  const fs::path empty = work / "empty.savf";
  std::ofstream(empty).close();
  std::vector<double> setup;
  for (int run = 0; run < runs; ++run) setup.push_back(run_scp(empty, "/tmp/empty.savf"));

  std::printf("%d runs of %zu MiB to %s (median seconds; ratio = engine throughput / scp)\n", runs,
              mib, host.address().c_str());
  std::printf("scp set-up (empty file) %.2f s\n", median(setup));
  for (const bool random : {true, false}) {
    const fs::path package = work / (random ? "random.savf" : "text.savf");
    random ? make_random(package, size) : make_compressible(package, size);
    std::vector<double> engine, reference;
    for (int run = 0; run < runs; ++run) {
      NullWindow window;
      const auto start = Clock::now();
      const auto failure =
          quillark::upload_package(package.filename(), package, "/tmp/engine.savf", window);
      engine.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (failure || fs::file_size(host.remote_tmp() / "engine.savf") != size) {
        std::fprintf(stderr, "engine upload failed: %s\n",
                     failure ? failure->text.c_str() : "size");
        return 1;
      }
      reference.push_back(run_scp(package, "/tmp/scp.savf"));
      if (reference.back() < 0 || fs::file_size(host.remote_tmp() / "scp.savf") != size) {
        std::fprintf(stderr, "scp failed\n");
        return 1;
      }
    }
    const double ours = median(engine), theirs = median(reference);
    std::printf("%-14s engine %.2f s  scp -O -C %.2f s  ratio %.2f (%.2f without scp's set-up)\n",
                random ? "random bytes" : "compressible", ours, theirs, theirs / ours,
                (theirs - median(setup)) / ours);
  }
  return 0;
}
