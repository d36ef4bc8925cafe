# Shared build helpers for the components.

# solvane_unity(TARGET BATCH_SIZE)
# With SOLVANE_UNITY, TARGET's sources compile in batches of BATCH_SIZE (0: one batch).
function(solvane_unity target batch_size)
  if(SOLVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
    # In a batch every source is an included file, so GCC takes a lambda of one for a type of a
    # header and warns when a coroutine frame holds it (-Wsubobject-linkage); the warning only
    # means something for real headers, which the non-unity build still checks.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# solvane_test_code(TARGET)
# Test code (test executables and their helper libraries) compiles without UBSan's checks and
# without AddressSanitizer's use-after-scope poisoning: under both sanitizers the first cost a fifth
# of its compile time, and the second well over a third of the rest (a test body holds hundreds of
# scoped temporaries, each poisoned and unpoisoned; 97.6 -> 60.1 s on the inference tests' batch,
# against 7 % on a library's). Both belong on the program's own code, which keeps them;
# AddressSanitizer's other checks stay on everywhere.
function(solvane_test_code target)
  solvane_test_flags(${target})
  solvane_use_pch(${target})
endfunction()

# solvane_test_leak_options(TARGET)
# In a sanitizer build, the compiler's test executables (not the program, nor the other tests) have
# the leak checker read unaligned words too (tests/testlib/leak_check_options.cpp): they keep the
# compiler's boxes in-process, whose pointers may sit off an 8-byte boundary. The others scan
# aligned words only, which reports every leak the unaligned scan does and costs a third of it at
# each exit (the scan covers the sanitizers' metadata in a process's data, over 100 MB: 0.55 s ->
# 0.19 s a run of `solvane --help`, 0.54 s -> 0.18 s a test executable that runs nothing).
function(solvane_test_leak_options target)
  if(SOLVANE_SANITIZE)
    # One small object of its own: it leaves the unity batch and the precompiled header alone.
    set(file ${PROJECT_SOURCE_DIR}/tests/testlib/leak_check_options.cpp)
    target_sources(${target} PRIVATE ${file})
    set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES
                                SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

function(solvane_test_flags target)
  if(SOLVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined -fno-sanitize-address-use-after-scope)
    # The test code checks its memory accesses through AddressSanitizer's calls instead of inline
    # checks: the same reports, less code to compile (a test batch about 6 % faster), and the test
    # code's own run time is small beside the libraries' it calls.
    target_compile_options(${target} PRIVATE --param=asan-instrumentation-with-call-threshold=0)
  endif()
  if(NOT SOLVANE_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -g0)
  endif()
endfunction()

# solvane_precompiled_headers()
# With SOLVANE_PCH (and the tests), solvane_pch_tests: a target that only precompiles
# cmake/pch/tests.h (GoogleTest and gmock) with the test code's flags, for every test target to
# reuse. A precompiled header is only used by a compile with the same code-generation flags and
# the same definitions of the macros it reads, so it is made with the usage requirements of the
# libraries it holds and its users get those too (solvane_use_pch); GCC warns, and -Werror fails
# the build, when a reused header does not fit. The component libraries take none: their batches
# compiled no faster with the standard headers precompiled (the large ones slower, every overload
# set of std in view), while a test batch saves parsing GoogleTest.
set(SOLVANE_PCH_LIBS GTest::gtest GTest::gmock)
function(solvane_precompiled_headers)
  if(NOT SOLVANE_PCH OR NOT SOLVANE_TESTS)
    return()
  endif()
  set(stub ${PROJECT_BINARY_DIR}/generated/empty/pch.cpp)
  file(WRITE ${stub} "// Only the precompiled header is made from this target.\n")
  add_library(solvane_pch_tests STATIC ${stub})
  target_link_libraries(solvane_pch_tests PRIVATE ${SOLVANE_PCH_LIBS})
  target_precompile_headers(solvane_pch_tests PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/tests.h)
  solvane_test_flags(solvane_pch_tests)
endfunction()

# solvane_use_pch(TARGET)
# TARGET's sources start from the tests' precompiled header when there is one, with the compile
# flags and definitions of the libraries it holds (their headers are on the system path).
function(solvane_use_pch target)
  if(NOT TARGET solvane_pch_tests)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM solvane_pch_tests)
  foreach(lib IN LISTS SOLVANE_PCH_LIBS)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
