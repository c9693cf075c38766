// The host machine's DOS file services over POSIX (INT 21h): DOS names resolved without regard
// to case, the handle table, files, the NUL and CON devices, directories, the current drive.
//
// Every handle holds a private descriptor (close-on-exec, never 0..2) or stands for a device;
// only dos_exec wires handles 0..2 to a child's descriptors 0..2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/host/host_machine.h"

constexpr int dos_max_handles = 20;

enum class HandleKind : uint8_t { closed, file, console, null_device };

struct DosHandle {
    HandleKind kind = HandleKind::closed;
    int fd = -1;         // private descriptor
    uint8_t access = 0;  // open_read, open_write, open_read_write
};

enum class DosDevice : uint8_t { none, nul, con };

struct DosName {
    std::string path;  // the POSIX path (unset for a device)
    DosDevice device = DosDevice::none;
};

// Handles 0..4 as DOS starts a program: 0..2 on the console or the process's descriptors
// (HostConfig::std_handles_console), AUX and PRN on nothing.
void dos_files_attach(const HostConfig& config);
// Closes every handle and descriptor of ours.
void dos_files_detach();

// A DOS name to a POSIX path: drive C: is the root, either slash separates, every existing
// component is found without regard to case, the last may be new, and the code page 437 text
// becomes the UTF-8 that host names are written in. With `device_names` a bare name ("nul",
// "CON.TXT") is the device; never a component of a path, never a folder. Gives 0, 2 for an
// empty name, 3 for a missing directory on the way, 15 for another drive.
uint16_t resolve_dos_name(const char* name, DosName* out, bool device_names = false);
// Code page 437 text as the host writes names and arguments: UTF-8, bytes below 80h as they
// are. And back: false where a character has no byte of 80h-FFh in code page 437 (or the
// UTF-8 is malformed), so that every name given back names the same file again.
std::string host_name_of(const char* dos, size_t length);
bool dos_name_of(const std::string& host, std::string* dos);
// The DOS error code for an errno; `not_found` for ENOENT.
uint16_t dos_code_for_errno(int e, uint16_t not_found);
// A close-on-exec copy of fd numbered 3 or above, or -1.
int host_private_dup(int fd);

// A handle's entry (handle < dos_max_handles).
const DosHandle& dos_files_handle(uint16_t handle);
// Do handles 0..2 stay the console whatever fds 0..2 are (the headless machine)?
bool dos_files_std_handles_console();
// Is the console the process's standard streams (HostConfig::console_on_std_streams)? Then
// a child's descriptor where a handle is the console is this one: fd 0..2 as at start.
bool dos_files_console_on_std_streams();
int dos_files_original_fd(int fd);

// Console device output (handles on CON): the teletype, with tabs expanded as DOS does, and
// the harness's record of it. Stream 1 standard output, 2 standard error.
void host_console_write(int stream, const uint8_t* data, size_t count);
void host_console_record(int stream, const uint8_t* data, size_t count);
