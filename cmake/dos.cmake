# DOS target: the host g++ with -m16 as freestanding C++, linked by GNU ld
# into flat .COM images (tiny model: code, data, heap and stack in one
# 64 KiB segment, loaded at 100h).
set(WF_DOS_FLAGS
  -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic -fno-pie
  -fno-stack-protector -fno-threadsafe-statics -fno-builtin -nostdlib
  -fno-jump-tables -fno-ident -Wall -Wextra -Wno-missing-field-initializers)
set(WF_DOS_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/platform/dos/com.ld)

# wf_dos_objects(target SOURCES...): an object library compiled for DOS.
function(wf_dos_objects target)
  add_library(${target} OBJECT ${ARGN})
  target_compile_options(${target} PRIVATE ${WF_DOS_FLAGS})
  target_compile_definitions(${target} PRIVATE WIREFEED_DOS=1)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/dos/include)
endfunction()

# wf_add_dos_program(NAME SOURCES... OBJECTS objlibs...): NAME.COM in the
# build directory's dos/ folder, linked with the DOS platform and runtime.
function(wf_add_dos_program name)
  cmake_parse_arguments(P "" "" "SOURCES;OBJECTS" ${ARGN})
  wf_dos_objects(${name}_objs ${P_SOURCES})
  set(objs $<TARGET_OBJECTS:${name}_objs>)
  foreach(lib ${P_OBJECTS} wf_dos_platform wf_dos_runtime)
    list(APPEND objs $<TARGET_OBJECTS:${lib}>)
  endforeach()
  set(out ${PROJECT_BINARY_DIR}/dos/${name}.COM)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/dos
    COMMAND ld -m elf_i386 -nostdlib --gc-sections -T ${WF_DOS_LINKER_SCRIPT}
            -Map=${PROJECT_BINARY_DIR}/dos/${name}.map -o ${out} ${objs}
    DEPENDS ${name}_objs ${P_OBJECTS} wf_dos_platform wf_dos_runtime ${WF_DOS_LINKER_SCRIPT}
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY WF_DOS_PROGRAMS ${out})
endfunction()
