// The shell in the real web view under a private Xvfb: assets, the bridge,
// events and answers, links and navigation, document windows; and whole
// processes for start-up failures and exit statuses.
#include <arpa/inet.h>
#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "main/app_config.h"
#include "main/dispatch.h"
#include "main/embedded_assets.h"
#include "project/version.h"
#include "shell/display.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/process.h"
#include "shell/shell.h"
#include "shell/web.h"
#include "support/file_contents.h"

namespace quillark::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Served from the test-only asset that TestShell adds to the asset table.
constexpr const char* kBlankPage = "quillark://localhost/test/blank.html";

std::string file_uri(const fs::path& path) {
  // g_filename_to_uri needs an absolute path and percent-escapes characters such as spaces.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

std::string sha256(const Bytes& bytes) {
  // Returns lowercase hex, the same form as the page's padStart(2, '0') digests.
  char* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
  std::string out = hex;
  g_free(hex);
  return out;
}

// The program's configuration and front end plus a blank test page, with a
// handler that adds a few test commands to the program's dispatcher.
class TestShell {
 public:
  TestShell() {
    // Starts from every embedded asset, so the test shell serves the program's front end plus the
    // blank page.
    for (const auto& asset : embedded_assets().entries()) entries_.push_back(asset);
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
    // Brotli writes into a buffer sized for the worst case. `size` goes in as the buffer's
    // capacity and comes back as the compressed length, which the next resize keeps.
    blank_.resize(BrotliEncoderMaxCompressedSize(page.size()));
    std::size_t size = blank_.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                          reinterpret_cast<const std::uint8_t*>(page.data()), &size, blank_.data());
    blank_.resize(size);
    // The third field is the uncompressed length of the page.
    entries_.push_back({"/test/blank.html", blank_, page.size()});
    table_ = std::make_unique<shell::AssetTable>(entries_);

    shell::ShellOptions options;
    // Every target is recorded, whether it succeeds or not. A target containing "refuse" returns
    // an error text, and nullopt stands for success.
    options.open_external = [this](const std::string& target) -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      opened_.push_back(target);
      if (target.find("refuse") != std::string::npos) return "no handler for " + target;
      return std::nullopt;
    };
    // `handle` is the dispatcher, so test commands are answered here and all other commands go to
    // the program's dispatch_command.
    auto built = shell::GtkShell::build(make_app_config().value(), *table_, handle, options);
    if (!built) throw std::runtime_error(built.error().text);
    shell_ = std::move(built.value());
  }

  shell::GtkShell& shell() { return *shell_; }
  WebKitWebView* main_view() { return shell_->web_view("main"); }

  std::size_t opened_count() {
    std::lock_guard lock(mutex_);
    return opened_.size();
  }
  bool was_opened(const std::string& target) {
    std::lock_guard lock(mutex_);
    return std::find(opened_.begin(), opened_.end(), target) != opened_.end();
  }
  std::vector<std::string> take_opened() {
    std::lock_guard lock(mutex_);
    // Returns the list and leaves it empty, so later checks see only new targets.
    return std::exchange(opened_, {});
  }
  // Calls of `test_answer_later` still unanswered (main thread only).
  static std::vector<shell::Invocation>& held_calls() {
    // Function-local static: one list shared by every TestShell, kept across tests.
    static std::vector<shell::Invocation> held;
    return held;
  }

 private:
  static void handle(shell::Invocation command) {
    // Both echo the payload back, one as an answer and one as an error, so the page can check the
    // encoding both ways.
    if (command.name == "test_echo") return command.resolve(command.payload);
    if (command.name == "test_fail") return command.reject(command.payload);
    if (command.name == "test_burst") {
      // Events from a worker, then the answer: the page must see them in
      // this order.
      command.window->app().spawn([command] {
        int count = command.payload.value("count", 0);
        for (int i = 0; i < count; ++i) {
          command.window->emit("tick",
                               R"({"n":)" + std::to_string(i) + R"(,"text":"a\u2028b ü 🐦"})");
        }
        command.resolve("done");
      });
      return;
    }
    if (command.name == "test_answer_later") {
      // The first call stays open; the next one answers it, then itself.
      auto& held = held_calls();
      if (held.empty()) {
        held.push_back(std::move(command));
        return;
      }
      // Resolves every held call, then clears the list, so a third call is held again.
      for (const auto& earlier : held) earlier.resolve("to an earlier call");
      held.clear();
      return command.resolve("to this call");
    }
    dispatch_command(std::move(command));
  }

  // table_ is declared after entries_ and blank_, so it is destroyed before them.
  std::vector<shell::EmbeddedAsset> entries_;
  Bytes blank_;
  std::unique_ptr<shell::AssetTable> table_;
  std::unique_ptr<shell::GtkShell> shell_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
};

