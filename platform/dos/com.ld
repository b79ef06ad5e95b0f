/* Flat .COM image: loaded at offset 100h of the PSP segment, entered at its
   first byte, so the start-up code comes first. DOS_STACK_TOP and
   DOS_STACK_RESERVE come from cmake/dos.cmake through --defsym.
   The build links with --oformat elf32-i386 and then copies the image out
   with objcopy -O binary, because ld garbage-collects sections only when it
   writes ELF; used alone (with the same --defsym), this script writes the
   .COM directly. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.wf_startup))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        *(.data .data.*)
    }
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
        _end = .;
    }
    /DISCARD/ : {
        *(.eh_frame) *(.eh_frame_hdr) *(.comment) *(.note*)
    }
}

ASSERT(__bss_end <= DOS_STACK_TOP - DOS_STACK_RESERVE,
       "the program does not fit: code, data and .bss reach into the stack reserve")
ASSERT(SIZEOF(.text) + SIZEOF(.rodata) + SIZEOF(.data) > 0, "empty image")
