// The platform-neutral shell core that both backends (GTK, Win32) sit on: the
// ordered queue, the bridge's messages, asset serving, the navigation policy.
// No display, no web view: a recording backend stands in for the windows.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "main/embedded_assets.h"
#include "shell/asset_server.h"
#include "shell/bridge_message.h"
#include "shell/navigation.h"
#include "shell/origin.h"
#include "shell/shell_core.h"

namespace quillark::shell {
namespace {

using nlohmann::json;

// The application origin the core, asset server and navigation helpers are given in these tests;
// an https origin, for the other backend, is used further down.
constexpr std::string_view kOrigin = "quillark://localhost";

// Records what the core hands to the windows, in order.
class RecordingBackend final : public Backend {
 public:
  // Only the label is kept, so tests compare by name the order in which windows were opened.
  OpenWindowResult open_window(const WindowRequest& request) override {
    opened.push_back(request.label);
    return OpenWindowResult::opened;
  }
  bool present_window(const WindowRequest&) override { return false; }
  // Plays the page side of a batch: a window listed in gone is reported dropped and nothing is
  // recorded; otherwise the batch text, which must parse as a JSON array, is kept whole and also
  // split into its messages.
  Delivery deliver(std::uint64_t window_id, const std::string& messages) override {
    if (gone.contains(window_id)) return Delivery::dropped;
    batches.push_back({window_id, messages});
    for (auto& message : json::parse(messages)) delivered.push_back({window_id, message});
    // Pending makes the core hold that window's later messages until batch_done is called for it.
    return slow_pages ? Delivery::pending : Delivery::delivered;
  }

  std::vector<std::string> opened;
  // Each message, and each batch as the page gets it.
  std::vector<std::pair<std::uint64_t, json>> delivered;
  std::vector<std::pair<std::uint64_t, std::string>> batches;
  std::set<std::uint64_t> gone;
  bool slow_pages = false;  // every page still takes its batch until batch_done
};

// The handler receives invocations, scope is the pattern of allowed open targets, and the opener
// records each target and refuses only the literal "refuse".
struct CoreFixture {
  explicit CoreFixture(CommandHandler handler = {}, std::string scope = ".*",
                       BatchLimits limits = {}) {
    CoreSettings settings;
    settings.batch_limits = limits;
    settings.handler = std::move(handler);
    settings.open_scope = OpenScope::compile(scope).value();
    // Returning nullopt means the target was opened; a string is the text the page's call is
    // rejected with, as the bridge test's "refuse" case shows.
    settings.opener = [this](const std::string& target) -> std::optional<std::string> {
      opened.push_back(target);
      if (target == "refuse") return "no handler for refuse";
      return std::nullopt;
    };
    // resolve_resource joins relative paths onto this folder; see the resolve_resource test.
    settings.executable_folder = "/opt/q";
    core = ShellCore::create(std::move(settings));
    // Each request for a drain raises the count, which the tests read to see whether and how often
    // the main loop was woken.
    core->set_waker([this] { ++wakes; });
    core->attach(&backend);
  }
  // Detaching before the members are destroyed leaves the core with no pointer to the backend that
  // goes with the fixture.
  ~CoreFixture() { core->attach(nullptr); }

  // Drains as the event loop would, for as long as the core asks for drains.
  void drain_while_asked() {
    // Starting at -1 forces one drain even with no wake; the loop repeats while a drain asked for
    // another, e.g. wakes 0, drain bumps it to 1, drain again, still 1, stop.
    int seen = -1;
    while (seen != wakes.load()) {
      seen = wakes.load();
      core->drain();
    }
  }

