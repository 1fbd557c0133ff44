// What the watch page asks for when it opens a video.
#include <algorithm>
#include <span>
#include <system_error>

#include "captions/captions.h"
#include "download/library.h"
#include "host/copy.h"
#include "host/json_text.h"
#include "host/paths.h"
#include "host/try.h"
#include "host/utf8.h"

namespace parlova::captions {

namespace fs = std::filesystem;

Json to_json(const WatchData& data) {
    Json j = Json::object();
    j["video"] = data.video;
    Json lines = Json::array();
    if (data.lines) {
        for (const auto& l : *data.lines) lines.push_back(to_json(l));
    }
    j["lines"] = std::move(lines);
    j["flags"] = data.flags;
    return j;
}

namespace {

// Compact JSON text written at a pointer into a string's room. Each piece asks for the most room
// it can take first, so the writes themselves check nothing.
class TextWriter {
public:
    explicit TextWriter(std::size_t room) { grow(room); }

    void need(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
    }
    void raw(std::string_view s) {
        host::copy_bytes(at_, s.data(), s.size());
        at_ += s.size();
    }
    void byte(char c) { *at_++ = c; }
    void string(std::string_view s) { at_ = host::json_text::write_string(at_, s); }
    void number(std::uint64_t n) { at_ = host::json_text::write_number(at_, n); }

    std::string done() && {
        out_.resize(static_cast<std::size_t>(at_ - out_.data()));
        return std::move(out_);
    }

private:
    // Room for n more bytes at least, doubling what there is so the text grows in few steps.
    void grow(std::size_t n) {
        const std::size_t used = out_.empty() ? 0 : static_cast<std::size_t>(at_ - out_.data());
        const std::size_t size = std::max(used + n, 2 * out_.size());
        out_.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
        at_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    std::string out_;
    char* at_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace

std::string to_json_text(const WatchData& data) {
    namespace jt = host::json_text;
    const std::span<const CaptionLine> lines = data.lines ? std::span<const CaptionLine>(*data.lines)
                                                          : std::span<const CaptionLine>();
    // Room for the texts twice (each line's and its words') and the keys and numbers around them;
    // a text with many escapes makes the writer grow.
    std::size_t size = data.video.size() + 64 + 8 * data.flags.size();
    for (const auto& l : lines) size += 2 * l.text.size() + 96 + 64 * l.words.size();
    TextWriter out(size);
    constexpr std::string_view kVideo = "{\"video\":", kLines = ",\"lines\":[", kLineStart = "{\"startMs\":",
                               kEnd = ",\"endMs\":", kText = ",\"text\":", kWords = ",\"words\":[",
                               kWordStart = "{\"text\":", kStart = ",\"startMs\":", kFlags = "],\"flags\":[";
    // The most room a line or a word takes besides its text and numbers: its keys, the comma before
    // it and, for a word, its closing brace.
    constexpr std::size_t kLineKeys = 1 + kLineStart.size() + kEnd.size() + kText.size() + kWords.size();
    constexpr std::size_t kWordKeys = 1 + kWordStart.size() + kStart.size() + kEnd.size() + 1;
    out.need(kVideo.size() + jt::max_string_size(data.video.size()) + kLines.size());
    out.raw(kVideo);
    out.string(data.video);
    out.raw(kLines);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const CaptionLine& l = lines[k];
        out.need(kLineKeys + 2 * jt::kMaxNumberSize + jt::max_string_size(l.text.size()));
        if (k) out.byte(',');
        out.raw(kLineStart);
        out.number(l.start_ms);
        out.raw(kEnd);
        out.number(l.end_ms);
        out.raw(kText);
        out.string(l.text);
        out.raw(kWords);
        for (std::size_t i = 0; i < l.words.size(); ++i) {
            const CaptionWord& w = l.words[i];
            out.need(kWordKeys + 2 * jt::kMaxNumberSize + jt::max_string_size(w.text.size()));
            if (i) out.byte(',');
            out.raw(kWordStart);
            out.string(w.text);
            out.raw(kStart);
            out.number(w.start_ms);
            out.raw(kEnd);
            out.number(w.end_ms);
            out.byte('}');
        }
        out.need(2);
        out.raw("]}");
    }
    out.need(kFlags.size() + data.flags.size() * (jt::kMaxNumberSize + 1) + 2);
    out.raw(kFlags);
    for (std::size_t k = 0; k < data.flags.size(); ++k) {
        if (k) out.byte(',');
        out.number(data.flags[k]);
    }
    out.raw("]}");
    return std::move(out).done();
}

std::expected<WatchData, std::string> watch_data(Parsed& cache, std::string_view id) {
    const fs::path folder = TRY(download::video_dir(id));

    auto file = download::find_video_file(folder, id);
    if (!file) return std::unexpected(std::string("the video file is missing"));
    std::error_code ec;
    fs::path full = fs::canonical(*file, ec);
    if (ec) full = *file;
    // The system's form of the path for the page (Windows drops its local long-path prefix there);
    // bytes that are not text become U+FFFD so the answer is always valid JSON.
    std::string video = host::utf8::lossy(host::display_path(full));

    SharedLines lines = TRY(parsed_captions(cache, folder, id));
    Flags flags = TRY(read_flags(folder));
    const std::uint64_t count = lines->size();
    std::erase_if(flags, [&](std::uint64_t f) { return f >= count; });

    return WatchData{std::move(video), std::move(lines), std::move(flags)};
}

}  // namespace parlova::captions
