#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>

#include "app_config.h"
#include "captions/state.h"
#include "dict/state.h"
#include "download/state.h"
#include "host/app_host.h"
#include "host/stored_assets.h"
#include "lib/context.h"
#include "lib/dispatch.h"
#include "lib/setup.h"
#include "update/state.h"

namespace parlova {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// What the context thread hands back: the context, or the text of the abort.
struct ContextResult {
    std::optional<host::Context> context;
    std::string failure;
};

void* context_thread_body(void* out) {
    auto* result = static_cast<ContextResult*>(out);
    try {
        result->context = build_context(generated::ui_assets(), generated::icon_assets());
    } catch (const std::exception& e) {
        result->failure = e.what();
    } catch (...) {
        result->failure = "unknown failure";
    }
    return nullptr;
}

}  // namespace

void run() {
    host::Builder builder;
    builder.plugin(host::Plugin::ChildProcess)
        .plugin(host::Plugin::Opener)
        .plugin(host::Plugin::Updater);
    builder.manage(std::make_shared<download::Busy>())
        .manage(std::make_shared<update::Pending>())
        .manage(std::make_shared<dict::Dict>())
        .manage(std::make_shared<captions::Parsed>());
    builder.setup(setup_app).invoke_handler(dispatch_command_shim);

    // The generated context is built on a thread with eight times the main thread's stack.
    ContextResult result;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    if (int err = pthread_create(&thread, &attr, context_thread_body, &result); err != 0)
        stop(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(err)));
    pthread_attr_destroy(&attr);
    pthread_setname_np(thread, "build-context");
    pthread_join(thread, nullptr);
    if (!result.context) {
        // One line, whatever the failure's text holds.
        for (auto& c : result.failure)
            if (c == '\n' || c == '\r') c = ' ';
        std::fprintf(stderr,
                     "thread 'build-context' panicked: the generated context panicked during "
                     "creation: %s\n",
                     result.failure.c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }

    auto app = builder.build(std::move(*result.context));
    if (!app) stop(fmt::format("error while running {}: {}", config::product_name, app.error()));
    std::exit(app->run());
}

}  // namespace parlova
