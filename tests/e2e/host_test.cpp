// The wizard against the SSH test host with the simulated IBM i: the
// connection check, the automatic path to the end, the manual path, and an
// install that is refused. The program's bin/ holds a package or not, as the
// test's runner laid it out (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/wizard_test_base.h"
#include "support/test_host.h"

namespace quillark::e2e {
namespace {

namespace fs = std::filesystem;

class HostTest : public WizardTestBase {
 protected:
  void SetUp() override {
    host_ = std::make_unique<testing::TestHost>();
    ASSERT_EQ(host_->failure(), "");
    WizardTestBase::SetUp();
  }
  void TearDown() override {
    WizardTestBase::TearDown();
    host_.reset();
  }
  testing::TestHost& host() { return *host_; }

  // Pages 1 and 2 with real clicks; then page 3 with the host's log-on typed in.
  void to_login_page(const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(WizardTestBase::to_login_page());
    type("host", host().address());
    type("userid", host().user());
    type("password", password);
  }

  bool buttons_enabled() {
    return value(
               "!document.getElementById('button-next').disabled && "
               "!document.getElementById('button-prev').disabled") == true;
  }

  std::string log_text() {
    auto v = value("document.getElementById('listbox')?.textContent ?? ''");
    return v.is_string() ? v.get<std::string>() : "";
  }

  static fs::path program_folder() { return fs::canonical("/proc/self/exe").parent_path(); }

