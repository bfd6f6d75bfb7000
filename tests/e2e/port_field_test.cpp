// The port field in the program's window, typed and pasted into as a user
// does: the web view ignores its `maxlength`, the page refuses what goes
// beyond it.
#include <gtest/gtest.h>

#include "e2e/wizard_test_base.h"

namespace quillark::e2e {
namespace {

class PortFieldTest : public WizardTestBase {
 protected:
  std::string field() {
    auto v = value("document.getElementsByName('quillark_server_port')[0].value");
    return v.is_string() ? v.get<std::string>() : "<none>";
  }
  std::string stored() {
    auto v = value("String(wizzard.parameters.QUILLARK_SERVER_PORT)");
    return v.is_string() ? v.get<std::string>() : "<none>";
  }
};

TEST_F(PortFieldTest, RefusesASixthCharacterTypedOrPasted) {
  // Page 7, the manual path's setup, needs no host.
  ASSERT_NO_FATAL_FAILURE(to_login_page());
  ASSERT_TRUE(w().click("#button-manuel"));
  ASSERT_TRUE(shows("Setup"));
  ASSERT_EQ(field(), "7000");
  // The input events that reach the page, counted after the page's own.
  ASSERT_EQ(w().eval("window.inputs = 0; document.addEventListener('input', () => ++window.inputs);"
                     " return true;"),
            "true");

  ASSERT_TRUE(w().click("input[name=quillark_server_port]"));
  w().key(GDK_KEY_a, GDK_CONTROL_MASK);
  for (unsigned key : {GDK_KEY_1, GDK_KEY_2, GDK_KEY_3, GDK_KEY_4, GDK_KEY_5}) w().key(key);
  ASSERT_TRUE(w().wait_for("window.inputs === 5"));
  // A sixth digit at the end, at the start and in the middle.
  w().key(GDK_KEY_6);
  w().key(GDK_KEY_Home);
  w().key(GDK_KEY_7);
  w().key(GDK_KEY_Home);
  w().key(GDK_KEY_Right);
  w().key(GDK_KEY_Right);
  w().key(GDK_KEY_8);
  ASSERT_TRUE(w().wait_for("window.inputs === 8"));
  EXPECT_EQ(field(), "12345");
  EXPECT_EQ(stored(), "12345");

  // Pasted over the whole value, and into it.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "987654321", -1);
  w().key(GDK_KEY_a, GDK_CONTROL_MASK);
  w().key(GDK_KEY_v, GDK_CONTROL_MASK);
  ASSERT_TRUE(w().wait_for("window.inputs === 9"));
  EXPECT_EQ(field(), "12345");
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "9", -1);
  w().key(GDK_KEY_Home);
  w().key(GDK_KEY_v, GDK_CONTROL_MASK);
  ASSERT_TRUE(w().wait_for("window.inputs === 10"));
  EXPECT_EQ(field(), "12345");
  EXPECT_EQ(stored(), "12345");
  screenshot("7-port-pasted");
}

}  // namespace
}  // namespace quillark::e2e
