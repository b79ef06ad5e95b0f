// Opening the file a run sends or receives (named_file.h).
#include "wirefeed/named_file.h"

#include "wirefeed/messages.h"

FILE* open_named_file(const char* name, const char* shown, const char* mode, const char* failure) {
    FILE* f = nullptr;
    if (name) {
        f = fopen(name, mode);
    } else {
        errno = ENAMETOOLONG;
    }
    if (!f) {
        fprintf(stderr, MSG_ON_FILE, shown);
        perror(failure);
    }
    return f;
}
