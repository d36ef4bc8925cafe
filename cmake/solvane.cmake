# Shared build helpers for the components.

# solvane_library(NAME SOURCES ... [DEPS ...])
# A static library for one component; its public headers live beside its sources and are
# included as "component/header.h" relative to src/.
function(solvane_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# solvane_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest executable registered with CTest. Tests see SOLVANE_SOURCE_DIR (the checkout),
# SOLVANE_CORPUS_DIR (tests/corpus, with its installed node_modules) and, once the program
# exists, SOLVANE_EXE (the built solvane binary). Tests labelled "long" run from the Release build.
function(solvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "${labels}")
endfunction()

# solvane_embed(TARGET SYMBOL FILE)
# Embeds FILE as `extern const std::string_view SYMBOL` (declared by the component itself) into
# TARGET, regenerated whenever the file changes.
function(solvane_embed target symbol file)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out ${PROJECT_BINARY_DIR}/generated/embed/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
