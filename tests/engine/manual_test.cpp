/*
 * Checks the manual install instructions: manual_steps_html builds eight list items of IBM i
 * commands from the page values, and install_manuel sends the page one install-status event whose
 * message is an HTML block linking the package's bin folder and listing those steps. block_for
 * runs install_manuel against a FakeApplication rooted at a given folder and returns the single
 * message, which only_message has checked; in_script gives the script form of a path. With these,
 * each test compares the block as text. The tests cover how paths and values are escaped into
 * markup and script, a missing package, odd products and a missing resource folder.
 */
#include "api/manual.h"

#include <gtest/gtest.h>

#include <fstream>

#include "api/records.h"
#include "support/fake_application.h"
#include "support/native_path.h"
#include "support/page_args.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeApplication;
using testing::kPageArgs;
using testing::RecordingWindow;
using testing::TempFolder;

// A plain path as the link's script string holds it: backslashes doubled.
std::string in_script(const std::string& path) {
  std::string out;
  for (const char c : path) {
    // Each backslash gets a second one before it, so C:\a becomes C:\\a, as a single-quoted script
    // string needs.
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The one event's message; fails the test unless exactly one plain status was sent.
std::string only_message(const RecordingWindow& window) {
  const auto events = window.events();
  EXPECT_EQ(events.size(), 1u);
  // Stops before events[0] is read when nothing was sent; the count check above has already failed
  // the test.
  if (events.empty()) return "";
  EXPECT_EQ(events[0].name, "install-status");
  const json payload = json::parse(events[0].payload);
  EXPECT_EQ(payload["update"], false);
  EXPECT_EQ(payload["error"], false);
  EXPECT_EQ(payload["replace"], false);
  EXPECT_EQ(payload["prevmessage"], "");
  return payload["message"];
}

std::string block_for(const fs::path& root, const std::string& product, const json& args) {
  FakeApplication app(root);
  RecordingWindow window;
  install_manuel(app, window, InstallRequest::read(product, args));
  return only_message(window);
}

// The whole list is compared: items are joined with no separator, the package path is the remote
// folder, a slash and the file name, and the last item takes its values from kPageArgs.
TEST(ManualSteps, EightItemsJoinedWithNothingBetween) {
  EXPECT_EQ(
      manual_steps_html("quillark-7.6.1.savf", read_install_values(kPageArgs), "/tmp/quillark"),
      "<li>Logon as QSECOFR or user profile with USRCLS(*SECOFR)</li>"
      "<li>CRTLIB QLKPKGTMP</li><li>CLRLIB QLKPKGTMP</li><li>DLTLIB INSTBOX</li>"
      "<li>CPYFRMSTMF FROMSTMF('/tmp/quillark/quillark-7.6.1.savf') "
      "TOMBR('/QSYS.LIB/QLKPKGTMP.LIB/QLKPKG.FILE') MBROPT(*REPLACE)</li>"
      "<li>RSTLIB SAVLIB(KORVALD) DEV(*SAVF) SAVF(QLKPKGTMP/QLKPKG) RSTLIB(INSTBOX)</li>"
      "<li>CHGCMD CMD(INSTBOX/QLKINSTALL) PRDLIB(INSTBOX)</li>"
      "<li>INSTBOX/QLKINSTALL LIB(QUILLARK) IFSPATH('/www/qlkapp/Quillark') ADMINPORT(7000)</li>");
}

// Missing keys, or args that are not an object, print as null rather than failing. Values are
// trimmed and HTML-escaped, a backslash is doubled, and double quotes become backslashes.
TEST(ManualSteps, ValuesByTheArgumentRule) {
  struct Case {
    const char* name;
    json args;
    const char* last_item;
  } const cases[] = {
      {"port as number",
       {{"QUILLARK_LIBL", "L"}, {"QUILLARK_IFS", "/i"}, {"QUILLARK_SERVER_PORT", 7000}},
       "<li>INSTBOX/QLKINSTALL LIB(L) IFSPATH('/i') ADMINPORT(7000)</li>"},
      {"white space trimmed",
       {{"QUILLARK_LIBL", "  L "},
        {"QUILLARK_IFS", " /my dir "},
        {"QUILLARK_SERVER_PORT", " 7000"}},
       "<li>INSTBOX/QLKINSTALL LIB(L) IFSPATH('/my dir') ADMINPORT(7000)</li>"},
      {"keys missing", json::object(),
       "<li>INSTBOX/QLKINSTALL LIB(null) IFSPATH('null') ADMINPORT(null)</li>"},
      {"args not an object", json("x"),
       "<li>INSTBOX/QLKINSTALL LIB(null) IFSPATH('null') ADMINPORT(null)</li>"},
      {"HTML and quotes escaped, backslash shown",
       {{"QUILLARK_LIBL", "<b>"}, {"QUILLARK_IFS", "C:\\a'b&c"}, {"QUILLARK_SERVER_PORT", "\"7\""}},
       "<li>INSTBOX/QLKINSTALL LIB(&lt;b&gt;) IFSPATH('C:\\\\a&#39;b&amp;c') "
       "ADMINPORT(\\7\\)</li>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string steps =
        manual_steps_html("p.savf", read_install_values(c.args), "/tmp/quillark");
    // The page values show up in the last item, so only the ending of the list is checked.
    EXPECT_TRUE(steps.ends_with(c.last_item)) << steps;
  }
}

TEST(ManualBlock, PageInputByteForByte) {
  TempFolder dir;
  dir.write("bin/quillark-7.6.1.savf", "x");
  const std::string root = dir.path().string();
  // kSep is the platform's path separator, so the expected text matches the native form of the bin
  // path.
  const std::string bin = root + testing::kSep + "bin";
  // The script argument is the bin folder with backslashes doubled, while the link text is the
  // plain path plus the package name.
  const std::string expected =
      R"x(<div><strong>Copy:</strong></br><div class="margin-top-15 margin-1_5-em"><a href='#' onclick="wizzard.open_file(')x" +
      in_script(bin) + R"x(')">)x" + bin + testing::kSep +
      R"(quillark-7.6.1.savf</a></div><p><strong>To folder on IBM i:</strong><br><div class="margin-top-15 margin-1_5-em">/tmp/quillark</div></p></br><strong>Do the following on the IBM i:</strong><ol>)" +
      manual_steps_html("quillark-7.6.1.savf", read_install_values(kPageArgs), "/tmp/quillark") +
      "</ol></div>";
  EXPECT_EQ(block_for(dir.path(), "quillark", kPageArgs), expected);
}

TEST(ManualBlock, ValuesTheInstallJobRefusesAreStillShown) {
  TempFolder dir;
  dir.write("bin/p-1.savf");
  const json args = {
      {"QUILLARK_LIBL", "Q;X"}, {"QUILLARK_IFS", "/a\nb"}, {"QUILLARK_SERVER_PORT", "1 2"}};
  // The request is refused for running, yet the manual block still lists these values, with the
  // line break written as \n.
  ASSERT_TRUE(InstallRequest::read("quillark", args).refusal());
  EXPECT_NE(block_for(dir.path(), "quillark", args)
                .find("<li>INSTBOX/QLKINSTALL LIB(Q;X) IFSPATH('/a\\nb') ADMINPORT(1 2)</li>"),
            std::string::npos);
}

TEST(ManualBlock, NoPackage) {
  TempFolder dir;
  const std::string block = block_for(dir.path(), "quillark", kPageArgs);
  const std::string bin = dir.path().string() + testing::kSep + "bin";
  EXPECT_NE(block.find("open_file('" + in_script(bin) + "')\">" + bin + "</a>"), std::string::npos)
      << block;
  // With no package, the link falls back to the bin folder and the remote file name is empty.
  EXPECT_NE(block.find("FROMSTMF('/tmp/quillark/')"), std::string::npos) << block;
}

TEST(ManualBlock, EmptyProductAndBackslashProduct) {
  TempFolder dir;
  dir.write("bin/p-1.savf");
  // An empty product leaves the remote folder as /tmp/, hence the double slash; a product with a
  // backslash is shown with a slash in its place.
  EXPECT_NE(block_for(dir.path(), "", kPageArgs).find("FROMSTMF('/tmp//p-1.savf')"),
            std::string::npos);
  // Shown, not run: the manual path keeps such a product.
  EXPECT_NE(block_for(dir.path(), "a\\b", kPageArgs).find("margin-1_5-em\">/tmp/a/b</div>"),
            std::string::npos);
}

#ifndef _WIN32  // Windows file names hold no quotes, markup or line breaks
TEST(ManualBlock, PathsCannotBreakOutOfTheLinkOrItsScript) {
  TempFolder dir;
  // A folder name holding quotes, markup and a backslash.
  const fs::path root = dir.path() / "it's \"x\" <b>&\\y";
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin" / "p-1.savf") << "x";
  const std::string base = dir.path().string();
  const std::string block = block_for(root, "quillark", kPageArgs);
  // Script string: \ doubled, ' and " escaped; then the attribute's own escapes.
  const std::string argument = base + R"(/it\&#39;s \&quot;x\&quot; &lt;b&gt;&amp;\\y/bin)";
  EXPECT_NE(block.find("onclick=\"wizzard.open_file('" + argument + "')\">"), std::string::npos)
      << block;
  const std::string link_text =
      base + R"(/it&#39;s &quot;x&quot; &lt;b&gt;&amp;\y/bin/p-1.savf</a>)";
  EXPECT_NE(block.find("')\">" + link_text), std::string::npos) << block;
  // Only the engine's own markup remains.
  EXPECT_EQ(block.find("<b>"), std::string::npos);
}

TEST(ManualBlock, ScriptLineBreaksEscaped) {
  TempFolder dir;
  const fs::path root = dir.path() /
                        "a\nb\xE2\x80\xA8"
                        "c";
  fs::create_directories(root);
  const std::string block = block_for(root, "quillark", kPageArgs);
  // The newline and the U+2028 separator both appear as escapes, so the script string is not ended
  // in the middle of the path.
  EXPECT_NE(block.find("open_file('" + dir.path().string() + "/a\\nb\\u2028c/bin')"),
            std::string::npos)
      << block;
}
#endif

TEST(ManualBlock, NoResourceFolderStillAnswersWithOneEvent) {
  FakeApplication app(std::nullopt);
  RecordingWindow window;
  install_manuel(app, window, InstallRequest::read("quillark", kPageArgs));
  // With no resource folder, the link's argument and text are both empty, yet one plain event is
  // still sent.
  EXPECT_NE(only_message(window).find("open_file('')\"></a>"), std::string::npos);
}

}  // namespace
}  // namespace quillark