// One display and one shell per test process, torn down before it ends.
class ShellEnvironment : public ::testing::Environment {
 public:
  // The shell goes first while the X server still runs. The short spin lets pending main-loop work
  // finish before Xvfb is stopped and the temporary home is removed.
  void TearDown() override {
    shell_.reset();
    spin_for(100ms);
    display_.reset();
  }
  PrivateDisplay& display() {
    // Created on first use, so process tests that need only the display never build the in-process
    // shell.
    if (!display_) display_ = std::make_unique<PrivateDisplay>();
    return *display_;
  }
  TestShell& shell() {
    // The display comes first because PrivateDisplay exports DISPLAY and the XDG variables that
    // GTK and the web view read when the shell is built.
    display();
    if (!shell_) shell_ = std::make_unique<TestShell>();
    return *shell_;
  }

 private:
  std::unique_ptr<PrivateDisplay> display_;
  std::unique_ptr<TestShell> shell_;
};

// Set in main before RUN_ALL_TESTS, so every test can reach the shared display and shell.
ShellEnvironment* g_environment = nullptr;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = &g_environment->shell();
    view_ = shell_->main_view();
    ASSERT_NE(view_, nullptr);
    // Every test starts on a fresh blank document, whatever the previous test left in the main
    // view.
    ASSERT_TRUE(load(view_, kBlankPage));
    // Discards targets opened by earlier tests.
    shell_->take_opened();
  }
  json js(const std::string& body) { return run_js(view_, body); }

  TestShell* shell_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// --- the embedded front end ------------------------------------------------

TEST_F(ShellTest, RootPageForwardsTheWindowToTheWizardShellPage) {
  std::vector<std::string> committed;
  gulong id = g_signal_connect(
      view_, "load-changed",
      G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) {
          // The vector is passed as the callback data. The handler is disconnected below, before
          // the vector goes out of scope.
          static_cast<std::vector<std::string>*>(data)->push_back(webkit_web_view_get_uri(view));
        }
      }),
      &committed);
  webkit_web_view_load_uri(view_, "quillark://localhost/index.html");
  EXPECT_TRUE(spin_until([&] { return committed.size() >= 2; }));
  // Disconnecting comes before the asserts, so a failing assert cannot leave a handler pointing at
  // a dead vector.
  g_signal_handler_disconnect(view_, id);
  ASSERT_GE(committed.size(), 2u);
  EXPECT_EQ(committed[0], "quillark://localhost/index.html");
  EXPECT_EQ(committed[1], "quillark://localhost/quillark/www/index.html");
}

TEST_F(ShellTest, ServesEveryEmbeddedFileWithItsBytesAndAFittingType) {
  json keys = json::array();
  for (const auto& asset : embedded_assets().entries()) keys.push_back(std::string(asset.key));
  json served =
      js("const out = {};\n"
         "for (const key of " +
         keys.dump() +
         ") {\n"
         "  const r = await fetch(key);\n"
         "  const digest = await crypto.subtle.digest('SHA-256', await r.arrayBuffer());\n"
         "  out[key] = {status: r.status, type: r.headers.get('content-type'),\n"
         "    sha: Array.from(new Uint8Array(digest), b => b.toString(16).padStart(2, "
         "'0')).join('')};\n"
         "}\n"
         "const missing = await fetch('/no/such/file.html');\n"
         "out['missing'] = {status: missing.status};\n"
         "return out;");
  ASSERT_FALSE(served.contains("error")) << served;
  for (const auto& asset : embedded_assets().entries()) {
    std::string key(asset.key);
    ASSERT_TRUE(served.contains(key)) << key;
    EXPECT_EQ(served[key]["status"], 200) << key;
    EXPECT_EQ(served[key]["type"], std::string(shell::content_type_for(key))) << key;
    EXPECT_EQ(served[key]["sha"],
              sha256(read_bytes(fs::path(QUILLARK_FRONTEND_DIR) / key.substr(1))))
        << key;
  }
  // A path that is not in the table must give 404, not a fallback page.
  EXPECT_EQ(served["missing"]["status"], 404);
}

// --- the bridge --------------------------------------------------------------

