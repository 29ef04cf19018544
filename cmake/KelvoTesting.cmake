# The folders whose tests are built; the ThreadSanitizer run of CI builds only the threaded ones.
set(KELVO_TEST_FOLDERS "" CACHE STRING "Build the tests of these subsystem folders only (empty: all)")
if(KELVO_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Every test program, so a run can build its tests alone (cmake --build ... --target kelvo_tests).
  add_custom_target(kelvo_tests)
endif()

# kelvo_add_test(<name> SOURCES <files...> LIBS <targets...> [LABEL <label>] [TIMEOUT <seconds>])
# Builds one GoogleTest executable and registers each of its tests with CTest, labelled with the
# subsystem folder it tests (ctest -L hal). TIMEOUT replaces the run's default hang limit for the
# program's tests.
function(kelvo_add_test name)
  if(NOT KELVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(kelvo_tests ${name})
  # CTest starts a test program once per test. Linked position-dependent, the program's data needs no
  # relocation at start: in a sanitized build of a folder's tests that start-up otherwise costs more
  # than many of the tests themselves.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  if(KELVO_SANITIZE OR KELVO_TSAN)
    # The test files are most of a sanitized build's compile time; at -Og they compile in about half
    # the time of -O1 and still run their own loops optimised. The code they drive (the libraries,
    # the test support's fakes and simulations) keeps the build's level.
    target_compile_options(${name} PRIVATE -Og)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(KELVO_TSAN)
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/TsanSuppressions.cpp")
  endif()
  if(KELVO_SANITIZE)
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/LeakSuppressions.cpp")
  endif()
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${ARG_LABEL}")
  if(ARG_TIMEOUT)
    # A long test starts first: started last, it alone would stretch the run's end.
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT} COST 1000)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# kelvo_add_subsystem(<target> [LIBS <public deps...>] [TEST_LIBS <extra test deps...>]
#                     [LONG_TESTS <tests...>] [OWN_PROGRAM <tests...>]
#                     [LIBRARY_UNBATCHED] [TEST_BATCHES] [UNBATCHED <sources...>])
# One library per subsystem folder: src/*.cpp with include/ public and src/ private; tests/support/*.cpp
# is a library shared by the folder's tests. The tests/*Test.cpp of a folder are linked into one test
# program, <target>_tests: one link instead of one per file, and CTest still runs each test in a
# process of its own. A test file keeps a program of its own, named after it, when it is listed in
# OWN_PROGRAM (it sets something for its whole process, such as a Qt application object or the
# sanitizer's options, or looks for its program file by name) or in LONG_TESTS: CPU-bound runs that
# take minutes alone in a sanitized build and several times that on a machine busy with other tests,
# so their tests get a hang limit of 30 minutes.
# Whether sources are compiled in batches (a unity build) is the builder's choice: -DCMAKE_UNITY_BUILD=ON
# batches every target that does not refuse it, as CI's build does; without it each file compiles on its
# own, so that an edit recompiles that file alone. Batched, the library's and the test support's
# sources are compiled eight to a source: they include the same heavy headers (Boost, cpprestsdk,
# OpenCV), which are then parsed, instantiated and optimised once per batch instead of once per file.
# LIBRARY_UNBATCHED keeps a library's sources apart, for a library whose files keep many helpers of the
# same names. The shared test program's files are batched too, six to a source, in a folder that says
# TEST_BATCHES: its test files keep their helpers' names apart. The test files of other folders and
# the programs of one test file are never batched. UNBATCHED names sources (of src/, tests/ or
# tests/support/) that are compiled alone: a helper of theirs has the name of another file's, or
# what they define must reach only the programs that link them. A name in UNBATCHED, OWN_PROGRAM or
# LONG_TESTS that matches no file of the folder fails the configuration.
function(kelvo_add_subsystem target)
  cmake_parse_arguments(ARG "TEST_BATCHES;LIBRARY_UNBATCHED" "" "LIBS;TEST_LIBS;LONG_TESTS;OWN_PROGRAM;UNBATCHED" ${ARGN})
  # A renamed or removed file must not leave its name behind in an exception list.
  foreach(source_name IN LISTS ARG_UNBATCHED)
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/src/${source_name}.cpp"
       AND NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tests/${source_name}.cpp"
       AND NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/${source_name}.cpp")
      message(FATAL_ERROR "${target}: UNBATCHED names ${source_name}, but there is no ${source_name}.cpp "
        "in ${CMAKE_CURRENT_SOURCE_DIR}/src, tests or tests/support")
    endif()
  endforeach()
  foreach(list_name IN ITEMS OWN_PROGRAM LONG_TESTS)
    foreach(test_name IN LISTS ARG_${list_name})
      if(NOT test_name MATCHES "Test$" OR NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tests/${test_name}.cpp")
        message(FATAL_ERROR "${target}: ${list_name} names ${test_name}, but ${CMAKE_CURRENT_SOURCE_DIR}/tests "
          "has no test file ${test_name}.cpp (test files are named *Test.cpp)")
      endif()
    endforeach()
  endforeach()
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
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_LIBRARY_UNBATCHED)
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
  foreach(source_name IN LISTS ARG_UNBATCHED)
    set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/src/${source_name}.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/tests/${source_name}.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/${source_name}.cpp" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()

  if(NOT KELVO_BUILD_TESTS)
    return()
  endif()
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(tests_built TRUE)
  if(KELVO_TEST_FOLDERS AND NOT folder IN_LIST KELVO_TEST_FOLDERS)
    set(tests_built FALSE)
  endif()
  # The folder's test data by absolute path (__FILE__ may be relative under a compiler cache).
  set(test_data_definition "KELVO_TEST_DATA_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/tests/data\"")
  file(GLOB support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp")
  set(support_target "")
  if(support)
    set(support_target ${target}_testsupport)
    add_library(${support_target} STATIC ${support})
    set_target_properties(${support_target} PROPERTIES UNITY_BUILD_BATCH_SIZE 8)
    target_include_directories(${support_target} PUBLIC
      "${CMAKE_CURRENT_SOURCE_DIR}/tests/support" "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${support_target} PUBLIC ${target} ${ARG_TEST_LIBS} GTest::gmock GTest::gtest)
    target_compile_definitions(${support_target} PRIVATE "${test_data_definition}")
    if(NOT tests_built)
      # Other folders' tests may use this support (a log capture, a simulated board): it is there
      # for them, and built only when one of them links it.
      set_target_properties(${support_target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endif()
  if(NOT tests_built)
    return()
  endif()

  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*Test.cpp")
  set(shared_tests "")
  set(own_tests "")
  foreach(test_source IN LISTS tests)
    get_filename_component(test_name ${test_source} NAME_WE)
    # Which program holds a test file, for kelvo_test_program().
    if(test_name IN_LIST ARG_LONG_TESTS OR test_name IN_LIST ARG_OWN_PROGRAM)
      list(APPEND own_tests ${test_source})
      set_property(GLOBAL PROPERTY KELVO_PROGRAM_OF_${test_name} ${test_name})
    else()
      list(APPEND shared_tests ${test_source})
      set_property(GLOBAL PROPERTY KELVO_PROGRAM_OF_${test_name} ${target}_tests)
    endif()
  endforeach()
  set(programs "")
  if(shared_tests)
    list(APPEND programs ${target}_tests)
    kelvo_add_test(${target}_tests SOURCES ${shared_tests} LIBS ${target} ${support_target} ${ARG_TEST_LIBS}
      LABEL ${folder})
    if(ARG_TEST_BATCHES)
      # The folder's test files instantiate the same templates (GoogleTest's, the folder's types);
      # compiled a few files at a time, each is optimised and instrumented once per batch instead of
      # once per file. GCC's warning about a type of an anonymous namespace used as a base in an
      # included file concerns headers; the included test files of a batch are each compiled once.
      set_target_properties(${target}_tests PROPERTIES UNITY_BUILD_BATCH_SIZE 6)
      target_compile_options(${target}_tests PRIVATE
        $<$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>:-Wno-subobject-linkage>)
    else()
      set_target_properties(${target}_tests PROPERTIES UNITY_BUILD OFF)
    endif()
  endif()
  foreach(test_source IN LISTS own_tests)
    get_filename_component(test_name ${test_source} NAME_WE)
    set(timeout "")
    if(test_name IN_LIST ARG_LONG_TESTS)
      set(timeout 1800)
    endif()
    list(APPEND programs ${test_name})
    kelvo_add_test(${test_name} SOURCES ${test_source} LIBS ${target} ${support_target} ${ARG_TEST_LIBS}
      LABEL ${folder} TIMEOUT ${timeout})
    # One test file: nothing to batch it with but the sanitizer's settings for its process.
    set_target_properties(${test_name} PROPERTIES UNITY_BUILD OFF)
  endforeach()
  foreach(program IN LISTS programs)
    target_include_directories(${program} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
      "${CMAKE_CURRENT_SOURCE_DIR}/tests/support")
    target_compile_definitions(${program} PRIVATE "${test_data_definition}")
  endforeach()
endfunction()

# kelvo_test_program(<variable> <test>)
# Sets <variable> to the test program that holds the test file <test> (its name without .cpp), or to
# an empty text when that test is not built.
function(kelvo_test_program variable test)
  get_property(program GLOBAL PROPERTY KELVO_PROGRAM_OF_${test})
  if(program AND NOT TARGET ${program})
    set(program "")
  endif()
  set(${variable} "${program}" PARENT_SCOPE)
endfunction()

# kelvo_program_under_test(<program> <test> <definition>)
# A program that its program tests start as a child process: under ThreadSanitizer it carries the
# tests' third-party suppressions, and the test program that holds <test>, when built, gets the
# program's path as <definition> and builds after it.
function(kelvo_program_under_test program test definition)
  if(KELVO_TSAN)
    target_sources(${program} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/TsanSuppressions.cpp")
  endif()
  kelvo_test_program(test_program ${test})
  if(test_program)
    add_dependencies(${test_program} ${program})
    target_compile_definitions(${test_program} PRIVATE ${definition}="$<TARGET_FILE:${program}>")
  endif()
endfunction()
