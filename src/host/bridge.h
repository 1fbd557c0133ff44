#pragma once
// The script bridge's rules, apart from any toolkit: which page may call, which names are refused,
// where each call goes (the event built-ins are answered here, every other name goes to the
// program's command handler on a worker of the bridge's own), the listener table of the window's
// current page and the ordered delivery of events to it.
//
// A window backend supplies two primitives (post a function to the window's thread; evaluate a
// script in the main view) and feeds the bridge the page's messages; everything else is here.
//
// A message is the JSON text the bridge script posts:
//   {"cmd": "<name>", "args": <any JSON value>}   or   {"cmd": "<name>", "raw": [<bytes 0-255>]}
// Errors, each answered as a rejected call:
//   "the call did not come through the app's bridge"   (not such a message)
//   "command {name} is not allowed on {page}"          (the page is not on the app origin)
//   "command {name} is not allowed for the window main" (a plug-in command or another `event.` name)
//   "command {name} not found"                         (the handler did not take the name)
//   "the page that made the call has gone"             (a large answer for a page left meanwhile)
//
// An answer whose JSON text is longer than kHeldAnswerBytes does not travel as the call's reply: a
// script written on the answering thread (held_answer_script) hands the answer to the page's
// bridge script under a one-time token, and the reply, sent right after it, is only the marker
// kHeldAnswerMarker followed by that token; the bridge script settles the call with what it was
// handed for the marker; should that script fail, a second one hands over the reason instead, so
// the call rejects rather than waits. A reply becomes a script value on the window's thread in one piece, while
// a script is passed on as it stands and read by the page's own engine, so the window's thread
// never converts an answer. An answer that comes back after the page that made the call has gone
// is refused.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_host.h"
#include "host/command.h"

namespace parlova::host {

// The origin of the app's own pages.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Answers with a longer JSON text reach the page as a script (see above).
inline constexpr std::size_t kHeldAnswerBytes = 64 * 1024;
// What the page receives in place of a held answer: this character, then the token. No JSON text
// starts with it.
inline constexpr char kHeldAnswerMarker = '#';

// True for the origin itself and for any address on it ("{origin}/...", "{origin}?...",
// "{origin}#..."); false for everything else, "{origin}.evil" and "{origin}:8080" included.
bool on_origin(std::string_view origin, std::string_view address);

// What a window backend supplies to the bridge.
struct WindowPrimitives {
    // Runs fn later on the window's thread; functions run in the order they were posted, never
    // inside the call that posts them. Safe from any thread.
    std::function<void(std::function<void()>)> post_to_window;
    // Evaluates a script in the main view's current page; called on the window's thread only.
    // `failed`, where given, runs later on the window's thread with the reason when the script
    // could not run or threw.
    std::function<void(const std::string& script, std::function<void(std::string why)> failed)> evaluate;
};

// Where one call's answer goes: ok with the answer's JSON text (or the marker of a held answer),
// or not ok with the error text. The bridge calls it once, on the window's thread.
using Answer = std::function<void(bool ok, std::string text)>;

class Bridge {
public:
    // `refused` names the commands pages may never call (those of the host's plug-ins). The
    // handler receives every call that is neither an event built-in nor refused; it runs on
    // the bridge's worker, one call after another, so the answers of the calls it answers at once
    // reach the page in call order. Only pages on `origin` (the backend's app origin) may call.
    Bridge(AccessControl acl, std::vector<std::string> refused, CommandHandler handler, WindowPrimitives window,
           std::string origin = std::string(kAppOrigin));
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // One message from the main view, on the window's thread. `page` is the view's address when
    // the message arrived. Never throws: whatever the message holds, the call is answered.
    void receive(std::string_view message, std::string_view page, Answer answer);

    // The main view committed a new page: the old page's listeners are gone, and large answers to
    // the old page's calls are refused.
    void page_changed();

    // Queues an event for the current page's listeners. Safe from any thread; events reach the
    // page in the order they were emitted.
    void emit(std::string event, std::string payload_json);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The script that hands a large answer to the page's bridge script under its token, as one object:
// {"token": ..., "value": <the JSON text as it stands>}, which the page's script engine reads as
// it reads any JSON, without a second copy as a string; or, when the text holds "__proto__" or a
// \u escape anywhere (as a script, a key "__proto__" would set a prototype, where JSON.parse makes
// a plain member), {"token": ..., "text": <the JSON text as a JSON string>}, which the page parses.
// Ill-formed UTF-8 is repaired first. `text` is one JSON value, as every answer is.
std::string held_answer_script(std::string_view token, std::string_view text);

// The script that tells the page's bridge script why the answer under the token cannot be
// handed over: {"token": ..., "error": <why>}; the call rejects with "the answer of {name} could
// not be read: {why}".
std::string held_failure_script(std::string_view token, std::string_view why);

// The script that hands one event's payload to the page's listeners with those numbers: the payload
// as it stands, or, by the rules of held_answer_script, null and the payload's JSON text as a JSON
// string, which the page parses. Ill-formed UTF-8 is repaired first.
std::string delivery_script(const std::vector<std::uint64_t>& listeners, std::string_view payload_json);

}  // namespace parlova::host
