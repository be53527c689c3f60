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
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0600 WINVER=0x0600)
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
