# One library target per layer. Sources are picked up by name so that adding a
# module never means editing a shared list:
#   *.cpp            library sources
#   *_test.cpp       GoogleTest sources of the layer's one test executable
#   *_fuzz.cpp       libFuzzer targets (KORMEL_BUILD_FUZZ); otherwise built
#                    with a fixed-input driver and run as a smoke test, and
#                    on the files of <name>_fuzz_corpus/ when there is one
#   testing/*.cpp    test-only helpers, linked into the test executable
# Headers are listed with the sources so that Qt's moc sees a new Q_OBJECT
# header at once, also in an incremental build.
#
# Subfolders: a folder with a CMakeLists.txt of its own is another target and
# never part of this one; testing/ is the layer's own; any other subfolder
# joins only when named in SUBFOLDERS. A source anywhere else stops the
# configure, so a new folder never joins a target by accident.
set(KORMEL_TEST_PCH <algorithm> <cstdint> <cstring> <functional> <map> <memory>
    <string> <string_view> <vector> <gtest/gtest.h> <gmock/gmock.h>)

function(kormel_layer name)
  cmake_parse_arguments(L "NO_UNITY" "" "DEPS;TEST_DEPS;SUBFOLDERS" ${ARGN})
  file(GLOB_RECURSE globbed CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(all_sources "")
  foreach(src IN LISTS globbed)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    get_filename_component(folder ${rel} DIRECTORY)
    set(owned_elsewhere FALSE)
    set(walk ${folder})
    while(walk)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${walk}/CMakeLists.txt)
        set(owned_elsewhere TRUE)
      endif()
      get_filename_component(walk ${walk} DIRECTORY)
    endwhile()
    if(owned_elsewhere)
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" top "${folder}")
    if(folder AND NOT top STREQUAL "testing" AND NOT top IN_LIST L_SUBFOLDERS)
      message(FATAL_ERROR "${rel} lies in ${CMAKE_CURRENT_SOURCE_DIR}/${top}, which has no "
              "CMakeLists.txt of its own and is not among the SUBFOLDERS of ${name}")
    endif()
    list(APPEND all_sources ${src})
  endforeach()
  set(lib_sources "")
  set(lib_has_code FALSE)
  set(test_sources "")
  set(fuzz_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$" OR src MATCHES "/testing/")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${src})
    else()
      list(APPEND lib_sources ${src})
      if(src MATCHES "\\.cpp$")
        set(lib_has_code TRUE)
      endif()
    endif()
  endforeach()

  if(lib_has_code)
    add_library(${name} STATIC ${lib_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    # CI compiles a library a batch of files at a time (KORMEL_UNITY_LIBS),
    # where a developer's edit recompiles one file. NO_UNITY marks a library
    # whose files still share file-local names.
    if(KORMEL_UNITY_LIBS AND NOT L_NO_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                            UNITY_BUILD_BATCH_SIZE ${KORMEL_UNITY_LIBS})
    endif()
  else()
    # A layer with no sources yet still gives its dependants the right links.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()

  if(test_sources)
    add_executable(${name}_tests ${test_sources} ${PROJECT_SOURCE_DIR}/cmake/test_temp_root.cpp)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/test_temp_root.cpp PROPERTIES
                                SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
    target_link_libraries(${name}_tests PRIVATE ${name} ${L_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    # GoogleTest and the standard headers are most of a test file's parse
    # time; one precompiled copy per test executable halves its build.
    target_precompile_headers(${name}_tests PRIVATE ${KORMEL_TEST_PCH})
    # With the standard headers precompiled, GCC 12 reports its known false
    # array-bounds and stringop-overflow findings inside std::string copies
    # in test code (the sanitizer tree checks the bounds at run time instead).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name}_tests PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
    endif()
    # CI may build the test files alone with other flags (KORMEL_TEST_FLAGS,
    # e.g. -O0: optimising test code is two fifths of its build and tests no
    # more of the libraries, which keep their own flags).
    if(KORMEL_TEST_FLAGS)
      separate_arguments(test_flags UNIX_COMMAND "${KORMEL_TEST_FLAGS}")
      target_compile_options(${name}_tests PRIVATE ${test_flags})
    endif()
    # Test files share most of their headers and GoogleTest instantiations;
    # compiling them a batch at a time parses those once per batch.
    if(KORMEL_UNITY_TESTS)
      set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON
                            UNITY_BUILD_BATCH_SIZE ${KORMEL_UNITY_TESTS})
    endif()
    if(KORMEL_TEST_SHARDS)
      # A process per test case costs more than most cases do, above all
      # under the sanitizers; CI runs each executable in a few shards instead.
      math(EXPR last_shard "${KORMEL_TEST_SHARDS} - 1")
      foreach(shard RANGE ${last_shard})
        add_test(NAME ${name}_tests.shard${shard} COMMAND ${name}_tests --gtest_brief=1)
        set_tests_properties(${name}_tests.shard${shard} PROPERTIES ENVIRONMENT
          "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${KORMEL_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
      endforeach()
    else()
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                           PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
  endif()

  foreach(src IN LISTS fuzz_sources)
    get_filename_component(fname ${src} NAME_WE)
    if(NOT KORMEL_BUILD_FUZZ AND NOT KORMEL_FUZZ_SMOKE)
      continue()
    endif()
    if(KORMEL_BUILD_FUZZ)
      add_executable(${fname} ${src})
      target_compile_options(${fname} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer,address,undefined)
    else()
      # Without libFuzzer each target still builds and runs a fixed set of
      # inputs as a test, so it cannot rot between fuzzing runs.
      add_executable(${fname} ${src} ${PROJECT_SOURCE_DIR}/cmake/fuzz_smoke_main.cpp
                     ${PROJECT_SOURCE_DIR}/cmake/test_temp_root.cpp)
      add_test(NAME ${fname}.smoke COMMAND ${fname})
      # Inputs worth keeping (folder <target>_corpus beside the source) run
      # as a test of their own; random bytes rarely reach deep into a parser.
      get_filename_component(fdir ${src} DIRECTORY)
      file(GLOB corpus CONFIGURE_DEPENDS ${fdir}/${fname}_corpus/*)
      if(corpus)
        add_test(NAME ${fname}.corpus COMMAND ${fname} ${corpus})
      endif()
    endif()
    target_link_libraries(${fname} PRIVATE ${name})
  endforeach()
endfunction()
