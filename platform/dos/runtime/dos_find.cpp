// DOS's find-first (4Eh) and find-next (4Fh) over normal files (CX = 0: no
// hidden, system or volume entries, no directories). DOS keeps the search in
// the DTA, the program's being the default at PSP:80h, where the command
// tail was before start-up copied it: the found name is at 9Eh.
#include "platform/dos/runtime/dos_call.h"
#include "runtime_impl.h"

const char *wf_find_file(const char *pattern) {
    DosRegs r = {pattern ? 0x4E00u : 0x4F00u, 0, 0, near_offset(pattern)};
    return dos_int21(r) ? nullptr : (const char *)0x9E;
}
