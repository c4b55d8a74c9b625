# Compiler and linker flags shared by every target.
#
# -msse2 -mfpmath=sse -ffp-contract=off: SSE2 arithmetic, so interpreted,
#   compiled and host float results agree bit for bit (no x87 double rounding).
# -fno-omit-frame-pointer: crash backtraces walk frame pointers.
# -fno-strict-aliasing: the heap is read through several word sizes.
# _FORTIFY_SOURCE is off: the VM's own setjmp/longjmp crosses stack zones.
set(ZERVAW_ARCH_FLAGS -m32 -msse2 -mfpmath=sse -ffp-contract=off
    -fno-omit-frame-pointer -fno-strict-aliasing)
add_compile_options(${ZERVAW_ARCH_FLAGS} -fno-pie -U_FORTIFY_SOURCE)
add_compile_definitions(_FILE_OFFSET_BITS=64 _GNU_SOURCE)
add_link_options(-m32 -no-pie)

if(ZERVAW_SANITIZE)
  # The instrumentation makes gcc's flow analysis report uninitialised reads
  # inside the standard library's regular expressions, and overlapping copies
  # inside its string appends, that the ordinary build does not see; the
  # ordinary build keeps both warnings.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -Wno-maybe-uninitialized
                      -Wno-restrict)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZERVAW_CHECKED)
  add_compile_definitions(ZERVAW_CHECKED=1)
endif()

# Warnings for our own code only (third-party sources keep their own).
function(zervaw_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow
    -Wno-unused-parameter $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
endfunction()

# A target that holds VM code: warnings on, the tree's root on the include path.
function(zervaw_vm_target target)
  zervaw_warnings(${target})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# Fuzzing build (clang): every VM source carries libFuzzer's coverage
# instrumentation and AddressSanitizer; tests/fuzz adds the targets.
option(ZERVAW_FUZZ "Instrument for libFuzzer with AddressSanitizer (clang) and build the fuzz targets" OFF)
if(ZERVAW_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address)
  add_link_options(-fsanitize=address)
endif()