endfunction()

# solvane_library(NAME SOURCES ... [BATCH_SIZE N] [DEPS ...])
# A library for one component, static unless SOLVANE_SHARED_LIBS; its public headers live beside
# its sources and are included as "component/header.h" relative to src/. With SOLVANE_UNITY its
# sources compile in batches of N (default 6; 0: the whole component in one batch).
function(solvane_library name)
  cmake_parse_arguments(L "" "BATCH_SIZE" "SOURCES;DEPS" ${ARGN})
  if(NOT DEFINED L_BATCH_SIZE)
    if(DEFINED SOLVANE_BATCH_SIZE)
      set(L_BATCH_SIZE ${SOLVANE_BATCH_SIZE})
    else()
      set(L_BATCH_SIZE 6)
    endif()
  endif()
  if(SOLVANE_SHARED_LIBS)
    add_library(${name} SHARED ${L_SOURCES})
  else()
    add_library(${name} STATIC ${L_SOURCES})
  endif()
  solvane_unity(${name} ${L_BATCH_SIZE})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# solvane_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [LONG_SUITES ...] [COST N])
# A GoogleTest executable registered with CTest. Tests see SOLVANE_SOURCE_DIR (the checkout),
# SOLVANE_CORPUS_DIR (tests/corpus, with its installed node_modules) and, once the program
# exists, SOLVANE_EXE (the built solvane binary). Tests labelled "long" are the corpus sweeps: the
# whole executable with LABELS long, or just the test suites named in LONG_SUITES (the rest keep
# LABELS, "unit" by default). CTest runs each GoogleTest suite as one test. COST (about the
# seconds a suite takes in CI) makes CTest start the executable's unit suites before cheaper
# ones: a fresh build has no timings, and a slow suite started last leaves a core idle at the end.
function(solvane_test name)
  cmake_parse_arguments(T "" "COST" "SOURCES;DEPS;LABELS;LONG_SUITES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  solvane_test_code(${name})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    SOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SOLVANE_CORPUS_DIR="${PROJECT_SOURCE_DIR}/tests/corpus"
    SOLVANE_BUILD_DIR="${PROJECT_BINARY_DIR}")
  if(TARGET solvane)
    target_compile_definitions(${name} PRIVATE SOLVANE_EXE="$<TARGET_FILE:solvane>")
    add_dependencies(${name} solvane)
  endif()
  set(labels unit)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  # One CTest test per suite, listed once the executable links (gtest_suites.cmake).
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  list(JOIN T_LONG_SUITES "," long_suites)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${name}> -D OUT=${suites_file}
            -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -D LABEL=${labels} -D LONG_SUITES=${long_suites}
            -D COST=${T_COST}
            -P ${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${suites_file}\")\n  include(\"${suites_file}\")\nelse()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# solvane_embed(TARGET SYMBOL FILE)
# Embeds FILE as `extern const std::string_view SYMBOL` (declared by the component itself) into
# TARGET, regenerated whenever the file changes.
function(solvane_embed target symbol file)
  get_filename_component(abs ${file} ABSOLUTE)
  string(REPLACE "::" "__" stem ${symbol})
  set(out ${PROJECT_BINARY_DIR}/generated/embed/${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# solvane_component(NAME [BATCH_SIZE N] [DEPS ...])
# A component library made of every .cpp below the calling directory (added files join on the
# next configure), compiled in unity batches of N as solvane_library says. A component with no
# sources yet still gives a linkable target.
function(solvane_component name)
  cmake_parse_arguments(C "" "BATCH_SIZE" "DEPS" ${ARGN})
  set(batch)
  if(DEFINED C_BATCH_SIZE)
    set(batch BATCH_SIZE ${C_BATCH_SIZE})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(placeholder ${PROJECT_BINARY_DIR}/generated/empty/${name}.cpp)
    file(WRITE ${placeholder} "// ${name} has no sources yet.\n")
    set(sources ${placeholder})
  endif()
  solvane_library(${name} SOURCES ${sources} ${batch} DEPS ${C_DEPS})
endfunction()

# solvane_component_tests(DEPS ... [COST N])
# The *_test.cpp files below the calling directory form one test executable, NAME_tests (NAME
# from the directory, e.g. zoruz_compiler_hir_tests); with SOLVANE_UNITY its sources compile as
# one unity batch, so the heavy headers are parsed and their inline code generated once per
# directory. Each file keeps its file-local names in a namespace of its own, so the files also
# compile together. *_sweep_test.cpp files are the long corpus sweeps: they join the same
# executable (a batch and a link less per directory), and their test suites get the label "long"
# (run after the unit tests). Other .cpp files in the directory form a helper library linked into
# it (one unity batch too). SOLVANE_TEST_SET picks which of the two kinds are built. COST: as
# for solvane_test, on the unit suites.
function(solvane_component_tests)
  cmake_parse_arguments(T "" "COST" "DEPS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(tests "")
  set(sweeps "")
  set(helpers "")
  foreach(f IN LISTS all)
    if(f MATCHES "_sweep_test\\.cpp$")
      list(APPEND sweeps ${f})
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    else()
      list(APPEND helpers ${f})
    endif()
  endforeach()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix ${rel})
  set(deps ${T_DEPS})
  # Every compiler test executable and sweep runs the HIR check after every pipeline step and has
  # the compile harness (tests/zoruz_compiler/hir_check).
  if(rel MATCHES "^zoruz_compiler/")
    list(APPEND deps zoruz_compiler_hir_check)
  endif()
  if(TARGET solvane_testlib)
    list(APPEND deps solvane_testlib)
  endif()
  if(helpers)
    add_library(${prefix}_test_helpers STATIC EXCLUDE_FROM_ALL ${helpers})
    solvane_test_code(${prefix}_test_helpers)
    target_link_libraries(${prefix}_test_helpers PUBLIC ${deps} GTest::gtest GTest::gmock)
    target_include_directories(${prefix}_test_helpers PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    solvane_unity(${prefix}_test_helpers 0)
    list(APPEND deps ${prefix}_test_helpers)
  endif()
  if(SOLVANE_TEST_SET STREQUAL "unit")
    set(sweeps "")
  elseif(SOLVANE_TEST_SET STREQUAL "long")
    set(tests "")
  endif()
  # The sweeps' suites, read off their TEST(...) lines, are the ones labelled "long".
  set(long_suites "")
  foreach(f IN LISTS sweeps)
    file(STRINGS ${f} lines REGEX "^TEST(_F)?\\([A-Za-z0-9_]+,")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^TEST(_F)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${line}")
      list(APPEND long_suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES long_suites)
  if(sweeps AND NOT long_suites)
    message(FATAL_ERROR "${prefix}: no TEST(...) suites found in ${sweeps}")
  endif()
  if(tests OR sweeps)
    if(tests)
      solvane_test(${prefix}_tests SOURCES ${tests} ${sweeps} DEPS ${deps} LONG_SUITES ${long_suites} COST ${T_COST})
    else()
      solvane_test(${prefix}_tests SOURCES ${sweeps} DEPS ${deps} LABELS long)
    endif()
    solvane_unity(${prefix}_tests 0)
    if(rel MATCHES "^zoruz_compiler/")
      solvane_test_leak_options(${prefix}_tests)
    endif()
  endif()
endfunction()

# solvane_bench_flags()
# In a sanitizer build (CI builds the benchmark drivers only to see that they compile and link)
# the drivers of the calling directory compile uninstrumented, unoptimised and without debug
# information, which costs a fraction of the instrumented compile. Release builds are untouched.
macro(solvane_bench_flags)
  if(SOLVANE_SANITIZE)
    add_compile_options(-fno-sanitize=all -O0 -g0)
  endif()
endmacro()

# A program (the command line, a benchmark driver) allocates through mimalloc when the build has
# it: linked ahead of the C library, whatever the linker's --as-needed says, so that its malloc
# and free are the ones every library calls.
# With its header at hand, the program may set the allocator's options (SOLVANE_MIMALLOC_OPTIONS).
function(solvane_program_allocator target)
  if(SOLVANE_MIMALLOC)
    target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed ${SOLVANE_MIMALLOC} -Wl,--pop-state)
    find_path(SOLVANE_MIMALLOC_INCLUDE mimalloc.h)
    if(SOLVANE_MIMALLOC_INCLUDE)
      target_include_directories(${target} SYSTEM PRIVATE ${SOLVANE_MIMALLOC_INCLUDE})
      target_compile_definitions(${target} PRIVATE SOLVANE_MIMALLOC_OPTIONS=1)
    endif()
  endif()
endfunction()
