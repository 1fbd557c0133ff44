#pragma once
// The bodies of the program's commands. The dispatcher matches the name and calls these; each
// reads its own arguments with the host's argument reader and answers the call exactly once.
#include "host/command.h"

namespace parlova::commands {

// Inline commands: run on the thread that delivers calls, one after another, and answer before
// they return.
void play(host::Call& call);
void flag(host::Call& call);
void unflag(host::Call& call);
void lookup(host::Call& call);
void library(host::Call& call);
void show_logs(host::Call& call);
void flag_line(host::Call& call);
void pack_state(host::Call& call);
void downloading(host::Call& call);
void show_folder(host::Call& call);
void update_waiting(host::Call& call);

// Task commands: run detached on a worker (the dispatcher spawns them) and answer when done.
void watch(host::Call call);
void download(host::Call call);
void ielts_of(host::Call call);
void anki_state(host::Call call);
void send_cards(host::Call call);
void install_update(host::Call call);

}  // namespace parlova::commands
