#include "platform/dos/runtime/wf_errno.h"

namespace {

struct DosError {
    uint8_t code;
    uint8_t err;
};

const DosError dos_errors[] = {
    {0x01, WF_EINVAL}, // function number invalid
    {0x02, WF_ENOENT}, // file not found
    {0x03, WF_ENOENT}, // path not found
    {0x04, WF_EMFILE}, // too many open files
    {0x05, WF_EACCES}, // access denied
    {0x06, WF_EBADF},  // invalid handle
    {0x07, WF_ENOMEM}, // memory control blocks destroyed
    {0x08, WF_ENOMEM}, // insufficient memory
    {0x09, WF_ENOMEM}, // memory block address invalid
    {0x0A, WF_EINVAL}, // environment invalid
    {0x0B, WF_EINVAL}, // format invalid
    {0x0C, WF_EINVAL}, // access code invalid
    {0x0D, WF_EINVAL}, // data invalid
    {0x0F, WF_ENODEV}, // invalid drive
    {0x10, WF_EACCES}, // attempt to remove the current directory
    {0x11, WF_EXDEV},  // not the same device
    {0x12, WF_ENOENT}, // no more files
    {0x13, WF_EROFS},  // disk write-protected
    {0x20, WF_EACCES}, // sharing violation
    {0x21, WF_EACCES}, // lock violation
    {0x27, WF_ENOSPC}, // disk full
    {0x50, WF_EEXIST}, // file exists
    {0x52, WF_EACCES}, // cannot make directory entry
};

struct Message {
    uint8_t err;
    const char *text;
};

// The texts glibc gives, so that both targets print the same lines.
const Message messages[] = {
    {0, "Success"},
    {1, "Operation not permitted"},
    {WF_ENOENT, "No such file or directory"},
    {WF_EIO, "Input/output error"},
    {WF_EBADF, "Bad file descriptor"},
    {WF_ENOMEM, "Cannot allocate memory"},
    {WF_EACCES, "Permission denied"},
    {WF_EEXIST, "File exists"},
    {WF_EXDEV, "Invalid cross-device link"},
    {WF_ENODEV, "No such device"},
    {WF_EINVAL, "Invalid argument"},
    {23, "Too many open files in system"},
    {WF_EMFILE, "Too many open files"},
    {WF_ENOSPC, "No space left on device"},
    {WF_EROFS, "Read-only file system"},
    {WF_ERANGE, "Numerical result out of range"},
    {WF_ENAMETOOLONG, "File name too long"},
};

} // namespace

int wf_dos_errno(uint16_t dos_code)
{
    for (const DosError &d : dos_errors)
        if (d.code == dos_code)
            return d.err;
    // Read and write faults, drive not ready, general failure and the rest.
    return WF_EIO;
}

const char *wf_strerror(int e, char *buf)
{
    for (const Message &m : messages)
        if (m.err == e)
            return m.text;
    const char *prefix = "Unknown error ";
    char *p = buf;
    while (*prefix)
        *p++ = *prefix++;
    unsigned long mag = e < 0 ? 0ul - (unsigned long)(long)e : (unsigned long)(long)e;
    if (e < 0)
        *p++ = '-';
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + mag % 10);
        mag /= 10;
    } while (mag);
    while (n)
        *p++ = tmp[--n];
    *p = '\0';
    return buf;
}
