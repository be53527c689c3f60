# zn_clientsecurity: the certificate check of command 126 through ZSSL.dll, loaded at run
# time from the program folder. Included from client/CMakeLists.txt.
add_library(zn_clientsecurity STATIC ${CMAKE_CURRENT_LIST_DIR}/security_check.cpp)
target_include_directories(zn_clientsecurity PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(zn_clientsecurity PUBLIC zn_platform PRIVATE zssl_headers zn_clientlog
  zn_string_ids)
zn_target_defaults(zn_clientsecurity)
