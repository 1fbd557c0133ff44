/*
 * Takes a download from pasted text to a library folder and reports its course as events on the
 * download channel. run_download extracts the video id, claims the Busy flag and calls fetch.
 * fetch starts yt-dlp in the kill-on-close job, feeds each output line through Run, and writes
 * meta.json on a zero exit. Run turns progress lines into progress events and stage lines into
 * stage events, and it keeps ERROR lines plus a window of recent lines for the failure text. A
 * failure is classified, logged and emitted with details naming the product, yt-dlp's version and
 * the link.
 */
#include "download/pipeline.h"

#include <deque>
#include <fmt/format.h>
#include <system_error>

#include "app_config.h"
#include "download/library.h"
#include "download/meta.h"
#include "host/child_process.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/runtime.h"
#include "host/try.h"
#include "host/utf8.h"

namespace fs = std::filesystem;

namespace parlova::download {

namespace {

// The number of recent ordinary lines kept. They appear in the failure text only when yt-dlp
// printed no ERROR line.
constexpr size_t kWindow = 20;

void emit_download_event(const Json& event) { host::emit("download", event); }

// What one run has seen of yt-dlp's output.
struct Run {
    std::string errors;              // every "ERROR:" line, each followed by a line break
    std::deque<std::string> window;  // the last ordinary lines, oldest first
    std::optional<int> exit_code;

    // Progress lines return early, so they are neither logged nor kept, and the window holds only
    // other lines.
    void handle(const std::string& line) {
        if (auto fraction = progress_fraction(line)) {
            emit_download_event(progress_event(*fraction));
            return;
        }
        log::info(log::download, fmt::format("yt-dlp: {}", line));
        if (auto stage = stage_of_line(line)) emit_download_event(stage_event(*stage));
        if (line.starts_with("ERROR:")) {
            errors += line;
            errors += '\n';
        }
        window.push_back(line);
        if (window.size() > kWindow) window.pop_front();
    }

    // For example, exit code 1 with no ERROR lines gives "yt-dlp exited with Some(1)", a line
    // break, and the window's lines joined by line breaks. When no exit code was seen, it says
    // "None" instead.
    std::string failure_text() const {
        if (!errors.empty()) return errors;
        std::string lines;
        for (size_t i = 0; i < window.size(); ++i) {
            if (i) lines += '\n';
            lines += window[i];
        }
        return fmt::format("yt-dlp exited with {}\n{}",
                           exit_code ? fmt::format("Some({})", *exit_code) : std::string("None"), lines);
    }
};

// Runs yt-dlp for the id into the library; the failure text when the video did not arrive.
std::expected<void, std::string> fetch(const std::string& id) {
    const fs::path lib = TRY(library_dir());
    std::error_code ec;
    fs::create_directories(lib, ec);
    if (ec) return std::unexpected(ec.message());

    host::SpawnOptions options;
    options.args = ytdlp_args(watch_link(id), lib, ffmpeg_path());
    options.env.emplace_back("PYTHONIOENCODING", "utf-8");
    host::Child child = TRY(spawn_bound(host::sidecar_path("yt-dlp"), options));
    emit_download_event(stage_event(Stage::Looking));

    Run run;
    // Lines of Error events go to Run unchanged. Lines of other events are first decoded lossily
    // and stripped of trailing white space. Reading stops at Terminated or when next yields
    // nothing.
    while (auto event = child.next()) {
        using Kind = host::ChildEvent::Kind;
        if (event->kind == Kind::Terminated) {
            run.exit_code = event->exit_code;
            break;
        }
        if (event->kind == Kind::Error) {
            run.handle(event->line);
            continue;
        }
        run.handle(std::string(host::utf8::trim_end(host::utf8::lossy(event->line))));
    }
    // An absent exit code compares unequal to 0, so a stream that ends without Terminated also
    // counts as a failure.
    if (run.exit_code != 0) return std::unexpected(run.failure_text());
    // meta.json is written only after a zero exit, in the folder named by the id.
    return write_meta(lib / id, id);
}

void report_failure(std::string_view link, const std::string& failure_text) {
    Cause cause = classify_failure(failure_text);
    log::warn(log::download, fmt::format("download failed ({}): {}", log_name(cause), failure_text));
    emit_download_event(failed_event(cause, failure_details(ytdlp_version(), link, failure_text)));
}

}  // namespace

Json stage_event(Stage stage) {
    Json j;
    j["kind"] = "stage";
    j["stage"] = to_text(stage);
    return j;
}

Json progress_event(double fraction) {
    Json j;
    j["kind"] = "progress";
    j["fraction"] = fraction;
    return j;
}

Json done_event(std::string_view id) {
    Json j;
    j["kind"] = "done";
    j["id"] = id;
    return j;
}

Json failed_event(Cause cause, std::string_view details) {
    Json j;
    j["kind"] = "failed";
    j["cause"] = to_text(cause);
    j["details"] = details;
    return j;
}

// Starts yt-dlp with --version through spawn_sidecar rather than spawn_bound, and joins its
// standard output lines with line breaks. Returns empty when it cannot start.
std::string ytdlp_version() {
    host::SpawnOptions options;
    options.args = {"--version"};
    auto child = host::spawn_sidecar("yt-dlp", options);
    if (!child) return {};
    std::string out;
    bool first = true;
    while (auto event = child->next()) {
        if (event->kind == host::ChildEvent::Kind::Terminated) break;
        if (event->kind != host::ChildEvent::Kind::Stdout) continue;
        if (!first) out += '\n';
        out += event->line;
        first = false;
    }
    return std::string(host::utf8::trim(host::utf8::lossy(out)));
}

// The first line names the product, its version and yt-dlp's version, followed by the link line, a
// blank line and the trimmed failure text.
std::string failure_details(std::string_view version, std::string_view link, std::string_view failure_text) {
    return fmt::format("{} {} · yt-dlp {}\nlink: {}\n\n{}", config::product_name, config::version, version,
                       link, host::utf8::trim(failure_text));
}

std::expected<void, std::string> run_download(Busy& busy, std::string_view pasted,
                                              const std::function<void(std::string_view id)>& fetched_id) {
    // The pasted text is made valid UTF-8 and trimmed before an id is sought. With no id, a
    // failure event goes out, the call still returns success, and the busy flag is never touched.
    const std::string link(host::utf8::trim(host::utf8::lossy(pasted)));
    auto id = extract_video_id(link);
    if (!id) {
        emit_download_event(failed_event(
            Cause::Unavailable, failure_details(ytdlp_version(), link, "no YouTube video id in the pasted text")));
        return {};
    }
    // exchange sets the flag and returns its old value, so only one caller passes while a download
    // runs. The others get this error and emit no event.
    if (busy.flag.exchange(true)) return std::unexpected(std::string("a download is already running"));
    std::expected<void, std::string> fetched;
    try {
        fetched = fetch(*id);
    } catch (const std::exception& e) {
        // Whatever goes wrong, the flag must come down, or no download could ever start again.
        fetched = std::unexpected(std::string(e.what()));
    }
    busy.flag.exchange(false);
    // The callback runs only on success, after the flag is down and before the done event is
    // emitted.
    if (fetched && fetched_id) fetched_id(*id);
    if (fetched)
        emit_download_event(done_event(*id));
    else
        report_failure(link, fetched.error());
    // Success is returned even when the download failed; its outcome reaches the page only as an
    // event.
    return {};
}

}  // namespace parlova::download
