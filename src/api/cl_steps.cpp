#include "api/cl_steps.h"

#include <array>
#include <string_view>

#include "api/output_text.h"

namespace quillark {
namespace {

struct ClStep {
  // The options the host's `system` command gets, as it has always been
  // called (the double blank after clrlib's "-v" included).
  std::string_view system_options;
  // The host is sent the command's name in lower case (CL reads either).
  bool lower_case_name_on_host;
  // The CL text; {folder}, {package}, {library}, {ifs} and {port} stand for
  // the values.
  std::string_view text;
};

// The host, the page and the product's install command depend on these texts
// byte for byte.
constexpr std::array<ClStep, 7> kClSteps{{
    {"-v -q", true, "CRTLIB QLKPKGTMP"},
    {"-v ", true, "CLRLIB QLKPKGTMP"},
    {"-v -q", true, "DLTLIB INSTBOX"},
    {"-v", false,
     "CPYFRMSTMF FROMSTMF('{folder}/{package}') TOMBR('/QSYS.LIB/QLKPKGTMP.LIB/QLKPKG.FILE') "
     "MBROPT(*REPLACE)"},
    {"-v -q", false, "RSTLIB SAVLIB(KORVALD) DEV(*SAVF) SAVF(QLKPKGTMP/QLKPKG) RSTLIB(INSTBOX)"},
    {"-v -q", false, "CHGCMD CMD(INSTBOX/QLKINSTALL) PRDLIB(INSTBOX)"},
    {"-s", false, "INSTBOX/QLKINSTALL LIB({library}) IFSPATH('{ifs}') ADMINPORT({port})"},
}};

static_assert(kClPreparationSteps == kClSteps.size() - 1);

// The value a placeholder's name stands for.
const std::string& value_of(std::string_view name, const ClValues& v) {
  if (name == "folder") return v.remote_folder;
  if (name == "package") return v.package_name;
  if (name == "library") return v.install.library;
  if (name == "ifs") return v.install.ifs;
  return v.install.port;
}

// The step's text with each placeholder replaced in one pass (so a value
// holding braces is never read as one).
template <class Form>
std::string fill(std::string_view text, const ClValues& values, Form form) {
  std::string out;
  size_t pos = 0;
  for (size_t open; (open = text.find('{', pos)) != std::string_view::npos;) {
    const size_t close = text.find('}', open);
    out.append(text.substr(pos, open - pos));
    out += form(value_of(text.substr(open + 1, close - open - 1), values));
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

template <class Form>
std::vector<std::string> commands(const ClValues& values, Form form) {
  std::vector<std::string> out;
  for (const ClStep& step : kClSteps) out.push_back(fill(step.text, values, form));
  return out;
}

std::string as_is(const std::string& value) {
  return value;
}

}  // namespace

std::vector<std::string> cl_commands(const ClValues& values) {
  return commands(values, as_is);
}

std::vector<std::string> cl_commands_html(const ClValues& values) {
  return commands(values, [](const std::string& value) { return html_escape(value); });
}

std::vector<std::string> cl_command_lines(const ClValues& values) {
  std::vector<std::string> lines = cl_commands(values);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string& command = lines[i];
    if (kClSteps[i].lower_case_name_on_host) {
      for (size_t c = 0; c < command.size() && command[c] != ' '; ++c) {
        if (command[c] >= 'A' && command[c] <= 'Z') command[c] = static_cast<char>(command[c] + 32);
      }
    }
    command = "system " + std::string(kClSteps[i].system_options) + " \"" + command + "\"\n";
  }
  return lines;
}

}  // namespace quillark
