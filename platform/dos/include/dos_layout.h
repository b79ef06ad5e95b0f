// The memory layout of a wirefeed .COM program (tiny model, one 64 KiB
// segment): PSP at 0, image from 100h (code, read-only data, data, .bss),
// then the heap up to the stack reserve, the stack at the top.
#pragma once

#include <stdint.h>

extern "C" {
// First byte after .bss, where the heap may begin (set by com.ld).
extern char __bss_end[];
}

// The figures are set once, in cmake/dos.cmake, which also hands them to
// com.ld and to the start-up code.
#if !defined(WF_DOS_STACK_TOP) || !defined(WF_DOS_STACK_RESERVE) || !defined(WF_DOS_SEGMENT_PARAGRAPHS)
#error "the DOS memory layout comes from cmake/dos.cmake (wf_dos_objects)"
#endif

// Initial stack pointer: dword aligned, high half of ESP zero.
constexpr uint32_t DOS_STACK_TOP = WF_DOS_STACK_TOP;
// Kept free for the stack below DOS_STACK_TOP; com.ld refuses an image whose
// .bss reaches into it.
constexpr uint32_t DOS_STACK_RESERVE = WF_DOS_STACK_RESERVE;
// The heap may use [__bss_end, DOS_HEAP_LIMIT).
constexpr uint32_t DOS_HEAP_LIMIT = DOS_STACK_TOP - DOS_STACK_RESERVE;
// Paragraphs the program needs from DOS: the whole segment.
constexpr uint16_t DOS_SEGMENT_PARAGRAPHS = WF_DOS_SEGMENT_PARAGRAPHS;

static_assert(DOS_STACK_TOP % 4 == 0 && DOS_STACK_TOP < 0x10000, "stack top inside the segment");
static_assert(DOS_HEAP_LIMIT > 0x100, "the reserve leaves room for the image");
