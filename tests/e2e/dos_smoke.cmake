# The real-mode platform on DOS: DOSPLAT.COM checks the platform operations,
# DOSSMOKE.COM sends 64 KiB through the interrupt-driven driver on COM1.
wf_add_dos_program(DOSPLAT SOURCES ${CMAKE_CURRENT_LIST_DIR}/dos_smoke_platform.cpp)

if(WIREFEED_DOSBOX_TESTS)
  wf_dosbox_test(dos_platform_dosbox ${CMAKE_CURRENT_LIST_DIR}/dos_smoke_platform.py
    ${PROJECT_BINARY_DIR}/dos/DOSPLAT.COM)
endif()

wf_add_dos_program(DOSSMOKE SOURCES ${CMAKE_CURRENT_LIST_DIR}/dos_smoke.cpp OBJECTS wf_serial_dos wf_tick_dos)

if(WIREFEED_DOSBOX_TESTS)
  wf_dosbox_test(dos_smoke_dosbox ${CMAKE_CURRENT_LIST_DIR}/dos_smoke.py
    ${PROJECT_BINARY_DIR}/dos/DOSSMOKE.COM)
  set_tests_properties(dos_smoke_dosbox PROPERTIES REQUIRED_FILES ${PROJECT_BINARY_DIR}/tools/wirefeed-receiver)
endif()

wf_add_dos_program(DOSLOW SOURCES ${CMAKE_CURRENT_LIST_DIR}/dos_smoke_lowmem.cpp)

if(WIREFEED_DOSBOX_TESTS)
  wf_dosbox_test(dos_lowmem_dosbox ${CMAKE_CURRENT_LIST_DIR}/dos_smoke_lowmem.py
    ${PROJECT_BINARY_DIR}/dos/DOSLOW.COM ${PROJECT_BINARY_DIR}/dos/DOSPLAT.COM)
endif()
