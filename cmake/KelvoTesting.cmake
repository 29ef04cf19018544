if(KELVO_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# kelvo_add_test(<name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable and registers each of its tests with CTest.
function(kelvo_add_test name)
  if(NOT KELVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(KELVO_TSAN)
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/TsanSuppressions.cpp")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# kelvo_add_subsystem(<target> [LIBS <public deps...>] [TEST_LIBS <extra test deps...>])
# One library per subsystem folder: src/*.cpp with include/ public and src/ private. Each
# tests/*Test.cpp becomes its own test program; tests/support/*.cpp is shared by them.
function(kelvo_add_subsystem target)
  cmake_parse_arguments(ARG "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(NOT sources)
    # A folder that has no sources yet offers its headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})

  if(NOT KELVO_BUILD_TESTS)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp")
  set(support_target "")
  if(support)
    set(support_target ${target}_testsupport)
    add_library(${support_target} STATIC ${support})
    target_include_directories(${support_target} PUBLIC
      "${CMAKE_CURRENT_SOURCE_DIR}/tests/support" "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${support_target} PUBLIC ${target} ${ARG_TEST_LIBS} GTest::gmock GTest::gtest)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*Test.cpp")
  foreach(test_source IN LISTS tests)
    get_filename_component(test_name ${test_source} NAME_WE)
    kelvo_add_test(${test_name} SOURCES ${test_source} LIBS ${target} ${support_target} ${ARG_TEST_LIBS})
    target_include_directories(${test_name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
      "${CMAKE_CURRENT_SOURCE_DIR}/tests/support")
  endforeach()
endfunction()