  RecordingBackend backend;
  std::shared_ptr<ShellCore> core;
  std::atomic<int> wakes{0};
  std::vector<std::string> opened;
};

// Five hundred events from one worker thread, then the answer to its call: the page must see them
// in posting order with the answer last, all addressed to window 7.
TEST(ShellCoreQueue, EventsOfAWorkerReachThePageInOrderBeforeItsAnswer) {
  CoreFixture f;
  // The id and label given here are what every delivered message carries: 7 in the pair, "main" as
  // windowLabel.
  auto window = f.core->invoking_window(7, "main");
  std::thread worker([&] {
    for (int i = 0; i < 500; ++i) window->emit("tick", R"({"n":)" + std::to_string(i) + "}");
    window->answer(CallId{3}, true, "done");
  });
  // The main thread drains while the worker posts, as the event loop would.
  while (f.backend.delivered.size() < 501) f.core->drain();
  worker.join();
  // A last drain after the join finds nothing more, so the count stays at 501.
  f.core->drain();
  ASSERT_EQ(f.backend.delivered.size(), 501u);
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(f.backend.delivered[i].second,
              (json{{"event", "tick"}, {"windowLabel", "main"}, {"payload", {{"n", i}}}}));
    EXPECT_EQ(f.backend.delivered[i].first, 7u);
  }
  // The answer carries the call id 3, not the window's id.
  EXPECT_EQ(f.backend.delivered[500].second, (json{{"id", 3}, {"ok", true}, {"value", "done"}}));
  // The core asked the main loop to drain; how often depends on how the two
  // threads met (one wake for posts that come before a drain is pinned below).
  EXPECT_GE(f.wakes.load(), 1);
}

// Expected message for event n; size pads the payload with that many x characters to make large
// messages, e.g. tick(4, 3) has payload {"n":4,"text":"xxx"}.
json tick(std::uint64_t n, std::size_t size = 0, const char* label = "main") {
  return {{"event", "tick"},
          {"windowLabel", label},
          {"payload", {{"n", n}, {"text", std::string(size, 'x')}}}};
}

void emit_tick(InvokingWindow& window, std::uint64_t n, std::size_t size = 0) {
  // Only the payload is sent, serialized; the core adds the event name and the window's label, so
  // the label must match for tick() to compare equal.
  window.emit("tick", tick(n, size)["payload"].dump());
}

TEST(ShellCoreBatches, JoinAWindowsMessagesInOrderWithinTheLimits) {
  // Messages of very different sizes, one larger than a whole batch; the
  // worker posts while the main thread drains.
  const BatchLimits limits{400, 5};
  // The second limit is the message count per batch and the first the byte count; the
  // 900-character entry in sizes cannot share a 400-byte batch.
  CoreFixture f({}, ".*", limits);
  auto window = f.core->invoking_window(7, "main");
  // Message i gets sizes[i % 15] characters; the runs of zeros give small messages that can be
  // joined.
  const std::size_t sizes[] = {0, 10, 200, 3, 900, 1, 50, 120, 0, 0, 0, 0, 0, 0, 300};
  constexpr int kMessages = 300;
  // The worker posts while the main thread drains with drain_while_asked, since one drain may
  // leave work for the next.
  std::thread worker([&] {
    for (int i = 0; i < kMessages; ++i) emit_tick(*window, i, sizes[i % std::size(sizes)]);
    window->answer(CallId{3}, true, "done");
  });
  while (f.backend.delivered.size() < kMessages + 1) f.drain_while_asked();
  worker.join();
  f.drain_while_asked();

  ASSERT_EQ(f.backend.delivered.size(), kMessages + 1u);
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_EQ(f.backend.delivered[i].second, tick(i, sizes[i % std::size(sizes)])) << i;
  }
  EXPECT_EQ(f.backend.delivered.back().second, (json{{"id", 3}, {"ok", true}, {"value", "done"}}));
  // Fewer batches than messages proves some messages were joined.
  EXPECT_LT(f.backend.batches.size(), f.backend.delivered.size());
  for (const auto& [id, text] : f.backend.batches) {
    EXPECT_EQ(id, 7u);
    auto batch = json::parse(text);
    ASSERT_TRUE(batch.is_array());
    EXPECT_GE(batch.size(), 1u);
    EXPECT_LE(batch.size(), limits.messages);
    // A lone message may exceed the byte limit, as the 900-character one does, so bytes are only
    // checked where messages were joined.
    if (batch.size() > 1) {
      EXPECT_LE(text.size(), limits.bytes) << text;
    }
  }
}

TEST(ShellCoreBatches, ABusyPageGetsTheNextBatchOnlyWhenDoneAndOtherWindowsGoOn) {
  CoreFixture f;
  // From here each batch stays pending until batch_done for its window.
  f.backend.slow_pages = true;
  auto main = f.core->invoking_window(1, "main");
  auto other = f.core->invoking_window(2, "other");
  for (int i = 0; i < 3; ++i) emit_tick(*main, i);
  // The three ticks leave as one batch, and window 1's page is now busy with it.
  f.core->drain();
  ASSERT_EQ(f.backend.batches.size(), 1u);

  // Everything that arrives while the page is busy waits and joins one batch,
  // the answer after the events before it.
  for (int i = 3; i < 6; ++i) emit_tick(*main, i);
  // The answer queues behind ticks 3 to 5 of the same window.
  main->answer(CallId{9}, true, nullptr);
  // Window 2 is not held up by window 1's busy page: its tick goes out as the second batch while
  // main's four messages wait.
  emit_tick(*other, 100);
  f.drain_while_asked();
  ASSERT_EQ(f.backend.batches.size(), 2u);
  EXPECT_EQ(f.backend.batches[1].first, 2u);

  const int wakes = f.wakes.load();
  // Messages are waiting for window 1, so its done asks the main loop for exactly one drain.
  f.core->batch_done(1);
  EXPECT_EQ(f.wakes.load(), wakes + 1);  // the main loop runs before the next batch
  f.drain_while_asked();
  ASSERT_EQ(f.backend.batches.size(), 3u);
  // The waiting ticks 3 to 5 and the answer to call 9 form one batch, in the order they were
  // posted.
  EXPECT_EQ(json::parse(f.backend.batches[2].second),
            (json{tick(3), tick(4), tick(5), {{"id", 9}, {"ok", true}, {"value", nullptr}}}));

  // Done with nothing waiting: no drain asked for; a stray done is harmless.
  f.core->batch_done(1);
  // A done for an id the core never saw is ignored as well; the wake count stays where it was.
  f.core->batch_done(42);
  EXPECT_EQ(f.wakes.load(), wakes + 1);
}

