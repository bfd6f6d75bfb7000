// What every end-to-end test of the wizard does: a fresh program window,
// small readers of the page, and screenshots kept as test artifacts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/wizard_window.h"

namespace quillark::e2e {

class WizardTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<WizardWindow>();
    ASSERT_EQ(window_->failure(), "");
  }
  void TearDown() override { window_.reset(); }

  WizardWindow& w() { return *window_; }

  static std::string js(const std::string& text) { return nlohmann::json(text).dump(); }

  // The parsed value of a page expression.
  nlohmann::json value(const std::string& expression) {
    auto text = w().eval("return " + expression + ";");
    return nlohmann::json::parse(text, nullptr, false);
  }
  std::string text_of(const std::string& id) {
    auto v = value("document.getElementById(" + js(id) + ")?.textContent ?? null");
    return v.is_string() ? v.get<std::string>() : "<none>";
  }
  bool has_class(const std::string& id, const std::string& name) {
    return value("!!document.getElementById(" + js(id) + ")?.classList.contains(" + js(name) +
                 ")") == true;
  }
  bool attribute(const std::string& id, const std::string& name) {
    return value("!!document.getElementById(" + js(id) + ")?.hasAttribute(" + js(name) + ")") ==
           true;
  }
  // Waits until the page with this header is shown and set up.
  bool shows(const std::string& header) {
    return w().wait_for(
        "document.querySelector('.header')?.textContent === " + js(header) +
        " && document.getElementById('version-label')?.textContent.startsWith('Version: ')");
  }
  bool wait_text(const std::string& id, const std::string& expected,
                 std::chrono::milliseconds timeout = 20s) {
    return w().wait_for("document.getElementById(" + js(id) + ")?.textContent === " + js(expected),
                        timeout);
  }
  // Pages 1 and 2 with real clicks, the licence agreed to: page 3 is shown.
  void to_login_page() {
    ASSERT_TRUE(shows("Welcome to Quillark installation"));
    ASSERT_TRUE(w().click("#button-next"));
    ASSERT_TRUE(shows("License information"));
    ASSERT_TRUE(w().click("#licenceAgree"));
    ASSERT_TRUE(w().wait_for("!document.getElementById('button-next').disabled"));
    ASSERT_TRUE(w().click("#button-next"));
    ASSERT_TRUE(shows("IBM i login"));
  }
  // Types into an input as a user would: value, then the input event.
  void type(const std::string& name, const std::string& text) {
    w().eval("const i = document.getElementsByName(" + js(name) + ")[0]; i.value = " + js(text) +
             "; i.dispatchEvent(new Event('input', {bubbles: true}));");
  }

  // Saves what the window shows as <artifacts>/<test>/<name>.png.
  Snapshot screenshot(const std::string& name) {
    EXPECT_TRUE(w().drawn()) << name;
    Snapshot picture = w().snapshot();
    const char* dir = std::getenv("QUILLARK_E2E_ARTIFACTS");
    std::filesystem::path base = dir != nullptr ? dir : std::filesystem::temp_directory_path();
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    EXPECT_TRUE(picture.save_png(base / info->name() / (name + ".png"))) << name;
    return picture;
  }

 private:
  std::unique_ptr<WizardWindow> window_;
};

}  // namespace quillark::e2e
