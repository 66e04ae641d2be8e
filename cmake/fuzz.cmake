# libFuzzer targets: one executable per tests/fuzz/*_fuzz.cpp, built with
# clang's fuzzer, AddressSanitizer and UBSan. The library is instrumented
# for coverage too, so the fuzzer sees into the parsers it drives.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VORDA_FUZZ needs clang++ (configure with CXX=clang++)")
endif()

# Undefined behaviour must stop the run, or the fuzzer never reports it.
set(VORDA_FUZZ_SANITIZERS address,undefined)
target_compile_options(vorda_core PRIVATE
  -fsanitize=fuzzer-no-link,${VORDA_FUZZ_SANITIZERS}
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(vorda_core PUBLIC
  -fsanitize=fuzzer-no-link,${VORDA_FUZZ_SANITIZERS})

file(GLOB VORDA_FUZZ_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(source ${VORDA_FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
  target_compile_options(${name} PRIVATE
    -fsanitize=fuzzer,${VORDA_FUZZ_SANITIZERS}
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE
    -fsanitize=fuzzer,${VORDA_FUZZ_SANITIZERS})
  target_link_libraries(${name} PRIVATE vorda_core)
  list(APPEND VORDA_FUZZ_TARGETS ${name})
endforeach()
add_custom_target(vorda_fuzz_targets DEPENDS ${VORDA_FUZZ_TARGETS})
