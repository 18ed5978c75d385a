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

# quarn_test(<target> LABEL <label> SOURCES ... DEPS ... [WRAPPER <script>])
# One GoogleTest binary, registered with CTest under its label; with WRAPPER
# CTest runs `<script> <binary>`.
function(quarn_test target)
  if(NOT QUARN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(Q "" "LABEL;TIMEOUT;WRAPPER" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${Q_SOURCES})
  target_link_libraries(${target} PRIVATE ${Q_DEPS} quarn_test_main GTest::gtest GTest::gmock)
  quarn_warnings(${target})
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  if(Q_WRAPPER)
    add_test(NAME ${target} COMMAND ${Q_WRAPPER} $<TARGET_FILE:${target}>)
  else()
    add_test(NAME ${target} COMMAND ${target})
  endif()
  set_tests_properties(${target} PROPERTIES LABELS "${Q_LABEL}" TIMEOUT ${Q_TIMEOUT})
endfunction()

# quarn_bench(<target> [OWN_MAIN] SOURCES ... DEPS ...): a Google Benchmark binary run by
# `make bench`; without OWN_MAIN it gets the shared main (bench/bench_main.cpp).
function(quarn_bench target)
  if(NOT QUARN_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(Q "OWN_MAIN" "" "SOURCES;DEPS" ${ARGN})
  if(Q_OWN_MAIN)
    add_executable(${target} ${Q_SOURCES})
  else()
    add_executable(${target} ${Q_SOURCES} ${CMAKE_SOURCE_DIR}/bench/bench_main.cpp)
  endif()
  target_link_libraries(${target} PRIVATE ${Q_DEPS} benchmark::benchmark)
  quarn_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY QUARN_BENCHMARKS ${target})
endfunction()
