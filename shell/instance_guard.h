// Single-instance guard: a second start of the same program file finds the first one running.
//
// The marker is an advisory lock on a file in $XDG_RUNTIME_DIR (else the temp folder) whose name holds
// the user id and a hash of the program file's full path, so that copies installed in different
// folders do not block each other while a second start of the same file does. Beside it the first
// instance listens on a local socket owned by the user; a second start sends "activate" there.
#pragma once

#include <string>

namespace shell {

struct InstanceGuardState {
    int lock_fd = -1;   // the held lock: the marker handle
    int listen_fd = -1; // the first instance's activation socket
    std::string lock_path;
    std::string socket_path;
};
extern InstanceGuardState instance_guard;

void init_instance_guard();
void shutdown_instance_guard(); // closes the marker

// File names for a program file: <folder>/halbrook-<uid>-<hash>.lock and .sock.
std::string instance_marker_path(const std::string& program_file, const std::string& extension);
// The folder the marker lives in: $XDG_RUNTIME_DIR when it is a folder, else the temp folder.
std::string instance_marker_folder();

// Closes a marker left open, takes the lock for the program file (exe_path() when empty) and keeps
// it. True only when another process holds it; any failure to create or lock the file runs this
// process as the first instance.
bool OtherInstanceRunning(const std::string& program_file = "");
void CloseInstanceMarker();

// Second instance: tells the first one to come to the front. False when nobody listens.
bool send_activate_to_first_instance(const std::string& program_file = "");
// First instance: true when an "activate" request from the same user has arrived (never blocks).
bool poll_activate_request();

} // namespace shell
