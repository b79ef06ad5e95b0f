# DOS target: the host g++ with -m16 as freestanding C++, linked by GNU ld
# into flat .COM images (tiny model: code, data, heap and stack in one
# 64 KiB segment, loaded at 100h).
#
# The compile flags, one a line, each with what it does here. They are the
# link's flags too: with -flto the link compiles the whole program. The
# figures come from building without that one flag, measured on 2027-01-04
# by bench/dos_flags.sh (GCC 12.2, WIREFEED.COM at 24490 bytes): the bytes
# of WIREFEED.COM the flag saves and, where the hot path changes, the
# instructions per byte it saves in the replay (bench/com_replay.py: sent
# one byte per interrupt / sent in bursts, and received at fixed 8000
# where that changes too). A negative figure is a cost. Left out after
# earlier measurements: -fno-jump-tables (20 bytes larger, 3.0 / 0.2
# instructions dearer, measured before -flto), -fdata-sections and
# -fno-tree-scev-cprop (no gain once the link sees the whole program),
# -fno-tree-switch-conversion, -fno-ident, -fno-unwind-tables, -fno-pic
# (-fno-pie does its work) and -fno-builtin (-ffreestanding implies it): no
# change at all.
set(WF_DOS_FLAGS
  # What the program needs to run on DOS at all.
  -m16 # real-mode code: 16-bit segments, 32-bit operations through prefixes
  -march=i386 # 386 instructions only (the default, i686, has CMOV and more); also 52 bytes
  # No hosted library; implies -fno-builtin, so the runtime's string
  # functions stay its own. Also 232 bytes.
  -ffreestanding
  -fno-exceptions # nothing could serve one: no unwinder, no personality routine; also 12 bytes
  -fno-rtti # a polymorphic class would need type_info classes the runtime lacks; no effect today
  -fno-threadsafe-statics # a local static would call __cxa_guard_acquire, which it lacks; no effect today
  # Debian's GCC makes position-independent code by default; built so (3362
  # bytes more), the program does not start.
  -fno-pie
  -fno-stack-protector # the runtime has no __stack_chk_fail; Debian's GCC leaves it off, Ubuntu's turns it on
  # For size and speed.
  -Oz # 164 bytes against -Os; no hot-path change
  # Optimised as one program at the link (inlining, constants and unused
  # arguments across files): 3858 bytes; 9.3 / -0.3, receiving 2.1, so a
  # byte in a burst costs 0.3 instructions more with it.
  -flto
  -flto-partition=one # one unit at the link, so the image does not depend on how GCC would split the program
  -ffat-lto-objects # the objects also hold their code as compiled alone, which bench/sizes.sh reads; same image
  -mregparm=3 # arguments in registers: 108 bytes, 0 / -0.1 (the asm stubs call only void(void) functions)
  -mpreferred-stack-boundary=2 # 4-byte stack alignment instead of 16: 368 bytes, 0 / 0.1
  -fomit-frame-pointer # not implied by -Oz at -m16: 832 bytes, 4.1 / 1.0, receiving 3.0
  -fno-tree-dominator-opts # its jump threading copies code: -12 bytes, but 2.0 / 0.2, receiving 1.5
  -fno-tree-loop-im # loop-invariant motion: 72 bytes
  -fno-code-hoisting # -16 bytes, but 0 / 0, receiving 0.5
  -fno-tree-forwprop # 88 bytes, 4.0 / 0.1, receiving 1.3
  -fno-expensive-optimizations # 172 bytes, 4.0 / 0.1, receiving -0.5
  -fno-move-loop-invariants # RTL loop-invariant motion: 32 bytes, 5.0 / 0.3, receiving 1.2
  -fno-if-conversion # 36 bytes
  -fno-tree-pre # partial redundancy elimination: 0 bytes, 0 / 0.1
  -fno-partial-inlining # no inlined copy of a function's early-return test beside its out-of-line body: 12 bytes
  -fno-caller-saves # 40 bytes
  -malign-data=abi # no 32-byte alignment of arrays, for vector loads the 386 lacks: 132 bytes
  -ffunction-sections # with the link's --gc-sections, unused functions go: 36 bytes (-flto drops most itself)
  -fno-asynchronous-unwind-tables # no .eh_frame in the objects at all; com.ld would drop it from the image
  -Wall -Wextra -Wno-missing-field-initializers)

# The C runtime subset's own flags, on top of those (platform/dos/runtime),
# measured alike.
set(WF_DOS_RUNTIME_FLAGS
  # Each function saves its registers once at its entry rather than on every
  # path that needs them: 24 bytes; none of the runtime is on a hot path.
  -fno-shrink-wrap)