TEST_F(ShellTest, CommandRoundTripFromThePage) {
  json result = js(R"(
    const b = window.__QUILLARK__;
    const settle = (p) => p.then(v => ({ok: v}), e => ({err: e}));
    return {
      echo: await settle(b.invoke('test_echo', {text: 'ü\u2028"\\', n: 7, list: [null, true]})),
      noArgs: await settle(b.invoke('test_echo')),
      fail: await settle(b.invoke('test_fail', {why: 'x'})),
      version: await settle(b.invoke('get_version')),
      unknown: await settle(b.invoke('Get_version')),
      badArgs: await settle(b.invoke('verify_connection', {host: 'h', user: 'u'})),
    };)");
  EXPECT_EQ(result["echo"]["ok"],
            (json{{"text", "ü\u2028\"\\"}, {"n", 7}, {"list", {nullptr, true}}}));
  // A call made without arguments arrives as an empty object.
  EXPECT_EQ(result["noArgs"]["ok"], json::object());
  EXPECT_EQ(result["fail"]["err"], (json{{"why", "x"}}));
  EXPECT_TRUE(result["version"]["ok"].is_string()) << result;
  // Command names match exactly, so a change of case means an unknown command.
  EXPECT_EQ(result["unknown"]["err"], "command Get_version not found");
  EXPECT_EQ(result["badArgs"]["err"],
            "invalid args `password` for command `verify_connection`: command verify_connection "
            "missing required key password");
}

TEST_F(ShellTest, EventsFromAWorkerArriveInOrderBeforeTheAnswer) {
  // 3000 events make reordering between the worker's emits and its answer likely to show. After
  // unlisten, the second burst of 5 must add nothing to `seen`.
  json result = js(R"(
    const b = window.__QUILLARK__;
    const seen = [];
    let first = null;
    const unlisten = await b.listen('tick', (e) => {
      if (first === null) first = e;
      seen.push(e.payload.n);
    });
    const other = await b.listen('tock', () => seen.push('tock'));
    const answer = await b.invoke('test_burst', {count: 3000});
    seen.push(answer);
    unlisten();
    other();
    await b.invoke('test_burst', {count: 5});
    return {seen, first};)");
  ASSERT_TRUE(result.contains("seen")) << result;
  auto& seen = result["seen"];
  // 3000 ticks plus the answer. Anything more would mean the removed listener still fired, and the
  // 'tock' listener must never fire at all.
  ASSERT_EQ(seen.size(), 3001u);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(seen[i], i) << "event " << i << " out of order";
  EXPECT_EQ(seen[3000], "done");
  // Each event carries its name and the label of the window it was sent to, along with the
  // payload.
  EXPECT_EQ(result["first"], (json{{"event", "tick"},
                                   {"windowLabel", "main"},
                                   {"payload", {{"n", 0}, {"text", "a\u2028b ü 🐦"}}}}));
}

// The page's call ids start at 1 again in each document: an answer to the
// old page's call, sent after the new one has committed, must not settle the
// new page's call of the same id (sent before its own answer, it would).
TEST_F(ShellTest, AnAnswerReachesOnlyTheDocumentThatMadeTheCall) {
  // The list is static, so calls held in earlier runs are dropped first.
  TestShell::held_calls().clear();
  EXPECT_EQ(js("window.__QUILLARK__.invoke('test_answer_later'); return 'sent';"), "sent");
  // Waits until the first call reaches the handler before the page is replaced.
  ASSERT_TRUE(spin_until([] { return TestShell::held_calls().size() == 1; }));
  ASSERT_TRUE(load(view_, kBlankPage));
  // Both calls have id 1 in their own document. If the old answer reached the new page, this would
  // read "to an earlier call".
  EXPECT_EQ(js("return await window.__QUILLARK__.invoke('test_answer_later');"), "to this call");
  EXPECT_TRUE(TestShell::held_calls().empty());
}

TEST_F(ShellTest, OpensPathsAndAddressesWithTheSystemHandler) {
  json result = js(R"(
    const b = window.__QUILLARK__;
    const settle = (p) => p.then(v => ({ok: v ?? null}), e => ({err: String(e)}));
    return [await settle(b.open('/opt/quillark installer/bin')),
            await settle(b.open('https://127.0.0.1/licence')),
            await settle(b.open('/refuse/this'))];)");
  EXPECT_EQ(result[0], (json{{"ok", nullptr}}));
  EXPECT_EQ(result[1], (json{{"ok", nullptr}}));
  EXPECT_EQ(result[2], (json{{"err", "no handler for /refuse/this"}}));
  // The refused target is recorded too, and the order matches the order of the calls.
  EXPECT_EQ(shell_->take_opened(),
            (std::vector<std::string>{"/opt/quillark installer/bin", "https://127.0.0.1/licence",
                                      "/refuse/this"}));
}

