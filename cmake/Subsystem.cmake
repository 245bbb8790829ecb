# tintora_subsystem(NAME DEPS...): one static library per source folder.
# Public headers stand in the folder itself and are included as "NAME/header.h";
# anything under internal/ is the subsystem's own business.
function(tintora_subsystem name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# tintora_tests(NAME LIBS...): every *.cpp of the folder into one GoogleTest program.
function(tintora_tests name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${ARGN} testsupport GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    TINTORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TINTORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TINTORA_BIN=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endfunction()
