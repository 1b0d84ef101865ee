#pragma once
// Windows code page 932 (Shift_JIS as Windows writes it), the encoding of sheet files.
// Both directions refuse what they cannot carry exactly instead of substituting a
// character, so a text is never silently changed on its way into or out of a file.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace cp932 {

// The text of the bytes; nothing when a byte sequence is not valid code page 932
// (a stray lead byte, a lead byte at the end, an unassigned code).
std::optional<QString> decode(QByteArrayView bytes);

// The bytes of the text; nothing when some character has no code in code page 932.
std::optional<QByteArray> encode(QStringView text);

// The first character of text that code page 932 cannot encode, as its code point
// (a lone surrogate gives its own code unit); nothing when every character encodes.
std::optional<char32_t> first_unencodable(QStringView text);

}  // namespace cp932
