# tm_module(<target> [QT] [DEPS libs...] [TEST_DEPS libs...])
#
# One target per folder: every .cpp of the folder except *_test.cpp, *_fuzz.cpp and main.cpp
# becomes the static library <target>; every <name>_fuzz.cpp is a libFuzzer target
# <target>_<name>_fuzz, built only in a fuzz build (TM_FUZZ, clang; scripts/fuzz.sh), and in
# the ordinary build <target>_<name>_fuzz_seeds, which replays its seeds as a test;
# every <name>_test.cpp becomes its own test
# program <target>_<name>_test, linked with the library and GoogleTest, whose tests
# CTest runs under the labels <target> and, when the folder sets TM_LABELS_<name>_test
# before the call, those labels too (for example "libreoffice" or "server").
function(tm_module target)
  cmake_parse_arguments(M "QT" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER srcs EXCLUDE REGEX "(_test\\.cpp|_fuzz\\.cpp|/main\\.cpp)$")
  set(units ${srcs})
  list(FILTER units INCLUDE REGEX "\\.(cpp|c)$")
  if(NOT units)
    # A folder with headers only (or none yet) is an interface library.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  else()
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  endif()
  if(M_QT AND units)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()

  if(TM_FUZZ)
    # A fuzz build makes the fuzzers alone; the tests run in the ordinary build.
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
    foreach(f ${fuzzers})
      get_filename_component(stem ${f} NAME_WE)
      add_executable(${target}_${stem} ${f})
      target_link_libraries(${target}_${stem} PRIVATE ${target} ${M_TEST_DEPS})
      target_link_options(${target}_${stem} PRIVATE -fsanitize=fuzzer)
    endforeach()
    return()
  endif()

  # The ordinary build replays each fuzz target's seeds (<stem>_corpus beside it) as a
  # test: the target's entry point under a small main, label "fuzz-seeds".
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(f ${fuzzers})
    get_filename_component(stem ${f} NAME_WE)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_corpus)
    if(NOT IS_DIRECTORY ${seeds})
      continue()
    endif()
    set(exe ${target}_${stem}_seeds)
    add_executable(${exe} ${f} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
    target_link_libraries(${exe} PRIVATE ${target} ${M_TEST_DEPS})
    add_test(NAME ${target}.${stem}.Seeds COMMAND ${exe} ${seeds})
    set_tests_properties(${target}.${stem}.Seeds PROPERTIES LABELS "${target};fuzz-seeds" TIMEOUT 300
                         ENVIRONMENT "TM_BUILD_DIR=${PROJECT_BINARY_DIR};TM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    set(exe ${target}_${stem})
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${target} ${M_TEST_DEPS} tm_test_support
                          GTest::gmock GTest::gtest_main)
    if(M_QT)
      set_target_properties(${exe} PROPERTIES AUTOMOC ON)
    endif()
    set(labels ${target} ${TM_LABELS_${stem}})
    set(env "QT_QPA_PLATFORM=offscreen;TM_BUILD_DIR=${PROJECT_BINARY_DIR};TM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${exe}
      TEST_PREFIX "${target}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300)
    # Labels and environment are lists, which the discovery's PROPERTIES flatten
    # into separate words; they are set on the discovered tests by a script that
    # CTest runs right after the discovery's own.
    set(props ${CMAKE_CURRENT_BINARY_DIR}/${exe}_properties.cmake)
    file(WRITE ${props}
      "foreach(t IN LISTS ${exe}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${env}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
  endforeach()
endfunction()

# tm_bench(<name> DEPS libs...): bench/<name>.cpp as a Google Benchmark program.
function(tm_bench name)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
endfunction()