// Clicks a link in the page, in a window of its own when `target` is "_blank".
void click_link(WebKitWebView* view, const std::string& href, const std::string& target) {
  // Dumping a json string yields a quoted, escaped JavaScript string literal.
  run_js(view, "const a = document.createElement('a'); a.href = " + json(href).dump() +
                   "; a.target = " + json(target).dump() +
                   "; document.body.appendChild(a); a.click();");
}

TEST_F(ShellTest, LinksToANewWindowGoToTheSystemHandlerNotTheWebView) {
  // One click per script: each script run counts as one user gesture. The
  // last link is the sign that the shell has decided on all before it.
  NavigationRequests requests(view_);
  const std::string marker = "https://127.0.0.1/last";
  for (const char* href :
       {"https://127.0.0.1/licence", "http://127.0.0.1:8080/admin", "mailto:ops@127.0.0.1",
        "tel:+15550100", "file:///etc/hostname", "/index.html", marker.c_str()}) {
    click_link(view_, href, "_blank");
  }
  // The marker is clicked last, so once it is recorded, every earlier click has been decided.
  EXPECT_TRUE(spin_until([&] { return shell_->was_opened(marker); }));
  // The file URI and the application's own /index.html are not in this list. Only the remaining
  // external targets went to the handler.
  EXPECT_EQ(shell_->take_opened(),
            (std::vector<std::string>{"https://127.0.0.1/licence", "http://127.0.0.1:8080/admin",
                                      "mailto:ops@127.0.0.1", "tel:+15550100", marker}));
  EXPECT_EQ(requests.allowed(), std::vector<std::string>{}) << "went ahead";
  EXPECT_STREQ(webkit_web_view_get_uri(view_), kBlankPage);
}

TEST_F(ShellTest, MainWindowNeverLeavesTheApplicationOrigin) {
  // A followed link goes to the system handler; a scripted navigation is
  // simply refused. Each script waits for a task queued after the navigation
  // it scheduled, so that one starts before the next could replace it; once
  // the last has been asked about, the shell has answered all. The web view
  // refuses the file itself, before asking.
  NavigationRequests requests(view_);
  // An empty target follows the link in the same window. This is the case that goes to the system
  // handler.
  click_link(view_, "http://127.0.0.1:8080/elsewhere", "");
  EXPECT_TRUE(requests.wait_for("http://127.0.0.1:8080/elsewhere"));
  for (const char* target : {"file:///etc/hostname", "http://127.0.0.1:8080/"}) {
    // The zero-delay timeout queues a task behind the scheduled navigation, so each navigation
    // starts before the next script could replace it.
    js("location.href = " + json(target).dump() + "; await new Promise((r) => setTimeout(r));");
  }
  // The last navigation being asked about shows that the shell has answered all the earlier ones.
  // The file URI never shows up here.
  EXPECT_TRUE(requests.wait_for("http://127.0.0.1:8080/"))
      << ::testing::PrintToString(requests.asked());
  EXPECT_EQ(shell_->take_opened(), std::vector<std::string>{"http://127.0.0.1:8080/elsewhere"});
  EXPECT_EQ(requests.allowed(), std::vector<std::string>{}) << "went ahead";
  EXPECT_STREQ(webkit_web_view_get_uri(view_), kBlankPage);
  // The bridge object is still present, so the page was never replaced.
  EXPECT_EQ(js("return typeof window.__QUILLARK__;"), "object");
}

// --- nothing leaves the page -------------------------------------------------

