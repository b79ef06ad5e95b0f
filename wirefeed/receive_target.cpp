// The file a receive is to create, checked before the port is touched: a
// mistyped switch, a serial device and a stored file are refused.
#include "wirefeed/config.h"
#include "wirefeed/messages.h"
#include "wirefeed/port_choice.h"

namespace {

// "/N50" with its colon missing, "/Y" given twice...: a slash or dash and no
// path in what follows. "/DATA.BIN" and "/SUB/PART.NC" name files in the
// root: a dot or a second separator makes a name a path.
bool looks_like_switch(const char* name) {
    if (name[0] != '/' && name[0] != '-') return false;
    for (const char* p = name + 1; *p != '\0'; ++p) {
        if (*p == '.' || *p == '/' || *p == '\\') return false;
    }
    return true;
}

// The device names DOS gives the serial ports, in any folder, with or
// without a colon or an extension (DOS opens the device for "COM1.TXT").
// The port would be opened twice, and what arrived went back out of it.
constexpr uint16_t DEVICE_NAME_SIZE = 5;

bool names_serial_device(const char* name) {
    const char* base = name;
    for (const char* p = name; *p != '\0'; ++p) {
        if ((*p == ':' && p[1] != '\0') || *p == '\\' || *p == '/') base = p + 1;
    }
    char stem[DEVICE_NAME_SIZE] = {};
    uint16_t n = 0;
    for (; base[n] != '\0' && base[n] != '.' && base[n] != ':'; ++n) {
        if (n == DEVICE_NAME_SIZE - 1) return false;
        stem[n] = base[n];
    }
    return name_place(stem, SERIAL_DEVICE_NAMES) >= 0;
}

// A file that opens for reading and has a size is stored on a disk; a
// device (NUL, CON, PRN) has none and is written to as before.
bool stored_file(const char* name) {
    FILE* f = fopen(name, "rb");
    if (!f) return false;
    bool stored = wf_file_size(f) >= 0;
    fclose(f);
    return stored;
}

}  // namespace

bool check_receive_target(const char* name, bool overwrite, bool* exists) {
    *exists = false;
    if (!name) return true;  // too long: the create says so
    if (looks_like_switch(name)) return refuse(MSG_UNKNOWN_SWITCH, name);
    if (names_serial_device(name)) return refuse(MSG_SERIAL_TARGET, name);
    *exists = stored_file(name);
    return !*exists || overwrite || refuse(MSG_FILE_EXISTS, name);
}
