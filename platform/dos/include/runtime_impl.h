// DOS target: the C library subset of platform/dos/runtime. The declarations
// follow the C library's own, so that code written against it compiles
// unchanged. Under -m16, int, long, size_t and pointers are all 32 bits.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/dos/runtime/wf_errno.h"

#ifndef EOF
#define EOF (-1)
#endif

#define ENOENT WF_ENOENT
#define EIO WF_EIO
#define EBADF WF_EBADF
#define ENOMEM WF_ENOMEM
#define EACCES WF_EACCES
#define EEXIST WF_EEXIST
#define EXDEV WF_EXDEV
#define ENODEV WF_ENODEV
#define EINVAL WF_EINVAL
#define EMFILE WF_EMFILE
#define ENOSPC WF_ENOSPC
#define EROFS WF_EROFS
#define ERANGE WF_ERANGE
#define ENAMETOOLONG WF_ENAMETOOLONG

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

#define BUFSIZ 512
#define FOPEN_MAX 7
#define _IONBF 2

typedef struct wf_stream FILE;

extern "C" {

extern int errno;

extern FILE *stdin;
extern FILE *stdout;
extern FILE *stderr;

int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int fprintf(FILE *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int vprintf(const char *fmt, va_list ap);
int vfprintf(FILE *f, const char *fmt, va_list ap);
int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);

int scanf(const char *fmt, ...) __attribute__((format(scanf, 1, 2)));
int fscanf(FILE *f, const char *fmt, ...) __attribute__((format(scanf, 2, 3)));
int sscanf(const char *s, const char *fmt, ...) __attribute__((format(scanf, 2, 3)));
int vfscanf(FILE *f, const char *fmt, va_list ap);
int vsscanf(const char *s, const char *fmt, va_list ap);

FILE *fopen(const char *name, const char *mode);
int fclose(FILE *f);
int fflush(FILE *f);
size_t fread(void *buf, size_t size, size_t n, FILE *f);
size_t fwrite(const void *buf, size_t size, size_t n, FILE *f);
int setvbuf(FILE *f, char *buf, int mode, size_t size);
int fgetc(FILE *f);
int getc(FILE *f);
int ungetc(int c, FILE *f);
char *fgets(char *buf, int size, FILE *f);
int fputc(int c, FILE *f);
int putc(int c, FILE *f);
int putchar(int c);
int fputs(const char *s, FILE *f);
int puts(const char *s);
int feof(FILE *f);
int ferror(FILE *f);
void clearerr(FILE *f);
void perror(const char *s);

char *strerror(int e);
char *getenv(const char *name);
int atexit(void (*fn)(void));
void exit(int code) __attribute__((noreturn));
void _exit(int code) __attribute__((noreturn));
void *malloc(size_t n);
void *calloc(size_t n, size_t size);
void free(void *p);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);
int atoi(const char *s);
long atol(const char *s);

size_t strlen(const char *s);
char *strcpy(char *d, const char *s);
char *strncpy(char *d, const char *s, size_t n);
char *strcat(char *d, const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
void *memcpy(void *d, const void *s, size_t n);
void *memmove(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);

int isspace(int c);
int isdigit(int c);
int isxdigit(int c);
int isalpha(int c);
int isupper(int c);
int islower(int c);
int toupper(int c);
int tolower(int c);

// Whether the stream is the console's output device (not a file, not
// another device).
int wf_is_console_output(FILE *f);
// The size of a file opened for reading and not read yet; -1 for a device.
long wf_file_size(FILE *f);
// Find-first for a pattern (* and ? in its last part), find-next for null:
// the name of the next normal file that matches, without its directory, or
// null when there is none. The name holds until the next call.
const char *wf_find_file(const char *pattern);

// Called by the start-up code once segments, stack and .bss are set up:
// builds argc/argv from the command tail, runs main and exits with its result.
void dos_runtime_main(void) __attribute__((noreturn));
}
