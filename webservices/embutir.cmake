# Writes a C++ source that carries a text file as a byte array.
# -DENTRADA=<file> -DSAIDA=<.cpp> -DFUNCAO=<function name>
file(READ "${ENTRADA}" _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
       _bytes "${_bytes}")
file(WRITE "${SAIDA}.tmp"
"// Generated from ${ENTRADA}; edit that file instead.\n"
"namespace borvane {\n"
"namespace {\n"
"const char kTexto[] = {\n  ${_bytes}0x00};\n"
"}  // namespace\n"
"const char* ${FUNCAO}() { return kTexto; }\n"
"}  // namespace borvane\n")
configure_file("${SAIDA}.tmp" "${SAIDA}" COPYONLY)
file(REMOVE "${SAIDA}.tmp")