// A TCP listener on loopback that counts the connections it gets and closes
// each at once, so a request that got through fails quickly instead of
// waiting for an answer.
class CountingListener {
 public:
  CountingListener() {
    // SOCK_CLOEXEC keeps the socket out of children forked and exec'd while it is open, such as
    // web processes or probes.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 is left in the zeroed address, so the kernel picks a free port, which getsockname
    // then reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd waiting{fd_, POLLIN, 0};
        // The 50 ms poll bound means stop_ is checked at least that often, so the destructor's
        // join does not wait long.
        if (poll(&waiting, 1, 50) <= 0) continue;
        int client = accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        ++count_;  // before the close that the page can see
        close(client);
      }
    });
  }
  ~CountingListener() {
    // stop_ is set before join, and the socket is closed only after the thread that polls it has
    // ended.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return count_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ShellTest, APageReachesNoAddressButItsOwnOrigin) {
  // A fresh port per run, so any connection counted here came from this page.
  CountingListener listener;
  std::string base = "127.0.0.1:" + std::to_string(listener.port());
  // Each attempt ends at a sign of its own: its load or error, or the page's
  // report of the policy that blocked it (all a beacon or a frame gives). A
  // request that got through has been counted before the page sees it fail.
  json result = js(R"(
    const base = ')" +
                   base + R"(';
    const reports = [];
    const onReport = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      reports.push({directive: e.effectiveDirective, uri: e.blockedURI});
      onReport.forEach((look) => look());
    });
    // A frame's report names only the origin.
    const reported = (directive, url) => new Promise((resolve) => {
      const look = () => {
        if (reports.some((r) => r.directive === directive && url.startsWith(r.uri))) {
          resolve('blocked');
        }
      };
      onReport.push(look);
      look();
    });
    // The bound on each wait, should no sign ever come.
    const signOf = (...p) =>
      Promise.race([...p, new Promise((r) => setTimeout(() => r('no sign'), 15000))]);
    const outcome = (p) => p.then(() => 'loaded', () => 'blocked');
    const element = (tag, attrs) => new Promise((resolve) => {
      const el = document.createElement(tag);
      el.onload = el.oncanplay = () => resolve('loaded');
      el.onerror = () => resolve('blocked');
      Object.assign(el, attrs);
      document.body.appendChild(el);
    });
    const url = (path) => 'http://' + base + path;
    const frame = document.createElement('iframe');
    frame.src = url('/frame.html');
    document.body.appendChild(frame);
    const attempts = {
      fetch: signOf(outcome(fetch(url('/fetch')))),
      beacon: navigator.sendBeacon(url('/beacon'), 'x')
                  ? signOf(reported('connect-src', url('/beacon'))) : 'blocked',
      image: signOf(element('img', {src: url('/image.png')})),
      font: signOf(outcome(new FontFace('Far', 'url(' + url('/font.woff2') + ')').load())),
      media: signOf(element('audio', {src: url('/sound.ogg')}),
                    reported('media-src', url('/sound.ogg'))),
      socket: signOf(new Promise((resolve) => {
        const ws = new WebSocket('ws://' + base + '/socket');
        ws.onopen = () => resolve('loaded');
        ws.onerror = () => resolve('blocked');
      }).catch(() => 'blocked')),
      frame: signOf(reported('frame-src', url('/frame.html'))),
    };
    const out = {};
    for (const [kind, attempt] of Object.entries(attempts)) out[kind] = await attempt;
    out.violated = Array.from(new Set(reports.map((r) => r.directive))).sort();
    out.reports = reports;
    return out;)");
  ASSERT_FALSE(result.contains("error")) << result;
  // No connection at all must reach the listener, not merely fail in the page.
  EXPECT_EQ(listener.accepted(), 0) << result;
  for (const char* kind : {"fetch", "beacon", "image", "font", "media", "socket", "frame"}) {
    EXPECT_EQ(result[kind], json("blocked")) << kind << " in " << result;
  }
  // Each kind of request must be blocked by its own directive, not only by network failure.
  for (const char* directive : {"connect-src", "img-src", "font-src", "media-src", "frame-src"}) {
    EXPECT_THAT(result["violated"], ::testing::Contains(directive)) << result["violated"];
  }
}

TEST_F(ShellTest, TheWizardsOwnPagesFontsAndInlineHandlersStillWork) {
  // Loads the wizard page itself, with the real front end's policy, instead of the blank test
  // page.
  ASSERT_TRUE(load(view_, "quillark://localhost/quillark/www/index.html"));
  // The first step arrives by fetch from our own origin; its NEXT button's
  // inline handler loads the second step.
  json result = js(R"(
    const violated = [];
    document.addEventListener('securitypolicyviolation', (e) => violated.push(e.effectiveDirective));
    const until = async (test) => {
      for (let i = 0; i < 200 && !test(); ++i) await new Promise((r) => setTimeout(r, 50));
      return !!test();
    };
    const out = {};
    out.home = await until(() => document.getElementById('button-next'));
    out.fonts = (await document.fonts.load('16px Vellomark')).map((f) => f.status);
    document.getElementById('button-next').click();
    out.agreement = await until(() => document.getElementById('licenceAgree'));
    const styled = document.querySelector('label[for="licenceAgree"]');
    out.inlineStyle = styled ? getComputedStyle(styled).paddingLeft : null;
    out.violated = violated;
    return out;)");
  EXPECT_EQ(result["home"], true) << result;
  // A single font face named Vellomark must be available to load from the origin.
  EXPECT_EQ(result["fonts"], json::array({"loaded"})) << result;
  EXPECT_EQ(result["agreement"], true) << result;
  // 5px can only come from the inline style, so its value shows the policy allows inline styles on
  // these pages.
  EXPECT_EQ(result["inlineStyle"], "5px") << result;
  // None of these steps may trigger a policy report.
  EXPECT_EQ(result["violated"], json::array()) << result;
}

