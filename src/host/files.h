#pragma once
// Whole-file reads, writes and appends in the system's own forms, so that files which must survive
// are never seen half-written and lines appended at the same moment never mix.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlova::host {

// Why a whole-file read failed, with the text to show.
struct ReadError {
    enum class Kind {
        Missing,     // nothing at the path (the system's text)
        NotRegular,  // a folder, a pipe, a device...: "not a regular file"
        TooLarge,    // past the reader's bound: "larger than {max} bytes"
        Failed,      // any other failure to open or read (the system's text)
    };
    Kind kind;
    std::string message;
};

// The bytes of a regular file, read in one go and never more than max_bytes of them. The file is
// opened without blocking (a pipe or a device never holds the read up) and checked after opening,
// so a link to something that is not a plain file is refused like the thing itself. `spare` zero
// bytes follow the file's own in the result: room for a parser that reads a little past the end.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& p, std::uint64_t max_bytes,
                                                std::size_t spare = 0);
// The same read into `out`, whose room is reused: a caller that reads file after file into one
// buffer allocates only when a file is larger than any before. On success out holds the file's
// bytes and then `spare` zero bytes; on failure its content is unspecified.
std::expected<void, ReadError> read_file_into(const std::filesystem::path& p, std::uint64_t max_bytes,
                                              std::size_t spare, std::string& out);

// Writes the file whole: a temporary name of the form ".{name}.{16 hex digits}.tmp" in the same
// folder, flushed, then moved over the target. On failure the target is untouched and the temporary
// file is gone; the error is the system's text. Temporary files of the same target that a killed
// writer left behind are removed first; those of a writer still at work are left alone.
std::expected<void, std::string> write_file_whole(const std::filesystem::path& target, std::string_view data);

// Appends lines (each ending in "\n") with one write to the file opened for appending (created when
// missing). When the file's last byte is not a line break, one is written first, so the new lines
// never join a broken last line. Only a regular file is written: "not a regular file" otherwise.
std::expected<void, std::string> append_lines(const std::filesystem::path& file, std::string_view lines);

// Whether `p` names a regular file (links followed), judged on a descriptor opened without
// blocking, so a pipe or a device at the path never holds the caller up. Errors as read_file's:
// Missing, NotRegular ("not a regular file"), Failed.
std::expected<void, ReadError> check_regular_file(const std::filesystem::path& p);

// A file written piece by piece as its bytes arrive (a download). `create` makes the file or empties
// the one there; it opens only a regular file, without blocking and without following a link at
// the name. `finish` flushes the bytes to the disk and closes the file; the sink is spent afterwards.
// Errors: the system's text, "not a regular file".
class FileSink {
public:
    static std::expected<FileSink, std::string> create(const std::filesystem::path& p);
    FileSink(FileSink&& other) noexcept;
    FileSink& operator=(FileSink&&) = delete;
    FileSink(const FileSink&) = delete;
    ~FileSink();

    std::expected<void, std::string> write(std::string_view data);
    std::expected<void, std::string> finish();

private:
    explicit FileSink(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;  // the system's descriptor or handle; -1 once closed
};

// Removes the temporary files that write_file_whole left for the target called `target_name` in
// `folder` when its writer died; those of a writer still at work are left alone. The number removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::string_view target_name);

// Whether name is one of write_file_whole's temporary names for the target called target_name.
bool is_temporary_name_of(std::string_view name, std::string_view target_name);

}  // namespace parlova::host
