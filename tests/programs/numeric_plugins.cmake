# The numeric modules (LargeIntegers, MiscPrimitivePlugin, FloatArrayPlugin,
# Matrix2x3Plugin, FloatMathPlugin) against outside oracles: each driver
# writes a program whose expected output Python (with numpy or MPFR where
# needed) computed, and runs it in both sets, in the default mode and
# interpreted. Included by CMakeLists.txt beside it.
function(zervaw_oracle_program_test name driver)
  foreach(set primary alternate)
    foreach(variant default interpreted)
      set(variant_args)
      set(suffix "")
      if(variant STREQUAL "interpreted")
        set(variant_args --build-option=--interpreted --variant interpreted)
        set(suffix ".interpreted")
      endif()
      add_test(NAME program.${name}.${set}${suffix}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${driver}
                --imgbuild $<TARGET_FILE:imgbuild> --zervaw $<TARGET_FILE:zervaw>
                --kernel ${CMAKE_SOURCE_DIR}/kernel --set ${set} ${variant_args}
                --work ${CMAKE_CURRENT_BINARY_DIR}/${name} ${ARGN})
    endforeach()
  endforeach()
endfunction()

zervaw_oracle_program_test(large_integer_primitives large_integer_primitives.py)
# The kernel's own Smalltalk code for large integers, as it runs without the
# module (smaller operands).
zervaw_oracle_program_test(large_integer_fallback large_integer_primitives.py --fallback)
zervaw_oracle_program_test(string_primitives string_primitives.py)
zervaw_oracle_program_test(float_array_primitives float_array_primitives.py)
zervaw_oracle_program_test(matrix_primitives matrix_primitives.py)
zervaw_oracle_program_test(float_math_primitives float_math_primitives.py)
