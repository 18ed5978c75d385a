# Shared build rules of every target.

set(QUARN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)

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

# quarn_test(<target> LABEL <label> [UNIT] [TIMEOUT <s>] [WRAPPER <script>] SOURCES ... DEPS ...)
# One GoogleTest binary, registered with CTest under its label. UNIT adds the
# label `unit` (the fast inner loop, `make unit`): only for binaries that run no
# TeX engine, browser, window or network beyond loopback, and take seconds.
# With WRAPPER CTest runs `<script> <binary>`.
function(quarn_test target)
  if(NOT QUARN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(Q "UNIT" "LABEL;TIMEOUT;WRAPPER" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${Q_SOURCES})
  target_link_libraries(${target} PRIVATE ${Q_DEPS} quarn_test_main GTest::gtest GTest::gmock)
  quarn_warnings(${target})
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  set(labels ${Q_LABEL})
  if(Q_UNIT)
    list(APPEND labels unit)
    add_dependencies(unit_tests ${target})
  endif()
  if(Q_WRAPPER)
    add_test(NAME ${target} COMMAND ${Q_WRAPPER} $<TARGET_FILE:${target}>)
  else()
    add_test(NAME ${target} COMMAND ${target})
  endif()
  set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT ${Q_TIMEOUT})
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
