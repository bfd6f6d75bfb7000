// The Windows shell's start-up as a Windows GUI program, for a run under Wine,
// which has no WebView2 runtime: the shell must report on standard error and
// end with 101, showing nothing. Without WebView2Loader.dll beside it, the
// same. The front end plays no part here: the table is empty, and the Brotli
// decoder below stands in for the library that is never reached.
#include <brotli/decode.h>

#include "shell/config.h"
#include "shell/shell.h"

extern "C" BrotliDecoderResult BrotliDecoderDecompress(size_t, const uint8_t*, size_t*, uint8_t*) {
  return BROTLI_DECODER_RESULT_ERROR;
}

extern "C" int wmain(int, wchar_t**) {
  quillark::shell::AppConfig config;
  config.product_name = "Quillark";
  config.identifier = "harbrune.quillark.installer";
  config.windows.push_back({"main", "index.html", "Brindle & Cove Quillark installer", 1024, 800});
  quillark::shell::AssetTable assets({});
  quillark::shell::run_application(
      config, assets, [](quillark::shell::Invocation call) { call.reject("no commands here"); });
}
