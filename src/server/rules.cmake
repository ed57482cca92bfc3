# The team server's access rules (and, later, its accounts), built on their own
# while the server's own CMakeLists is not in this tree; once it is, its
# corvane_server_lib takes these sources and this file is not used.
add_library(corvane_server_rules STATIC
  ${CMAKE_CURRENT_LIST_DIR}/access_rules.cpp ${CMAKE_CURRENT_LIST_DIR}/access_rules.h)
target_include_directories(corvane_server_rules PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(corvane_server_rules PUBLIC corvane_store Qt6::Core)
