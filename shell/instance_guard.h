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
    std::string failure; // why the marker could not be taken; empty when it was, or another holds it
};
extern InstanceGuardState instance_guard;

void init_instance_guard();
void shutdown_instance_guard(); // closes the marker

// File names for a program file: <folder>/halbrook-<uid>-<hash>.lock and .sock.
std::string instance_marker_path(const std::string& program_file, const std::string& extension);
// The folder the marker lives in: $XDG_RUNTIME_DIR when it is a folder of this user's, else the temp
// folder.
std::string instance_marker_folder();

// Closes a marker left open, takes the lock for the program file (exe_path() when empty) and keeps
// it. True when another process holds it, and also when the marker cannot be taken at all (a folder,
// a link or another user's file in its place, a folder that cannot be written): a guard that cannot
// be taken never lets a second run beside the first. Then `instance_guard.failure` says why.
bool OtherInstanceRunning(const std::string& program_file = "");
void CloseInstanceMarker();
// The line for a start that found the marker held or could not take it: "PROGRAM is already running
// from this program file." or "PROGRAM cannot take its single-instance marker PATH: REASON.".
std::string instance_refusal_text(const std::string& program);
// The exit code of such a start (chalbrook's code for a second instance).
inline constexpr int kInstanceRefusedExitCode = 70;

// Second instance: tells the first one to come to the front. False when nobody listens.
bool send_activate_to_first_instance(const std::string& program_file = "");
// First instance: true when an "activate" request from the same user has arrived (never blocks).
bool poll_activate_request();

} // namespace shell
