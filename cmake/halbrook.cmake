# halbrook_library(NAME DIRS dir... DEPS lib... SEES path...)
# SEES: further headers or folders (from the source root) that the library may include.
# One static library from every .cpp in the named folders (relative to the calling folder).
function(halbrook_library name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS;SEES" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS .)
  endif()
  set(srcs)
  foreach(d ${A_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    file(GLOB h CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.h)
    list(APPEND srcs ${s} ${h})
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// nothing here yet\n")
    list(APPEND srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  halbrook_view(${name} "${A_DIRS}" "${A_DEPS}" "${A_SEES}")
endfunction()

# The layering, checked by the compiler: a core library sees, through its own include folder, only its
# own source folders and those of the libraries it depends on (a folder of symbolic links in the build
# tree). An include that reaches up the layers is not found and the build fails. Libraries that link Qt
# sit on top and see the whole tree, as the programs, tests, tools and benchmarks do.
function(halbrook_view name dirs deps sees)
  set(folders ${sees})
  foreach(d ${dirs})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${d})
    string(REGEX REPLACE "/\\.$" "" rel "${rel}")
    list(APPEND folders ${rel})
  endforeach()
  set(top OFF)
  foreach(dep ${deps})
    if(dep MATCHES "^Qt6::")
      set(top ON)
    endif()
    get_property(dep_folders GLOBAL PROPERTY HALBROOK_VIEW_${dep})
    list(APPEND folders ${dep_folders})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  set_property(GLOBAL PROPERTY HALBROOK_VIEW_${name} ${folders})
  list(APPEND folders ${sees})
  if(top)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    return()
  endif()
  set(view ${CMAKE_BINARY_DIR}/views/${name})
  file(REMOVE_RECURSE ${view})
  set(kept)
  foreach(f ${folders})
    set(covered OFF)
    foreach(k ${kept})
      string(FIND "${f}/" "${k}/" at)
      if(at EQUAL 0)
        set(covered ON)
      endif()
    endforeach()
    if(covered)
      continue()
    endif()
    list(APPEND kept ${f})
    get_filename_component(parent ${view}/${f} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${f} ${view}/${f} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PRIVATE ${view})
endfunction()

# halbrook_test(NAME LABEL label SOURCES_DIR dir DEPS lib...)
# One GoogleTest program from every .cpp in a tests folder; each test case becomes a CTest test.
function(halbrook_test name)
  cmake_parse_arguments(A "" "LABEL;DIR" "DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  # Every test program sets the loopback-only switch itself (tests/support/loopback_only.cpp), so a test
  # run by hand stays on this machine too; halbrook_test_support is compiled once for all of them.
  target_link_libraries(${name} PRIVATE halbrook_test_support ${A_DEPS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The build's paths come from the one generated source (tests/support/test_paths.h), not from the
  # command line: the test sources then compile alike in every build folder and clone, and the compiler
  # cache that one build filled serves the next.
  target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/test_paths.h)
  # The test sources themselves at -Og: they compile in about half the time of -O2 and debug well; the
  # code under test keeps its own flags. In the sanitizer build at -O0, still with both sanitizers: the
  # checks that matter are those of the code under test, at its -O1 (GCC's object-size check), and the
  # tests' own sources, half of that build, compile in half the time.
  if(HALBROOK_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  else()
    target_compile_options(${name} PRIVATE -Og)
  endif()
  target_compile_definitions(${name} PRIVATE
    "HALBROOK_SOURCE_DIR=halbrook_test::source_dir()"
    "HALBROOK_BINARY_DIR=halbrook_test::binary_dir()"
    "HALBROOK_BIN_DIR=halbrook_test::bin_dir()")
  # Nothing a test runs may send a datagram off this machine: the UDP layer refuses any address outside
  # 127.0.0.0/8, and its discovery broadcast goes to 127.255.255.255 under that switch.
  if(HALBROOK_TEST_SHARDS GREATER 0 AND A_LABEL STREQUAL "unit")
    # A unit test program's cases in HALBROOK_TEST_SHARDS processes (GoogleTest's shards), for a build
    # whose programs take most of a second to start and end (the sanitizers'), where a process per case
    # cost more than the cases. Each case still runs; a failing one is named in its shard's output.
    math(EXPR last "${HALBROOK_TEST_SHARDS} - 1")
    foreach(i RANGE ${last})
      set(shard ${name}.shard_${i}_of_${HALBROOK_TEST_SHARDS})
      add_test(NAME ${shard} COMMAND ${name})
      set_tests_properties(${shard} PROPERTIES LABELS ${A_LABEL} TIMEOUT 1800 ENVIRONMENT
        "HALBROOK_LOOPBACK_ONLY=1;GTEST_TOTAL_SHARDS=${HALBROOK_TEST_SHARDS};GTEST_SHARD_INDEX=${i}")
    endforeach()
    return()
  endif()
  # Parameter values stay out of the test names: some are structures whose bytes differ from run to run.
  gtest_discover_tests(${name} NO_PRETTY_VALUES
    PROPERTIES LABELS ${A_LABEL} ENVIRONMENT HALBROOK_LOOPBACK_ONLY=1
    DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}.")
endfunction()
