#pragma once
// How the sheet's texts become numbers. A sheet value is whatever the operator typed;
// each use converts it on the spot with these rules.

#include <QString>
#include <cstdint>
#include <optional>

namespace numtext {

// A decimal number in double precision: blanks (space, tab) around it are ignored, one
// leading sign is allowed, then digits with at most one decimal point and at least one
// digit ("12", "-0.5", " +3. ", ".5"). Anything else (exponents, hexadecimal, digit
// grouping, letters, an empty or all-blank text) does not convert.
std::optional<double> to_double(const QString& text);

// A whole volume: the number rounded down ("100.9" -> 100, "-0.5" -> -1). It stays a
// double, so that a number beyond any integer type ("3000000000") is compared with 0..100
// as what it is; only a volume inside that range becomes an integer.
std::optional<double> to_volume(const QString& text);

// Nearest whole number, halves to the even one (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
double round_half_even(double value);

// A 16-bit signed whole number as a list entry reads it: rounded half to even; a text that
// does not convert, or a number outside -32768..32767, gives nothing.
std::optional<int16_t> to_int16(const QString& text);

// A number written for the operator: plain decimal digits, a minus sign when negative,
// no blanks, no grouping; a fraction only when there is one ("80", "80.5").
QString number_text(double value);

}  // namespace numtext