TEST(ShellCoreBatches, AWindowGoneMidStreamLosesItsMessagesOnly) {
  // Two messages per batch and a byte limit far above these ticks, so each window needs three
  // batches for its six ticks.
  CoreFixture f({}, ".*", BatchLimits{1 << 20, 2});
  auto main = f.core->invoking_window(1, "main");
  auto other = f.core->invoking_window(2, "other");
  for (int i = 0; i < 6; ++i) {
    emit_tick(*main, i);
    emit_tick(*other, i);
  }
  f.core->drain();  // one batch each, then the core asks for another drain
  ASSERT_EQ(f.backend.delivered.size(), 4u);
  // From now on deliver reports window 1 dropped: its ticks 2 to 5 and the answer to call 5 are
  // lost, while window 2 must get everything.
  f.backend.gone.insert(1);
  main->answer(CallId{5}, true, nullptr);
  f.drain_while_asked();

  std::vector<json> main_got, other_got;
  for (auto& [id, message] : f.backend.delivered)
    (id == 1 ? main_got : other_got).push_back(message);
  EXPECT_EQ(main_got, (std::vector<json>{tick(0), tick(1)}));
  std::vector<json> all_of_other;
  // Window 2's messages carry its own label, "other", given to invoking_window.
  for (int i = 0; i < 6; ++i) all_of_other.push_back(tick(i, 0, "other"));
  EXPECT_EQ(other_got, all_of_other);

  // A page gone while it takes a batch: its done comes, nothing more is sent.
  f.backend.slow_pages = true;
  // Window 2 is reachable again and pages stay busy for the second part.
  f.backend.gone.clear();
  emit_tick(*other, 6);
  // Tick 6 leaves as a pending batch; the page then vanishes with tick 7 still queued.
  f.core->drain();
  f.backend.gone.insert(2);
  emit_tick(*other, 7);
  // The done comes for the gone page; the following drain's delivery of tick 7 is dropped, so the
  // batch count does not grow and tick 6 stays the last message.
  f.core->batch_done(2);
  const auto batches = f.backend.batches.size();
  f.drain_while_asked();
  EXPECT_EQ(f.backend.batches.size(), batches);
  EXPECT_EQ(f.backend.delivered.back().second, tick(6, 0, "other"));
}