 private:
  std::unique_ptr<testing::TestHost> host_;
};

TEST_F(HostTest, AutomaticPathFromFirstToLastStep) {
  to_login_page("wrong-" + host().password());
  ASSERT_TRUE(w().click("#button-next"));  // CONNECT
  ASSERT_TRUE(wait_text("verify-status", "Error", 60s));
  EXPECT_FALSE(has_class("verify-error", "hidden"));
  EXPECT_NE(text_of("verify-error"), "");
  EXPECT_TRUE(buttons_enabled());
  screenshot("3-host-error");

  type("password", host().password());
  ASSERT_TRUE(w().click("#button-next"));
  ASSERT_TRUE(shows("Setup"));
  EXPECT_EQ(text_of("version-label"), "Version: 7.6.1");
  EXPECT_FALSE(attribute("button-next", "disabled"));
  screenshot("4-variables");

  // Slow enough to see the Installing spinner; the page's changes are recorded
  // as they happen, since polling could miss a short state.
  std::ofstream(host().state() / "control.json") << R"({"lines": 5, "interval": 0.8})";
  w().eval(R"(
    window.seen = {status: [], spinners: 0, percentLines: 0};
    new MutationObserver(() => {
      const status = document.getElementById('install-status')?.textContent;
      if (status && seen.status[seen.status.length - 1] !== status) seen.status.push(status);
      const box = document.getElementById('listbox');
      if (!box) return;
      seen.spinners = Math.max(seen.spinners, box.querySelectorAll('.spinner').length);
      const percent = box.textContent.split('\n').filter(l => l.includes('%')).length;
      seen.percentLines = Math.max(seen.percentLines, percent);
    }).observe(document.body, {subtree: true, childList: true, characterData: true});
    return null;)");
  ASSERT_TRUE(w().click("#button-next"));  // INSTALL
  ASSERT_TRUE(shows("Installation"));
  EXPECT_EQ(text_of("version-label"), "Version: 7.6.1");
  ASSERT_TRUE(
      w().wait_for("document.querySelectorAll('#listbox .spinner').length > 0 || "
                   "document.getElementById('install-status').textContent === 'Complete'",
                   60s));
  screenshot("5-installation-running");
  ASSERT_TRUE(wait_text("install-status", "Complete", 120s));
  EXPECT_EQ(value("seen.status"),
            nlohmann::json::parse(R"(["Uploading files", "Installing on the IBM i", "Complete"])"));
  EXPECT_GE(value("seen.spinners"), 1);
  // The upload's percentage lines replaced each other: never two at a time.
  EXPECT_EQ(value("seen.percentLines"), 1) << log_text();
  EXPECT_EQ(value("document.querySelectorAll('#listbox .spinner').length"), 0);
  EXPECT_EQ(value("document.querySelectorAll('#listbox .vm-navigate_check').length"), 2);
  EXPECT_NE(log_text().find("Installing Quillark into QUILLARK"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("Install complete"), std::string::npos);
  EXPECT_FALSE(attribute("button-next", "hidden"));
  EXPECT_FALSE(attribute("button-next", "disabled"));
  EXPECT_TRUE(attribute("button-prev", "disabled"));
  screenshot("5-installation-complete");

  ASSERT_TRUE(w().click("#button-next"));
  ASSERT_TRUE(shows("Complete"));
  EXPECT_EQ(text_of("version-label"), "Version: 7.6.1");
  const std::string link = "http://" + host().address() + ":7000";
  EXPECT_EQ(text_of("quillark_server_link"), link);
  EXPECT_FALSE(has_class("quillark_server", "hidden"));
  EXPECT_FALSE(attribute("button-prev", "hidden"));  // DISPLAY LOG: the job log was saved
  screenshot("6-complete");

  EXPECT_EQ(w().opened_by_click("#quillark_server_link"),
            std::vector<std::string>{link + "/"});  // as the web view writes it

  // DISPLAY LOG opens the saved job log in a second window.
  bool saved = false;
  for (const auto& entry : fs::directory_iterator(program_folder() / "log")) {
    saved = saved || entry.path().extension() == ".pdf";
  }
  EXPECT_TRUE(saved);
  ASSERT_TRUE(w().click("#button-prev"));
  const auto until = std::chrono::steady_clock::now() + 20s;
  int windows = 0;
  while (std::chrono::steady_clock::now() < until) {
    g_autoptr(GList) toplevels = gtk_window_list_toplevels();
    windows = 0;
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      if (gtk_widget_get_visible(GTK_WIDGET(l->data))) ++windows;
    }
    if (windows >= 2) break;
    w().pump(100ms);
  }
  EXPECT_EQ(windows, 2);
}

TEST_F(HostTest, ManualPathShowsTheStepsAndJoinsTheLastStep) {
  to_login_page(host().password());
  ASSERT_TRUE(w().click("#button-manuel"));
  ASSERT_TRUE(shows("Setup"));
  EXPECT_EQ(text_of("button-next"), "VIEW COMMANDS");
  EXPECT_EQ(text_of("version-label"), "Version: 7.6.1");
  screenshot("7-manual-variables");

  ASSERT_TRUE(w().click("#button-next"));
  ASSERT_TRUE(shows("Manuel installation steps"));
  EXPECT_EQ(text_of("version-label"), "Version: 7.6.1");
  ASSERT_TRUE(w().wait_for("!document.getElementById('button-next').disabled", 30s));
  const std::string steps = log_text();
  for (const char* expected :
       {"Copy:", "To folder on IBM i:", "/tmp/quillark", "QUILLARK-7.6.1.savf", "CRTLIB QLKPKGTMP",
        "INSTBOX/QLKINSTALL LIB(QUILLARK) IFSPATH('/www/qlkapp/Quillark') ADMINPORT(7000)"}) {
    EXPECT_NE(steps.find(expected), std::string::npos) << expected << " in " << steps;
  }
  EXPECT_EQ(value("document.querySelectorAll('#listbox ol > li').length"), 8);
  screenshot("8-manual-steps");

  // The package link opens the bin folder with the system's handler.
  EXPECT_EQ(w().opened_by_click("#listbox a"),
            std::vector<std::string>{(program_folder() / "bin").string()});

  ASSERT_TRUE(w().click("#button-next"));
  ASSERT_TRUE(shows("Complete"));
  EXPECT_TRUE(attribute("button-prev", "hidden"));
  EXPECT_EQ(text_of("quillark_server_link"), "http://" + host().address() + ":7000");
  screenshot("6-complete-manual");
}

// Run with an empty bin/: the upload cannot start.
TEST_F(HostTest, RefusedInstallGoesBackWithTheValuesKept) {
  to_login_page(host().password());
  ASSERT_TRUE(w().click("#button-next"));
  ASSERT_TRUE(shows("Setup"));
  type("quillark_libl", "QLKTEST");
  ASSERT_TRUE(w().click("#button-next"));
  ASSERT_TRUE(shows("Installation"));
  ASSERT_TRUE(wait_text("install-status", "Error", 60s));
  EXPECT_EQ(value("document.querySelectorAll('#listbox .error').length"), 1) << log_text();
  EXPECT_FALSE(attribute("button-prev", "disabled"));
  EXPECT_TRUE(attribute("button-next", "hidden"));
  EXPECT_TRUE(attribute("button-next", "disabled"));
  screenshot("5-installation-error");

  ASSERT_TRUE(w().click("#button-prev"));
  ASSERT_TRUE(shows("Setup"));
  EXPECT_EQ(value("document.getElementsByName('quillark_libl')[0].value"), "QLKTEST");
  EXPECT_EQ(value("document.getElementsByName('quillark_ifs')[0].value"), "/www/qlkapp/Quillark");

  // A second run starts with an empty log: it shows its own error line only.
  ASSERT_TRUE(w().click("#button-next"));
  ASSERT_TRUE(shows("Installation"));
  ASSERT_TRUE(wait_text("install-status", "Error", 60s));
  EXPECT_EQ(value("document.querySelectorAll('#listbox .error').length"), 1) << log_text();
}

}  // namespace
}  // namespace quillark::e2e