// --- further windows -----------------------------------------------------------

WindowRequest job_log_request(const std::string& url, const std::string& title) {
  // The label, width and height are the same as the probe's `open` command uses.
  return WindowRequest{"label", url, title, 1024.0, 800.0};
}

// Opens a window from a worker thread, as a command task does.
OpenWindowResult open_from_worker(shell::AppHandle& app, const WindowRequest& request) {
  // -1 marks "no answer yet". The results are cast to int, and the code takes them to be
  // non-negative.
  std::atomic<int> result{-1};
  std::thread worker([&] { result = static_cast<int>(app.open_window(request)); });
  // The main loop keeps running while the worker waits in open_window. join then waits in any
  // case, even if spin_until gave up first.
  spin_until([&] { return result >= 0; });
  worker.join();
  return static_cast<OpenWindowResult>(result.load());
}

bool shows_more_than_one_colour(WebKitWebView* view) {
  // The callback writes into this stack object, so it is valid only until await_callback returns.
  struct Outcome {
    bool done = false;
    bool varied = false;
  } outcome;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (surface != nullptr) {
          cairo_surface_flush(surface);
          auto* pixels =
              reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
          // The word count includes the whole stride of each row. For example, a stride of 4096
          // bytes and 800 rows gives 819200 32-bit words.
          int count =
              cairo_image_surface_get_stride(surface) / 4 * cairo_image_surface_get_height(surface);
          for (int i = 1; pixels != nullptr && i < count; ++i) {
            // Any pixel that differs from the first shows that something was drawn. A uniformly
            // blank view stays false.
            if (pixels[i] != pixels[0]) {
              out->varied = true;
              break;
            }
          }
          cairo_surface_destroy(surface);
        }
        out->done = true;
      },
      &outcome);
  // Runs the main loop until the callback has set done, since the snapshot finishes
  // asynchronously.
  await_callback(outcome.done);
  return outcome.varied;
}

TEST_F(ShellTest, DocumentWindowShowsThePdfWithItsTitleAndSize) {
  auto& shell = shell_->shell();
  std::string pdf = file_uri(fs::path(QUILLARK_FIXTURES_DIR) / "joblog-sample.pdf");
  // Opening runs from a worker thread, as a command task would, not from the main thread.
  ASSERT_EQ(open_from_worker(shell.app(), job_log_request(pdf, "joblog-20260101-120000.pdf")),
            OpenWindowResult::opened);
  GtkWindow* window = shell.window("label");
  WebKitWebView* view = shell.web_view("label");
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "joblog-20260101-120000.pdf");
  // The size is checked on the web view's allocation, not the window's, and the allocation may
  // arrive a few main-loop turns later.
  EXPECT_TRUE(spin_until([&] {
    return gtk_widget_get_allocated_width(GTK_WIDGET(view)) == 1024 &&
           gtk_widget_get_allocated_height(GTK_WIDGET(view)) == 800;
  })) << gtk_widget_get_allocated_width(GTK_WIDGET(view))
      << "x" << gtk_widget_get_allocated_height(GTK_WIDGET(view));
  EXPECT_NE(gtk_window_get_icon(window), nullptr);

  // The PDF itself is the document, drawn by the web view's own viewer.
  EXPECT_TRUE(spin_until(
      [&] {
        WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
        WebKitURIResponse* response =
            resource ? webkit_web_resource_get_response(resource) : nullptr;
        return !webkit_web_view_is_loading(view) && response != nullptr &&
               g_strcmp0(webkit_uri_response_get_mime_type(response), "application/pdf") == 0;
      },
      60s))
      << "loading " << webkit_web_view_is_loading(view) << " uri "
      << (webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "none");
  // A snapshot is retried until the viewer has painted something other than a single colour.
  EXPECT_TRUE(spin_until([&] { return shows_more_than_one_colour(view); }, 60s));

  // The label is taken while the window is open; presenting it shows another
  // document under another title.
  EXPECT_EQ(open_from_worker(shell.app(), job_log_request(pdf, "again")),
            OpenWindowResult::label_taken);
  std::string page = file_uri(fs::path(QUILLARK_FIXTURES_DIR) / "page.html");
  // present_window reuses the open window, changing its title and loaded address.
  EXPECT_TRUE(shell.app().present_window(job_log_request(page, "newer.pdf")));
  EXPECT_STREQ(gtk_window_get_title(window), "newer.pdf");
  EXPECT_TRUE(spin_until([&] {
    return g_strcmp0(webkit_web_view_get_uri(view), page.c_str()) == 0 &&
           !webkit_web_view_is_loading(view);
  }));
  // A document window has no bridge.
  EXPECT_EQ(run_js(view,
                   "return [typeof window.__QUILLARK__, typeof (window.webkit && "
                   "window.webkit.messageHandlers && window.webkit.messageHandlers.quillark)];"),
            (json{"undefined", "undefined"}));

  gtk_window_close(window);
  EXPECT_TRUE(spin_until([&] { return shell.window("label") == nullptr; }));
  // Once the window has gone, presenting its label fails, and the main window remains open.
  EXPECT_FALSE(shell.app().present_window(job_log_request(page, "gone")));
  EXPECT_NE(shell.window("main"), nullptr);
}