// A page's calls and their answers across a change of the window's document
// (a navigation or reload commits a new page, whose call ids start at 1
// again): an answer reaches only the document that made the call, wherever
// it is on its way when the new one commits; events reach whichever is shown.
TEST(ShellCoreDocuments, AnAnswerReachesOnlyTheDocumentThatMadeTheCall) {
  enum class Op {
    call,    // the page of `window` calls `id` (of `document`, when >= 0)
    answer,  // a worker answers the `id`-th call made so far (from 0), with that number
    event,   // a worker sends event `id` to `window`
    commit,  // a new document commits in `window`
    drain,   // the main loop drains the queue
    busy,    // from now on, pages take each batch until batch_done
    done,    // `window`'s page has taken its batch
  };
  // One scripted action; window defaults to 1, and document -1 sends the call without a document
  // number.
  struct Step {
    Op op;
    std::uint64_t id = 0;
    std::uint64_t window = 1;
    int document = -1;
  };
  // Expected answer for call id; value is the index of the Invocation that was resolved, see
  // Op::answer.
  auto answer = [](std::uint64_t id, int value) {
    return json{{"id", id}, {"ok", true}, {"value", value}};
  };
  // Each case runs on a fresh fixture; delivered is the full list of window ids and messages the
  // pages must end with, in order.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<std::uint64_t, json>> delivered;
  } cases[] = {
      {"answered and handed over before the commit",
       {{Op::call, 1}, {Op::answer, 0}, {Op::drain}, {Op::commit}, {Op::drain}},
       {{1, answer(1, 0)}}},
      {"answered after the commit: dropped; events and other windows go on",
       {{Op::call, 1},
        {Op::call, 1, 2},
        {Op::commit},
        {Op::event, 0},
        {Op::answer, 0},
        {Op::answer, 1},
        {Op::event, 1},
        {Op::drain}},
       {{1, tick(0)}, {1, tick(1)}, {2, answer(1, 1)}}},
      {"answered before the commit, still queued at it",
       {{Op::call, 1}, {Op::answer, 0}, {Op::commit}, {Op::drain}},
       {}},
      {"answered before the commit, waiting behind a batch the page takes",
       {{Op::busy},
        {Op::call, 1},
        {Op::event, 0},
        {Op::drain},
        {Op::answer, 0},
        {Op::event, 1},
        {Op::drain},
        {Op::commit},
        {Op::done},
        {Op::drain}},
       {{1, tick(0)}, {1, tick(1)}}},
      {"the new page's call of the same id gets its own answer only",
       {{Op::call, 7}, {Op::commit}, {Op::call, 7}, {Op::answer, 1}, {Op::answer, 0}, {Op::drain}},
       {{1, answer(7, 1)}}},
      {"sent by a page before the commit, handled after it",
       {{Op::commit},
        {Op::commit},
        {Op::call, 3, 1, 1},
        {Op::call, 4, 1, 2},
        {Op::answer, 0},
        {Op::answer, 1},
        {Op::drain}},
       {{1, answer(4, 1)}}},
  };
  // Trace of the fifth case: call 7 is Invocation 0, the commit starts a new document, call 7
  // again is Invocation 1; resolving 1 gives answer(7, 1), while resolving 0 belongs to the old
  // document and is dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Invocation> calls;
    // The handler keeps each Invocation unanswered, so the script decides when and in which order
    // calls are resolved.
    CoreFixture f([&](Invocation call) { calls.push_back(std::move(call)); });
    for (const auto& step : c.steps) {
      switch (step.op) {
        case Op::call: {
          // Only kind, cmd and id are sent; the handler does not look at the command name.
          std::string text =
              R"({"kind":"invoke","cmd":"wait","id":)" + std::to_string(step.id) + "}";
          // A document number tags the call with the page that sent it; in the last case, after
          // two commits, only the call tagged 2 gets its answer.
          if (step.document >= 0) {
            f.core->on_bridge_message(step.window, "main", text,
                                      static_cast<std::uint64_t>(step.document));
          } else {
            f.core->on_bridge_message(step.window, "main", text);
          }
          break;
        }
        case Op::answer:
          // step.id indexes calls in the order the handler received them, so a script may only
          // answer calls already made.
          ASSERT_LT(step.id, calls.size());
          // Resolving on another thread, joined at once, posts the answer as a worker would while
          // keeping the steps in a fixed order.
          std::thread([&] { calls[step.id].resolve(static_cast<int>(step.id)); }).join();
          break;
        case Op::event:
          // The event is posted from another thread through an invoking window for step.window,
          // labelled "main" so it equals tick().
          std::thread([&] {
            emit_tick(*f.core->invoking_window(step.window, "main"), step.id);
          }).join();
          break;
        case Op::commit:
          // Answers to calls made before this commit must no longer reach the window's page.
          f.core->document_committed(step.window);
          break;
        case Op::drain:
          f.drain_while_asked();
          break;
        case Op::busy:
          f.backend.slow_pages = true;
          break;
        case Op::done:
          f.core->batch_done(step.window);
          break;
      }
    }
    // Window ids and messages are compared in delivery order.
    EXPECT_EQ(f.backend.delivered, c.delivered);
  }
}

TEST(ShellCoreQueue, WorkPostedFromTheMainThreadWaitsForTheNextDrainAndWakesOnce) {
  CoreFixture f;
  // Both answers are posted from the main thread itself.
  auto window = f.core->invoking_window(1, "main");
  window->answer(CallId{1}, false, "x");
  window->answer(CallId{2}, true, nullptr);
  EXPECT_TRUE(f.backend.delivered.empty());
  // Two posts in a row ask for a single wake, and neither is delivered before the loop drains.
  EXPECT_EQ(f.wakes.load(), 1);
  f.core->drain();
  ASSERT_EQ(f.backend.delivered.size(), 2u);
  EXPECT_EQ(f.backend.delivered[0].second["ok"], false);
  window->answer(CallId{3}, true, 1);
  // The drain emptied the queue, so the next post asks for a wake again.
  EXPECT_EQ(f.wakes.load(), 2);
}

