# Prints the size of a linked .COM and how much of the segment it uses, read
# from the link map: cmake -DCOM=... -DMAP=... -DSTACK_TOP=... -DSTACK_RESERVE=...
# -P com_size.cmake (the layout figures set in cmake/dos.cmake).
file(SIZE ${COM} image_bytes)
set(used "")
if(EXISTS ${MAP})
  file(STRINGS ${MAP} all_lines REGEX "^ +0x[0-9a-f]+ +__bss_end")
  if(all_lines)
    list(GET all_lines 0 line)
    string(REGEX MATCH "0x[0-9a-f]+" addr "${line}")
    math(EXPR end "${addr}" OUTPUT_FORMAT DECIMAL)
    math(EXPR heap "${STACK_TOP} - ${STACK_RESERVE} - ${end}")
    set(used ", image and .bss end at ${addr}, ${heap} bytes left for the heap")
  endif()
endif()
get_filename_component(name ${COM} NAME)
message(STATUS "${name}: ${image_bytes} bytes${used}")
