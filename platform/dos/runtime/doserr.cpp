#include "platform/dos/runtime/wf_errno.h"
#include "runtime_impl.h"  // snprintf

namespace {

struct DosError {
    uint8_t code;
    uint8_t err;
};

const DosError dos_errors[] = {
    {0x01, WF_EINVAL},  // function number invalid
    {0x02, WF_ENOENT},  // file not found
    {0x03, WF_ENOENT},  // path not found
    {0x04, WF_EMFILE},  // too many open files
    {0x05, WF_EACCES},  // access denied
    {0x06, WF_EBADF},   // invalid handle
    {0x07, WF_ENOMEM},  // memory control blocks destroyed
    {0x08, WF_ENOMEM},  // insufficient memory
    {0x09, WF_ENOMEM},  // memory block address invalid
    {0x0A, WF_EINVAL},  // environment invalid
    {0x0B, WF_EINVAL},  // format invalid
    {0x0C, WF_EINVAL},  // access code invalid
    {0x0D, WF_EINVAL},  // data invalid
    {0x0F, WF_ENODEV},  // invalid drive
    {0x10, WF_EACCES},  // attempt to remove the current directory
    {0x11, WF_EXDEV},   // not the same device
    {0x12, WF_ENOENT},  // no more files
    {0x13, WF_EROFS},   // disk write-protected
    {0x20, WF_EACCES},  // sharing violation
    {0x21, WF_EACCES},  // lock violation
    {0x27, WF_ENOSPC},  // disk full
    {0x50, WF_EEXIST},  // file exists
    {0x52, WF_EACCES},  // cannot make directory entry
};

// The texts glibc gives, so that both targets print the same lines: the
// message of message_errors[i] is the i-th of message_texts. One block of
// text rather than a pointer per message, whose 4 bytes under -m16 would
// cost as much as a short message.
const uint8_t message_errors[] = {
    0,         1,         WF_ENOENT, WF_EIO,    WF_EBADF,        WF_ENOMEM,
    WF_EACCES, WF_EEXIST, WF_EXDEV,  WF_ENODEV, WF_EINVAL,       23,
    WF_EMFILE, WF_ENOSPC, WF_EROFS,  WF_ERANGE, WF_ENAMETOOLONG,
};

const char message_texts[] =
    "Success\0"
    "Operation not permitted\0"
    "No such file or directory\0"
    "Input/output error\0"
    "Bad file descriptor\0"
    "Cannot allocate memory\0"
    "Permission denied\0"
    "File exists\0"
    "Invalid cross-device link\0"
    "No such device\0"
    "Invalid argument\0"
    "Too many open files in system\0"
    "Too many open files\0"
    "No space left on device\0"
    "Read-only file system\0"
    "Numerical result out of range\0"
    "File name too long\0";

}  // namespace

int wf_dos_errno(uint16_t dos_code) {
    for (const DosError &d : dos_errors)
        if (d.code == dos_code) return d.err;
    // Read and write faults, drive not ready, general failure and the rest.
    return WF_EIO;
}

const char *wf_strerror(int e, char *buf) {
    const char *text = message_texts;
    for (uint8_t err : message_errors) {
        if (err == e) return text;
        while (*text++)
            ;
    }
    snprintf(buf, 32, "Unknown error %d", e);
    return buf;
}
