# cmake -DDEF=<exports .def> -DOUT=<linker script> -P DelayKeep.cmake
# ld keeps an import library member's call stub only when something names the stub itself,
# and code compiled for a DLL names only the address slot (__imp_...). A delay library's slot
# starts out pointing at that stub, so without it the first call jumps to 0: the script
# written here names the stub of every function the DLL exports (EXTERN), so ld keeps them.
file(STRINGS "${DEF}" lines)
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]+([^ \t@]+)(@[0-9]+)?[ \t]*(@[0-9]+)?[ \t]*(DATA)?[ \t]*$")
    if(NOT CMAKE_MATCH_4)
      # the 32-bit C names start with an underscore; a decorated stdcall name keeps its @bytes
      string(APPEND names " \"_${CMAKE_MATCH_1}${CMAKE_MATCH_2}\"")
    endif()
  endif()
endforeach()
file(WRITE "${OUT}" "EXTERN(${names} )\n")
