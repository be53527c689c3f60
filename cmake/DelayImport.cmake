# Delay-import libraries (dlltool --output-delaylib): a program linked with one maps the DLL
# at its first call into it instead of at the program's start. Calls only: a DLL whose data
# a program imports cannot be delayed this way. A program links both the library
# (ZN_DELAY_LIB_<name>) and the linker script that keeps its call stubs
# (ZN_DELAY_KEEP_<name>, see DelayKeep.cmake).
find_program(ZN_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)

# A DLL built here: ld writes its exports (.def) when it links it, dlltool makes the delay
# library from them; the target that makes both files is <target>_delay.
function(zn_delay_library dll)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${dll}.def)
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${dll}_delay.a)
  set(keep ${CMAKE_CURRENT_BINARY_DIR}/${dll}_delay_keep.ld)
  target_link_options(${dll} PRIVATE -Wl,--output-def,${def})
  add_custom_command(OUTPUT ${lib} ${keep}
    COMMAND ${ZN_DLLTOOL} --input-def ${def} --dllname ${dll}.dll --output-delaylib ${lib}
    COMMAND ${CMAKE_COMMAND} -DDEF=${def} -DOUT=${keep} -P ${CMAKE_SOURCE_DIR}/cmake/DelayKeep.cmake
    DEPENDS ${dll} ${CMAKE_SOURCE_DIR}/cmake/DelayKeep.cmake VERBATIM)
  add_custom_target(${dll}_delay DEPENDS ${lib} ${keep})
  set(ZN_DELAY_LIB_${dll} ${lib} CACHE INTERNAL "")
  set(ZN_DELAY_KEEP_${dll} ${keep} CACHE INTERNAL "")
endfunction()

# A system DLL: the functions a program calls, by their decorated names (Name@bytes); the
# DLL is asked for them by their plain names.
function(zn_delay_system_library dll)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${dll}_delay.def)
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${dll}_delay.a)
  set(keep ${CMAKE_CURRENT_BINARY_DIR}/${dll}_delay_keep.ld)
  list(JOIN ARGN "\n" names)
  # written only when it changes, so a new configure does not make the programs link again
  file(GENERATE OUTPUT ${def} CONTENT "LIBRARY ${dll}.dll\nEXPORTS\n${names}\n")
  list(TRANSFORM ARGN REPLACE "^(.+)$" "\"_\\1\"" OUTPUT_VARIABLE stubs)
  list(JOIN stubs " " stubs)
  file(GENERATE OUTPUT ${keep} CONTENT "EXTERN( ${stubs} )\n")
  add_custom_command(OUTPUT ${lib}
    COMMAND ${ZN_DLLTOOL} --kill-at --input-def ${def} --dllname ${dll}.dll --output-delaylib ${lib}
    DEPENDS ${def} VERBATIM)
  add_custom_target(${dll}_delay DEPENDS ${lib})
  set(ZN_DELAY_LIB_${dll} ${lib} CACHE INTERNAL "")
  set(ZN_DELAY_KEEP_${dll} ${keep} CACHE INTERNAL "")
endfunction()
