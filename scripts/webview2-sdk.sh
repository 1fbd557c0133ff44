#!/usr/bin/env bash
# Fetches the WebView2 SDK (the NuGet package Microsoft.Web.WebView2) for the Windows build and
# prints the folder of its native part (include/, x64/). Nothing lands in the clone: a throwaway
# project under the user's cache folder is restored with the .NET SDK into a package folder beside
# it. Exits 1 with one line on standard error when the SDK cannot be had (no .NET SDK, no registry).
set -euo pipefail
version="${PARLOVA_WEBVIEW2_VERSION:-1.0.2903.40}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/parlova-webview2"
native="$cache/packages/microsoft.web.webview2/$version/build/native"

if [ -f "$native/include/WebView2.h" ] && [ -f "$native/x64/WebView2Loader.dll" ]; then
  echo "$native"
  exit 0
fi
if ! command -v dotnet >/dev/null; then
  echo "no .NET SDK (dotnet) on this machine to fetch the WebView2 SDK from NuGet" >&2
  exit 1
fi
mkdir -p "$cache/project"
cat > "$cache/project/webview2-sdk.csproj" <<XML
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>netstandard2.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Microsoft.Web.WebView2" Version="$version" />
  </ItemGroup>
</Project>
XML
if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
     dotnet restore "$cache/project/webview2-sdk.csproj" --packages "$cache/packages" >"$cache/restore.log" 2>&1; then
  echo "dotnet restore of Microsoft.Web.WebView2 $version failed (see $cache/restore.log)" >&2
  exit 1
fi
for f in include/WebView2.h include/WebView2EnvironmentOptions.h x64/WebView2Loader.dll; do
  if [ ! -f "$native/$f" ]; then
    echo "the restored WebView2 SDK has no $f" >&2
    exit 1
  fi
done
echo "$native"