TEST(ShellCoreQueue, WorkAfterTheBackendIsGoneIsDroppedAndWaitersGetTheFallback) {
  CoreFixture f;
  // With no backend attached, every piece of work after this is dropped.
  f.core->attach(nullptr);
  std::atomic<int> result{-1};
  std::thread worker([&] {
    // open_window waits in the worker until the main thread has handled the request.
    result = static_cast<int>(f.core->app().open_window({"label", "file:///x.pdf", "x", 1, 1}));
  });
  while (f.wakes.load() < 1) std::this_thread::yield();
  // Draining only after the request has woken the loop makes the drain find it queued; the worker
  // then gets failed instead of a window.
  f.core->drain();
  worker.join();
  // An event posted without a backend is dropped too, so delivered stays empty.
  f.core->invoking_window(1, "main")->emit("tick", "{}");
  f.core->drain();
  EXPECT_EQ(result.load(), static_cast<int>(OpenWindowResult::failed));
  EXPECT_TRUE(f.backend.delivered.empty());
  EXPECT_TRUE(f.backend.opened.empty());
}

TEST(ShellCoreQueue, AWorkerWaitsForTheWindowThatTheMainThreadBuilds) {
  CoreFixture f;
  // result stays -1 until open_window returns in the worker, which needs the main thread's drains
  // to build the window.
  std::atomic<int> result{-1};
  std::thread worker([&] {
    result = static_cast<int>(f.core->app().open_window({"label", "file:///x.pdf", "x", 1, 1}));
  });
  while (result.load() < 0) f.core->drain();
  worker.join();
  EXPECT_EQ(result.load(), static_cast<int>(OpenWindowResult::opened));
  // The recording backend built the window on the main thread, under the requested label.
  EXPECT_EQ(f.backend.opened, std::vector<std::string>{"label"});
}

TEST(ShellCoreQueue, ADrainFromInsideAPieceOfWorkKeepsTheOrder) {
  // As a backend that waits in a nested message loop for a web view: the
  // wake that arrives meanwhile must not run later work before earlier work.
  CoreFixture f;
  std::vector<int> ran;
  // The first item posts 3 and drains from inside itself; the expected 1, 2, 21, 3 shows the
  // nested drain ran neither 21 nor 3, and 3 runs after 21 because it was posted later.
  f.core->post([&](Backend&) {
    ran.push_back(1);
    f.core->post([&](Backend&) { ran.push_back(3); });
    f.core->drain();
    ran.push_back(2);
  });
  f.core->post([&](Backend&) { ran.push_back(21); });
  // This one drain runs everything, the item posted during it included.
  f.core->drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 21, 3}));
}

TEST(ShellCore, ResolvesResourcesUnderTheExecutablesFolder) {
  CoreFixture f;
  EXPECT_EQ(f.core->resolve_resource("bin"), std::filesystem::path("/opt/q/bin"));
  // The relative path is normalized: "." and doubled slashes drop out.
  EXPECT_EQ(f.core->resolve_resource("./log//x.pdf"), std::filesystem::path("/opt/q/log/x.pdf"));
  // An empty path resolves to the folder itself.
  EXPECT_EQ(f.core->resolve_resource(""), std::filesystem::path("/opt/q"));
}

// --- bridge messages ---------------------------------------------------------

TEST(BridgeMessage, ParsesInvokeAndOpenAndIgnoresTheRest) {
  // The id becomes call.value, cmd the command, and args is kept as the given JSON.
  auto invoke = parse_bridge_message(R"({"id":4,"kind":"invoke","cmd":"install","args":[1]})");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->call.value, 4u);
  EXPECT_EQ(invoke->kind, BridgeMessage::Kind::invoke);
  EXPECT_EQ(invoke->command, "install");
  EXPECT_EQ(invoke->args, json::array({1}));

  // A non-string cmd yields an empty command and missing args an empty object; the message is
  // still accepted.
  auto bare = parse_bridge_message(R"({"id":5,"kind":"invoke","cmd":7})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->command, "");
  EXPECT_EQ(bare->args, json::object());

  auto open = parse_bridge_message(R"({"id":6,"kind":"open","target":"/opt/q/bin"})");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, BridgeMessage::Kind::open);
  EXPECT_EQ(open->target, "/opt/q/bin");
  // A non-string target leaves target empty but the open message still parses, like one without a
  // target.
  EXPECT_FALSE(parse_bridge_message(R"({"id":6,"kind":"open","target":1})")->target);

  // Rejected: empty or non-JSON text, JSON that is not an object, a missing, negative, fractional
  // or string id, and an unknown or non-string kind.
  for (const char* text :
       {"", "not json", "[]", "\"x\"", R"({"kind":"invoke"})", R"({"id":-1,"kind":"invoke"})",
        R"({"id":1.5,"kind":"invoke"})", R"({"id":"1","kind":"invoke"})",
        R"({"id":1,"kind":"eval"})", R"({"id":1,"kind":3})"}) {
    EXPECT_FALSE(parse_bridge_message(text)) << text;
  }
}

