# One version number for the whole build, carried by every binary's version resource and by
# the installer package. ZN_VERSION is major.minor.patch[.build]; the installer uses the first
# three fields (the ones Windows Installer compares for an upgrade).
set(ZN_VERSION "${PROJECT_VERSION}.0" CACHE STRING "Version of the build (a.b.c or a.b.c.d)")
set(ZN_PRODUCT_NAME "VANT Client" CACHE STRING "Product name in the version resources and the package")
# Left empty: the deployment fills in its own company (the package's publisher likewise).
set(ZN_COMPANY "" CACHE STRING "Company field of the version resources and the package's publisher")

if(NOT ZN_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(\\.([0-9]+))?$")
  message(FATAL_ERROR "ZN_VERSION must be a.b.c or a.b.c.d, not '${ZN_VERSION}'")
endif()
set(ZN_VERSION_MAJOR ${CMAKE_MATCH_1})
set(ZN_VERSION_MINOR ${CMAKE_MATCH_2})
set(ZN_VERSION_PATCH ${CMAKE_MATCH_3})
set(ZN_VERSION_BUILD 0)
if(CMAKE_MATCH_5)
  set(ZN_VERSION_BUILD ${CMAKE_MATCH_5})
endif()
foreach(part MAJOR MINOR PATCH BUILD)
  if(ZN_VERSION_${part} GREATER 65535)
    message(FATAL_ERROR "ZN_VERSION: each field fits in 16 bits")
  endif()
endforeach()
if(ZN_VERSION_MAJOR GREATER 255 OR ZN_VERSION_MINOR GREATER 255)
  message(FATAL_ERROR "ZN_VERSION: the installer allows at most 255 for major and minor")
endif()
set(ZN_VERSION_FULL "${ZN_VERSION_MAJOR}.${ZN_VERSION_MINOR}.${ZN_VERSION_PATCH}.${ZN_VERSION_BUILD}")
set(ZN_VERSION_PACKAGE "${ZN_VERSION_MAJOR}.${ZN_VERSION_MINOR}.${ZN_VERSION_PATCH}")

# Gives a binary its version resource: file and product version, product name, company, a
# description and the original file name. A .rc of its own per target, generated at configure
# time (the file name comes from the target, hence file(GENERATE)).
function(zn_version_info target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(filetype VFT_APP)
  else()
    set(filetype VFT_DLL)
  endif()
  string(REPLACE "." "," numbers "${ZN_VERSION_FULL}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  file(GENERATE OUTPUT "${rc}" CONTENT
"#include <winver.h>
VS_VERSION_INFO VERSIONINFO
 FILEVERSION ${numbers}
 PRODUCTVERSION ${numbers}
 FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
 FILEFLAGS 0
 FILEOS VOS_NT_WINDOWS32
 FILETYPE ${filetype}
 FILESUBTYPE 0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904b0\"
    BEGIN
      VALUE \"CompanyName\", \"${ZN_COMPANY}\"
      VALUE \"FileDescription\", \"${description}\"
      VALUE \"FileVersion\", \"${ZN_VERSION_FULL}\"
      VALUE \"InternalName\", \"$<TARGET_FILE_BASE_NAME:${target}>\"
      VALUE \"OriginalFilename\", \"$<TARGET_FILE_NAME:${target}>\"
      VALUE \"ProductName\", \"${ZN_PRODUCT_NAME}\"
      VALUE \"ProductVersion\", \"${ZN_VERSION_FULL}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" PROPERTIES GENERATED TRUE)
endfunction()
