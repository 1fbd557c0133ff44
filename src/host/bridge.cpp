#include "host/bridge.h"

#include <cctype>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "host/json_text.h"
#include "host/log.h"
#include "host/random.h"
#include "host/utf8.h"

namespace parlova::host {

namespace {

constexpr std::string_view kTarget = "parlova_host";
constexpr std::string_view kNotFromBridge = "the call did not come through the app's bridge";

// One thread that runs its jobs one after another in the order they were queued.
class SerialWorker {
public:
    SerialWorker() : thread_([this] { loop(); }) {}
    ~SerialWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    return true;
}

}  // namespace

bool on_origin(std::string_view origin, std::string_view address) {
    if (!address.starts_with(origin)) return false;
    auto rest = address.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {

std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The call a message stands for, or nothing when it is not one the bridge script writes.
std::optional<Call> read_message(std::string_view message) {
    // Nesting past the limit would exhaust the stack of whatever copies or writes the arguments.
    if (!json_depth_within(message)) return std::nullopt;
    Json msg = Json::parse(message, nullptr, false);
    if (!msg.is_object()) return std::nullopt;
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return std::nullopt;
    Call call;
    call.name = cmd->get<std::string>();
    if (auto raw = msg.find("raw"); raw != msg.end()) {
        if (!raw->is_array()) return std::nullopt;
        RawBody body;
        body.bytes.reserve(raw->size());
        for (const auto& b : *raw) {
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
            body.bytes.push_back(static_cast<char>(b.get<std::uint64_t>()));
        }
        call.body = std::move(body);
    } else if (auto args = msg.find("args"); args != msg.end()) {
        call.body = std::move(*args);
    }
    return call;
}

// Which page the view shows: a count of the pages it committed. Window's thread only.
struct PageCount {
    std::uint64_t page = 0;
};

}  // namespace

struct Bridge::Impl {
    std::set<std::string, std::less<>> open_commands;
    std::set<std::string, std::less<>> plugin_commands;
    std::string window_label;
    std::string origin;
    CommandHandler handler;
    WindowPrimitives window;

    // Listeners of the current page: event name -> listener numbers. Window thread only.
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;

    // Shared with the answers on their way to the window, which may outlive the bridge.
    std::shared_ptr<PageCount> pages = std::make_shared<PageCount>();

    // Events emitted from any thread, delivered in order by one drain on the window's thread.
    std::mutex events_mutex;
    std::deque<std::pair<std::string, std::string>> events;
    bool drain_posted = false;

    // Last member: its thread stops (after its queued calls) before the rest goes.
    SerialWorker worker;

    void route(Call call);
    void event_builtin(const Call& call);
    void deliver(const std::string& event, const std::string& payload_json);
    void drain();
};

Bridge::Bridge(AccessControl acl, std::vector<std::string> refused, CommandHandler handler,
               WindowPrimitives window, std::string origin)
    : impl_(std::make_unique<Impl>()) {
    impl_->origin = std::move(origin);
    impl_->open_commands.insert(acl.open.begin(), acl.open.end());
    impl_->plugin_commands.insert(refused.begin(), refused.end());
    impl_->window_label = std::move(acl.window);
    impl_->handler = std::move(handler);
    impl_->window = std::move(window);
}

Bridge::~Bridge() = default;

void Bridge::receive(std::string_view message, std::string_view page, Answer answer) {
    // Every answer reaches the backend through the window's queue, so answers given at once and
    // answers from the worker keep the order in which they were given.
    auto post = impl_->window.post_to_window;
    Reply reply([post, evaluate = impl_->window.evaluate, pages = impl_->pages, page = impl_->pages->page,
                 answer = std::move(answer)](bool ok, std::string text) {
        if (!ok || text.size() <= kHeldAnswerBytes) {
            auto shared = std::make_shared<std::string>(std::move(text));
            return post([answer, ok, shared] { answer(ok, std::move(*shared)); });
        }
        // The script is written here, on the answering thread: the window's thread only sends it.
        auto token = random_token();
        auto script = std::make_shared<std::string>(held_answer_script(token, text));
        text = std::string();
        post([answer, evaluate, script, pages, page, token = std::move(token)] {
            // The page that made the call is gone: nobody waits for the text.
            if (pages->page != page) return answer(false, "the page that made the call has gone");
            evaluate(*script, [evaluate, token](std::string why) {
                evaluate(held_failure_script(token, why), {});
            });
            answer(true, kHeldAnswerMarker + token);
        });
    });
    auto call = read_message(message);
    if (!call) return reply.err(kNotFromBridge);
    call->reply = reply;
    if (!on_origin(impl_->origin, page))
        return reply.err(fmt::format("command {} is not allowed on {}", call->name, page));
    impl_->route(std::move(*call));
}

void Bridge::Impl::route(Call call) {
    if (open_commands.contains(call.name)) return event_builtin(call);
    if (plugin_commands.contains(call.name) || call.name.starts_with("event.")) {
        return call.reply.err(
            fmt::format("command {} is not allowed for the window {}", call.name, window_label));
    }
    // The program's dispatcher answers whatever its bodies throw; this guard is the host's own, for
    // a handler that breaks that promise, so the worker thread and the page's call both go on.
    worker.post([this, call = std::move(call)]() mutable {
        Reply reply = call.reply;
        std::string name = call.name;
        try {
            if (!handler || !handler(std::move(call))) reply.err(fmt::format("command {} not found", name));
        } catch (const std::exception& e) {
            log::error(kTarget, fmt::format("command {} failed: {}", name, e.what()));
            reply.err(fmt::format("command {} failed: {}", name, e.what()));
        } catch (...) {
            reply.err(fmt::format("command {} failed", name));
        }
    });
}

void Bridge::Impl::event_builtin(const Call& call) {
    auto event = arg_text(call, "event");
    if (!event) return call.reply.err(event.error());
    if (!valid_event_name(*event))
        return call.reply.err(fmt::format("invalid event name `{}`: only alphanumeric characters, "
                                          "`-`, `/`, `:` and `_` are allowed",
                                          *event));
    const Json* body = std::get_if<Json>(&call.body);
    auto payload = [&] {
        if (!body || !body->is_object()) return std::string("null");
        auto it = body->find("payload");
        return it == body->end() ? std::string("null") : compact(*it);
    };
    if (call.name == "event.listen") {
        auto id = arg_count(call, "handler");
        if (!id) return call.reply.err(id.error());
        listeners[*event].insert(*id);
        return call.reply.ok(*id);
    }
    if (call.name == "event.unlisten") {
        auto id = arg_count(call, "eventId");
        if (!id) return call.reply.err(id.error());
        if (auto it = listeners.find(*event); it != listeners.end()) it->second.erase(*id);
        return call.reply.ok(nullptr);
    }
    if (call.name == "event.emit") {
        deliver(*event, payload());
        return call.reply.ok(nullptr);
    }
    // event.emit_to: the window's own label, as a text or as {label}, is the only target.
    auto target = arg_value(call, "target");
    if (!target) return call.reply.err(target.error());
    std::string label;
    if (target->is_string()) {
        label = target->get<std::string>();
    } else if (target->is_object()) {
        auto it = target->find("label");
        if (it != target->end() && it->is_string()) label = it->get<std::string>();
    }
    if (label == window_label) deliver(*event, payload());
    call.reply.ok(nullptr);
}

void Bridge::Impl::deliver(const std::string& event, const std::string& payload_json) {
    auto it = listeners.find(event);
    if (it == listeners.end() || it->second.empty()) return;
    window.evaluate(delivery_script({it->second.begin(), it->second.end()}, payload_json), {});
}

void Bridge::page_changed() {
    impl_->listeners.clear();
    ++impl_->pages->page;
}

void Bridge::emit(std::string event, std::string payload_json) {
    std::lock_guard lock(impl_->events_mutex);
    impl_->events.emplace_back(std::move(event), std::move(payload_json));
    if (impl_->drain_posted) return;
    impl_->drain_posted = true;
    impl_->window.post_to_window([impl = impl_.get()] { impl->drain(); });
}

void Bridge::Impl::drain() {
    std::deque<std::pair<std::string, std::string>> batch;
    {
        std::lock_guard lock(events_mutex);
        batch.swap(events);
        drain_posted = false;
    }
    for (auto& [event, payload] : batch) deliver(event, payload);
}

namespace {

// As a script a JSON text means what it means to JSON.parse but for a key "__proto__", which sets
// the object's prototype; a text that might hold one, written or escaped, goes as a string.
bool reads_alike_as_script(std::string_view json_text) {
    return json_text.find("__proto__") == std::string_view::npos && json_text.find("\\u") == std::string_view::npos;
}

}  // namespace

std::string held_answer_script(std::string_view token, std::string_view text) {
    // A byte the script's reader cannot decode would make the whole script nothing.
    std::string repaired;
    if (!utf8::is_valid(text)) text = repaired = utf8::lossy(text);
    const bool as_value = reads_alike_as_script(text);
    std::string out;
    out.reserve(text.size() + (as_value ? 0 : text.size() / 8) + 96);
    out += "window.__PARLOVA_ANSWER__({\"token\":";
    json_text::append_string(out, token);
    if (as_value) {
        out += ",\"value\":";
        out += text;
    } else {
        out += ",\"text\":";
        json_text::append_string(out, text);
    }
    out += "});";
    return out;
}

std::string held_failure_script(std::string_view token, std::string_view why) {
    std::string out = "window.__PARLOVA_ANSWER__({\"token\":";
    json_text::append_string(out, token);
    out += ",\"error\":";
    json_text::append_string(out, utf8::lossy(why));
    out += "});";
    return out;
}

std::string delivery_script(const std::vector<std::uint64_t>& listeners, std::string_view payload_json) {
    // The same rules as a held answer's: repaired UTF-8, and a payload a script would read otherwise
    // goes as its text, which the bridge script parses.
    std::string repaired;
    if (!utf8::is_valid(payload_json)) payload_json = repaired = utf8::lossy(payload_json);
    std::string out = fmt::format("window.__PARLOVA_DELIVER__ && window.__PARLOVA_DELIVER__([{}], ", fmt::join(listeners, ","));
    if (reads_alike_as_script(payload_json)) {
        out += payload_json;
    } else {
        out += "null, ";
        json_text::append_string(out, payload_json);
    }
    out += ");";
    return out;
}

}  // namespace parlova::host
