// The wizard in the program's window, where no host is needed: the first
// steps with real clicks, the look, and what the window refuses to do.
#include <gtest/gtest.h>

#include "e2e/wizard_test_base.h"

namespace quillark::e2e {
namespace {

class WindowTest : public WizardTestBase {
 protected:
  // Flat colours: the header's text, the page, the forward button and its caption.
  void expect_flat_colours(const Snapshot& picture) {
    EXPECT_EQ(picture.at(5, 400), kPageGrey);
    EXPECT_EQ(picture.at(picture.width() - 5, picture.height() / 2), kPageGrey);
    Box header = w().box(".header");
    EXPECT_GT(picture.count(kHeaderBlue, int(header.x), int(header.y), int(header.width),
                            int(header.height)),
              100);
    Box next = w().box("#button-next");
    ASSERT_FALSE(next.empty());
    int x = int(next.x), y = int(next.y), width = int(next.width), height = int(next.height);
    EXPECT_EQ(picture.at(x + width / 2, y + 4), kBlack) << "button background";
    EXPECT_GT(picture.count(kBlack, x, y, width, height), width * height / 2);
    EXPECT_GT(picture.count(kWhite, x, y, width, height), 20) << "white caption";
  }
};

TEST_F(WindowTest, FirstStepsWithRealClicksAndTheirLook) {
  ASSERT_TRUE(shows("Welcome to Quillark installation"));
  const std::string version = text_of("version-label");
  EXPECT_EQ(version.rfind("Version: ", 0), 0u) << version;
  EXPECT_EQ(value("[innerWidth, innerHeight]"), nlohmann::json::parse("[1024, 800]"));
  expect_flat_colours(screenshot("1-home"));

  ASSERT_TRUE(w().click("#button-next"));
  ASSERT_TRUE(shows("License information"));
  EXPECT_EQ(text_of("version-label"), version);
  EXPECT_TRUE(attribute("button-next", "disabled"));
  screenshot("2-agreement");

  // The licence link goes to the system's handler, not into the window.
  EXPECT_EQ(w().opened_by_click("a[target=_blank]"),
            std::vector<std::string>{"https://brindle-cove.example/quillark/licence"});
  EXPECT_TRUE(shows("License information"));

  ASSERT_TRUE(w().click("label[for=licenceAgree]"));
  ASSERT_TRUE(w().wait_for("!document.getElementById('button-next').disabled"));
  Snapshot ticked = screenshot("2-agreement-ticked");
  expect_flat_colours(ticked);

  ASSERT_TRUE(w().click("#button-next"));
  ASSERT_TRUE(shows("IBM i login"));
  EXPECT_EQ(text_of("version-label"), version);
  screenshot("3-host");
  // Back keeps the box ticked.
  ASSERT_TRUE(w().click("#button-prev"));
  ASSERT_TRUE(shows("License information"));
  EXPECT_EQ(value("document.getElementById('licenceAgree').checked"), true);
}

TEST_F(WindowTest, NoReloadAndNoContextMenu) {
  ASSERT_TRUE(shows("Welcome to Quillark installation"));
  // The page writes down each key it gets and whether it was refused there.
  // The plain x after the reload keys is the sign that they have been handled:
  // a reload would have taken the record with the page.
  w().eval(
      "window.stillHere = 1; window.keys = []; document.body.addEventListener('keydown', e => "
      "window.keys.push(e.key + ':' + e.defaultPrevented)); return null;");
  int loads = w().loads_started();
  w().key(GDK_KEY_F5);
  w().key(GDK_KEY_r, GDK_CONTROL_MASK);
  w().key(GDK_KEY_x);
  ASSERT_TRUE(w().wait_for("window.keys?.includes('x:false')")) << value("window.keys ?? 'gone'");
  EXPECT_EQ(value("window.keys"), nlohmann::json::parse(R"(["F5:true", "r:true", "x:false"])"));
  EXPECT_EQ(value("window.stillHere"), 1);
  EXPECT_EQ(w().loads_started(), loads);

  // A right click reaches the page, and no menu is shown. A left click after
  // it is the sign that the right one has been handled.
  w().eval(
      "window.clicks = []; document.addEventListener('contextmenu', () => clicks.push('menu')); "
      "document.addEventListener('click', () => clicks.push('click')); return null;");
  Box text = w().box(".header");
  w().click_at(text.x + 20, text.y + text.height / 2, 3);
  w().click_at(text.x + 20, text.y + text.height / 2, 1);
  ASSERT_TRUE(w().wait_for("window.clicks.includes('click')")) << value("window.clicks");
  EXPECT_EQ(value("window.clicks"), nlohmann::json::parse(R"(["menu", "click"])"));
  EXPECT_EQ(w().context_menus(), 0);
}

}  // namespace
}  // namespace quillark::e2e
