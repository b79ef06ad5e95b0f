// The receiver's files: what it reads (--send, --script, --expect) must be
// regular files, so a device or a pipe can neither block it nor fill memory;
// what it writes is written through at once and every failure is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace receiver {

// Opens `path` for reading; -1 with a message unless it is a regular file.
int open_regular(const std::string& path, const char* what, std::string& error);

// The size of an open regular file.
uint64_t file_size(int fd);

// Whether `path` names the file open as `fd`.
bool is_same_file(const std::string& path, int fd);

// Reads a whole regular file of at most `limit` bytes.
bool read_small_file(const std::string& path, const char* what, size_t limit, std::string& text,
                     std::string& error);

// Creates or truncates `path` for writing, without blocking; -1 with a
// message. A FIFO waits for its reader until `wake_fd` turns readable.
int create_output(const std::string& path, const char* what, int wake_fd, std::string& error);

// Whether `path` is there as something other than a regular file (a FIFO,
// a device, a symbolic link; a folder is refused when staged): such an output is written where it is.
bool written_in_place(const std::string& path);

// An output staged beside `path` under a fresh hidden name (".NAME.XXXXXX"),
// with the mode the file has or would get, so that nothing appears under
// `path` until commit_staged renames it into place. -1 with a message.
int create_staged(const std::string& path, const char* what, std::string& temp, std::string& error);

// Puts a staged output, written and synced, in place of `path`.
bool commit_staged(int fd, const std::string& temp, const std::string& path, std::string& error);

// Throws a staged output away; `path` stays as it was.
void discard_staged(int fd, const std::string& temp);

// Writes all of it, or gives the reason it could not. A write that has to
// wait (a pipe nobody reads) gives up, with the reason "interrupted", once
// `wake_fd` turns readable or a signal interrupts it while `wake_fd` is.
bool write_all(int fd, const void* data, size_t n, const std::string& path, int wake_fd,
               std::string& error);

// Closes a file written with write_all; a late write error shows here.
bool close_output(int fd, const std::string& path, std::string& error);

// Puts "PORT\n" into `path` in one step (a reader never sees it half written).
bool write_port_file(const std::string& path, uint16_t port, std::string& error);

}  // namespace receiver
