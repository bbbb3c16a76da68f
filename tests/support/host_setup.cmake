# The host set-up shared by the tests (tests/support) and the fuzz road (fuzz/): no test framework.
if(NOT TARGET kerva_host_setup)
  add_library(kerva_host_setup STATIC ${CMAKE_CURRENT_LIST_DIR}/host_setup.cpp)
  target_include_directories(kerva_host_setup PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kerva_host_setup PUBLIC zorvante_host host_imports win16 PRIVATE kerva_warnings)
endif()
