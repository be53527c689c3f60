# zn_clientnet_extras: the proxy-procedure worker (commands 144/145) and the texts of the
# Windows Sockets errors shown before logon. Included from client/CMakeLists.txt.
add_library(zn_clientnet_extras STATIC
  ${CMAKE_CURRENT_LIST_DIR}/proxy_proc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_error_text.cpp
)
target_include_directories(zn_clientnet_extras PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(zn_clientnet_extras PUBLIC zn_core zn_platform proxyproc_headers PRIVATE zn_clientlog)
zn_target_defaults(zn_clientnet_extras)
