// The settings file and the port choice made from it: any file content
// gives terminated port and flow words of at most 255 characters without
// white space, the port word a word of the file; the port either names
// port index 0..3 (com1 to com4 the matching one) or is refused with the
// word in the message, never a crash; and an accepted address form is two unsigned
// hexadecimal numbers that each fit 16 bits, as written, with a base at
// 100h or above (below it sit the system board's devices).
//
// Input: the content of wirefeed.cfg.
#include <ctype.h>
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wirefeed/port_choice.h"
#include "wirefeed/settings.h"

namespace {

char scratch[] = "/tmp/wirefeed-fuzz-settings-XXXXXX";

// The scratch folder goes with the run that made it.
void remove_scratch() {
    unlink("wirefeed.cfg");
    if (chdir("/") == 0) rmdir(scratch);
}

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "%s\n", what);
    abort();
}

bool is_space_char(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool word_is_plain(const char *word, size_t len) {
    if (len == CONFIG_TEXT_SIZE) return false;
    for (size_t i = 0; i < len; i++)
        if (is_space_char(word[i])) return false;
    return true;
}

// What an accepted address form must have been written as: a hexadecimal
// number (0x allowed) of at most 16 bits, a comma, another such number.
bool fits_as_written(const char *text, uint16_t value, const char **rest) {
    if (!isxdigit((unsigned char)text[0])) return false;
    errno = 0;
    char *end = nullptr;
    unsigned long n = strtoul(text, &end, 16);
    *rest = end;
    return errno == 0 && n == value;
}

void check_address_form(const char *spec) {
    uint16_t base = 0, irq = 0;
    if (!scan_address_form(spec, &base, &irq)) return;
    const char *rest = nullptr;
    if (!fits_as_written(spec, base, &rest) || *rest != ',' || !fits_as_written(rest + 1, irq, &rest))
        fail("an address form accepted with a sign or a value past 16 bits");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!mkdtemp(scratch) || chdir(scratch) != 0) fail("no scratch folder");
    atexit(remove_scratch);
    unsetenv("HOME");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen("wirefeed.cfg", "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) fail("cannot write wirefeed.cfg");
    static Settings settings;
    if (!load_settings(&settings, true, nullptr)) fail("the settings file written was not found");
    const char *spec = settings.port_spec;
    const char *flow = settings.flow_word;
    if (!word_is_plain(settings.format_word, strnlen(settings.format_word, CONFIG_TEXT_SIZE)))
        fail("the line-format word not terminated or with white space inside");
    size_t len = strnlen(spec, CONFIG_TEXT_SIZE);
    if (len == CONFIG_TEXT_SIZE) fail("port word not terminated within its buffer");
    if (!word_is_plain(spec, len) || !word_is_plain(flow, strnlen(flow, CONFIG_TEXT_SIZE)))
        fail("a settings word not terminated or with white space inside");
    std::string text((const char *)data, size);
    if (len && text.find(spec) == std::string::npos) fail("port word not in the file");
    if (!len) return 0;
    check_address_form(spec);

    int16_t index = -1;
    if (!choose_port_index(spec, &index)) {
        if (config_refusal.value != spec) fail("a port refusal that does not name the port word");
        return 0;
    }
    if (index < 0 || index > 3) fail("port index outside 0..3");
    uint16_t base = 0, irq = 0;
    if (scan_address_form(spec, &base, &irq) && base < 0x100) fail("a base below 100h accepted");
    if (len == 4 && strncasecmp(spec, "com", 3) == 0 && spec[3] >= '1' && spec[3] <= '4' &&
        index != spec[3] - '1')
        fail("comN chose another port");
    return 0;
}