TEST_F(ShellTest, DocumentWindowOfTheApplicationOriginGetsNoBridgeEither) {
  auto& shell = shell_->shell();
  // Called on the main thread directly, without a worker.
  ASSERT_EQ(shell.app().open_window(job_log_request(kBlankPage, "doc")), OpenWindowResult::opened);
  WebKitWebView* view = shell.web_view("label");
  EXPECT_TRUE(spin_until([&] {
    return g_strcmp0(webkit_web_view_get_uri(view), kBlankPage) == 0 &&
           !webkit_web_view_is_loading(view);
  }));
  // Even a page of the application's own origin has no bridge when it is shown in a document
  // window.
  EXPECT_EQ(run_js(view, "return typeof window.__QUILLARK__;"), "undefined");
  gtk_window_close(shell.window("label"));
  EXPECT_TRUE(spin_until([&] { return shell.window("label") == nullptr; }));
}

TEST_F(ShellTest, MainWindowHasItsConfiguredTitleSizeAndIcon) {
  GtkWindow* window = shell_->shell().window("main");
  EXPECT_STREQ(gtk_window_get_title(window), "Brindle & Cove Quillark installer");
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_TRUE(gtk_window_get_decorated(window));
  EXPECT_TRUE(spin_until([&] {
    return gtk_widget_get_allocated_width(GTK_WIDGET(view_)) == 1024 &&
           gtk_widget_get_allocated_height(GTK_WIDGET(view_)) == 800;
  }));
  GdkPixbuf* icon = gtk_window_get_icon(window);
  ASSERT_NE(icon, nullptr);
  // The icon is a 32-pixel-wide image.
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
}

TEST_F(ShellTest, WebProcessesRunSandboxed) {
  EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(view_)));
}

TEST_F(ShellTest, ResolvesResourcePathsAgainstTheExecutablesFolder) {
  // /proc/self/exe is resolved to the test binary's real folder, the base that resources resolve
  // against.
  auto folder = fs::canonical("/proc/self/exe").parent_path();
  auto& app = shell_->shell().app();
  EXPECT_EQ(app.resolve_resource("bin"), folder / "bin");
  // A leading "./", a trailing slash and a doubled slash all normalise away, and an empty path
  // gives the folder itself.
  EXPECT_EQ(app.resolve_resource("./log/"), folder / "log");
  EXPECT_EQ(app.resolve_resource("bin//quillark-7.6.1.savf"),
            folder / "bin" / "quillark-7.6.1.savf");
  EXPECT_EQ(app.resolve_resource(""), folder);
}

// --- whole processes -----------------------------------------------------------

std::map<std::string, std::string> probe_env() {
  auto& display = g_environment->display();
  // Other variables, including GDK_BACKEND and the remaining XDG folders, come from this process,
  // where PrivateDisplay set them.
  return {{"DISPLAY", display.display()},
          {"XDG_DATA_HOME", (display.home() / "probe-data").string()}};
}

