/*
 * Assembles and runs the host: its plugins, the shared state that commands and the setup hook
 * fetch by type, the setup hook and the command dispatcher. A build failure is printed with the
 * product name and ends the process with code 101; otherwise the process exits with the loop's own
 * code.
 */
#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app_config.h"
#include "captions/state.h"
#include "dict/state.h"
#include "download/listing.h"
#include "download/state.h"
#include "host/app_host.h"
#include "host/stored_assets.h"
#include "lib/context.h"
#include "lib/dispatch.h"
#include "lib/setup.h"
#include "update/state.h"

namespace parlova {

void run(Startup startup) {
    host::Builder builder;
    builder.plugin(host::Plugin::ChildProcess)
        .plugin(host::Plugin::Opener)
        .plugin(host::Plugin::Updater);
    auto dictionary = std::make_shared<dict::Dict>();
    // The source is set before the dictionary is registered, since setup_app initialises the pack
    // from this managed object.
    dictionary->source = std::move(startup.pack_source);
    builder.manage(std::make_shared<download::Busy>())
        .manage(std::make_shared<update::Pending>())
        .manage(std::move(dictionary))
        .manage(std::make_shared<captions::Parsed>())
        .manage(std::make_shared<download::CaptionKinds>());
    builder.setup(setup_app).invoke_handler(dispatch_command_shim);

    host::Context context =
        context_from_thread([] { return build_context(generated::ui_assets(), generated::icon_assets()); });

    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "error while running %s: %s\n", std::string(config::product_name).c_str(),
                     app.error().c_str());
        std::fflush(stderr);
        // _Exit runs no atexit handlers or static destructors, so stderr is flushed by hand first.
        std::_Exit(101);
    }
    std::exit(app->run());
}

}  // namespace parlova
