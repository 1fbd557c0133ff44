#pragma once
// Small real media for the clip tests, made and measured with the system's ffmpeg and ffprobe.
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/json.h"

namespace parlova::testing {

inline std::string run_capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// A video of colour bars with a 440 Hz stereo tone, `seconds` long.
inline void make_test_video(const std::filesystem::path& file, int seconds = 8) {
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=96x64:rate=5 "
                      "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t " +
                      std::to_string(seconds) + " -c:v mpeg4 -c:a aac -shortest '" + file.string() + "'";
    ::system(cmd.c_str());
}

// ffprobe's view of a media file: {"streams":[{codec_name, channels}], "format":{duration}}.
inline Json probe(const std::filesystem::path& file) {
    auto out = run_capture("ffprobe -v error -show_entries stream=codec_name,codec_type,channels "
                           "-show_entries format=duration,format_name -of json '" + file.string() + "'");
    return Json::parse(out, nullptr, false);
}

}  // namespace parlova::testing
