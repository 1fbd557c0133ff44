#pragma once
// The download pipeline behind the `download` command: one video fetched by yt-dlp into its folder
// of the library, with "download" events on the way and one final event, `done` or `failed`.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "download/state.h"
#include "download/ytdlp.h"
#include "host/json.h"

namespace parlova::download {

// The payloads of the "download" event.
Json stage_event(Stage stage);
Json progress_event(double fraction);
Json done_event(std::string_view id);
Json failed_event(Cause cause, std::string_view details);

// yt-dlp's version as it prints it, trimmed; empty when it cannot be started. Not bound to the job.
std::string ytdlp_version();

// The details text of a failure: the program's and yt-dlp's versions, the link as pasted (trimmed)
// and the failure text.
std::string failure_details(std::string_view ytdlp_version, std::string_view link,
                            std::string_view failure_text);

// Fetches the video of the pasted text and returns when yt-dlp has ended and the final event is
// out; the fetch's own failures travel as that event. The one error: "a download is already
// running" while another fetch holds `busy`. After a successful fetch, and before its `done` event,
// `fetched` (when given) is called with the id.
std::expected<void, std::string> run_download(Busy& busy, std::string_view pasted,
                                              const std::function<void(std::string_view id)>& fetched = {});

}  // namespace parlova::download
