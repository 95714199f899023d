# Sanitizer and fuzzing builds. Both apply to every target of the tree, so use
# them in a build folder of their own (build-asan, build-tsan, build-fuzz).
#
#   -DLUMORA_SANITIZE=address   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DLUMORA_SANITIZE=thread    ThreadSanitizer
#   -DLUMORA_FUZZ=ON            libFuzzer targets of tests/fuzz (clang only);
#                               the code under test is instrumented for
#                               coverage and built with ASan + UBSan
set(LUMORA_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE LUMORA_SANITIZE PROPERTY STRINGS "" address thread)
option(LUMORA_FUZZ "Build the libFuzzer targets of tests/fuzz (clang)" OFF)

set(lumora_san_flags "")
if(LUMORA_SANITIZE STREQUAL "address")
  # Every UBSan finding stops the test that caused it: a report that only
  # prints would leave the run green.
  set(lumora_san_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(LUMORA_SANITIZE STREQUAL "thread")
  set(lumora_san_flags -fsanitize=thread)
elseif(NOT LUMORA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LUMORA_SANITIZE must be empty, address or thread (got '${LUMORA_SANITIZE}')")
endif()

if(LUMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LUMORA_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(NOT LUMORA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "LUMORA_FUZZ brings its own sanitizers; leave LUMORA_SANITIZE empty")
  endif()
  set(lumora_san_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
endif()

if(lumora_san_flags)
  add_compile_options(${lumora_san_flags} -fno-omit-frame-pointer -g)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # gcc's flow analysis sees the sanitizers' checks as uninitialised reads
    # (std::function inside std::regex, for one): warnings without a fault.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(${lumora_san_flags})
  # The sanitizer runtimes intercept dlopen, so the loader sees the runtime as
  # the caller and skips the program's DT_RUNPATH: a library that a program
  # finds by its bare name in its run path would be missed. The older
  # DT_RPATH of the program applies to every load in the process.
  add_link_options(-Wl,--disable-new-dtags)
endif()
