# One-line helpers for a library, its tests, its fuzz target and its benchmark.
#
#   ostrel_library(NAME SRCS a.cc b.cc DEPS other_lib ...)
#   ostrel_test(NAME SRCS a_test.cc DEPS ...)          gtest, cases discovered by ctest
#   ostrel_fuzz(NAME SRC a_fuzzer.cc DEPS ... CORPUS testdata/a)
#   ostrel_bench(NAME SRC a_benchmark.cc DEPS ...)     part of `make bench`
#   ostrel_program(NAME SRCS main.cc DEPS ...)
#   (programs, tests, fuzz targets and benchmarks also take BRAND <variant library>)
#
# Every target sees the repository root as its include root ("core/result.h").

set(OSTREL_WARNINGS -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports -Wrestrict inside libstdc++'s own string code once inlined (a known false
  # positive of that release), which would stop every optimised build.
  list(APPEND OSTREL_WARNINGS -Wno-restrict)
  # The same release misreads vector growth in optimised code as out of bounds; the debug
  # build, which CI runs, keeps these as errors.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(APPEND OSTREL_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overflow
      -Wno-error=stringop-overread)
  endif()
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(OSTREL_SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
else()
  set(OSTREL_SANITIZE)
endif()
add_compile_options(${OSTREL_WARNINGS} ${OSTREL_SANITIZE})
add_link_options(${OSTREL_SANITIZE})
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  # A sanitized test links most of the tree statically; as a position-dependent executable with
  # compressed debug sections each is about 40% smaller, which keeps a debug build to a few GB.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>
    -Wl,--compress-debug-sections=zlib)
endif()
include_directories(${PROJECT_SOURCE_DIR})

add_custom_target(benchmarks)
add_custom_target(fuzzers)
if(FUZZ)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "")
endif()

# Adds each immediate subfolder of DIR that has a CMakeLists.txt; a folder without one is
# searched further down.
function(ostrel_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      if(EXISTS ${child}/CMakeLists.txt)
        add_subdirectory(${child})
      else()
        ostrel_add_subdirectories(${child})
      endif()
    endif()
  endforeach()
endfunction()

# Call at the end of a folder's CMakeLists.txt to pick up its subfolders.
macro(ostrel_subdirectories)
  ostrel_add_subdirectories(${CMAKE_CURRENT_SOURCE_DIR})
endmacro()

function(ostrel_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "SRCS;DEPS;PUBLIC_DEFS" ${ARGN})
  if(ARG_INTERFACE OR NOT ARG_SRCS)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    target_compile_definitions(${name} INTERFACE ${ARG_PUBLIC_DEFS})
  else()
    add_library(${name} STATIC ${ARG_SRCS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_compile_definitions(${name} PUBLIC ${ARG_PUBLIC_DEFS})
  endif()
endfunction()

# Every executable is built for one brand: `platform_brand` (the cache settings' variant) unless
# it names another with BRAND (for example BRAND platform_brand_quessard in a test of the second
# brand). Libraries never link a brand.
function(ostrel_link_brand name brand)
  if(NOT brand)
    set(brand platform_brand)
  endif()
  target_link_libraries(${name} PRIVATE ${brand})
endfunction()

function(ostrel_program name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;BRAND" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  ostrel_link_brand(${name} "${ARG_BRAND}")
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

function(ostrel_test name)
  cmake_parse_arguments(ARG "" "BRAND" "SRCS;DEPS;LABELS" ${ARGN})
  if(FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SRCS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  ostrel_link_brand(${name} "${ARG_BRAND}")
  target_compile_definitions(${name} PRIVATE
    OSTREL_BINARY_DIR="${CMAKE_BINARY_DIR}" OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(props TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  # The same cases built for another brand get names of their own.
  set(prefix)
  if(ARG_BRAND)
    set(prefix TEST_PREFIX "${name}.")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props} ${prefix}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# Under the normal build the fuzz target is linked with a driver that replays every file of
# its corpus, and that replay is a ctest case; with FUZZ=ON (clang) it is a libFuzzer binary.
function(ostrel_fuzz name)
  cmake_parse_arguments(ARG "" "SRC;CORPUS;BRAND" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRC})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  ostrel_link_brand(${name} "${ARG_BRAND}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  if(FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
    file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${name} ${corpus}\n")
  else()
    target_link_libraries(${name} PRIVATE fuzz_replay_main)
    add_test(NAME fuzz_replay.${name} COMMAND ${name} ${corpus})
    set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# A host of modules loaded from files (winsim logonui, a test that loads one): every winsim
# facility linked whole and exported, so that a module's Windows calls bind to the host when it
# loads and the module holds no copy of winsim.
function(ostrel_module_host name)
  target_link_libraries(${name} PRIVATE winsim)
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_link_options(${name} PRIVATE "LINKER:--whole-archive"
    "$<TARGET_GENEX_EVAL:winsim,$<TARGET_PROPERTY:winsim,WINSIM_ARCHIVE_FILES>>" "LINKER:--no-whole-archive")
endfunction()

function(ostrel_bench name)
  cmake_parse_arguments(ARG "" "SRC;BRAND" "DEPS" ${ARGN})
  if(FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SRC})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  ostrel_link_brand(${name} "${ARG_BRAND}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    EXCLUDE_FROM_ALL TRUE)
  add_dependencies(benchmarks ${name})
endfunction()
