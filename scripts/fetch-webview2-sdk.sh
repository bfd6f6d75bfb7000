#!/usr/bin/env bash
# Restores the WebView2 SDK (NuGet package Microsoft.Web.WebView2, one pinned
# version) with the machine's dotnet CLI into a cache outside the clone, and
# prints its build/native folder: include/ holds WebView2.h and
# WebView2EnvironmentOptions.h, x64/ the loader WebView2Loader.dll that ships
# beside the Windows program (src/shell/win/webview2_loader.h says why).
#   --cached         fetch nothing: fail when the SDK is not in the cache yet
#   QUILLARK_CACHE   cache folder (default: ~/.cache/quillark)
set -euo pipefail
version=1.0.2903.40
cache="${QUILLARK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillark}/webview2-sdk/$version"
native="$cache/packages/microsoft.web.webview2/$version/build/native"
include="$native/include"

if [ ! -f "$include/WebView2.h" ] || [ ! -f "$include/WebView2EnvironmentOptions.h" ]; then
  if [ "${1:-}" = "--cached" ]; then
    echo "fetch-webview2-sdk: the WebView2 SDK $version is not in $cache (scripts/install-deps.sh --windows fetches it)" >&2
    exit 1
  fi
  if ! command -v dotnet >/dev/null; then
    echo "fetch-webview2-sdk: dotnet CLI not found: the Windows build needs it once, to fetch the" \
      "WebView2 SDK $version from NuGet; install the .NET SDK (its \`dotnet\` command on PATH)" >&2
    exit 1
  fi
  stub="$cache/stub"
  mkdir -p "$stub"
  # A project only for restoring the package; its framework is the one of the
  # installed SDK, so nothing else needs fetching.
  tfm="net$(dotnet --version | cut -d. -f1).0"
  cat > "$stub/stub.csproj" <<XML
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>$tfm</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Microsoft.Web.WebView2" Version="[$version]" />
  </ItemGroup>
</Project>
XML
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$stub/stub.csproj" --packages "$cache/packages" >&2
  [ -f "$include/WebView2.h" ] || { echo "fetch-webview2-sdk: no WebView2.h in $include" >&2; exit 1; }
fi
[ -f "$native/x64/WebView2Loader.dll" ] || { echo "fetch-webview2-sdk: no x64/WebView2Loader.dll in $native" >&2; exit 1; }
echo "$native"