TEST(BridgeMessage, OutgoingMessagesAreAsciiJsonThatRoundTrips) {
  // A non-ASCII letter, a line separator, a quote and a closing script tag must all be escaped so
  // every byte stays below 0x80, yet parse back to the same string.
  std::string answer = answer_message(CallId{9}, false, "ü\u2028\"</script>");
  for (unsigned char c : answer) EXPECT_LT(c, 0x80);
  EXPECT_EQ(json::parse(answer), (json{{"id", 9}, {"ok", false}, {"value", "ü\u2028\"</script>"}}));

  // The payload keeps its members in the engine's order; a non-JSON payload
  // goes over as a string.
  std::string event = event_message("install-status", "main", R"({"z":1,"a":"\u00fc"})");
  // The exact string compare shows the payload text is copied in as received: re-serializing
  // through nlohmann::json would sort a before z and could rewrite the escape.
  EXPECT_EQ(event,
            R"({"event":"install-status","windowLabel":"main","payload":{"z":1,"a":"\u00fc"}})");
  EXPECT_EQ(json::parse(event_message("e", "main", "not json"))["payload"], "not json");
}

TEST(BridgeMessage, CommandsReachTheHandlerAndOpenGoesThroughTheScope) {
  std::vector<std::string> names;
  // The handler echoes its payload and throws for boom; the scope admits /opt/ paths and the
  // literal "refuse".
  CoreFixture f(
      [&](Invocation call) {
        names.push_back(call.name);
        if (call.name == "boom") throw std::runtime_error("broken");
        call.resolve(call.payload);
      },
      "/opt/.*|refuse");
  f.core->on_bridge_message(2, "main", R"({"id":1,"kind":"invoke","cmd":"echo","args":{"a":1}})");
  f.core->on_bridge_message(2, "main", R"({"id":2,"kind":"invoke","cmd":"boom"})");
  f.core->on_bridge_message(2, "main", R"({"id":3,"kind":"open","target":"/opt/q/bin"})");
  // Outside the scope: rejected with a message and never handed to the opener, as f.opened shows.
  f.core->on_bridge_message(2, "main", R"({"id":4,"kind":"open","target":"/etc/passwd"})");
  f.core->on_bridge_message(2, "main", R"({"id":5,"kind":"open","target":"refuse"})");
  f.core->on_bridge_message(2, "main", R"({"id":6,"kind":"open"})");
  // An unknown kind is ignored: no handler call and no answer.
  f.core->on_bridge_message(2, "main", R"({"id":7,"kind":"other"})");
  // One drain delivers every answer, in the order the messages came, all to window 2.
  f.core->drain();
  // Open messages never reach the command handler; a throwing handler turns into a rejection
  // carrying the exception's text.
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "boom"}));
  EXPECT_EQ(f.opened, (std::vector<std::string>{"/opt/q/bin", "refuse"}));
  std::vector<json> answers;
  for (auto& [id, message] : f.backend.delivered) {
    EXPECT_EQ(id, 2u);
    answers.push_back(message);
  }
  EXPECT_EQ(answers, (std::vector<json>{
                         {{"id", 1}, {"ok", true}, {"value", {{"a", 1}}}},
                         {{"id", 2}, {"ok", false}, {"value", "broken"}},
                         {{"id", 3}, {"ok", true}, {"value", nullptr}},
                         {{"id", 4}, {"ok", false}, {"value", "not allowed to open /etc/passwd"}},
                         {{"id", 5}, {"ok", false}, {"value", "no handler for refuse"}},
                         {{"id", 6}, {"ok", false}, {"value", "nothing to open"}},
                     }));
}

// --- assets -------------------------------------------------------------------

