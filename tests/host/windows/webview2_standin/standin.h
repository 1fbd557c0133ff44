#pragma once
// The test side of the stand-in WebView2 loader (WebView2Loader.dll built from our own code): the
// backend loads it as it loads the real loader, and a test drives the "page" through these calls
// and reads back what the backend did. Strings are UTF-8. Every call may come from any thread; the
// stand-in does its work on the window's thread (the one that created the environment).
//
// With the environment variable PARLOVA_WEBVIEW2_STANDIN=absent the stand-in answers as a machine
// without the WebView2 runtime: no browser version, and creating an environment fails.
#include <cstddef>

#ifdef PARLOVA_STANDIN_BUILD
#define STANDIN_API extern "C" __declspec(dllexport)
#else
#define STANDIN_API extern "C" __declspec(dllimport)
#endif

// Each new environment starts a new record.
//
// Waits until the backend has a web view and has navigated it once: 1, or 0 after timeout_ms.
STANDIN_API int standin_wait_ready(int timeout_ms);

// What the backend set up and did, one "key=value" per line: user_data_folder, browser_arguments,
// target_version, scheme (name;secure;authority;origins), filter.N, script.N, setting.<Name>,
// navigation.N (allowed|refused <address>), new_window.N (refused|allowed <address>), bounds,
// visible, source. Returns the text's length; it is cut to `cap` - 1 bytes.
STANDIN_API int standin_report(char* out, int cap);

// Posts `text` as the page's window.chrome.webview.postMessage would, from a document at `source`
// in the top frame (main_frame 1) or a sub-frame (0). Returns how many handlers it reached.
STANDIN_API int standin_post_message(const char* source, int main_frame, const char* text);

// What the backend sent to the page, in order: kind "script" (ExecuteScript), "json"
// (PostWebMessageAsJson) or "string" (PostWebMessageAsString). Waits up to timeout_ms for output
// number `index` (from 0); returns its length (cut to cap - 1), or -1 on timeout.
STANDIN_API int standin_output(int index, int timeout_ms, char* kind, int kind_cap, char* text, int cap);

// The page navigates its main frame to `address`: 1 when the backend let it, 0 when it cancelled.
STANDIN_API int standin_navigate(const char* address);

// The page asks for a new window at `address`: 1 when the backend refused it (handled without a
// new web view), 0 when it let the web view open one.
STANDIN_API int standin_new_window(const char* address);

// The view requests `address` (a document or a script of the page). When a filter of the backend
// matches and it answered: the status, the headers text ("Name: value" lines) and the body (its
// length returned, cut to body_cap). -1 when no filter matched, -2 when the backend gave no answer.
STANDIN_API int standin_request(const char* address, int* status, char* headers, int headers_cap, char* body,
                                int body_cap);

// The page calls window.close(): the stand-in raises WindowCloseRequested.
STANDIN_API void standin_page_close();