# bench/dos_flags.sh builds without one flag at a time; nothing else sets it.
set(WF_DOS_FLAGS_LEFT_OUT "" CACHE STRING "DOS compile flags to leave out, for measuring what each one does")
if(WF_DOS_FLAGS_LEFT_OUT)
  list(REMOVE_ITEM WF_DOS_FLAGS ${WF_DOS_FLAGS_LEFT_OUT})
  list(REMOVE_ITEM WF_DOS_RUNTIME_FLAGS ${WF_DOS_FLAGS_LEFT_OUT})
  message(STATUS "DOS build without ${WF_DOS_FLAGS_LEFT_OUT}")
endif()

# The flags are GCC's, -Oz from GCC 12 on: a compiler that lacks one stops
# the configuration here, naming it, rather than the build at the first object.
function(wf_check_dos_compiler)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 12)
    message(FATAL_ERROR "The DOS target needs GCC 12 or later (for -Oz); ${CMAKE_CXX_COMPILER} is "
      "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}. Point CMAKE_CXX_COMPILER at g++ 12 or later.")
  endif()
  include(CheckCXXCompilerFlag)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(CMAKE_REQUIRED_FLAGS -m16)
  set(CMAKE_REQUIRED_QUIET ON)
  foreach(flag ${WF_DOS_FLAGS} ${WF_DOS_RUNTIME_FLAGS})
    string(MAKE_C_IDENTIFIER "WF_DOS_TAKES${flag}" takes)
    check_cxx_compiler_flag(${flag} ${takes})
    if(NOT ${takes})
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} (${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}) "
        "does not take the DOS compile flag ${flag} (cmake/dos.cmake)")
    endif()
  endforeach()
endfunction()
wf_check_dos_compiler()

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
set(WF_DOS_LAYOUT_SYMBOLS -Wl,--defsym=DOS_STACK_TOP=${WF_DOS_STACK_TOP}
    -Wl,--defsym=DOS_STACK_RESERVE=${WF_DOS_STACK_RESERVE})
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
# The compiler driver links, since the objects hold GCC's intermediate code
# (-flto) and the last optimisation and code generation run there; -nostdlib
# keeps its start files and libraries out. ld writes ELF (NAME.elf, with
# symbols for objdump) and objcopy the flat image: ld drops unused sections
# (--gc-sections) only when its output is ELF, not with
# OUTPUT_FORMAT(binary). The link fails when
# code, data and .bss reach into the stack reserve (com.ld), or on anything
# that would need libgcc, such as 64-bit division. The size is printed after
# each link and by the dos-sizes target. With BUDGET bytes, the test
# NAME_size_budget fails once the image is larger.
function(wf_add_dos_program name)
  cmake_parse_arguments(P "" "BUDGET" "SOURCES;OBJECTS" ${ARGN})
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
    COMMAND ${CMAKE_CXX_COMPILER} ${WF_DOS_FLAGS} -nostdlib -static -Wl,--build-id=none -Wl,--gc-sections
            -Wl,--no-warn-rwx-segments -Wl,--oformat,elf32-i386 -Wl,-T,${WF_DOS_LINKER_SCRIPT}
            ${WF_DOS_LAYOUT_SYMBOLS} -Wl,-Map=${map} -o ${elf} ${objs}
    COMMAND ${CMAKE_OBJCOPY} -O binary -j .text -j .rodata -j .data ${elf} ${out}
    COMMAND ${CMAKE_COMMAND} -DCOM=${out} -DMAP=${map} ${WF_DOS_SIZE_ARGS}
    DEPENDS ${name}_objs ${libs} ${WF_DOS_LINKER_SCRIPT} ${objs}
    COMMENT "Linking ${name}.COM"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY WF_DOS_PROGRAMS ${out})
  set_property(GLOBAL APPEND PROPERTY WF_DOS_PROGRAM_TARGETS ${name})
  if(P_BUDGET)
    add_test(NAME ${name}_size_budget
      COMMAND ${CMAKE_COMMAND} -DCOM=${out} -DMAP=${map} -DBUDGET=${P_BUDGET} ${WF_DOS_SIZE_ARGS})
    set_tests_properties(${name}_size_budget PROPERTIES LABELS dos_size REQUIRED_FILES ${out})
  endif()
endfunction()

# wf_add_dos_helper(name [OBJECTS objlibs...]): a DOS program that only
# tests or benchmarks run: NAME.COM (the name in upper case, a DOS 8.3 name)
# from name.cpp in the calling directory.
function(wf_add_dos_helper name)
  string(TOUPPER ${name} com)
  wf_add_dos_program(${com} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${ARGN})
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
