#pragma once
// The AnkiConnect stand-in for the card tests: the Python server beside this file, started on
// 127.0.0.1:8765 (the fixed AnkiConnect address) and stopped with the object.
//
// Every test process of this folder first moves into a network namespace of its own, so parallel
// tests (and other worktrees' test runs on the same machine) each get a private loopback and port
// 8765 never collides. Where the system refuses that, the stand-ins of all processes take turns
// through a lock file instead.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/child_process.h"
#include "host/json.h"

namespace parlova::testing {

class AnkiStandIn {
public:
    // Starts the server with these extra options (see anki_standin.py) and waits until it listens.
    explicit AnkiStandIn(std::vector<std::string> options = {});
    ~AnkiStandIn();
    AnkiStandIn(const AnkiStandIn&) = delete;
    AnkiStandIn& operator=(const AnkiStandIn&) = delete;

    // The bodies received so far, as sent and parsed.
    std::vector<std::string> raw_bodies() const;
    std::vector<Json> requests() const;
    // Just the action names, in order.
    std::vector<std::string> actions() const;
    // The header values of every request (lower-case names).
    std::vector<Json> headers() const;
    // The bytes of a stored media file, empty when none was stored under that name.
    std::string media(const std::string& name) const;

    // Ends the server now (the port then refuses connections).
    void stop();

private:
    std::vector<Json> entries() const;
    std::filesystem::path record_;
    std::unique_ptr<host::Child> child_;
    int lock_fd_ = -1;
    int peer_ = -1;  // Windows: the peer helper's id of the stand-in
};

// A fresh empty folder under the test temporary folder.
std::filesystem::path fresh_dir(const std::string& name);

}  // namespace parlova::testing
