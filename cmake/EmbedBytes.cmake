# cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<identifier> -P EmbedBytes.cmake
# Writes a C++ source defining kz::embedded::<NAME> as the bytes of IN, so that a built file (artwork)
# is carried in the program without a hand-written array.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN} by EmbedBytes.cmake; do not edit.\n#include <cstddef>\n\n"
     "namespace kz::embedded {\nextern const unsigned char ${NAME}[];\nextern const std::size_t ${NAME}_size;\n"
     "const unsigned char ${NAME}[] = {\n${bytes}\n};\nconst std::size_t ${NAME}_size = ${size};\n}  // namespace kz::embedded\n")
