# Shared build rules of every target.

set(QUARN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
# The test build of `make test` (and so CI) with GCC takes a warning as an
# error: a new warning fails it. The clang builds (sanitizers, fuzzing) warn
# about other things and leave it off.
if(CMAKE_BUILD_TYPE STREQUAL "Test" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(quarn_werror_default ON)
else()
  set(quarn_werror_default OFF)
endif()
option(QUARN_WARNINGS_AS_ERRORS "Compile with -Werror (default: the GCC Test build)" ${quarn_werror_default})
if(QUARN_WARNINGS_AS_ERRORS)
  list(APPEND QUARN_WARNINGS -Werror)
endif()

function(quarn_warnings target)
  target_compile_options(${target} PRIVATE ${QUARN_WARNINGS})
endfunction()

# quarn_library(<target> SOURCES ... [DEPS ...])
# A library in libs/<name>: headers under include/, sources under src/.
function(quarn_library target)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${Q_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${target} PUBLIC ${Q_DEPS} PRIVATE ${Q_PRIVATE_DEPS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  quarn_warnings(${target})
endfunction()

# quarn_test(<target> LABEL <label> [UNIT] [EACH_TEST] [SHARDS <n>] [TIMEOUT <s>] [COST <s>] [WRAPPER <script>]
#            SOURCES ... DEPS ... [DEFINITIONS ...] [ENVIRONMENT ...] [LONG_TESTS ...]
#            [FIXTURES_REQUIRED ...] [DEPENDS ...])
# One GoogleTest binary, registered with CTest under its label. UNIT adds the
# label `unit` (the fast inner loop, `make unit`): only for binaries that run no
# TeX engine, browser, window or network beyond loopback, and take seconds.
# EACH_TEST makes every test of the binary its own CTest test, named
# `<target>.<Suite>.<Test>`, so that CTest runs them side by side: for binaries
# whose tests wait on engines, git or other programs for many seconds; without
# it the binary is one CTest test, which is cheaper where the tests take
# milliseconds or share a costly per-process fixture (each CTest test starts
# the binary again, and builds its fixtures again): a binary whose tests take
# a second or two in all is one test, or a few SHARDS. TIMEOUT (default 300) holds for each CTest test.
# SHARDS splits a binary that is not EACH_TEST into <n> CTest tests
# `<target>.shard<i>` (GoogleTest's own sharding): each process builds the
# binary's shared fixtures once for its share of the tests.
# COST is the seconds a CTest test of the binary is expected to take: in a
# build folder where CTest has no timings of an earlier run yet (a clean
# checkout), it starts the costliest tests first, so that a long one does not
# begin last and hold up the whole run. Default: 1 for a whole binary (it runs
# many tests), 0 for a test of an EACH_TEST binary. LONG_TESTS names tests of
# an EACH_TEST binary (`Suite.Test`) that take seconds whatever the machine
# (waits they need, many processes): they get a cost of 10.
# FULL_RUN_TESTS names tests (`Suite.Test`) of a UNIT binary that is not
# EACH_TEST which take seconds whatever the machine (many rounds of a race):
# they run apart, as the CTest test `<target>.full_run` without the label
# `unit`, so `make unit` leaves them to the full run.
# With WRAPPER CTest runs `<script> <binary> ...` (the listing of the tests too).
# DEFINITIONS are the binary's compile definitions; ENVIRONMENT (`NAME=value`
# entries, generator expressions allowed) and FIXTURES_REQUIRED apply to its
# tests; DEPENDS names targets built before it.
function(quarn_test target)
  if(NOT QUARN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(Q "UNIT;EACH_TEST" "LABEL;TIMEOUT;COST;WRAPPER;SHARDS"
    "SOURCES;DEPS;DEFINITIONS;ENVIRONMENT;FIXTURES_REQUIRED;DEPENDS;LONG_TESTS;FULL_RUN_TESTS" ${ARGN})
  add_executable(${target} ${Q_SOURCES})
  target_link_libraries(${target} PRIVATE ${Q_DEPS} quarn_test_main GTest::gtest GTest::gmock)
  if(Q_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${Q_DEFINITIONS})
  endif()
  if(Q_DEPENDS)
    add_dependencies(${target} ${Q_DEPENDS})
  endif()
  quarn_warnings(${target})
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  # Stacks of finished threads are kept for new ones instead of being unmapped
  # and mapped again (glibc keeps 40 MiB of them by default): every App of a
  # test starts a few dozen pool threads, and fresh stacks cost page faults.
  list(PREPEND Q_ENVIRONMENT GLIBC_TUNABLES=glibc.pthread.stack_cache_size=1073741824)
  if(NOT DEFINED Q_COST)
    if(Q_EACH_TEST)
      set(Q_COST 0)
    else()
      set(Q_COST 1)
    endif()
  endif()
  set(labels ${Q_LABEL})
  # The `unit` tests run no TeX program: the guard library ends one that starts one.
  set(unit_environment ${Q_ENVIRONMENT})
  if(Q_UNIT)
    list(APPEND labels unit)
    add_dependencies(unit_tests ${target})
    if(TARGET quarn_unit_no_tex)
      add_dependencies(${target} quarn_unit_no_tex)
      list(APPEND unit_environment LD_PRELOAD=$<TARGET_FILE:quarn_unit_no_tex>)
    endif()
  endif()
  if(NOT Q_EACH_TEST)
    set(full_run_filter "")
    if(Q_FULL_RUN_TESTS)
      list(JOIN Q_FULL_RUN_TESTS ":" full_run_filter)
    endif()
    set(names ${target})
    if(Q_SHARDS)
      set(names "")
      math(EXPR last "${Q_SHARDS} - 1")
      foreach(i RANGE ${last})
        list(APPEND names ${target}.shard${i})
      endforeach()
    endif()
    set(index 0)
    foreach(name IN LISTS names)
      if(Q_WRAPPER)
        add_test(NAME ${name} COMMAND ${Q_WRAPPER} $<TARGET_FILE:${target}>)
      else()
        add_test(NAME ${name} COMMAND ${target})
      endif()
      set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${Q_TIMEOUT} COST ${Q_COST})
      set(environment ${unit_environment})
      if(full_run_filter)
        list(APPEND environment "GTEST_FILTER=-${full_run_filter}")
      endif()
      if(Q_SHARDS)
        list(APPEND environment GTEST_TOTAL_SHARDS=${Q_SHARDS} GTEST_SHARD_INDEX=${index})
        math(EXPR index "${index} + 1")
      endif()
      if(environment)
        set_property(TEST ${name} PROPERTY ENVIRONMENT ${environment})
      endif()
      if(Q_FIXTURES_REQUIRED)
        set_property(TEST ${name} PROPERTY FIXTURES_REQUIRED ${Q_FIXTURES_REQUIRED})
      endif()
    endforeach()
    if(full_run_filter)
      set(name ${target}.full_run)
      if(Q_WRAPPER)
        add_test(NAME ${name} COMMAND ${Q_WRAPPER} $<TARGET_FILE:${target}>)
      else()
        add_test(NAME ${name} COMMAND ${target})
      endif()
      set_tests_properties(${name} PROPERTIES LABELS "${Q_LABEL}" TIMEOUT ${Q_TIMEOUT} COST 10
        ENVIRONMENT "${Q_ENVIRONMENT};GTEST_FILTER=${full_run_filter}")
      if(Q_FIXTURES_REQUIRED)
        set_property(TEST ${name} PROPERTY FIXTURES_REQUIRED ${Q_FIXTURES_REQUIRED})
      endif()
    endif()
    return()
  endif()
  if(Q_WRAPPER)
    # GoogleTest's discovery runs the listing and every test through it.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${Q_WRAPPER})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${target}." TEST_LIST ${target}_TESTS NO_PRETTY_VALUES)
  # The discovered tests get their properties from a file CTest reads after the
  # discovery's (gtest_discover_tests passes its PROPERTIES on as one flat
  # list, which splits list values such as two labels).
  set(props_text " LABELS [==[${labels}]==] TIMEOUT ${Q_TIMEOUT} COST ${Q_COST}")
  if(unit_environment)
    string(APPEND props_text " ENVIRONMENT [==[${unit_environment}]==]")
  endif()
  if(Q_FIXTURES_REQUIRED)
    string(APPEND props_text " FIXTURES_REQUIRED [==[${Q_FIXTURES_REQUIRED}]==]")
  endif()
  set(props_content "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES${props_text})\nendif()\n")
  foreach(name IN LISTS Q_LONG_TESTS)
    # (CTest reads the file without the policies that let if() take IN_LIST.)
    string(APPEND props_content "list(FIND ${target}_TESTS [==[${target}.${name}]==] found)\n"
      "if(NOT found EQUAL -1)\n  set_tests_properties([==[${target}.${name}]==] PROPERTIES COST 10)\nendif()\n")
  endforeach()
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(GENERATE OUTPUT ${props_file} CONTENT "${props_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()

# quarn_fuzz(<target> SOURCES ... DEPS ...)
# A libFuzzer target (only with QUARN_BUILD_FUZZ; scripts/fuzz.sh builds and
# runs it). Its folder, with the seed corpus, is listed in scripts/fuzz.sh.
function(quarn_fuzz target)
  if(NOT QUARN_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${Q_SOURCES})
  target_link_libraries(${target} PRIVATE ${Q_DEPS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# quarn_dlopen_library(<target> <imported library target> <name> <definition>)
# For the library lib<name>.so of an imported target that <target> opens at
# run time (see quarn_common/shared_library.hpp) instead of linking it:
# <target> gets the target's headers and the compile definition
# <definition>="<soname>", the name under which the system's runtime package
# installs it (for example libgit2.so.1.5, not the -dev package's libgit2.so).
# scripts/bootstrap.sh installs each library's -dev package, whose runtime
# package provides that name.
function(quarn_dlopen_library target imported name definition)
  get_target_property(files ${imported} INTERFACE_LINK_LIBRARIES)
  foreach(property IN ITEMS IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_NOCONFIG)
    get_target_property(location ${imported} ${property})
    if(location)
      list(APPEND files ${location})
    endif()
  endforeach()
  set(soname "")
  foreach(file IN LISTS files)
    get_filename_component(file_name "${file}" NAME)
    if(file_name STREQUAL "lib${name}.so" AND EXISTS "${file}")
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_QUIET)
      if(rc EQUAL 0 AND dump MATCHES "SONAME +([^ \n]+)")
        set(soname ${CMAKE_MATCH_1})
        break()
      endif()
    endif()
  endforeach()
  if(NOT soname)
    message(FATAL_ERROR "cannot read the soname of ${imported} (${files})")
  endif()
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE ${definition}="${soname}")
  # The install test checks that the system provides each of them.
  set_property(GLOBAL APPEND PROPERTY QUARN_DLOPEN_SONAMES ${soname})
endfunction()
