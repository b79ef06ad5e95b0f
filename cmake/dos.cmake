# DOS target: the host g++ with -m16 as freestanding C++, linked by GNU ld
# into flat .COM images (tiny model: code, data, heap and stack in one
# 64 KiB segment, loaded at 100h).
#
# For size and speed: -Oz (GCC 12), arguments in registers (-mregparm=3:
# every DOS object is built with it, and the asm stubs call only functions
# without arguments), a 4-byte stack alignment instead of 16, no frame
# pointer, switches as compare chains rather than tables of 32-bit entries,
# no dominator-based jump threading, which copies code, no loop-invariant
# motion, code hoisting, tree forward propagation or final-value replacement
# of loop variables (on this code each made the image larger and the hot
# paths no faster), and data aligned as the ABI asks, not arrays to 32 bytes
# for vector loads the 386 lacks (the padding that adds between tables and
# before each section). Each was measured on WIREFEED.COM (bench/sizes.sh,
# bench/com_replay.py).
set(WF_DOS_FLAGS
  -m16 -march=i386 -Oz -mregparm=3 -mpreferred-stack-boundary=2 -fomit-frame-pointer
  -fno-tree-switch-conversion -fno-tree-dominator-opts -ffreestanding -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic -fno-pie
  -fno-stack-protector -fno-threadsafe-statics -fno-builtin -nostdlib
  -fno-tree-loop-im -fno-code-hoisting -fno-tree-forwprop -fno-tree-scev-cprop -malign-data=abi
  -fno-jump-tables -fno-ident -ffunction-sections -fdata-sections -Wall -Wextra -Wno-missing-field-initializers)
set(WF_DOS_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/platform/dos/com.ld)
set(WF_DOS_SIZE_SCRIPT ${PROJECT_SOURCE_DIR}/platform/dos/com_size.cmake)

# The memory layout of every .COM, handed to the compiler (-D), the linker
# script (--defsym) and the size report: the initial stack pointer (dword
# aligned, so the high half of ESP is zero), the bytes kept free below it
# for the stack, and the paragraphs the program needs from DOS (the whole
# segment, or stack and heap would overwrite memory DOS did not give it).
set(WF_DOS_STACK_TOP 0xFFFC)
set(WF_DOS_STACK_RESERVE 8192)
set(WF_DOS_SEGMENT_PARAGRAPHS 0x1000)
set(WF_DOS_LAYOUT_DEFINES WF_DOS_STACK_TOP=${WF_DOS_STACK_TOP} WF_DOS_STACK_RESERVE=${WF_DOS_STACK_RESERVE}
    WF_DOS_SEGMENT_PARAGRAPHS=${WF_DOS_SEGMENT_PARAGRAPHS})
set(WF_DOS_LAYOUT_SYMBOLS --defsym=DOS_STACK_TOP=${WF_DOS_STACK_TOP}
    --defsym=DOS_STACK_RESERVE=${WF_DOS_STACK_RESERVE})
set(WF_DOS_SIZE_ARGS -DSTACK_TOP=${WF_DOS_STACK_TOP} -DSTACK_RESERVE=${WF_DOS_STACK_RESERVE}
    -P ${WF_DOS_SIZE_SCRIPT})

# wf_dos_objects(target SOURCES...): an object library compiled for DOS.
function(wf_dos_objects target)
  add_library(${target} OBJECT ${ARGN})
  target_compile_options(${target} PRIVATE ${WF_DOS_FLAGS})
  target_compile_definitions(${target} PRIVATE WIREFEED_DOS=1 ${WF_DOS_LAYOUT_DEFINES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/dos/include)
endfunction()

# wf_add_dos_program(NAME SOURCES... OBJECTS objlibs...): NAME.COM in the
# build directory's dos/ folder, linked with the DOS platform and runtime.
# ld writes ELF (NAME.elf, with symbols for objdump) and objcopy the flat
# image: ld drops unused sections (--gc-sections) only when its output is
# ELF, not with OUTPUT_FORMAT(binary). The link fails when
# code, data and .bss reach into the stack reserve (com.ld), or on anything
# that would need libgcc, such as 64-bit division. The size is printed after
# each link and by the dos-sizes target.
function(wf_add_dos_program name)
  cmake_parse_arguments(P "" "" "SOURCES;OBJECTS" ${ARGN})
  wf_dos_objects(${name}_objs ${P_SOURCES})
  set(libs ${P_OBJECTS} wf_dos_platform wf_dos_runtime)
  set(objs $<TARGET_OBJECTS:${name}_objs>)
  foreach(lib ${libs})
    list(APPEND objs $<TARGET_OBJECTS:${lib}>)
  endforeach()
  set(out ${PROJECT_BINARY_DIR}/dos/${name}.COM)
  set(map ${PROJECT_BINARY_DIR}/dos/${name}.map)
  set(elf ${PROJECT_BINARY_DIR}/dos/${name}.elf)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/dos
    COMMAND ${CMAKE_LINKER} -m elf_i386 -nostdlib --gc-sections --no-warn-rwx-segments --oformat elf32-i386
            -T ${WF_DOS_LINKER_SCRIPT} ${WF_DOS_LAYOUT_SYMBOLS} -Map=${map} -o ${elf} ${objs}
    COMMAND ${CMAKE_OBJCOPY} -O binary -j .text -j .rodata -j .data ${elf} ${out}
    COMMAND ${CMAKE_COMMAND} -DCOM=${out} -DMAP=${map} ${WF_DOS_SIZE_ARGS}
    DEPENDS ${name}_objs ${libs} ${WF_DOS_LINKER_SCRIPT} ${objs}
    COMMENT "Linking ${name}.COM"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY WF_DOS_PROGRAMS ${out})
  set_property(GLOBAL APPEND PROPERTY WF_DOS_PROGRAM_TARGETS ${name})
endfunction()

# dos-sizes: prints the size of every .COM, once all directories have added
# theirs.
function(wf_define_dos_sizes)
  get_property(programs GLOBAL PROPERTY WF_DOS_PROGRAMS)
  get_property(targets GLOBAL PROPERTY WF_DOS_PROGRAM_TARGETS)
  set(commands)
  foreach(com ${programs})
    string(REGEX REPLACE "\\.COM$" ".map" map ${com})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -DCOM=${com} -DMAP=${map} ${WF_DOS_SIZE_ARGS})
  endforeach()
  add_custom_target(dos-sizes ${commands} VERBATIM)
  if(targets)
    add_dependencies(dos-sizes ${targets})
  endif()
endfunction()
cmake_language(DEFER CALL wf_define_dos_sizes)
