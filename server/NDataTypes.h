#pragma once

#include "common/protocol/FieldKinds.h"

// The kinds of a data-set field, by the client's names.
using TNDataType = FieldKind;
inline constexpr TNDataType dtString = FieldKind::String;
inline constexpr TNDataType dtDateTime = FieldKind::DateTime;
inline constexpr TNDataType dtLong = FieldKind::Long;
inline constexpr TNDataType dtCurrency = FieldKind::Currency;
inline constexpr TNDataType dtBCD = FieldKind::BCD;
inline constexpr TNDataType dtBinary = FieldKind::Binary;
