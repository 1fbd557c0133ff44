#pragma once
// What the program does when this machine has no WebView2 runtime (or its loader is missing from
// the program's folder): one error line in the log, "no WebView2 runtime is installed ({why})",
// and a message box telling the learner, in English and then Chinese, what to install. Returns the
// error text the backend fails with, "no WebView2 runtime is installed"; the host then stops with
// its start-up failure code, 101.
#include <string>
#include <string_view>

namespace parlova::host {

// The message box's title and text.
inline constexpr std::wstring_view kRuntimeMissingTitle = L"Parlova";
inline constexpr std::wstring_view kRuntimeMissingText =
    L"Parlova needs the Microsoft Edge WebView2 Runtime to show its window, and this computer "
    L"does not have it yet. Please install it from Microsoft (search for \"WebView2 Runtime\"), "
    L"then open Parlova again.\n\n"
    L"Parlova 需要 Microsoft Edge WebView2 运行时来显示窗口，这台电脑还没有安装。"
    L"请从微软安装（搜索“WebView2 Runtime”），然后再打开 Parlova。";

std::string report_runtime_missing(std::string_view why);

}  // namespace parlova::host