TEST(AssetServer, ServesEmbeddedFilesWithTypeAndPolicyAnd404ForTheRest) {
  // The table built into the program; the found cases rely on the files it holds.
  const auto& assets = quillark::embedded_assets();
  // Expected status and Content-Type for one request; every miss is a 404 in plain text.
  struct Case {
    std::string uri;
    int status;
    std::string_view type;
  } cases[] = {
      {"quillark://localhost/index.html", 200, "text/html; charset=utf-8"},
      {"quillark://localhost/quillark/www/wizzard.js?v=1#top", 200,
       "text/javascript; charset=utf-8"},
      {"quillark://localhost/quillark/www/styles/fonts.css", 200, "text/css; charset=utf-8"},
      {"quillark://localhost/quillark/www/fonts/Vellomark.woff2", 200, "font/woff2"},
      {"quillark://localhost/quillark/www/images/about.svg", 200, "image/svg+xml"},
      {"quillark://localhost/Index.html", 404, "text/plain; charset=utf-8"},
      {"quillark://localhost/quillark/www/", 404, "text/plain; charset=utf-8"},
      {"quillark://localhost/quillark/www/../../index.html", 404, "text/plain; charset=utf-8"},
      {"quillark://other/index.html", 404, "text/plain; charset=utf-8"},
      {"quillark://localhostx/index.html", 404, "text/plain; charset=utf-8"},
      {"https://quillark.invalid/index.html", 404, "text/plain; charset=utf-8"},
      {"quillark://localhost", 404, "text/plain; charset=utf-8"},
  };
  // Query and fragment are ignored; paths match exactly and case-sensitively, so a directory, a ..
  // segment, another or longer host, another scheme, or no path at all get 404.
  for (const auto& c : cases) {
    auto response = serve_asset(assets, kOrigin, c.uri);
    EXPECT_EQ(response.status, c.status) << c.uri;
    EXPECT_EQ(response.content_type, c.type) << c.uri;
    auto headers = response.headers();
    // Found or not, each response carries exactly the type and the policy headers, in that order.
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0], (std::pair<std::string_view, std::string_view>{"Content-Type", c.type}));
    EXPECT_EQ(headers[1].first, "Content-Security-Policy");
    if (c.status == 200) {
      // The body has the entry's decoded size, looked up by the same path the server derives from
      // the URI.
      auto key = app_path(kOrigin, c.uri).value();
      EXPECT_EQ(response.body.size(), assets.find(key)->decoded_size) << c.uri;
      EXPECT_EQ(response.reason, "OK");
    } else {
      EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "Not Found");
    }
  }
  // The same table on the other backend's origin.
  EXPECT_EQ(
      serve_asset(assets, "https://quillark.invalid", "https://quillark.invalid/main.js").status,
      200);
}

TEST(AssetServer, ADamagedStreamAnswers500) {
  // An entry whose bytes cannot be decoded answers 500 with a fixed body.
  static const std::uint8_t garbage[] = {0xff, 0x00, 0x13};
  EmbeddedAsset entries[] = {{"/broken.html", garbage, 10}};
  AssetTable table(entries);
  auto response = serve_asset(table, kOrigin, "quillark://localhost/broken.html");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "Damaged asset");
}

