// Opening the file a run sends or receives (named_file.h).
#include "wirefeed/named_file.h"

#include "wirefeed/messages.h"

FILE* open_named_file(const char* name, const char* shown, bool create) {
    FILE* f = nullptr;
    if (name) {
        f = fopen(name, create ? "wb" : "rb");
    } else {
        errno = ENAMETOOLONG;
    }
    if (!f) {
        fprintf(stderr, MSG_ON_FILE, shown);
        perror(create ? MSG_CREATE_FAILED : MSG_OPEN_FAILED);
    }
    return f;
}
