// The settings file and the port choice made from it: any file content
// gives a terminated port word of at most 255 characters that is a word of
// the file, and the port specification either names port index 0..3 (com1
// to com4 the matching one) or is refused through exit, never a crash.
//
// Input: the content of wirefeed.cfg. Written against the functions as
// they are: load_settings, and the port choice inside port setup.
#include <setjmp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The choice is internal to port setup; the target takes it from there.
#include "sender/port_setup.cpp"

namespace {

jmp_buf refused;
bool choosing = false;

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "%s\n", what);
    abort();
}

bool is_space_char(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

// Linked with --wrap=exit: a refusal inside the port choice comes back here.
extern "C" void __real_exit(int code);
extern "C" void __wrap_exit(int code)
{
    if (choosing)
        longjmp(refused, 1);
    __real_exit(code);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char dir[] = "/tmp/wirefeed-fuzz-settings-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        fail("no scratch folder");
    unsetenv("HOME");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen("wirefeed.cfg", "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        fail("cannot write wirefeed.cfg");
    int32_t baud = 0;
    int16_t selector = 0;
    char spec[SENDER_TEXT_SIZE + 1];
    spec[SENDER_TEXT_SIZE] = 'Z';
    load_settings(&baud, &selector, spec);
    size_t len = strnlen(spec, SENDER_TEXT_SIZE);
    if (len == SENDER_TEXT_SIZE)
        fail("port word not terminated within its buffer");
    for (size_t i = 0; i < len; i++)
        if (is_space_char(spec[i]))
            fail("white space inside the port word");
    std::string text((const char *)data, size);
    if (len && text.find(spec) == std::string::npos)
        fail("port word not in the file");
    if (!len)
        return 0;

    if (setjmp(refused)) {
        choosing = false;
        return 0;
    }
    choosing = true;
    int16_t index = choose_port_index(spec);
    choosing = false;
    if (index < 0 || index > 3)
        fail("port index outside 0..3");
    if (len == 4 && strncasecmp(spec, "com", 3) == 0 && spec[3] >= '1' && spec[3] <= '4' && index != spec[3] - '1')
        fail("comN chose another port");
    return 0;
}
