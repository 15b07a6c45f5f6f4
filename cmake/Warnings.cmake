# Every target of the project compiles warning-free with g++ and clang++.
add_library(fw_warnings INTERFACE)
target_compile_options(fw_warnings INTERFACE -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Lock order and guarded fields are stated with clang's capability attributes
  # (src/util/thread_annotations.hpp); the clang build checks them. The order
  # of acquisition (ACQUIRED_BEFORE) is only checked with -Wthread-safety-beta.
  target_compile_options(fw_warnings INTERFACE -Wthread-safety -Wthread-safety-beta)
endif()

if(FW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/ubsan_ignorelist.txt)
  add_link_options(-fsanitize=address,undefined)
endif()

if(FW_TSAN)
  if(FW_SANITIZE)
    message(FATAL_ERROR "FW_TSAN and FW_SANITIZE exclude each other: ThreadSanitizer cannot run beside AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(FW_BUILD_FUZZ)
  # Coverage feedback for libFuzzer from everything the fuzzers reach, the
  # library included; only the fuzz programs link libFuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
