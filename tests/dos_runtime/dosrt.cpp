// DOSRT.COM: exercises the DOS runtime on DOS itself. Everything it prints
// goes to standard output (standard error is made a copy of it, since the
// DOS shell cannot redirect standard error), and dosrt.py compares
// the lines with what the C library gives for the same calls.
//
//   DOSRT.COM ARG1 ARG2 < IN.TXT > OUT.TXT   (TEXT.TXT, ALL.BIN and
//   S512.BIN in the current directory, WFTEST set)
#include "platform/dos/runtime/dos_call.h"
#include "platform/runtime.h"

namespace {

// Standard error becomes a second handle of standard output (INT 21h 46h).
void stderr_to_stdout() {
    // Function 46h makes handle 2 (CX) refer to what handle 1 (BX) has open. Both then share one
    // file position, so writes through either follow each other in the output.
    DosRegs r = {0x4600, 1, 2, 0};
    dos_int21(r);
}

void show_formats() {
    printf("[%5d][%-5d][%05d][%+d][%d]\n", 42, 42, 42, 42, -2147483647 - 1);
    printf("[%u][%x][%X][%08lx][%lu][%ld]\n", 4294967295u, 0x2f8u, 0xabcu, 0x1234abcdUL, 70000UL,
           -115200L);
    printf("[%s][%10s][%-6s][%.3s][%c][%3c][%%]\n", "com1", "right", "left", "abcdef", 'x', 'y');
    char buf[8];
    // The full text "123456-tail" has 11 characters, so n is 11 while buf keeps only "123456-" and
    // the terminator.
    int n = snprintf(buf, sizeof buf, "%d-%s", 123456, "tail");
    printf("snprintf %d \"%s\"\n", n, buf);
    char too_wide[] = "%99999999999d";  // not a literal, which the compiler would refuse
    printf("snprintf too wide %d\n", snprintf(buf, sizeof buf, too_wide, 1));
}

void show_args(int argc, char **argv) {
    printf("argc %d argv0 \"%s\"", argc, argv[0]);
    for (int i = 1; i < argc; i++) printf(" \"%s\"", argv[i]);
    printf(" end %s\n", argv[argc] ? "set" : "null");
}

void show_env() {
    const char *v = getenv("WFTEST");
    printf("WFTEST \"%s\"\n", v ? v : "(null)");
    v = getenv("NOSUCHVAR");
    printf("NOSUCHVAR %s\n", v ? v : "(null)");
}

// Prints a byte in a form that shows CR, LF and the 1Ah mark.
void show_byte(int c) {
    if (c == '\n')
        printf("\\n");
    else if (c == '\r')
        printf("\\r");
    else if (c < 0x20 || c >= 0x7F)
        printf("<%02x>", c);
    else
        printf("%c", c);
}

void show_text_file() {
    FILE *f = fopen("TEXT.TXT", "r");
    if (!f) {
        perror("TEXT.TXT");
        return;
    }
    printf("text:");
    int c, n = 0;
    while ((c = fgetc(f)) != EOF) {
        show_byte(c);
        n++;
    }
    printf(" count %d eof %d error %d\n", n, feof(f) != 0, ferror(f) != 0);
    printf("fclose %d\n", fclose(f));
}

void show_binary_file(const char *name) {
    FILE *f = fopen(name, "rb");
    if (!f) {
        perror(name);
        return;
    }
    unsigned char block[256];
    uint32_t total = 0;
    uint32_t sum = 0;
    printf("%s:", name);
    // The end shows only once a read comes up short, so a 512-byte file prints 256/0 256/0 0/1,
    // while a 300-byte one prints 256/0 44/1.
    while (!feof(f)) {
        size_t n = fread(block, 1, sizeof block, f);
        // The sum wraps at 32 bits and depends on byte order: 1 then 2 gives 33, 2 then 1 gives
        // 63.
        for (size_t i = 0; i < n; i++) sum = sum * 31 + block[i];
        total += n;
        printf(" %u/%d", (unsigned)n, feof(f) != 0);
    }
    printf(" total %lu sum %08lx error %d\n", (unsigned long)total, (unsigned long)sum, ferror(f) != 0);
    fclose(f);
}

void show_settings_scan() {
    FILE *f = fopen("TEXT.TXT", "r");
    long baud = 0;
    int stop = -1;
    char port[256];
    int a = fscanf(f, "%ld", &baud);
    int b = fscanf(f, "%d", &stop);
    int c = fscanf(f, "%255s", port);
    printf("fscanf %d %d %d: %ld %d \"%s\"\n", a, b, c, baud, stop, port);
    fclose(f);
    const char *inputs[] = {"2f8,3", "com1", "ffff,3", "2f8,3x", "2f8", ",3", "3f8,4,9", ""};
    for (const char *in : inputs) {
        // Cleared for each input, so a field that was not converted prints as 0. Scanning stops at
        // the first mismatch: "com1" still converts its c as hexadecimal and gives 1 c 0, ",3"
        // gives 0 0 0, and "2f8,3x" gives 2 2f8 3 with the x unread.
        unsigned x = 0, y = 0;
        int r = sscanf(in, "%x,%x", &x, &y);
        printf("sscanf \"%s\" %d %x %x\n", in, r, x, y);
    }
    long big = 0, small = 0;
    // Wrapped to 32 bits these would read as 9600 and -1, the first a believable baud rate; the
    // line shows what is stored instead.
    int r = sscanf("4294976896 -4294967297", "%ld%ld", &big, &small);
    printf("sscanf out of range %d %ld %ld\n", r, big, small);
}

void show_stdin() {
    char word[16];
    int r = scanf("%15s", word);
    printf("scanf %d \"%s\"", r, r == 1 ? word : "");
    r = scanf("%15s", word);
    printf(" %d \"%s\"", r, r == 1 ? word : "");
    r = scanf("%15s", word);
    printf(" %d\n", r);
}

// "wb" creates the file, and an unbuffered binary block goes out in one
// write, byte for byte (no CR added, no stop at 1Ah).
void show_created_file() {
    FILE *f = fopen("NEW.BIN", "wb");
    int unbuffered = f ? setvbuf(f, nullptr, _IONBF, 0) : -1;
    size_t put = f ? fwrite("a\nb\x1a", 1, 4, f) : 0;
    int closed = f ? fclose(f) : -1;
    // Zeroed so that the four bytes printed are defined after a short read, and larger than the
    // data written so that an added CR would show as a count of 5.
    uint8_t got[8] = {};
    size_t n = 0;
    if ((f = fopen("NEW.BIN", "rb")) != nullptr) {
        n = fread(got, 1, sizeof got, f);
        fclose(f);
    }
    printf("fopen wb setvbuf %d put %d closed %d read back %d %02x%02x%02x%02x\n", unbuffered, (int)put,
           closed, (int)n, got[0], got[1], got[2], got[3]);
}

void show_errors() {
    FILE *f = fopen("NOSUCH.BIN", "rb");
    printf("fopen missing %s errno %d\n", f ? "opened" : "null", errno);
    // Both streams end in one file, so stdout's buffer goes out before anything is written to
    // stderr, or the lines would change places.
    fflush(stdout);
    fprintf(stderr, "On file %s ", "NOSUCH.BIN");
    perror("open failed");
    errno = 0;
    f = fopen("TEXT.TXT", "a");
    printf("fopen mode a %s errno %d\n", f ? "opened" : "null", errno);
    fflush(stdout);
    perror("mode");
    show_created_file();
    errno = EACCES;
    perror("\nfile read failed\n");
    printf("strerror %s|%s\n", strerror(EMFILE), strerror(999));
}

void show_heap() {
    char *rx = (char *)calloc(4096, 1);
    char *tx = (char *)calloc(4096, 1);
    int zero = 1;
    for (int i = 0; rx && tx && i < 4096; i++) zero &= rx[i] == 0 && tx[i] == 0;
    // Dirties the block before it is freed, so that the calloc below, asking for the same 4096
    // bytes as 2048 times 2, has to clear whatever it reuses.
    if (rx) memset(rx, 0x55, 4096);
    free(rx);
    char *again = (char *)calloc(2048, 2);
    int clean = again != 0;
    for (int i = 0; again && i < 4096; i++) clean &= again[i] == 0;
    free(tx);
    free(again);
    char *big = (char *)malloc(8192);
    // The last product is 4295032832, which a 32-bit size would wrap to 65536; the request has to
    // be refused, not cut down.
    printf("heap rings %d zero %d reuse clean %d merged %d zero-size %d huge %d\n", rx && tx, zero,
           clean, big != 0, calloc(0, 4) == 0, calloc(0x10000, 0x10001) == 0);
    free(big);
}

// C fixes only the sign of a comparison's result, so its size is dropped before the output is
// compared.
int sign(int v) { return v < 0 ? -1 : v > 0; }

void show_strings() {
    char pad[6];
    memset(pad, '#', sizeof pad);
    strncpy(pad, "ab", 5);
    char cut[4] = {'#', '#', '#', '#'};
    // Three characters use up the count, so cut gets no terminator and is printed one character at
    // a time, as wir#.
    strncpy(cut, "wirefeed", 3);
    char joined[16];
    strcpy(joined, "C:\\H");
    strcat(joined, "/");
    char moved[] = "abcdef";
    // Source and target overlap, upwards here and downwards below, giving ababcd and cdefef; a
    // copy started from the wrong end would repeat bytes.
    memmove(moved + 2, moved, 4);
    char back[] = "abcdef";
    memmove(back, back + 2, 4);
    printf("strings %u %d%d%d%d%d|%c%c%c%c %s %s %s %s\n", (unsigned)strlen("wirefeed"), pad[0] == 'a',
           pad[2] == 0, pad[4] == 0, pad[5] == '#', cut[3] == '#', cut[0], cut[1], cut[2], cut[3],
           joined, moved, back, strchr("2f8,3", ',') ? strchr("2f8,3", ',') : "none");
    // The last pair tells bytes compared as unsigned, where FFh is above 01h, from signed ones,
    // where it is -1 and below.
    printf("compare %d %d %d %d %d %d %d %d %d\n", sign(strcmp("com1", "com1")),
           sign(strcmp("com1", "com2")), sign(strcmp("com", "com1")), sign(strncmp("com1", "com2", 3)),
           sign(strncasecmp("COM1", "com1", 4)), sign(strncasecmp("COM1", "com2", 4)),
           sign(strncasecmp("com", "COM1", 4)), sign(strncasecmp("Com3x", "cOM3y", 4)),
           sign(memcmp("ab\xff", "ab\x01", 3)));
    printf("strtol %ld %ld %lu\n", strtol("0x2f8", 0, 16), strtol("  -42z", 0, 10),
           strtoul("ffff", 0, 16));
}

// Values beyond 32 bits clamp, with ERANGE, instead of wrapping into a
// plausible setting.
void show_number_range() {
    errno = 0;
    long a = strtol("4294967296", 0, 10);
    int ea = errno;
    // Success leaves errno alone, so it is cleared before each call, or an earlier ERANGE would be
    // reported again.
    errno = 0;
    long b = strtol("-2147483649", 0, 10);
    int eb = errno;
    errno = 0;
    unsigned long c = strtoul("4294967296", 0, 10);
    int ec = errno;
    errno = 0;
    // The minus sign is accepted and negates within unsigned long, so with 32 bits this gives
    // 4294967295 without ERANGE.
    unsigned long d = strtoul("-1", 0, 10);
    int ed = errno;
    errno = 0;
    int e = atoi("99999999999");
    int ee = errno;
    errno = 0;
    long f = strtol("-80000000", 0, 16);
    int ef = errno;
    printf("strtol range %ld %d %ld %d %lu %d %lu %d %d %d %ld %d\n", a, ea, b, eb, c, ec, d, ed, e, ee,
           f, ef);
}

void show_char_io() {
    fputs("fputs,", stdout);
    putchar('p');
    fputc('c', stdout);
    fwrite(" fwrite", 1, 7, stdout);
    puts(" puts");
    FILE *f = fopen("TEXT.TXT", "r");
    char line[8];
    char *a = fgets(line, sizeof line, f);
    printf("fgets \"%s\"", a ? a : "(null)");
    a = fgets(line, 4, f);
    printf(" \"%s\"", a ? a : "(null)");
    int c = fgetc(f);
    ungetc(c, f);
    printf(" ungetc %c %c", c, fgetc(f));
    while (fgets(line, sizeof line, f))
        ;
    printf(" end %d\n", feof(f) != 0);
    fclose(f);
}

void handler1() { printf("handler 1, no line end, flushed at exit"); }
void handler2() { printf("handler 2\n"); }
void handler3() { printf("handler 3\n"); }

}  // namespace

int main(int argc, char **argv) {
    stderr_to_stdout();
    show_formats();
    show_args(argc, argv);
    show_env();
    show_text_file();
    show_binary_file("ALL.BIN");
    show_binary_file("S512.BIN");
    show_settings_scan();
    show_stdin();
    show_errors();
    show_heap();
    show_strings();
    show_number_range();
    show_char_io();
    // Handlers run in reverse order of registration, so handler1 comes last, and its unfinished
    // line reaches the file only if stdout is flushed after the handlers.
    atexit(handler1);
    atexit(handler2);
    atexit(handler3);
    printf("main returns 7\n");
    // Returning from main acts as exit(7): the handlers run after the line above is printed, and 7
    // becomes the exit code.
    return 7;
}
