#pragma once
// The host's process-wide services that domain code reaches from any thread: managed states, the
// async runtime (workers plus a separate blocking pool) and event emission. Nothing here knows about
// windows or web views; the window backend plugs itself in as the event sink.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

#include "host/json.h"

namespace parlova::host {

// ---- Managed states -------------------------------------------------------------------------

namespace detail {
void manage_erased(std::type_index type, std::string_view type_name, std::shared_ptr<void> value);
void* state_erased(std::type_index type, std::string_view type_name);
void clear_states_for_tests();
}  // namespace detail

// Registers the one instance of T for the life of the process. A second registration of the same
// type is a programming fault and stops the program ("state for type '{}' is already being managed").
template <class T>
void manage(std::shared_ptr<T> value) {
    detail::manage_erased(typeid(T), typeid(T).name(), std::static_pointer_cast<void>(value));
}

// The registered instance of T; asking for a type that was never registered stops the program.
template <class T>
T& state() {
    return *static_cast<T*>(detail::state_erased(typeid(T), typeid(T).name()));
}

// Tests build several hosts in one process; this forgets every registration.
inline void reset_states_for_tests() { detail::clear_states_for_tests(); }

// ---- Async runtime --------------------------------------------------------------------------

// Runs fn detached on a worker thread; nobody waits for it.
void spawn(std::function<void()> fn);

// Runs fn on the blocking pool, which is kept apart from the workers so long computations and
// file work never starve the tasks that wait on children or the network.
void spawn_blocking(std::function<void()> fn);

// Waits until every queued and running job of both pools has finished (used by tests and on exit).
void drain_runtime();

// ---- Events ---------------------------------------------------------------------------------

// Delivers a named event with its JSON payload to every web view. Safe from any thread; events
// reach the pages in the order they were emitted.
void emit(std::string_view event, const Json& payload);

// Where emitted events go: the window backend installs one; tests install a recorder.
using EventSink = std::function<void(const std::string& event, const std::string& payload_json)>;
void set_event_sink(EventSink sink);

// ---- Lifecycle ------------------------------------------------------------------------------

// Work registered here runs just before the process exits or restarts (self-update relies on it).
void on_before_exit(std::function<void()> fn);
void run_before_exit_hooks();

// Ends this process and starts the same executable again with the same arguments.
[[noreturn]] void restart();

}  // namespace parlova::host