// The policy's directives, parsed: every fetch kind is limited to our own
// origin, inline handlers and style attributes stay allowed, and nothing
// loosens it (no wildcard, no scheme source, no eval).
TEST(AssetServer, ContentSecurityPolicyAllowsOnlyTheOwnOrigin) {
  // Splits the policy on ';' into directives and each on spaces into words; the first word names
  // the directive, the rest are its sources.
  std::map<std::string, std::vector<std::string>> directives;
  std::string_view text = kContentSecurityPolicy;
  while (!text.empty()) {
    auto end = text.find(';');
    std::string_view part = text.substr(0, end);
    // With no ';' left, the rest is the last directive and the loop ends.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && part[i] == ' ') ++i;
      std::size_t j = part.find(' ', i);
      if (j == std::string_view::npos) j = part.size();
      // Runs of spaces produce no empty words.
      if (j > i) words.emplace_back(part.substr(i, j - i));
      i = j;
    }
    // A doubled ';' or a directive of only spaces fails here.
    ASSERT_FALSE(words.empty());
    std::string name = words.front();
    words.erase(words.begin());
    // Each directive may appear once.
    EXPECT_FALSE(directives.contains(name)) << name;
    directives[name] = words;
  }
  using Sources = std::vector<std::string>;
  // operator[] yields an empty list for a missing name, so an absent directive fails these
  // comparisons as well.
  EXPECT_EQ(directives["default-src"], Sources{"'none'"});
  for (const char* name : {"connect-src", "img-src", "font-src", "media-src", "frame-src",
                           "worker-src", "manifest-src", "base-uri", "form-action"}) {
    EXPECT_EQ(directives[name], Sources{"'self'"}) << name;
  }
  EXPECT_EQ(directives["script-src"], (Sources{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(directives["style-src"], (Sources{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(directives["object-src"], Sources{"'none'"});
}

// --- navigation -----------------------------------------------------------------

TEST(NavigationPolicy, Table) {
  using K = NavigationKind;
  // bridged marks the window holding the application page, link a navigation the user followed;
  // allow and open are the expected decision.
  struct Case {
    bool bridged;
    K kind;
    bool link;
    const char* uri;
    bool allow;
    bool open;
  } cases[] = {
      // The bridged window stays on the application origin.
      {true, K::same_view, false, "quillark://localhost/quillark/www/index.html", true, false},
      {true, K::same_view, true, "quillark://localhost/index.html", true, false},
      {true, K::same_view, true, "HTTPS://127.0.0.1/licence", false, true},
      {true, K::same_view, true, "http://127.0.0.1:8080/admin", false, true},
      {true, K::same_view, true, "mailto:ops@127.0.0.1", false, true},
      {true, K::same_view, true, "tel:+15550100", false, true},
      {true, K::same_view, true, "file:///etc/hostname", false, false},
      {true, K::same_view, false, "http://127.0.0.1:8080/", false, false},
      {true, K::same_view, false, "quillark://localhostx/index.html", false, false},
      {true, K::same_view, false, "about:blank", false, false},
      // A document window goes where its page goes.
      {false, K::same_view, false, "file:///opt/q/log/joblog.pdf", true, false},
      {false, K::same_view, true, "http://127.0.0.1/", true, false},
      // No page opens a window; a followed web, mail or telephone link goes
      // to the system's handler.
      {true, K::new_window, true, "https://127.0.0.1/licence", false, true},
      {false, K::new_window, true, "mailto:x@127.0.0.1", false, true},
      {true, K::new_window, true, "quillark://localhost/index.html", false, false},
      {true, K::new_window, false, "https://127.0.0.1/", false, false},
      {true, K::new_window, true, "javascript:alert(1)", false, false},
  };
  for (const auto& c : cases) {
    // In these cases only followed links to web, mail or telephone addresses go outside; a file
    // link or a navigation the user did not follow is never handed over, and no new window is
    // allowed.
    auto decided = decide_navigation(kOrigin, c.bridged, c.kind, c.link, c.uri);
    EXPECT_EQ(decided.allow, c.allow) << c.uri;
    EXPECT_EQ(decided.open_externally, c.open) << c.uri;
  }
}

// The Windows program's origin is an https: one: its own addresses never
// count as links to the web, whatever their spelling.
TEST(Navigation, OwnHttpsOriginNeverGoesToTheSystem) {
  // The spellings vary case, use http, add a trailing dot and port, user info, backslashes, or a
  // bare query or fragment; none may go to the system.
  constexpr std::string_view kHttpsOrigin = "https://quillark.invalid";
  using K = NavigationKind;
  for (const char* uri :
       {"https://quillark.invalid/index.html", "https://quillark.invalid",
        "HTTPS://Quillark.INVALID/x", "http://quillark.invalid/", "https://quillark.invalid.:443/x",
        "https://user@quillark.invalid/", "https:\\\\quillark.invalid\\x",
        "https://quillark.invalid?x", "https://quillark.invalid#y"}) {
    for (bool bridged : {true, false}) {
      for (K kind : {K::same_view, K::new_window}) {
        // Links only, from both kinds of window and both navigation kinds.
        EXPECT_FALSE(decide_navigation(kHttpsOrigin, bridged, kind, true, uri).open_externally)
            << uri;
      }
    }
  }
  // Names that only contain the origin's host, as a longer host, a path, user info before another
  // host or a prefixed host, are web links and go out.
  for (const char* uri :
       {"https://quillark.invalid.example/", "https://example.com/quillark.invalid",
        "https://quillark.invalid@example.com/", "https://xquillark.invalid/"}) {
    auto decided = decide_navigation(kHttpsOrigin, true, K::new_window, true, uri);
    EXPECT_TRUE(decided.open_externally) << uri;
  }
  // A page of the own https origin may still load in the bridged window.
  EXPECT_TRUE(decide_navigation(kHttpsOrigin, true, K::same_view, true,
                                "https://quillark.invalid/quillark/www/index.html")
                  .allow);
}

TEST(Origin, AddressesAndPaths) {
  // An app URI needs the exact host followed by a slash: a missing path, a longer host or an
  // explicit port do not count.
  EXPECT_TRUE(is_app_uri(kOrigin, "quillark://localhost/"));
  EXPECT_FALSE(is_app_uri(kOrigin, "quillark://localhost"));
  EXPECT_FALSE(is_app_uri(kOrigin, "quillark://localhost.evil/"));
  EXPECT_FALSE(is_app_uri(kOrigin, "quillark://localhost:80/"));
  // The path drops query and fragment; a bare fragment leaves "/".
  EXPECT_EQ(app_path(kOrigin, "quillark://localhost/a/b.html?x=1#y"), "/a/b.html");
  EXPECT_EQ(app_path(kOrigin, "quillark://localhost/#y"), "/");
  EXPECT_FALSE(app_path(kOrigin, "file:///a"));
}

}  // namespace
}  // namespace quillark::shell
