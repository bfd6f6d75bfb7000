// The WebView2 SDK's interfaces as GCC needs them: the Windows headers first,
// then the SDK with the interface ids generated from it (webview2_sdk.cmake).
#pragma once

#include <windows.h>
// IUnknown, CoTaskMemAlloc
#include <objbase.h>

#include "webview2_uuids.h"
