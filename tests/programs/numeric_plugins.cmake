# The numeric modules (LargeIntegers, MiscPrimitivePlugin, FloatArrayPlugin,
# Matrix2x3Plugin, FloatMathPlugin) against outside oracles: each driver
# writes a program whose expected output Python (with numpy or MPFR where
# needed) computed, and runs it in both sets, in the default mode and
# interpreted. Included by CMakeLists.txt beside it, which defines
# zervaw_oracle_program_test.

zervaw_oracle_program_test(large_integer_primitives large_integer_primitives.py)
# The kernel's own Smalltalk code for large integers, as it runs without the
# module (smaller operands).
zervaw_oracle_program_test(large_integer_fallback large_integer_primitives.py ARGS --fallback)
zervaw_oracle_program_test(string_primitives string_primitives.py)
zervaw_oracle_program_test(float_array_primitives float_array_primitives.py)
zervaw_oracle_program_test(matrix_primitives matrix_primitives.py)
zervaw_oracle_program_test(float_math_primitives float_math_primitives.py)
