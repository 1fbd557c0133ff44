#pragma once
// The shelf: what the library folder holds, listed afresh on every call (there is no index file).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "download/meta.h"
#include "host/json.h"
#include "host/paths.h"

namespace parlova::download {

enum class CaptionKind { WordTimed, LineTimed, Missing };

std::string_view to_text(CaptionKind kind);

// The kind of one json3 file's text: word offsets make it word-timed, segments alone line-timed.
// Text that is not UTF-8 counts as missing.
CaptionKind caption_kind_of(std::string_view file_text);

// One shelf entry; sort_key (the folder's last-write time as a file time) is not serialised.
struct LibraryItem {
    Meta meta;
    bool video = false;
    CaptionKind captions = CaptionKind::Missing;
    std::uint64_t bytes = 0;
    std::int64_t sort_key = 0;
};

Json to_json(const LibraryItem& item);

// What the shelf learnt of each json3 file, by path, with the size and last-write time it had then:
// a file whose size and time are unchanged is not read again.
struct CaptionKinds {
    struct Seen {
        std::uint64_t size = 0;
        std::int64_t last_write_time = 0;
        CaptionKind kind = CaptionKind::Missing;
    };
    std::mutex mutex;
    std::unordered_map<std::string, Seen> by_path;
};

// Walks a listing of the library folder, one shelf entry at a time. With `kinds`, json3 files are
// looked up there first and what was read is recorded in `seen` (files that could not be read are
// not recorded).
class LibraryListing {
public:
    LibraryListing(std::filesystem::path library, std::vector<host::DirEntry> entries, CaptionKinds* kinds = nullptr);

    // The next folder with a readable meta.json, or none at the end. Folders whose meta.json is
    // missing or malformed, or that cannot be listed, are passed over.
    std::optional<LibraryItem> next_library_item();

    // The json3 files met so far, with their kinds.
    std::unordered_map<std::string, CaptionKinds::Seen>& seen() { return seen_; }

private:
    CaptionKind caption_kind_at(const std::filesystem::path& file, const host::DirEntry& entry);

    std::filesystem::path library_;
    std::vector<host::DirEntry> entries_;
    size_t next_ = 0;
    CaptionKinds* kinds_ = nullptr;
    std::unordered_map<std::string, CaptionKinds::Seen> seen_;
};

// The whole shelf, newest folder first (a stable sort, so equal times keep the listing order).
// Empty when the library folder cannot be listed; the error is the library folder's own.
std::expected<std::vector<LibraryItem>, std::string> list_library();
// The same, reading only the json3 files that are new or changed since the last listing with these
// kinds; files no longer present are forgotten.
std::expected<std::vector<LibraryItem>, std::string> list_library(CaptionKinds& kinds);

}  // namespace parlova::download
