# Compiler and linker settings shared by every target of the project.

option(ZN_WERROR "Treat warnings as errors" ON)
option(ZN_SANITIZE "Native build: AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZN_FUZZ "Native build: libFuzzer targets (clang only)" OFF)

# Project targets call this; third-party code (googletest) keeps its own flags.
function(zn_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ZN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(WIN32)
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE)
  endif()
endfunction()

if(WIN32)
  # The deliverables run on every 32-bit Windows from XP SP3 on: everything is compiled against
  # XP's headers (no newer call, no structure of a newer size), except in the folders that call
  # zn_newer_windows_api() (test programs, stand-ins, tools), which may use Vista's.
  add_compile_definitions(_WIN32_WINNT=0x0501 WINVER=0x0501)
endif()

# For a folder whose programs are no deliverable: Vista's headers and calls.
macro(zn_newer_windows_api)
  if(WIN32)
    get_directory_property(_zn_defs COMPILE_DEFINITIONS)
    list(REMOVE_ITEM _zn_defs _WIN32_WINNT=0x0501 WINVER=0x0501)
    list(APPEND _zn_defs _WIN32_WINNT=0x0600 WINVER=0x0600)
    set_directory_properties(PROPERTIES COMPILE_DEFINITIONS "${_zn_defs}")
  endif()
endmacro()

# A deliverable: a PE header that Windows XP accepts (its loader refuses a subsystem version
# above its own 5.1) and the runtime's GetTickCount64 import filled by our own slot
# (platform/win/compat/runtime_imports.cpp). RESOURCE_ONLY: the header alone.
function(zn_xp_deliverable target)
  cmake_parse_arguments(ARG "RESOURCE_ONLY" "" "" ${ARGN})
  target_link_options(${target} PRIVATE
    -Wl,--major-os-version,5,--minor-os-version,1,--major-subsystem-version,5,--minor-subsystem-version,1)
  if(NOT ARG_RESOURCE_ONLY)
    target_link_libraries(${target} PRIVATE zn_runtime_imports)
  endif()
endfunction()

if(WIN32)
  # One runtime, linked into every binary, so a folder of files runs on any Windows.
  set(ZN_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${ZN_STATIC_RUNTIME}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${ZN_STATIC_RUNTIME}")
  string(APPEND CMAKE_MODULE_LINKER_FLAGS " ${ZN_STATIC_RUNTIME}")
else()
  if(ZN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(ZN_FUZZ)
    # coverage for libFuzzer in everything the fuzz targets link
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()
