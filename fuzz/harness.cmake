# The fuzz harness (road and row checks, the fixture set) as a library, for the fuzz targets and
# the reliability tests alike.
include(${PROJECT_SOURCE_DIR}/tests/support/host_setup.cmake)
if(NOT TARGET kerva_fuzz_harness)
  add_library(kerva_fuzz_harness STATIC
    ${PROJECT_SOURCE_DIR}/fuzz/road.cpp ${PROJECT_SOURCE_DIR}/fuzz/rows.cpp ${PROJECT_SOURCE_DIR}/fuzz/fixtures.cpp)
  target_include_directories(kerva_fuzz_harness PUBLIC ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(kerva_fuzz_harness
    PUBLIC kerva_host_setup zorvante_host kerva_plugin kerva_render kerva_targa host_imports win16 kerva_tga_writer
    PRIVATE kerva_warnings)
endif()
