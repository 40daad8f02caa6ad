// The rule every XML held or written by the engine and the calls follows: UTF-8 bytes behind
// an XML declaration.
#pragma once

#include <string>
#include <string_view>

namespace borvane {

// A text declaring UTF-8 in its first 50 characters (lower-cased) is kept as it is; any other
// text is converted (its own declaration and a byte-order mark, if any, are dropped; bytes
// that are not valid UTF-8 are read as Latin-1) and prefixed with
// <?xml version="1.0" encoding="UTF-8"?>.
std::string ConverterParaUTF8ComDeclaracao(const std::string& AXML);
bool DeclaraUTF8(const std::string& AXML);
inline constexpr const char* kDeclaracaoUTF8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

}  // namespace borvane
