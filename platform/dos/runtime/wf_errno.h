// Error numbers of the DOS runtime. They have the Linux values so that a
// message printed for an error number is the same text on both targets.
#pragma once

#include <stdint.h>

#define WF_ENOENT 2
#define WF_EIO 5
#define WF_EBADF 9
#define WF_ENOMEM 12
#define WF_EACCES 13
#define WF_EEXIST 17
#define WF_EXDEV 18
#define WF_ENODEV 19
#define WF_EINVAL 22
#define WF_EMFILE 24
#define WF_ENOSPC 28
#define WF_EROFS 30
#define WF_ERANGE 34
#define WF_ENAMETOOLONG 36

// The errno value for a DOS error code (INT 21h, AX after CF set).
int wf_dos_errno(uint16_t dos_code);
// The glibc message text for an error number; unknown numbers give
// "Unknown error N" in buf (at least 32 bytes).
const char *wf_strerror(int e, char *buf);
