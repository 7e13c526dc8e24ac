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
function(kormel_layer name)
  cmake_parse_arguments(L "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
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
  else()
    # A layer with no sources yet still gives its dependants the right links.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()

  if(test_sources)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${name} ${L_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()

  foreach(src IN LISTS fuzz_sources)
    get_filename_component(fname ${src} NAME_WE)
    if(KORMEL_BUILD_FUZZ)
      add_executable(${fname} ${src})
      target_compile_options(${fname} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer,address,undefined)
    else()
      # Without libFuzzer each target still builds and runs a fixed set of
      # inputs as a test, so it cannot rot between fuzzing runs.
      add_executable(${fname} ${src} ${PROJECT_SOURCE_DIR}/cmake/fuzz_smoke_main.cpp)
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