TEST(ShellProcess, StartUpWithoutADisplayEndsWith101AndAReport) {
  // Makes sure the private display exists, even though this child has DISPLAY and WAYLAND_DISPLAY
  // unset.
  g_environment->display();
  // Empty values unset these variables in the child, leaving the program no display to open.
  ChildProcess program({QUILLARK_INSTALLER}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(program.wait_exit(30s), 101);
  EXPECT_THAT(program.error_output(), ::testing::StartsWith(shell::kStartupFailure));
}

TEST(ShellProcess, StartUpWithAnUncreatableDataFolderEndsWith101) {
  auto& display = g_environment->display();
  fs::path blocker = display.home() / "not-a-folder";
  // A plain file where a folder should be makes creating `blocker/data` fail.
  std::ofstream(blocker) << "x";
  ChildProcess program({QUILLARK_INSTALLER}, {{"DISPLAY", display.display()},
                                              {"XDG_DATA_HOME", (blocker / "data").string()}});
  EXPECT_EQ(program.wait_exit(30s), 101);
  EXPECT_THAT(program.error_output(), ::testing::HasSubstr("data folder"));
}

TEST(ShellProcess, CreatesTheDataFolderWithItsParents) {
  auto env = probe_env();
  // Three levels that do not exist yet must all be created.
  env["XDG_DATA_HOME"] = (g_environment->display().home() / "deep" / "er" / "data").string();
  ChildProcess probe({QUILLARK_PROBE}, env);
  ASSERT_TRUE(probe.wait_for_line("loaded ", 60s)) << probe.error_output();
  // The program's own folder is created inside the data home.
  EXPECT_TRUE(fs::is_directory(fs::path(env["XDG_DATA_HOME"]) / kIdentifier));
  probe.send("close main");
  EXPECT_EQ(probe.wait_exit(30s), 0);
}

TEST(ShellProcess, CloseEndsTheProcessWithZeroEvenWithTheDocumentWindowOpen) {
  ChildProcess probe({QUILLARK_PROBE}, probe_env());
  ASSERT_TRUE(probe.wait_for_line("loaded quillark://localhost/quillark/www/index.html", 60s))
      << probe.error_output();
  probe.send("open " + file_uri(fs::path(QUILLARK_FIXTURES_DIR) / "joblog-sample.pdf"));
  ASSERT_TRUE(probe.wait_for_line("opened 0", 30s));
  // The page invokes the program's `close` command through the bridge.
  probe.send("eval window.__QUILLARK__.invoke('close')");
  EXPECT_EQ(probe.wait_exit(30s), 0);
  // The event loop did not end: the process ended from the task.
  EXPECT_FALSE(probe.wait_for_line("exit", 0ms));
}

// Asks the probe until its window of that label has gone; false when the
// process stopped answering first.
bool window_gone(ChildProcess& probe, const std::string& label) {
  // Asks again until the answer says the window is gone or 30 seconds have passed.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    probe.send("has " + label);
    // The trailing space in the prefix stops "has main" from matching the answer about a label
    // such as "mainx".
    auto answer = probe.wait_for_line("has " + label + " ", 10s);
    if (!answer) return false;
    if (*answer == "has " + label + " 0") return true;
  }
  return false;
}

TEST(ShellProcess, ClosingMainLeavesTheDocumentWindowRunningUntilItClosesToo) {
  ChildProcess probe({QUILLARK_PROBE}, probe_env());
  ASSERT_TRUE(probe.wait_for_line("loaded ", 60s)) << probe.error_output();
  probe.send("open " + file_uri(fs::path(QUILLARK_FIXTURES_DIR) / "joblog-sample.pdf"));
  ASSERT_TRUE(probe.wait_for_line("opened 0", 30s));
  probe.send("close main");
  // The echo shows that the close was requested, not that the window is gone yet.
  ASSERT_TRUE(probe.wait_for_line("closing main", 10s));
  // The process answers after the main window has gone, and once more after
  // that: its event loop runs on.
  EXPECT_TRUE(window_gone(probe, "main")) << probe.error_output();
  probe.send("has label");
  // The document window is still open after the main window has gone.
  EXPECT_EQ(probe.wait_for_line("has label", 10s).value_or("no answer"), "has label 1")
      << "closing main ended the process";
  probe.send("close label");
  // Closing the last remaining window ends the process with 0.
  EXPECT_EQ(probe.wait_exit(30s), 0);
}

TEST(ShellProcess, ClosingTheOnlyWindowEndsWithZero) {
  ChildProcess probe({QUILLARK_PROBE}, probe_env());
  ASSERT_TRUE(probe.wait_for_line("loaded ", 60s)) << probe.error_output();
  probe.send("close main");
  EXPECT_EQ(probe.wait_exit(30s), 0);
  // Here run() returned, so the probe printed its exit line before _exit. wait_exit already pumped
  // that line into the buffer.
  EXPECT_TRUE(probe.wait_for_line("exit 0", 0ms));
}

}  // namespace
}  // namespace quillark::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Google Test takes ownership of the environment and runs its TearDown after all tests.
  quillark::testing::g_environment = new quillark::testing::ShellEnvironment();
  ::testing::AddGlobalTestEnvironment(quillark::testing::g_environment);
  return RUN_ALL_TESTS();
}
