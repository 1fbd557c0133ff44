#include "lib/context.h"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <optional>
#include <stdexcept>
#include <string>

#include "app_config.h"
#include "download/library.h"
#include "host/log.h"
#include "host/semver.h"

namespace parlova {

namespace {

// "0.1.0" as major, minor and patch; the version is a constant of the build, so a malformed one
// is a build fault and aborts the context.
// The running version as the host reports it; the version is a constant of the build, so a
// malformed one aborts the context builder.
host::Version parse_version(std::string_view text) {
    auto v = host::parse_semver(text);
    if (!v) throw std::runtime_error(v.error());
    return host::Version{v->major, v->minor, v->patch, std::string(text)};
}

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// What the context thread hands back: the context, or the text of the abort.
struct ContextResult {
    const std::function<host::Context()>* build = nullptr;
    std::optional<host::Context> context;
    std::string failure;
};

void* context_thread_body(void* out) {
    auto* result = static_cast<ContextResult*>(out);
    // Named from inside, so the builder already runs under the name.
    pthread_setname_np(pthread_self(), "build-context");
    try {
        result->context = (*result->build)();
    } catch (const std::exception& e) {
        result->failure = e.what();
    } catch (...) {
        result->failure = "unknown failure";
    }
    return nullptr;
}

}  // namespace

host::Context build_context(host::assets::Table assets, host::assets::Table icons) {
    host::Context ctx;
    ctx.assets = assets;

    // The window icon: the largest bundled PNG that Linux desktops show well.
    if (const auto* icon = host::assets::find(icons, "/128x128.png")) {
        if (auto png = host::assets::decompress(*icon)) {
            ctx.icon_png = std::move(*png);
        } else {
            log::warn(log::core, fmt::format("failed to load the default window icon from the "
                                             "application icon resource: {}",
                                             png.error()));
        }
    } else {
        log::warn(log::core, "failed to load the default window icon from the application icon "
                             "resource: no icon stored");
    }

    ctx.package.name = std::string(config::product_name);
    ctx.package.version = parse_version(config::version);

    // The program's one capability: the window "main" gets the event built-ins. The commands of
    // the registered plug-ins stay closed to pages (the host refuses them).
    ctx.acl.window = std::string(config::window_label);
    ctx.acl.open = host::event_command_names();

    // The page plays files of the library folder only.
    ctx.asset_scope = [] {
        auto library = download::library_dir();
        return library ? *library : std::filesystem::path();
    };
    return ctx;
}

host::Context context_from_thread(const std::function<host::Context()>& build) {
    ContextResult result;
    result.build = &build;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    if (int err = pthread_create(&thread, &attr, context_thread_body, &result); err != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
        std::fflush(stderr);
        std::_Exit(101);
    }
    pthread_attr_destroy(&attr);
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
    return std::move(*result.context);
}

}  // namespace parlova
