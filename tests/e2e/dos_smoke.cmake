# The real-mode platform on DOS: DOSPLAT.COM checks the platform operations,
# DOSSMOKE.COM sends 64 KiB through the interrupt-driven driver on COM1.
wf_add_dos_program(DOSPLAT SOURCES ${CMAKE_CURRENT_LIST_DIR}/dos_smoke_platform.cpp)

if(WIREFEED_DOSBOX_TESTS)
  wf_dosbox_test(dos_platform_dosbox ${CMAKE_CURRENT_LIST_DIR}/dos_smoke_platform.py
    ${PROJECT_BINARY_DIR}/dos/DOSPLAT.COM)
endif()
